// A step a device refuses ends that device's remaining steps of the command:
// with every step of an Assign IP plan already handed to the device's
// worker, a failure at any place leaves the later steps unsent, but for the
// log-out and the close that end the session and give the handle back.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "command_plan.h"
#include "command_table.h"
#include "dslist.h"
#include "fake_api.h"
#include "op_log.h"
#include "manual_jobs.h"
#include "outcome.h"

namespace sorvel {
namespace {

using test::FakeApi;
using test::make_dev;

// The library call each step of the plan makes.
const std::map<int32_t, std::string> kOps = {
    {DS_STEP_LOGIN, "login"},
    {DS_STEP_SET_IP_CONFIG, "set_ip_config"},
    {DS_STEP_SET_IP, "set_ip"},
    {DS_STEP_SET_NETMASK, "set_netmask"},
    {DS_STEP_SET_GATEWAY, "set_gateway"},
    {DS_STEP_SAVE_RESTART, "save_restart"},
    {DS_STEP_LOGOUT, "logout"},
    {DS_STEP_CLOSE, "close"},
};

// An address as the library holds it (network byte order).
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return htonl((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d);
}

// Assign IP of one device: static, new address, netmask and gateway, saved,
// and the handle closed at the end (the device comes back elsewhere).
std::vector<PlanStep> assign_ip_steps()
{
    PlanDevice dev;
    dev.ip = ip(192, 0, 2, 7);
    AddressRequest req;
    req.mode = AddressRequest::Mode::static_mode;
    req.values = {{ip(192, 0, 2, 10), ip(255, 255, 255, 0), ip(192, 0, 2, 1)}};
    req.current = {AddressRequest::Current{ip(192, 0, 2, 7), ip(255, 255, 0, 0), ip(192, 0, 2, 254)}};
    req.close = true;
    const Plan plan = plan_address({dev}, req);
    return plan.devices.at(0).steps;
}

std::vector<int32_t> codes_of(const std::vector<PlanStep> &steps)
{
    std::vector<int32_t> codes;
    for (const PlanStep &s : steps)
        codes.push_back(s.code);
    return codes;
}

bool is_cleanup(int32_t code)
{
    const StepRow *row = step_row(code);
    return row != nullptr && row->cleanup;
}

class Chain : public test::ManualJobs {
protected:
    // Posts the steps for the device and runs them all, every job handed to
    // the worker before the first one runs.
    JobBatch &run_plan(int32_t index, const std::vector<PlanStep> &steps)
    {
        for (const PlanStep &s : steps)
            batch.post(index, s.code, s.data, 0, {}, s.optional);
        hand_out();
        EXPECT_EQ(pending(index).size(), 0u);   // all of them are with the worker
        run(index);
        return batch;
    }
    // The library calls made for the plan's steps, in order.
    std::vector<std::string> plan_calls() const
    {
        std::vector<std::string> out;
        for (const std::string &op : api.ops()) {
            const bool planned = std::any_of(kOps.begin(), kOps.end(),
                                             [&op](const auto &kv) { return kv.second == op; });
            if (planned)
                out.push_back(op);
        }
        return out;
    }

    JobBatch batch{list};
};

TEST_F(Chain, TheAssignIpPlanHasTheShapeTheseTestsRelyOn)
{
    EXPECT_EQ(codes_of(assign_ip_steps()),
              (std::vector<int32_t>{DS_STEP_LOGIN, DS_STEP_SET_IP_CONFIG, DS_STEP_SET_IP,
                                    DS_STEP_SET_NETMASK, DS_STEP_SET_GATEWAY, DS_STEP_SAVE_RESTART,
                                    DS_STEP_LOGOUT, DS_STEP_CLOSE}));
}

struct FailCase {
    const char *name;
    int32_t failing_step;
    int32_t result;        // what the device (or the network) answered
    Outcome outcome;       // the device's outcome
};

class ChainFailure : public Chain, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ChainFailure, NothingAfterTheFailedStepIsSentButTheCleanUp)
{
    const FailCase &c = GetParam();
    const std::vector<PlanStep> steps = assign_ip_steps();
    const int32_t a = device("127.0.0.2", 1);
    api.script(kOps.at(c.failing_step), {c.result});
    run_plan(a, steps);

    // The calls: every step up to the failed one, then only the clean-up.
    std::vector<std::string> expected;
    std::vector<int32_t> expected_results;
    bool failed = false;
    for (const PlanStep &s : steps) {
        const bool sent = !failed || is_cleanup(s.code);
        if (sent)
            expected.push_back(kOps.at(s.code));
        expected_results.push_back(s.code == c.failing_step ? c.result
                                   : sent                   ? VUVE_OK
                                                            : kJobCancelled);
        failed = failed || s.code == c.failing_step;
    }
    EXPECT_EQ(plan_calls(), expected);
    EXPECT_EQ(api.count("save_restart"), c.failing_step == DS_STEP_SAVE_RESTART ? 1 : 0);

    const std::vector<DeviceSteps> ds = batch.device_steps();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].codes, codes_of(steps));
    EXPECT_EQ(ds[0].results, expected_results);
    const DeviceOutcome o = device_outcome(ds[0]);
    EXPECT_EQ(o.kind, c.outcome);
    EXPECT_EQ(o.failed_step, c.failing_step);
    EXPECT_EQ(o.result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    EachPlace, ChainFailure,
    ::testing::Values(
        FailCase{"login", DS_STEP_LOGIN, VUVE_ERR_DENIED, Outcome::refused_by_device},
        FailCase{"ip_config", DS_STEP_SET_IP_CONFIG, VUVE_ERR_REFUSED, Outcome::refused_by_device},
        FailCase{"address", DS_STEP_SET_IP, VUVE_ERR_REFUSED, Outcome::refused_by_device},
        FailCase{"netmask", DS_STEP_SET_NETMASK, VUVE_ERR_PARAM, Outcome::refused_by_device},
        FailCase{"gateway", DS_STEP_SET_GATEWAY, VUVE_ERR_REFUSED, Outcome::refused_by_device},
        FailCase{"save", DS_STEP_SAVE_RESTART, VUVE_ERR_DEVICE, Outcome::refused_by_device},
        // No answer to the netmask: the address went through, nothing else does.
        FailCase{"netmask_unanswered", DS_STEP_SET_NETMASK, VUVE_ERR_TIMEOUT, Outcome::interrupted}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

// The operation log names the step that ended the chain for each step left
// unsent, and logs the log-out as sent.
TEST_F(Chain, TheLogSaysWhyALaterStepWasNotSent)
{
    const int32_t a = device("127.0.0.2", 1);
    const std::vector<OpEntry> before = op_log().since(0);
    const uint64_t start = before.empty() ? 0 : before.back().seq;
    api.script("set_ip", {VUVE_ERR_REFUSED});
    run_plan(a, assign_ip_steps());
    // By step name, without the value that follows it.
    std::map<std::string, std::string> result_of;
    for (const OpEntry &e : op_log().since(start)) {
        for (const char *name : {"set netmask", "set gateway", "save and restart", "logout"}) {
            if (e.step.rfind(name, 0) == 0)
                result_of[name] = e.result;
        }
    }
    const std::string why = "not sent: an earlier step failed (set IP address)";
    EXPECT_EQ(result_of["set netmask"], why);
    EXPECT_EQ(result_of["set gateway"], why);
    EXPECT_EQ(result_of["save and restart"], why);
    EXPECT_EQ(result_of["logout"], "success");
}

// A log-out that fails still lets the close go; the change was saved, so the
// device counts as done.
TEST_F(Chain, AFailedLogOutStillClosesTheHandle)
{
    const int32_t a = device("127.0.0.2", 1);
    api.script("logout", {VUVE_ERR_TIMEOUT});
    run_plan(a, assign_ip_steps());
    EXPECT_EQ(api.count("save_restart"), 1);
    EXPECT_EQ(api.count("close"), 1);
    EXPECT_EQ(device_outcome(batch.device_steps().at(0)).kind, Outcome::done);
}

// The chain is one device's steps of one batch: another device of the same
// batch, and a step queued for the device outside the batch, run on.
TEST_F(Chain, OnlyTheFailedDevicesStepsOfTheBatchStop)
{
    const int32_t a = device("127.0.0.2", 1);
    const int32_t b = device("127.0.0.3", 2);
    const std::vector<PlanStep> steps = assign_ip_steps();
    for (const PlanStep &s : steps) {
        batch.post(a, s.code, s.data, 0);
        batch.post(b, s.code, s.data, 0);
    }
    _CMDOBJ *later = list.ds_post_job(a, DS_STEP_LOCATE, 1, 0, false);
    api.script("set_ip", {VUVE_ERR_REFUSED, VUVE_OK});
    hand_out();
    run(a);
    run(b);
    EXPECT_EQ(api.count("set_ip"), 2);
    EXPECT_EQ(api.count("set_netmask"), 1);
    EXPECT_EQ(api.count("save_restart"), 1);
    ASSERT_TRUE(later->is_done());
    EXPECT_EQ(later->get_result(), VUVE_OK);
    list.ds_release_job(later);
    const std::vector<DeviceSteps> ds = batch.device_steps();
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(device_outcome(ds[0]).kind, Outcome::refused_by_device);
    EXPECT_EQ(device_outcome(ds[1]).kind, Outcome::done);
}

// A step marked optional may fail without ending the chain; a written
// firmware whose device has not answered again went through, so the steps
// after it still go.
TEST_F(Chain, OptionalStepsAndAnUnansweredFirmwareWriteDoNotEndIt)
{
    const int32_t a = device("127.0.0.2", 1);
    api.script("get_firmware_info", {VUVE_ERR_TIMEOUT});
    run_plan(a, {{DS_STEP_LOAD_CONFIG}, {DS_STEP_FIRMWARE_INFO, 0, true}, {DS_STEP_LOCATE, 1}});
    EXPECT_EQ(api.count("locate"), 1);
    EXPECT_EQ(batch.device_steps().at(0).results,
              (std::vector<int32_t>{VUVE_OK, VUVE_ERR_TIMEOUT, VUVE_OK}));
}

// The same step not marked optional ends the chain.
TEST_F(Chain, AFailedReadEndsTheChainWhenNotOptional)
{
    const int32_t a = device("127.0.0.2", 1);
    api.script("get_firmware_info", {VUVE_ERR_TIMEOUT});
    run_plan(a, {{DS_STEP_LOGIN}, {DS_STEP_FIRMWARE_INFO}, {DS_STEP_UPGRADE_IMAGE}, {DS_STEP_LOGOUT}});
    EXPECT_EQ(api.count("upgrade_image"), 0);
    EXPECT_EQ(api.count("logout"), 1);
}

// With running worker threads: a refused address leaves the device without
// a save and restart, however quickly the steps follow one another.
TEST(ChainThreads, ARefusedAddressIsNeverFollowedByTheSave)
{
    FakeApi api;
    api.unknown_models_found = true;
    DsOptions o;
    o.settle_ms = 0;
    TDsList list(api, o);
    const int32_t a = list.ds_table_merge(make_dev("127.0.0.2", 1));
    api.set_default("set_ip", VUVE_ERR_REFUSED);
    for (int round = 0; round < 20; ++round) {
        JobBatch batch(list);
        std::vector<_CMDOBJ *> jobs;
        for (const PlanStep &s : assign_ip_steps())
            jobs.push_back(batch.post(a, s.code, s.data, 0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!batch.outcome().all_done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(batch.outcome().all_done());
        EXPECT_EQ(device_outcome(batch.device_steps().at(0)).kind, Outcome::refused_by_device);
    }
    EXPECT_EQ(api.count("set_ip"), 20);
    EXPECT_EQ(api.count("set_netmask"), 0);
    EXPECT_EQ(api.count("save_restart"), 0);
    list.ds_release_all();
}

} // namespace
} // namespace sorvel
