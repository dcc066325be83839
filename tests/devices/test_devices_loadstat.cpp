// The progress logic: devices and steps, the concurrent and the sequential
// pass with their outcome and text, the results per device, and what
// deleting the dialog does to steps still queued or running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dslist.h"
#include "fake_api.h"
#include "load_stat.h"
#include "manual_jobs.h"

namespace sorvel {
namespace {

using test::Call;
using test::FakeApi;
using test::make_dev;

using Progress = test::ManualJobs;

class EmptyDialog : public Progress, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EmptyDialog, EndsAtFirstTickWithAllDone)
{
    LoadStatLogic dlg(list, GetParam());
    dlg.add_device(device("127.0.0.2", 1));   // a device without steps
    EXPECT_EQ(dlg.show(), "0 / 0");
    LoadTick t = dlg.tick();
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.outcome, kOutcomeAllDone);
    if (GetParam() == kLoadConcurrent) {
        EXPECT_TRUE(t.updated);
        EXPECT_EQ(t.text, "0 / 0 , 100%");
        EXPECT_EQ(t.percent, 100);
    } else {
        EXPECT_FALSE(t.updated);   // the sequential pass ends without new text
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EmptyDialog, ::testing::Values(kLoadConcurrent, kLoadSequential));

TEST_F(Progress, StepsNeedTheirDeviceAndResultsStartUnset)
{
    const int32_t a = device("127.0.0.2", 1);
    LoadStatLogic dlg(list, kLoadConcurrent);
    EXPECT_FALSE(dlg.add_step(a, DS_STEP_LOCATE, false, 1, 0));
    EXPECT_EQ(dlg.device_result(a), -1);
    dlg.add_device(a);
    EXPECT_EQ(dlg.device_result(a), 0);
    EXPECT_TRUE(dlg.add_step(a, DS_STEP_LOCATE, false, 1, 0));
    EXPECT_EQ(dlg.cancel_clicked(), kOutcomeAborted);
}

TEST_F(Progress, ConcurrentFailureCancelsThatDevicesLaterSteps)
{
    const int32_t a = device("127.0.0.2", 1);
    const int32_t b = device("127.0.0.3", 2);
    LoadStatLogic dlg(list, kLoadConcurrent);
    dlg.add_device(a);
    dlg.add_device(b);
    dlg.add_step(a, DS_STEP_LOAD_CONFIG, false, 0, 0);
    dlg.add_step(a, DS_STEP_LOGIN, false, 0, 0, job_password("pw"));
    dlg.add_step(a, DS_STEP_LOCATE, false, 1, 0);
    dlg.add_step(b, DS_STEP_LOAD_CONFIG, false, 0, 0);
    dlg.add_step(b, DS_STEP_LOCATE, false, 1, 0);
    dlg.show();
    EXPECT_EQ(pending(a).size(), 3u);   // everything queued at once
    EXPECT_EQ(pending(b).size(), 2u);

    api.script("get_status", {VUVE_ERR_TIMEOUT});
    hand_out();
    run(a, 1);
    LoadTick t = dlg.tick();
    EXPECT_FALSE(t.ended);
    EXPECT_EQ(t.text, "1 / 5 , 20%");
    EXPECT_EQ(t.percent, 20);
    EXPECT_EQ(dlg.m_outcome, kOutcomeFailed);
    EXPECT_EQ(dlg.device_result(a), VUVE_ERR_TIMEOUT);

    run(a);
    run(b);
    t = dlg.tick();
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.outcome, kOutcomeFailed);
    EXPECT_EQ(t.text, "5 / 5 , 100%");
    EXPECT_EQ(dlg.device_result(a), kJobCancelled);
    EXPECT_EQ(dlg.device_result(b), VUVE_OK);
    // a's login and locate never reached the library; b was not disturbed.
    EXPECT_EQ(api.count("login"), 0);
    EXPECT_EQ(api.count("locate"), 1);
    EXPECT_EQ(api.count("get_status"), 2);
    // The failure is a's first failed step, not the cancellations after it.
    const std::vector<LoadFailure> failed = dlg.failures();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].index, a);
    EXPECT_EQ(failed[0].result, VUVE_ERR_TIMEOUT);
    // The record of the device whose configuration could not be read says so.
    EXPECT_TRUE(ds_has_flags(*list.ds_table_at(a), DSF_LOAD_FAILED));
    EXPECT_EQ(list.ds_table_at(a)->load_result.load(), VUVE_ERR_TIMEOUT);
    EXPECT_FALSE(ds_has_flags(*list.ds_table_at(b), DSF_LOAD_FAILED));
    EXPECT_EQ(list.ds_table_at(b)->load_result.load(), VUVE_OK);
}

TEST_F(Progress, ConcurrentCancelledStepsAreNoFailure)
{
    const int32_t a = device("127.0.0.2", 1);
    LoadStatLogic dlg(list, kLoadConcurrent);
    dlg.add_device(a);
    dlg.add_step(a, DS_STEP_LOCATE, false, 1, 0);
    dlg.add_step(a, DS_STEP_LOCATE, false, 0, 0);
    dlg.add_step(a, DS_STEP_LOCATE, false, 1, 0);
    dlg.show();
    hand_out();
    run(a, 1);
    LoadTick t = dlg.tick();
    EXPECT_EQ(t.text, "1 / 3 , 33%");
    list.ds_cancel_device(*list.ds_table_at(a));
    run(a);
    t = dlg.tick();
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.outcome, kOutcomeAllDone);
    EXPECT_EQ(dlg.device_result(a), kJobCancelled);
    EXPECT_EQ(api.count("locate"), 1);
}

TEST_F(Progress, SequentialRunsOneStepPerDeviceAndSkipsAfterFailure)
{
    const int32_t a = device("127.0.0.2", 1);
    const int32_t b = device("127.0.0.3", 2);
    LoadStatLogic dlg(list, kLoadSequential);
    dlg.add_device(a);
    dlg.add_device(b);
    dlg.add_step(a, DS_STEP_LOAD_CONFIG, false, 0, 0);
    dlg.add_step(a, DS_STEP_SET_IP, true, test::ip("127.0.0.20"), 0);
    dlg.add_step(a, DS_STEP_SAVE_RESTART, true, 0, 0);
    dlg.add_step(b, DS_STEP_LOAD_CONFIG, false, 0, 0);
    dlg.add_step(b, DS_STEP_LOCATE, false, 1, 0);
    dlg.add_step(b, DS_STEP_SET_IP, true, test::ip("127.0.0.30"), 0);
    EXPECT_EQ(dlg.show(), "0 / 0");
    EXPECT_TRUE(pending(a).empty());   // nothing is queued before the first tick

    LoadTick t = dlg.tick();
    EXPECT_EQ(pending(a), (std::vector<int32_t>{DS_STEP_LOAD_CONFIG}));
    EXPECT_EQ(pending(b), (std::vector<int32_t>{DS_STEP_LOAD_CONFIG}));
    EXPECT_EQ(t.text, "0 / 6 , 0%");

    // A tick while the steps run changes nothing.
    hand_out();
    t = dlg.tick();
    EXPECT_EQ(t.text, "0 / 6 , 0%");
    EXPECT_TRUE(pending(a).empty());

    api.script("get_status", {VUVE_ERR_TIMEOUT, VUVE_OK});
    run(a);
    run(b);
    t = dlg.tick();
    // a failed: its steps marked skip_on_failure are dropped from now on, on
    // every device; b's next step is not marked and goes ahead.
    EXPECT_EQ(dlg.m_outcome, kOutcomeFailed);
    EXPECT_EQ(pending(b), (std::vector<int32_t>{DS_STEP_LOCATE}));
    EXPECT_TRUE(pending(a).empty());
    EXPECT_EQ(t.text, "2 / 6 , 33%");

    hand_out();
    run(b);
    t = dlg.tick();
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.outcome, kOutcomeFailed);
    EXPECT_EQ(dlg.device_result(a), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(dlg.device_result(b), VUVE_OK);
    EXPECT_EQ(api.count("set_ip"), 0);
    EXPECT_EQ(api.count("save_restart"), 0);
    EXPECT_EQ(api.count("locate"), 1);
}

TEST_F(Progress, SequentialAllSucceed)
{
    const int32_t a = device("127.0.0.2", 1);
    LoadStatLogic dlg(list, kLoadSequential);
    dlg.add_device(a);
    dlg.add_step(a, DS_STEP_LOCATE, false, 1, 0);
    dlg.add_step(a, DS_STEP_LOCATE, true, 0, 0);
    dlg.show();
    for (int i = 0; i < 10; ++i) {
        LoadTick t = dlg.tick();
        if (t.ended) {
            EXPECT_EQ(t.outcome, kOutcomeAllDone);
            break;
        }
        hand_out();
        run(a);
    }
    auto log = api.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].a, 1);
    EXPECT_EQ(log[1].a, 0);
    EXPECT_EQ(dlg.device_result(a), VUVE_OK);
}

// What each device took, for its outcome: a step dropped after a failure or
// never queued before the dialog ended has no result, a queued one keeps
// its result after the end, in the place of its own step.
TEST_F(Progress, DeviceStepsKeepEachResultInItsPlace)
{
    const int32_t a = device("127.0.0.2", 1);
    const int32_t b = device("127.0.0.3", 2);
    const int32_t c = device("127.0.0.4", 3);
    LoadStatLogic dlg(list, kLoadSequential);
    const std::vector<int32_t> write = {DS_STEP_LOGIN, DS_STEP_SET_ACL, DS_STEP_SAVE_RESTART,
                                        DS_STEP_LOGOUT};
    for (int32_t d : {a, b, c}) {
        dlg.add_device(d);
        for (int32_t code : write) {
            const bool skip = code == DS_STEP_SET_ACL || code == DS_STEP_SAVE_RESTART;
            dlg.add_step(d, code, skip, 0, 0, code == DS_STEP_LOGIN ? job_password("pw") : JobArgs());
        }
    }
    dlg.show();
    // a's login is refused; b logs in and gets no further (its list is
    // dropped after a's failure); c's login is still running at the end.
    api.script("login", {VUVE_ERR_REFUSED, VUVE_OK});
    dlg.tick();
    hand_out();
    run(a);
    run(b);
    for (int i = 0; i < 4; ++i) {
        dlg.tick();
        hand_out();
        run(a);
        run(b);
    }
    dlg.end();

    const std::vector<DeviceSteps> steps = dlg.device_steps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].index, a);
    EXPECT_EQ(steps[0].codes, write);
    EXPECT_EQ(steps[0].results, (std::vector<int32_t>{VUVE_ERR_REFUSED, 0, 0, VUVE_OK}));
    EXPECT_EQ(steps[1].results, (std::vector<int32_t>{VUVE_OK, 0, 0, VUVE_OK}));
    EXPECT_EQ(steps[2].results, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(device_outcome(steps[0]).kind, Outcome::refused_by_device);
    // Logged in and out, its list never written.
    EXPECT_EQ(device_outcome(steps[1]).kind, Outcome::interrupted);
    EXPECT_EQ(device_outcome(steps[1]).last_acknowledged, DS_STEP_LOGIN);
    EXPECT_EQ(device_outcome(steps[2]).kind, Outcome::not_sent);
}

TEST_F(Progress, DeletionReleasesJobsAndCancelsQueuedSteps)
{
    const int32_t a = device("127.0.0.2", 1);
    {
        LoadStatLogic dlg(list, kLoadConcurrent);
        dlg.add_device(a);
        dlg.add_step(a, DS_STEP_LOCATE, false, 1, 0);
        dlg.add_step(a, DS_STEP_LOCATE, false, 0, 0);
        dlg.show();
        hand_out();
        run(a, 1);
        dlg.tick();
    }
    run(a);
    EXPECT_EQ(api.count("locate"), 1);        // the second one was cancelled
    while (list.dispatcher().pass()) {
    }
    EXPECT_EQ(list.dispatcher().active_count(), 0u);   // both jobs released and freed
}

TEST_F(Progress, EndingAfterProgramEndTouchesNoJob)
{
    const int32_t a = device("127.0.0.2", 1);
    LoadStatLogic dlg(list, kLoadConcurrent);
    dlg.add_device(a);
    dlg.add_step(a, DS_STEP_LOCATE, false, 1, 0);
    dlg.add_step(a, DS_STEP_LOCATE, false, 0, 0);
    dlg.show();
    hand_out();
    // Program end deletes every job while the dialog still holds two; ending
    // the dialog must not read or release them (a freed job under ASan).
    list.ds_release_all();
    dlg.end();
    EXPECT_EQ(api.count("locate"), 0);
}

// The password of Un-Lock belongs to its login jobs: an abort while a login
// runs leaves that login the whole password, and it is wiped only when the
// last job holding it is done or cancelled.
TEST_F(Progress, LoginJobsHoldThePasswordUntilTheLastIsDone)
{
    const int32_t a = device("127.0.0.2", 1);
    const int32_t b = device("127.0.0.3", 2);
    // a's handle is closed, so that its login opens it first: the abort
    // comes between the worker taking the job and the login reading it.
    list.ds_post_job(a, DS_STEP_CLOSE, 0, 0, true);
    hand_out();
    run(a);
    api.clear_log();

    auto dlg = std::make_unique<LoadStatLogic>(list, kLoadSequential);
    std::weak_ptr<const JobText> held;
    {
        const JobArgs password = job_password("s3cret");
        held = password.password;
        for (int32_t i : {a, b}) {
            dlg->add_device(i);
            ASSERT_TRUE(dlg->add_step(i, DS_STEP_LOGIN, false, 0, 0, password));
            dlg->add_step(i, DS_STEP_LOGOUT, false, 0, 0);
        }
    }
    EXPECT_FALSE(held.expired());   // the steps not yet queued hold it
    EXPECT_FALSE(dlg->tick().ended);   // both logins queued
    hand_out();
    bool alive_after_abort = false;
    api.hook("open", [&](const Call &) {
        dlg->end();   // the user aborts
        alive_after_abort = !held.expired();
        return 0;
    });
    run(a, 1);
    EXPECT_TRUE(alive_after_abort);
    // b's login was cancelled, but its job still holds the password.
    EXPECT_FALSE(held.expired());
    run(b);
    run(a);
    EXPECT_TRUE(held.expired());
    std::vector<std::string> sent;
    for (const Call &c : api.log()) {
        if (c.op == "login")
            sent.push_back(c.text);
    }
    // a's login was cancelled while its handle opened: it ends before its
    // library call, and b's never ran.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(api.count("open"), 1);
    EXPECT_EQ(api.count("logout"), 0);
}

// Deleting the dialog while a transfer runs ends that transfer with -4 at its
// next progress callback; the dispatcher frees the jobs once done.
TEST(ProgressThreads, DeletionStopsARunningTransfer)
{
    FakeApi api;
    api.unknown_models_found = true;
    std::atomic<bool> in_transfer{false};
    std::atomic<int32_t> transfer_result{0};
    api.hook("upgrade_firmware", [&](const Call &c) {
        in_transfer.store(true);
        for (;;) {
            if (api.progress(c.handle, VUVE_PROGRESS_FIRMWARE, VUVE_PHASE_SENDING, 10) == 0) {
                transfer_result.store(VUVE_ERR_CANCELLED);
                return VUVE_ERR_CANCELLED;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    DsOptions o;
    TDsList list(api, o);
    const int32_t a = list.ds_table_merge(make_dev("127.0.0.2", 1));
    auto dlg = std::make_unique<LoadStatLogic>(list, kLoadConcurrent);
    dlg->add_device(a);
    dlg->add_step(a, DS_STEP_UPGRADE_FIRMWARE, false, 0, 0, job_file("/tmp/fw.rom"));
    dlg->add_step(a, DS_STEP_LOCATE, false, 1, 0);
    dlg->show();
    while (!in_transfer.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dlg.reset();
    while (list.dispatcher().active_count() != 0 || list.dispatcher().pending_count() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(transfer_result.load(), VUVE_ERR_CANCELLED);
    EXPECT_EQ(api.count("locate"), 0);
    EXPECT_EQ(api.count("sleep"), 0);   // no settle wait after a failed transfer
}

} // namespace
} // namespace sorvel
