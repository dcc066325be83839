// The job worker of one device: runs the device's steps one after another
// through the device access library and records their results.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "command_table.h"
#include "device_api.h"
#include "ds_types.h"

namespace sorvel {

class OpLog;
class Tdscfgthread;

// What every worker shares: the library, the work record of the device list
// (read by steps 0x80000021, 0x80000024 and 0x80000051), the dispatcher to
// wake when a job is done, the settle wait after a restart, the pause between
// the status reads that check a restart after a firmware write and the clock
// that check is measured by (empty: the steady clock), and the operation log
// every step that goes to the device is written to (nullptr: op_log()).
struct WorkerContext {
    DeviceApi *api = nullptr;
    OpLog *log = nullptr;
    const _DSONEINFO *work = nullptr;
    Tdscfgthread *dispatcher = nullptr;
    uint32_t settle_ms = 3500;
    uint32_t settle_slice_ms = 100;
    uint32_t restart_poll_ms = 250;
    std::function<uint64_t()> clock_ms;
};

// The progress callback the worker installs on every handle it opens (step
// 2291 installs it again); context is the device record.
int32_t ds_progress_callback(int32_t code, int32_t phase, int32_t percent, void *context);

class Tdsthread : private StepHost {
public:
    Tdsthread(_DSONEINFO *device, const WorkerContext &ctx);
    // Stops and joins the thread.
    ~Tdsthread();
    Tdsthread(const Tdsthread &) = delete;
    Tdsthread &operator=(const Tdsthread &) = delete;

    void start();
    // Asks the thread to end after its current step (and that step to stop
    // at its next progress callback). Does not wait.
    void request_stop();
    void join();

    // Appends a job (the dispatcher calls this under its own lock).
    void enqueue(_CMDOBJ *job);
    // Sets cancel on every queued job, the running one included.
    void cancel_all();
    size_t queue_size() const;

    // Runs the front job if there is one (tests without a thread). Returns
    // false when the queue is empty.
    bool run_once();

    // Runs one step on the device and returns its result (no queue involved).
    int32_t run_step(int32_t code, uint32_t data, const JobArgs &args = {});

private:
    void run();
    // The step of a job: nothing when the job was cancelled (or the worker
    // stopped) before the step's library call, which then is not made.
    std::optional<int32_t> run_job_step(const _CMDOBJ &job);
    std::optional<int32_t> run_step_now(int32_t code, uint32_t data, const JobArgs &args,
                                        const _CMDOBJ *job);
    bool cancelled(const _CMDOBJ &job) const;
    // The job's chain was ended by an earlier failed step and the job is no
    // clean-up step: it is not sent.
    bool after_failure(const _CMDOBJ &job, const StepRow *row) const;
    // A failed job ends the rest of its chain.
    void end_chain_if_failed(const _CMDOBJ &job, int32_t result);
    void complete(_CMDOBJ *job, int32_t result);
    void log_step(const std::string &step, const std::string &result);
    // After a step that restarts the device: the result the job ends with
    // (see confirm_restart in the source).
    int32_t confirm_restart(const _CMDOBJ &job, int32_t result);
    void settle_wait(const _CMDOBJ &job);
    int32_t open_handle(const _DSDEVICE &info) override;
    void close_handle() override;
    void refuse_image(ImageCheck found) override;

    _DSONEINFO *const m_device;
    const WorkerContext m_ctx;
    mutable std::mutex m_lock;          // guards m_queue
    std::condition_variable m_cv;
    std::deque<_CMDOBJ *> m_queue;      // the running job stays at the front
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    int32_t m_open_result = 0;          // of the latest open (worker thread only)
    // What the check of the latest step's image found; fits for any step
    // this program did not refuse itself (worker thread only).
    ImageCheck m_refused_image = ImageCheck::fits;
};

} // namespace sorvel
