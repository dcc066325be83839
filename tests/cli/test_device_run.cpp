// The run of a command's steps for the command line (execute_runs) over the
// scripted library: a step that fails leaves the rest to the device's chain,
// which sends none of the later changes but ends the session once, and the
// run ends only when that log-out has come back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device_run.h"
#include "device_run_fixture.h"
#include "fake_api.h"
#include "fleet.h"

namespace sorvel {
namespace {

using test::FakeApi;

const std::vector<PlanStep> kNetmaskSteps = {
    {DS_STEP_LOGIN}, {DS_STEP_SET_NETMASK, 0x0000FFFFu}, {DS_STEP_SAVE_RESTART}, {DS_STEP_LOGOUT}};

struct FailedStep {
    const char *name;
    const char *op;    // the library call that fails
    int32_t result;
    std::vector<std::string> sent;   // the calls of the plan's steps, in order
};

class FailedStepRun : public ::testing::TestWithParam<FailedStep> {};

TEST_P(FailedStepRun, TheChainLogsOutOnceAndNothingElseFollows)
{
    const FailedStep &c = GetParam();
    FakeApi api;
    api.script(c.op, {c.result});
    // The chain's log-out takes a while: the run waits for it.
    std::atomic<bool> logout_back{false};
    api.hook("logout", [&logout_back](const test::Call &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        logout_back = true;
        return 0;
    });
    PasswordBook book;
    book.set_single("pw");
    RunSettings how;
    how.api = &api;
    how.passwords = &book;
    std::vector<DeviceRun> devs{test::one_device_run(kNetmaskSteps)};
    execute_runs(devs, FleetPlan{}, how, {});

    EXPECT_TRUE(logout_back.load());
    EXPECT_EQ(devs[0].state, DevState::failed);
    EXPECT_EQ(devs[0].code, c.result);
    std::vector<std::string> sent;
    for (const std::string &op : api.ops()) {
        if (op == "login" || op == "set_netmask" || op == "save_restart" || op == "logout")
            sent.push_back(op);
    }
    EXPECT_EQ(sent, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepRun,
    ::testing::Values(
        FailedStep{"login", "login", VUVE_ERR_DENIED, {"login", "logout"}},
        FailedStep{"netmask", "set_netmask", VUVE_ERR_PARAM, {"login", "set_netmask", "logout"}},
        FailedStep{"netmask_unanswered", "set_netmask", VUVE_ERR_TIMEOUT,
                   {"login", "set_netmask", "logout"}},
        FailedStep{"save", "save_restart", VUVE_ERR_DEVICE,
                   {"login", "set_netmask", "save_restart", "logout"}}),
    [](const ::testing::TestParamInfo<FailedStep> &i) { return std::string(i.param.name); });

// A device without a session (a device server) has nothing to end.
TEST(DeviceRun, FailedStepWithoutSessionSendsNoLogout)
{
    FakeApi api;
    api.script("set_netmask", {VUVE_ERR_PARAM});
    RunSettings how;
    how.api = &api;
    std::vector<DeviceRun> devs{
        test::one_device_run({{DS_STEP_SET_NETMASK, 0x0000FFFFu}, {DS_STEP_SAVE_RESTART}})};
    execute_runs(devs, FleetPlan{}, how, {});
    EXPECT_EQ(devs[0].state, DevState::failed);
    EXPECT_EQ(api.count("logout"), 0);
    EXPECT_EQ(api.count("save_restart"), 0);
}

} // namespace
} // namespace sorvel
