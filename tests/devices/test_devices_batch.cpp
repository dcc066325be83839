// The job batch of a command: posting and following jobs, their outcome,
// what ending the batch releases and cancels, and the change notification
// that comes from the worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "batch.h"
#include "dscfgthread.h"
#include "dslist.h"
#include "fake_api.h"
#include "manual_jobs.h"

namespace sorvel {
namespace {

using test::FakeApi;
using test::make_dev;

using Batch = test::ManualJobs;

struct OutcomeCase {
    const char *name;
    std::vector<int32_t> results;   // of the locate steps, in order; 0: left unfinished
    size_t done, failed, cancelled;
};

class BatchOutcomes : public Batch, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(BatchOutcomes, CountsFollowTheJobsResults)
{
    const OutcomeCase &c = GetParam();
    const int32_t a = device("127.0.0.2", 1);
    JobBatch batch(list);
    std::vector<_CMDOBJ *> jobs;
    int finished = 0;
    for (int32_t r : c.results) {
        jobs.push_back(batch.post(a, DS_STEP_LOCATE, 1, 0));
        if (r != 0)
            ++finished;
    }
    for (size_t i = 0; i < c.results.size(); ++i) {
        if (c.results[i] == kJobCancelled)
            jobs[i]->cancel.store(1);
        else if (c.results[i] != 0)
            api.script("locate", {c.results[i]});
    }
    hand_out();
    run(a, finished);
    const BatchOutcome o = batch.outcome();
    EXPECT_EQ(o.jobs, c.results.size());
    EXPECT_EQ(o.done, c.done);
    EXPECT_EQ(o.failed, c.failed);
    EXPECT_EQ(o.cancelled, c.cancelled);
    EXPECT_EQ(o.all_done(), c.done == c.results.size());
    for (size_t i = 0; i < c.results.size(); ++i) {
        EXPECT_EQ(batch.is_done(jobs[i]), c.results[i] != 0) << i;
        if (c.results[i] != 0) {
            EXPECT_EQ(batch.result(jobs[i]), c.results[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, BatchOutcomes,
    ::testing::Values(OutcomeCase{"all_ok", {VUVE_OK, VUVE_OK}, 2, 0, 0},
                      // (What a failure does to the steps after it: test_devices_chain.)
                      OutcomeCase{"one_fails", {VUVE_OK, VUVE_OK, VUVE_ERR_TIMEOUT}, 3, 1, 0},
                      OutcomeCase{"cancelled_is_no_failure", {kJobCancelled, VUVE_OK}, 2, 0, 1},
                      OutcomeCase{"unfinished", {VUVE_OK, 0}, 1, 0, 0}),
    [](const ::testing::TestParamInfo<OutcomeCase> &i) { return std::string(i.param.name); });

TEST_F(Batch, AJobThatCannotBeQueuedIsAFailedStep)
{
    JobBatch batch(list);
    EXPECT_EQ(batch.post(7, DS_STEP_LOCATE, 1, 0), nullptr);   // no such device
    const BatchOutcome o = batch.outcome();
    EXPECT_EQ(o.jobs, 1u);
    EXPECT_EQ(o.done, 1u);
    EXPECT_EQ(o.failed, 1u);
}

// Per device, in the order first followed: its steps and their results, a
// job that had not finished when the batch ended without one, and the
// record's progress code.
TEST_F(Batch, DeviceStepsGroupTheJobsByDevice)
{
    const int32_t a = device("127.0.0.2", 1);
    const int32_t b = device("127.0.0.3", 2);
    JobBatch batch(list);
    batch.post(b, DS_STEP_LOCATE, 1, 0);
    batch.post(a, DS_STEP_LOCATE, 1, 0);
    batch.post(b, DS_STEP_LOAD_CONFIG, 0, 0);
    batch.post(a, DS_STEP_LOAD_CONFIG, 0, 0);
    api.script("locate", {VUVE_ERR_TIMEOUT, VUVE_OK});
    hand_out();
    run(b, 1);
    run(a);
    list.ds_table_at(a)->progress_code.store(VUVE_PROGRESS_WEB_PART);
    batch.end();

    const std::vector<DeviceSteps> steps = batch.device_steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].index, b);
    EXPECT_EQ(steps[0].codes, (std::vector<int32_t>{DS_STEP_LOCATE, DS_STEP_LOAD_CONFIG}));
    EXPECT_EQ(steps[0].results, (std::vector<int32_t>{VUVE_ERR_TIMEOUT, 0}));
    EXPECT_EQ(steps[1].index, a);
    EXPECT_EQ(steps[1].results, (std::vector<int32_t>{VUVE_OK, VUVE_OK}));
    EXPECT_EQ(steps[1].progress_code, VUVE_PROGRESS_WEB_PART);
}

// A job still running when the batch ends is kept until it comes back:
// its result then counts, and only then does it go back to the dispatcher.
TEST_F(Batch, AJobRunningAtTheEndCountsOnceItComesBack)
{
    const int32_t a = device("127.0.0.2", 1);
    JobBatch batch(list);
    batch.post(a, DS_STEP_LOCATE, 1, 0);
    batch.post(a, DS_STEP_LOCATE, 0, 0);
    hand_out();
    run(a, 1);
    batch.end();
    EXPECT_FALSE(batch.settled());
    EXPECT_EQ(batch.device_steps().front().results, (std::vector<int32_t>{VUVE_OK, 0}));
    run(a);   // the worker comes to it: cancelled by the end
    EXPECT_TRUE(batch.settled());
    EXPECT_EQ(batch.device_steps().front().results, (std::vector<int32_t>{VUVE_OK, kJobCancelled}));
    EXPECT_EQ(batch.outcome().cancelled, 1u);
    hand_out();
    EXPECT_EQ(list.dispatcher().pending_count() + list.dispatcher().active_count(), 0u);
    EXPECT_EQ(api.count("locate"), 1);
}

// A released job goes back to the dispatcher, which frees it; its result
// stays in the outcome.
TEST_F(Batch, ReleasedJobKeepsItsResult)
{
    const int32_t a = device("127.0.0.2", 1);
    JobBatch batch(list);
    _CMDOBJ *job = batch.post(a, DS_STEP_LOCATE, 1, 0);
    api.script("locate", {VUVE_ERR_TIMEOUT});
    hand_out();
    run(a);
    batch.release(job);
    hand_out();
    EXPECT_EQ(list.dispatcher().pending_count() + list.dispatcher().active_count(), 0u);
    const BatchOutcome o = batch.outcome();
    EXPECT_EQ(o.done, 1u);
    EXPECT_EQ(o.failed, 1u);
}

// Ending releases every job and cancels exactly the devices on which one of
// the batch's jobs had not finished; a second end does nothing, and nothing
// is queued after it.
TEST_F(Batch, EndReleasesAllAndCancelsOnlyUnfinishedDevices)
{
    const int32_t a = device("127.0.0.2", 1);
    const int32_t b = device("127.0.0.3", 2);
    const int32_t c = device("127.0.0.4", 3);
    JobBatch batch(list);
    batch.post(a, DS_STEP_LOCATE, 1, 0);
    batch.post(b, DS_STEP_LOCATE, 1, 0);
    batch.post(b, DS_STEP_LOCATE, 0, 0);
    _CMDOBJ *elsewhere = list.ds_post_job(c, DS_STEP_LOCATE, 1, 0, false);
    batch.track(c, elsewhere);
    batch.track(c, elsewhere);   // followed once
    hand_out();
    run(a);
    run(b, 1);
    // A following command's step on a, queued before the batch ends.
    list.ds_post_job(a, DS_STEP_CLOSE, 0, 0, true);
    EXPECT_EQ(batch.end(), (std::vector<int32_t>{b, c}));
    EXPECT_EQ(batch.outcome().jobs, 4u);
    EXPECT_TRUE(batch.end().empty());
    EXPECT_EQ(batch.post(a, DS_STEP_LOCATE, 1, 0), nullptr);
    hand_out();
    run(a);
    run(b);
    run(c);
    // The jobs that ran on past the end are given back once they are back.
    EXPECT_TRUE(batch.settled());
    hand_out();
    EXPECT_EQ(api.count("locate"), 2);   // a's and b's first
    EXPECT_EQ(api.count("close"), 1);     // a was not cancelled
    EXPECT_EQ(list.dispatcher().pending_count() + list.dispatcher().active_count(), 0u);
}

// The notification comes once per finished job that the batch posted, not
// for jobs it only follows, and never after end().
TEST_F(Batch, ChangeNotificationPerFinishedJobUntilEnd)
{
    const int32_t a = device("127.0.0.2", 1);
    auto batch = std::make_unique<JobBatch>(list);
    int calls = 0;
    batch->set_on_change([&] { ++calls; });
    batch->post(a, DS_STEP_LOCATE, 1, 0);
    batch->post(a, DS_STEP_LOCATE, 0, 0);
    batch->track(a, list.ds_post_job(a, DS_STEP_LOCATE, 1, 0, false));
    batch->post(a, DS_STEP_LOCATE, 1, 0);
    hand_out();
    run(a, 3);
    EXPECT_EQ(calls, 2);
    batch->end();
    run(a);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(api.count("locate"), 3);
}

// With running workers: the notification arrives on worker threads while
// the owner reads the outcome, and stopping it waits for a running call.
TEST(BatchThreads, NotificationsFromWorkersReachTheOwner)
{
    FakeApi api;
    api.unknown_models_found = true;
    DsOptions o;
    TDsList list(api, o);
    std::vector<int32_t> devices;
    for (uint8_t i = 0; i < 4; ++i) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "127.0.0.%d", 10 + i);
        devices.push_back(list.ds_table_merge(make_dev(addr, static_cast<uint8_t>(i + 1))));
    }
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    {
        JobBatch batch(list);
        batch.set_on_change([&] {
            std::lock_guard<std::mutex> g(m);
            ++calls;
            cv.notify_all();
        });
        for (int round = 0; round < 5; ++round) {
            for (int32_t index : devices)
                batch.post(index, DS_STEP_LOCATE, 1, 0);
        }
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return calls == 20; }));
        lk.unlock();
        EXPECT_TRUE(batch.outcome().all_done());
        EXPECT_EQ(batch.outcome().failed, 0u);
        EXPECT_TRUE(batch.end().empty());
    }
    list.ds_release_all();
    EXPECT_EQ(calls, 20);
}

} // namespace
} // namespace sorvel
