// The dispatcher: queuing and merging of jobs, every job that may go leaves
// in one pass with each device's order kept, the limit of devices in flight,
// the same-address rule, cancelling, freeing of finished jobs; and the running
// threads: parallel devices, serialised addresses, shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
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
    Dispatch()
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

TEST_F(Dispatch, EveryJobThatMayGoLeavesInOnePassInDeviceOrder)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _DSONEINFO *b = add("127.0.0.3", 2);
    _CMDOBJ *j[3] = {post(a, DS_STEP_LOCATE, 1), post(b, DS_STEP_LOCATE, 2),
                     post(a, DS_STEP_LOCATE, 3)};
    EXPECT_TRUE(disp.pass());
    EXPECT_EQ(a->worker->queue_size(), 2u);
    EXPECT_EQ(b->worker->queue_size(), 1u);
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

// The limit counts devices, not jobs: a device in flight takes further jobs,
// a new device waits for a place, and the places go in queue order.
struct LimitCase {
    const char *name;
    uint32_t limit;
    size_t devices;
    size_t jobs_each;
};

class DispatchLimit : public Dispatch, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DispatchLimit, DevicesInFlightNeverPassTheLimit)
{
    const LimitCase &c = GetParam();
    disp.set_devices_in_flight(c.limit);
    std::vector<_DSONEINFO *> devs;
    for (size_t i = 0; i < c.devices; ++i) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "127.0.1.%zu", i + 1);
        devs.push_back(add(addr, static_cast<uint8_t>(i + 1)));
    }
    // Round-robin posting: device 0, 1, ..., then each again.
    for (size_t k = 0; k < c.jobs_each; ++k)
        for (size_t i = 0; i < c.devices; ++i)
            post(devs[i], DS_STEP_LOCATE, static_cast<uint32_t>(i * 100 + k), true);

    std::vector<size_t> started_order;   // devices in the order they got their first job
    std::vector<bool> started(c.devices, false);
    size_t rounds = 0;
    while (disp.pending_count() != 0 || disp.active_count() != 0) {
        ASSERT_LT(++rounds, 10 * c.devices * c.jobs_each + 10) << "jobs stopped moving";
        disp.pass();
        size_t in_flight = 0;
        for (size_t i = 0; i < c.devices; ++i) {
            if (devs[i]->worker->queue_size() == 0)
                continue;
            ++in_flight;
            // A device in flight has every job of its own that is not
            // blocked: all its jobs at once.
            EXPECT_EQ(devs[i]->worker->queue_size(), c.jobs_each);
            if (!started[i]) {
                started[i] = true;
                started_order.push_back(i);
            }
        }
        EXPECT_LE(in_flight, c.limit);
        EXPECT_EQ(in_flight, std::min<size_t>(c.limit, c.devices - (started_order.size() - in_flight)));
        // The first device in flight finishes its jobs.
        for (size_t i = 0; i < c.devices; ++i) {
            if (devs[i]->worker->queue_size() != 0) {
                while (devs[i]->worker->run_once()) {
                }
                break;
            }
        }
    }
    std::vector<size_t> in_order(c.devices);
    for (size_t i = 0; i < c.devices; ++i)
        in_order[i] = i;
    EXPECT_EQ(started_order, in_order);
    // Each device's steps ran in the order they were posted.
    const auto log = api.log();
    ASSERT_EQ(log.size(), c.devices * c.jobs_each);
    std::vector<int64_t> last(c.devices, -1);
    for (const Call &call : log) {
        const size_t dev = static_cast<size_t>(call.a) / 100;
        ASSERT_LT(dev, c.devices);
        EXPECT_GT(call.a, last[dev]);
        last[dev] = call.a;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DispatchLimit,
                         ::testing::Values(LimitCase{"one_at_a_time", 1, 4, 3},
                                           LimitCase{"three_of_seven", 3, 7, 2},
                                           LimitCase{"limit_above_the_fleet", 64, 5, 2}),
                         [](const auto &p) { return std::string(p.param.name); });

// After a firmware write the worker checks the restart: it pauses, reads
// the status, pauses again... After a save and restart it waits in slices.
// While it pauses, the device holds no place of the limit, so devices waiting
// behind it start; while it reads, it holds one. Its own later job still runs
// after the check. At every pause and read the test runs a pass and the steps
// of the devices it handed out.
struct PauseCase {
    const char *name;
    int32_t step;                     // the step that restarts the device
    uint32_t limit;
    int back_at_read;                 // the status read the device answers
    size_t others;                    // devices queued behind it, one job each
    std::vector<size_t> started;      // devices started at pause 1, read 1, pause 2, ...
                                      // (for a settle wait: at each slice)
};

class DispatchRestartPause : public Dispatch, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(DispatchRestartPause, PausingDeviceHoldsNoPlaceReadingDeviceDoes)
{
    const PauseCase &c = GetParam();
    disp.set_devices_in_flight(c.limit);
    ctx.settle_ms = 300;              // three slices
    _DSONEINFO *up = add("127.0.3.1", 1);
    up->flash_wait = 30000;
    std::vector<_DSONEINFO *> others;
    for (size_t i = 0; i < c.others; ++i) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "127.0.3.%zu", i + 2);
        others.push_back(add(addr, static_cast<uint8_t>(i + 2)));
    }
    _CMDOBJ *restart = disp.post(up, c.step, 0, 0, false, job_file("/tmp/fw.rom"));
    _CMDOBJ *after = post(up, DS_STEP_LOCATE, 1);
    for (size_t i = 0; i < c.others; ++i)
        post(others[i], DS_STEP_LOCATE, static_cast<uint32_t>(100 + i));

    // A pass, then the steps of the devices it started; returns how many.
    auto pass_and_run_others = [&] {
        disp.pass();
        size_t started = 0;
        for (_DSONEINFO *o : others) {
            if (o->worker->queue_size() == 0)
                continue;
            ++started;
            while (o->worker->run_once()) {
            }
        }
        return started;
    };
    // Its later job goes to its worker at once; the others take the places left.
    ASSERT_EQ(pass_and_run_others(), std::min<size_t>(c.limit - 1, c.others));
    ASSERT_EQ(up->worker->queue_size(), 2u);

    std::vector<size_t> started;
    api.hook("sleep", [&](const Call &) {
        started.push_back(pass_and_run_others());
        return 0;
    });
    api.hook("get_status", [&](const Call &) {
        started.push_back(pass_and_run_others());
        return api.count("get_status") >= c.back_at_read ? 0 : VUVE_ERR_TIMEOUT;
    });
    while (up->worker->run_once()) {
    }
    EXPECT_EQ(restart->get_result(), VUVE_OK);
    EXPECT_EQ(after->get_result(), VUVE_OK);
    EXPECT_EQ(started, c.started);
    // The device's own locate came after the wait and the check.
    const auto log = api.log();
    size_t last_wait = 0, own_locate = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].op == "get_firmware_info" || log[i].op == "sleep")
            last_wait = i;
        if (log[i].op == "locate" && log[i].a == 1)
            own_locate = i;
    }
    EXPECT_GT(last_wait, 0u);
    EXPECT_GT(own_locate, last_wait);
    // The rest go once the device is done.
    pass_and_run_others();
    EXPECT_EQ(api.count("locate"), static_cast<int>(c.others + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchRestartPause,
    ::testing::Values(
        // One place: each pause lets one waiting device through, no read does.
        PauseCase{"one_place", DS_STEP_UPGRADE_FIRMWARE, 1, 3, 4, {1, 0, 1, 0, 1, 0}},
        // Two places: in a pause both are free, during a read one is.
        PauseCase{"two_places", DS_STEP_UPGRADE_FIRMWARE, 2, 2, 4, {2, 1, 0, 0}},
        // Three places, five waiting: the first pause frees the upgrade's.
        PauseCase{"three_places", DS_STEP_UPGRADE_FIRMWARE, 3, 2, 5, {3, 0, 0, 0}},
        // The settle wait after a save and restart: one device at each slice.
        PauseCase{"settle_wait", DS_STEP_SAVE_RESTART, 1, 0, 4, {1, 1, 1}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Dispatch, DifferentDeviceAtSameAddressWaitsAndHoldsBackLaterJobsThere)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _DSONEINFO *twin = add("127.0.0.2", 2);     // same address, other MAC
    _DSONEINFO *other = add("127.0.0.3", 3);
    _CMDOBJ *ja = post(a, DS_STEP_LOCATE, 1);
    _CMDOBJ *jt = post(twin, DS_STEP_LOCATE, 2);
    _CMDOBJ *jo = post(other, DS_STEP_LOCATE, 3);
    _CMDOBJ *ja2 = post(a, DS_STEP_LOCATE, 4);  // behind the twin's job at that address
    _CMDOBJ *jt2 = post(twin, DS_STEP_LOCATE, 5);
    ASSERT_TRUE(disp.pass());                   // a's first job and other's go
    EXPECT_EQ(a->worker->queue_size(), 1u);
    EXPECT_EQ(other->worker->queue_size(), 1u);
    EXPECT_EQ(twin->worker->queue_size(), 0u);
    EXPECT_FALSE(disp.pass());
    EXPECT_EQ(disp.pending_codes(),
              (std::vector<int32_t>{DS_STEP_LOCATE, DS_STEP_LOCATE, DS_STEP_LOCATE}));

    a->worker->run_once();                      // a's job done (kept: not auto-free)
    ASSERT_TRUE(ja->is_done());
    ASSERT_TRUE(disp.pass());                   // the twin's first job; the rest there wait
    EXPECT_EQ(twin->worker->queue_size(), 1u);
    EXPECT_EQ(a->worker->queue_size(), 0u);
    twin->worker->run_once();
    ASSERT_TRUE(disp.pass());                   // a's second job, before the twin's second
    EXPECT_EQ(a->worker->queue_size(), 1u);
    EXPECT_EQ(twin->worker->queue_size(), 0u);
    a->worker->run_once();
    ASSERT_TRUE(disp.pass());
    EXPECT_EQ(twin->worker->queue_size(), 1u);
    twin->worker->run_once();
    other->worker->run_once();
    for (_CMDOBJ *job : {ja2, jt, jt2, jo})
        EXPECT_TRUE(job->is_done());
    // At the shared address the steps ran in queue order, one device at a time.
    std::vector<int64_t> at_shared;
    for (const Call &call : api.log())
        if (call.a != 3)
            at_shared.push_back(call.a);
    EXPECT_EQ(at_shared, (std::vector<int64_t>{1, 2, 4, 5}));
}

TEST_F(Dispatch, SameDeviceAndSameMacAtOneAddressDoNotBlock)
{
    _DSONEINFO *a = add("127.0.0.2", 1);
    _DSONEINFO *copy = add("127.0.0.2", 1);     // a second record of the same device
    post(a, DS_STEP_LOCATE);
    post(a, DS_STEP_LOCATE);
    post(copy, DS_STEP_LOCATE);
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

DsOptions threaded(uint32_t devices_in_flight = Tdscfgthread::kDefaultDevicesInFlight)
{
    DsOptions o;
    o.devices_in_flight = devices_in_flight;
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

// With running workers: while the devices in flight are busy, the others'
// jobs stay queued; once the first finish, the rest run, every one.
TEST(DispatchThreads, DevicesBeyondTheLimitWaitWhileTheFirstAreBusy)
{
    FakeApi api;
    api.unknown_models_found = true;
    test::Gate release;
    std::atomic<int> started{0};
    api.hook("locate", [&](const Call &) {
        started.fetch_add(1);
        release.wait();
        return 0;
    });
    constexpr uint32_t kLimit = 3;
    constexpr int kDevices = 8;
    TDsList list(api, threaded(kLimit));
    std::vector<int32_t> devices;
    for (int i = 0; i < kDevices; ++i) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "127.0.2.%d", i + 1);
        devices.push_back(list.ds_table_merge(test::make_dev(addr, static_cast<uint8_t>(i + 1))));
    }
    // The opening steps of the new records go first.
    wait_for([&] { return list.dispatcher().pending_count() == 0; });
    std::vector<_CMDOBJ *> jobs;
    for (int32_t index : devices)
        jobs.push_back(list.ds_post_job(index, DS_STEP_LOCATE, 1, 0, false));
    wait_for([&] { return started.load() >= static_cast<int>(kLimit); });
    // Three devices hold every place: the other five jobs are still queued.
    EXPECT_EQ(list.dispatcher().pending_codes(),
              std::vector<int32_t>(kDevices - kLimit, DS_STEP_LOCATE));
    EXPECT_EQ(started.load(), static_cast<int>(kLimit));
    release.open();
    for (_CMDOBJ *job : jobs) {
        wait_for([job] { return job->is_done(); });
        EXPECT_EQ(job->get_result(), VUVE_OK);
        list.ds_release_job(job);
    }
    EXPECT_EQ(api.count("locate"), kDevices);
}

// With running workers and one place: the device checking its restart lets
// the next device start during its pause; when the pause is over it waits
// for the place, and it gets the place back before a device posted while it
// waited. Its own later job comes after the check.
TEST(DispatchThreads, DeviceBackFromItsRestartPauseGoesFirst)
{
    FakeApi api;
    api.unknown_models_found = true;
    std::mutex m;
    std::vector<std::string> events;
    auto note = [&](const std::string &e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(e);
    };
    std::atomic<bool> other_started{false};
    std::atomic<bool> late_started{false};
    test::Gate release_other;
    api.hook("sleep", [&](const Call &) {
        // Each pause lasts until the device waiting then has its place.
        if (api.count("sleep") == 1)
            wait_for([&] { return other_started.load(); });
        else
            wait_for([&] { return late_started.load(); });
        return 0;
    });
    api.hook("get_status", [&](const Call &) {
        note("read");
        return api.count("get_status") >= 2 ? 0 : VUVE_ERR_TIMEOUT;
    });
    api.hook("locate", [&](const Call &c) {
        note("locate " + std::to_string(c.a));
        if (c.a == 2) {
            other_started.store(true);
            release_other.wait();
        }
        if (c.a == 3)
            late_started.store(true);
        return 0;
    });
    TDsList list(api, threaded(1));
    const int32_t up = list.ds_table_merge(test::make_dev("127.0.4.1", 1));
    const int32_t other = list.ds_table_merge(test::make_dev("127.0.4.2", 2));
    const int32_t late = list.ds_table_merge(test::make_dev("127.0.4.3", 3));
    wait_for([&] { return list.dispatcher().pending_count() == 0; });
    wait_for([&] { return list.dispatcher().active_count() == 0; });
    std::vector<_CMDOBJ *> jobs;
    jobs.push_back(list.ds_post_job(up, DS_STEP_UPGRADE_FIRMWARE, 0, 0, false, job_file("/tmp/fw.rom")));
    jobs.push_back(list.ds_post_job(up, DS_STEP_LOCATE, 1, 0, false));
    jobs.push_back(list.ds_post_job(other, DS_STEP_LOCATE, 2, 0, false));
    // The upgrade's pause is over and the other device holds the place.
    wait_for([&] { return list.dispatcher().resuming_count() == 1; });
    jobs.push_back(list.ds_post_job(late, DS_STEP_LOCATE, 3, 0, false));
    release_other.open();
    for (_CMDOBJ *job : jobs) {
        wait_for([job] { return job->is_done(); });
        EXPECT_EQ(job->get_result(), VUVE_OK);
        list.ds_release_job(job);
    }
    // No read while the other device held the place; the late device went in
    // the second pause; the upgrade's own locate after its check.
    EXPECT_EQ(events, (std::vector<std::string>{"locate 2", "read", "locate 3", "read", "locate 1"}));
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
