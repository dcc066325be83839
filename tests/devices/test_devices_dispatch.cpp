// The dispatcher: queuing and merging of jobs, one job per pass in queue
// order, the same-address rule, cancelling, freeing of finished jobs; and
// the running threads: parallel devices, serialised addresses, shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dscfgthread.h"
#include "dslist.h"
#include "dsthread.h"
#include "fake_api.h"

namespace sorvel {
namespace {

using test::Call;
using test::FakeApi;
using test::ip;

// Records with idle workers and a dispatcher without a thread: the test
// runs the passes and the workers' jobs itself.
class Dispatch : public ::testing::Test {
protected:
    Dispatch() : disp(0)
    {
        ctx.api = &api;
        ctx.dispatcher = &disp;
    }
    ~Dispatch() override
    {
        for (auto &r : recs)
            r->worker.reset();
        disp.clear_jobs();
    }
    _DSONEINFO *add(const char *addr, uint8_t mac_last)
    {
        auto r = std::make_unique<_DSONEINFO>();
        r->info = test::make_dev(addr, mac_last);
        r->handle = static_cast<int32_t>(recs.size());
        r->flags.store(DSF_OPEN);
        r->worker = std::make_unique<Tdsthread>(r.get(), ctx);
        recs.push_back(std::move(r));
        return recs.back().get();
    }
    _CMDOBJ *post(_DSONEINFO *d, int32_t code, uint32_t data = 0, bool auto_free = false)
    {
        return disp.post(d, code, data, 0, auto_free);
    }

    FakeApi api;
    Tdscfgthread disp;
    WorkerContext ctx;
    std::vector<std::unique_ptr<_DSONEINFO>> recs;
};

TEST_F(Dispatch, SequenceNumbersAndMergingOfAutoFreeJobs)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _DSONEINFO *b = add("127.0.0.3", 2);
    _CMDOBJ *j0 = post(a, DS_STEP_OPEN, 0, true);
    _CMDOBJ *j1 = post(a, DS_STEP_OPEN, 0, true);      // the same step again: one job
    _CMDOBJ *j2 = post(b, DS_STEP_OPEN, 0, true);      // other device
    _CMDOBJ *j3 = post(a, DS_STEP_OPEN, 0, true);      // still a's latest pending job
    _CMDOBJ *j4 = post(a, DS_STEP_OPEN, 5, true);      // other data
    _CMDOBJ *j5 = disp.post(a, DS_STEP_OPEN, 5, 9, true);   // other param
    _CMDOBJ *j6 = post(a, DS_STEP_LOCATE, 0, false);   // kept job: never merged into
    _CMDOBJ *j7 = post(a, DS_STEP_LOCATE, 0, false);
    EXPECT_EQ(j1, j0);
    EXPECT_EQ(j3, j0);
    EXPECT_NE(j2, j0);
    EXPECT_NE(j4, j0);
    EXPECT_NE(j5, j4);
    EXPECT_NE(j7, j6);
    // An auto-free request for the device's latest job, kept by its creator,
    // returns that job.
    EXPECT_EQ(post(a, DS_STEP_LOCATE, 0, true), j7);
    EXPECT_EQ(j0->seq, 0);
    EXPECT_EQ(j2->seq, 1);
    EXPECT_EQ(j4->seq, 2);
    EXPECT_EQ(j5->seq, 3);
    EXPECT_EQ(j6->seq, 4);
    EXPECT_EQ(j7->seq, 5);
    EXPECT_EQ(disp.pending_count(), 6u);
    EXPECT_EQ(disp.post(nullptr, DS_STEP_OPEN, 0, 0, true), nullptr);
}

// close, open at X; then again close, open at Y: the second close must not
// merge into the first one, or the open at Y would find the handle still
// open at X.
TEST_F(Dispatch, EarlierIdenticalStepsAreNotMergedAcrossOthers)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _CMDOBJ *c1 = post(a, DS_STEP_CLOSE, 0, true);
    post(a, DS_STEP_OPEN, ip("127.0.0.5"), true);
    EXPECT_NE(post(a, DS_STEP_CLOSE, 0, true), c1);
    post(a, DS_STEP_OPEN, ip("127.0.0.6"), true);
    EXPECT_EQ(disp.pending_codes(a), (std::vector<int32_t>{DS_STEP_CLOSE, DS_STEP_OPEN,
                                                           DS_STEP_CLOSE, DS_STEP_OPEN}));
    while (disp.pass()) {
    }
    api.clear_log();
    while (a->worker->run_once()) {
    }
    // Each open with its progress callback.
    EXPECT_EQ(api.ops(), (std::vector<std::string>{"close", "open", "set_callback", "close",
                                                   "open", "set_callback"}));
    const auto log = api.log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[1].a, ip("127.0.0.5"));
    EXPECT_EQ(log[4].a, ip("127.0.0.6"));
    EXPECT_EQ(ds_info(*a).ip1, ip("127.0.0.6"));
}

TEST_F(Dispatch, CancelledPendingJobIsNotReused)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _CMDOBJ *j0 = post(a, DS_STEP_OPEN, 0, true);
    disp.cancel_device(*a);
    _CMDOBJ *j1 = post(a, DS_STEP_OPEN, 0, true);
    EXPECT_NE(j1, j0);
    EXPECT_EQ(j1->cancel.load(), 0);
}

TEST_F(Dispatch, OneJobPerPassInQueueOrder)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _DSONEINFO *b = add("127.0.0.3", 2);
    _CMDOBJ *j[3] = {post(a, DS_STEP_LOCATE, 1), post(b, DS_STEP_LOCATE, 2),
                     post(a, DS_STEP_LOCATE, 3)};
    EXPECT_TRUE(disp.pass());
    EXPECT_EQ(a->worker->queue_size(), 1u);
    EXPECT_EQ(b->worker->queue_size(), 0u);
    EXPECT_TRUE(disp.pass());
    EXPECT_EQ(b->worker->queue_size(), 1u);
    EXPECT_TRUE(disp.pass());
    EXPECT_EQ(a->worker->queue_size(), 2u);
    EXPECT_FALSE(disp.pass());
    EXPECT_EQ(disp.pending_count(), 0u);
    EXPECT_EQ(disp.active_count(), 3u);

    while (a->worker->run_once()) {
    }
    b->worker->run_once();
    auto log = api.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].a, 1);   // a's jobs in their order
    EXPECT_EQ(log[1].a, 3);
    EXPECT_EQ(log[2].a, 2);
    for (_CMDOBJ *job : j)
        EXPECT_TRUE(job->is_done());
}

TEST_F(Dispatch, DifferentDeviceAtSameAddressWaitsAndBlocksLaterJobs)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _DSONEINFO *twin = add("127.0.0.2", 2);     // same address, other MAC
    _DSONEINFO *other = add("127.0.0.3", 3);
    _CMDOBJ *ja = post(a, DS_STEP_LOCATE);
    _CMDOBJ *jt = post(twin, DS_STEP_LOCATE);
    _CMDOBJ *jo = post(other, DS_STEP_LOCATE);
    ASSERT_TRUE(disp.pass());                   // a's job goes
    EXPECT_FALSE(disp.pass());                  // twin blocked, and other behind it
    EXPECT_FALSE(disp.pass());
    EXPECT_EQ(disp.pending_codes(), (std::vector<int32_t>{DS_STEP_LOCATE, DS_STEP_LOCATE}));
    EXPECT_EQ(twin->worker->queue_size(), 0u);
    EXPECT_EQ(other->worker->queue_size(), 0u);

    a->worker->run_once();                      // a's job done (kept: not auto-free)
    ASSERT_TRUE(ja->is_done());
    ASSERT_TRUE(disp.pass());
    EXPECT_EQ(twin->worker->queue_size(), 1u);
    ASSERT_TRUE(disp.pass());                   // other is at another address
    EXPECT_EQ(other->worker->queue_size(), 1u);
    EXPECT_FALSE(jt->is_done());
    EXPECT_FALSE(jo->is_done());
}

TEST_F(Dispatch, SameDeviceAndSameMacAtOneAddressDoNotBlock)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _DSONEINFO *copy = add("127.0.0.2", 1);     // a second record of the same device
    post(a, DS_STEP_LOCATE);
    post(a, DS_STEP_LOCATE);
    post(copy, DS_STEP_LOCATE);
    EXPECT_TRUE(disp.pass());
    EXPECT_TRUE(disp.pass());
    EXPECT_TRUE(disp.pass());
    EXPECT_EQ(a->worker->queue_size(), 2u);
    EXPECT_EQ(copy->worker->queue_size(), 1u);
}

TEST_F(Dispatch, FinishedJobsAreFreedOnlyWhenReleased)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    post(a, DS_STEP_LOCATE, 0, true);
    _CMDOBJ *kept = post(a, DS_STEP_LOCATE, 1, false);
    disp.pass();
    disp.pass();
    a->worker->run_once();
    a->worker->run_once();
    EXPECT_EQ(disp.active_count(), 2u);
    disp.pass();
    EXPECT_EQ(disp.active_count(), 1u);          // the auto-free one is gone
    ASSERT_TRUE(kept->is_done());
    EXPECT_EQ(kept->get_result(), VUVE_OK);
    disp.release(kept);
    disp.pass();
    EXPECT_EQ(disp.active_count(), 0u);
}

TEST_F(Dispatch, CancelDeviceMarksQueuedJobsAndBreaksTheRunningOne)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _DSONEINFO *same = add("127.0.0.2", 1);      // same address and MAC: cancelled too
    _DSONEINFO *twin = add("127.0.0.2", 2);      // other MAC: untouched
    _CMDOBJ *in_worker = post(a, DS_STEP_LOCATE);
    ASSERT_TRUE(disp.pass());
    _CMDOBJ *pending = post(a, DS_STEP_LOCATE);
    _CMDOBJ *pending_same = post(same, DS_STEP_LOCATE);
    _CMDOBJ *pending_twin = post(twin, DS_STEP_LOCATE);

    disp.cancel_device(*a);
    EXPECT_EQ(a->user_break.load(), 1);
    EXPECT_EQ(in_worker->cancel.load(), 1);
    EXPECT_EQ(pending->cancel.load(), 1);
    EXPECT_EQ(pending_same->cancel.load(), 1);
    EXPECT_EQ(pending_twin->cancel.load(), 0);

    a->worker->run_once();
    EXPECT_EQ(in_worker->get_result(), kJobCancelled);
    while (disp.pass()) {
    }
    a->worker->run_once();
    same->worker->run_once();
    EXPECT_EQ(pending->get_result(), kJobCancelled);
    EXPECT_EQ(pending_same->get_result(), kJobCancelled);
    EXPECT_EQ(api.count("locate"), 0);
}

TEST_F(Dispatch, StoppedDispatcherQueuesNothing)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    disp.stop();
    EXPECT_TRUE(disp.stopped());
    EXPECT_EQ(post(a, DS_STEP_LOCATE), nullptr);
}

// ---- with threads --------------------------------------------------------------------

// Waits (without a deadline of its own: CTest's timeout ends a hang) until
// pred holds.
template <typename P>
void wait_for(P pred)
{
    while (!pred())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DsOptions threaded(uint32_t interval = 1)
{
    DsOptions o;
    o.pass_interval_ms = interval;
    o.settle_ms = 0;
    return o;
}

TEST(DispatchThreads, DevicesSharingAnAddressNeverOverlap)
{
    FakeApi api;
    api.unknown_models_found = true;
    // Each call yields so that overlapping calls would show.
    api.hook("locate", [](const Call &) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return 0;
    });
    TDsList list(api, threaded());
    const int32_t a = list.ds_table_merge(test::make_dev("127.0.0.2", 1));
    const int32_t b = list.ds_table_merge(test::make_dev("127.0.0.2", 2));
    const int32_t c = list.ds_table_merge(test::make_dev("127.0.0.3", 3));
    ASSERT_GE(a, 0);
    ASSERT_NE(a, b);
    std::vector<_CMDOBJ *> jobs;
    for (int i = 0; i < 20; ++i) {
        for (int32_t index : {a, b, c})
            jobs.push_back(list.ds_post_job(index, DS_STEP_LOCATE, static_cast<uint32_t>(i), 0, false));
    }
    for (_CMDOBJ *job : jobs) {
        wait_for([job] { return job->is_done(); });
        EXPECT_EQ(job->get_result(), VUVE_OK);
        list.ds_release_job(job);
    }
    EXPECT_EQ(api.max_parallel_on(ip("127.0.0.2")), 1);
    EXPECT_EQ(api.count("locate"), 60);
}

TEST(DispatchThreads, DifferentAddressesRunInParallel)
{
    FakeApi api;
    api.unknown_models_found = true;
    // Device 1's step waits until device 2's step has started: only possible
    // when the two run at the same time.
    test::Gate second_started;
    std::atomic<int> started{0};
    api.hook("locate", [&](const Call &c) {
        if (c.a == 1) {
            started.fetch_add(1);
            second_started.wait();
        } else {
            started.fetch_add(1);
            second_started.open();
        }
        return 0;
    });
    TDsList list(api, threaded());
    const int32_t a = list.ds_table_merge(test::make_dev("127.0.0.2", 1));
    const int32_t b = list.ds_table_merge(test::make_dev("127.0.0.3", 2));
    _CMDOBJ *ja = list.ds_post_job(a, DS_STEP_LOCATE, 1, 0, false);
    _CMDOBJ *jb = list.ds_post_job(b, DS_STEP_LOCATE, 2, 0, false);
    wait_for([&] { return ja->is_done() && jb->is_done(); });
    EXPECT_EQ(started.load(), 2);
    list.ds_release_job(ja);
    list.ds_release_job(jb);
}

TEST(DispatchThreads, ShutdownStopsRunningTransferAndJoinsEverything)
{
    FakeApi api;
    api.unknown_models_found = true;
    std::atomic<bool> in_transfer{false};
    std::atomic<int32_t> transfer_result{0};
    // A transfer that reports progress until the callback asks it to stop.
    api.hook("upgrade_firmware", [&](const Call &c) {
        in_transfer.store(true);
        for (;;) {
            if (api.progress(c.handle, VUVE_PROGRESS_FIRMWARE, VUVE_PHASE_SENDING, 50) == 0) {
                transfer_result.store(VUVE_ERR_CANCELLED);
                return VUVE_ERR_CANCELLED;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        TDsList list(api, threaded());
        const int32_t a = list.ds_table_merge(test::make_dev("127.0.0.2", 1));
        list.ds_post_job(a, DS_STEP_UPGRADE_FIRMWARE, 0, 0, true, job_file("/tmp/fw.rom"));
        list.ds_post_job(a, DS_STEP_LOCATE, 0, 0, true);   // never runs
        wait_for([&] { return in_transfer.load(); });
        list.ds_release_all();
        EXPECT_EQ(list.ds_table_count(), 0);
        EXPECT_EQ(list.ds_post_job(0, DS_STEP_LOCATE, 0, 0, false), nullptr);
    }
    EXPECT_EQ(transfer_result.load(), VUVE_ERR_CANCELLED);
    EXPECT_EQ(api.count("locate"), 0);
    // The open handle was closed at the end.
    EXPECT_EQ(api.count("close"), 1);
}

TEST(DispatchThreads, ManyDevicesEachOpenedOnceAndEveryJobFreed)
{
    FakeApi api;
    api.unknown_models_found = true;
    TDsList list(api, threaded());
    std::vector<_CMDOBJ *> jobs;
    for (int i = 0; i < 64; ++i) {
        char addr[20];
        std::snprintf(addr, sizeof addr, "127.0.1.%d", i + 1);
        const int32_t index = list.ds_table_merge(test::make_dev(addr, static_cast<uint8_t>(i + 1)));
        jobs.push_back(list.ds_post_job(index, DS_STEP_LOCATE, 0, 0, false));
    }
    for (_CMDOBJ *job : jobs) {
        wait_for([job] { return job->is_done(); });
        list.ds_release_job(job);
    }
    // Each new record opens its handle and installs the callback once, then
    // runs its step; every finished job is freed by the running dispatcher.
    EXPECT_EQ(api.count("open"), 64);
    EXPECT_EQ(api.count("set_callback"), 64);
    EXPECT_EQ(api.count("locate"), 64);
    EXPECT_EQ(api.log().size(), 192u);
    wait_for([&] { return list.dispatcher().active_count() == 0; });
}

} // namespace
} // namespace sorvel
