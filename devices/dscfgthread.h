// The job dispatcher: every step is queued here first and handed to the
// device workers in queue order, one job per pass, never letting two
// different devices that share an IP address work at the same time.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ds_types.h"

namespace sorvel {

class Tdscfgthread {
public:
    // pass_interval_ms: the pause after a pass that handed a job to a worker.
    explicit Tdscfgthread(uint32_t pass_interval_ms = 10);
    // Stops the thread and deletes every job still held. The device workers
    // must have been stopped first (they may hold pointers to active jobs).
    ~Tdscfgthread();
    Tdscfgthread(const Tdscfgthread &) = delete;
    Tdscfgthread &operator=(const Tdscfgthread &) = delete;

    void start();
    // Asks the thread to end and joins it. Jobs stay where they are.
    void stop();
    bool stopped() const;

    // Queues a step for device d. With auto_free, when d's latest pending
    // job has the same code, data and param, no arguments and is not
    // cancelled, that job is returned instead of a new one (a job with
    // arguments is never merged). Returns nullptr once the dispatcher is
    // stopped or when the job cannot be allocated. The pointer of an
    // auto_free job must not be dereferenced: the dispatcher deletes it once
    // it is done. watch, when given, is fired once the job has finished (a job
    // with a watch is never merged either).
    _CMDOBJ *post(_DSONEINFO *d, int32_t code, uint32_t data, uint32_t param, bool auto_free,
                  JobArgs args = {}, std::shared_ptr<JobWatch> watch = nullptr);

    // Cancels d's queued steps (pending jobs of every record with d's address
    // and MAC address, and every job in d's worker queue) and asks the
    // operation now running on d to stop at its next progress callback.
    void cancel_device(_DSONEINFO &d);

    // The creator no longer needs job: set auto_free and wake the thread so
    // that a finished job is deleted promptly.
    void release(_CMDOBJ *job);

    // A worker finished a job: wake the thread.
    void notify();

    // One dispatcher pass (the thread runs these; tests without a thread
    // call it directly). Returns whether a job was handed to a worker.
    bool pass();

    size_t pending_count() const;
    size_t active_count() const;
    // Codes of the pending jobs of device d (or of every device for null),
    // in queue order.
    std::vector<int32_t> pending_codes(const _DSONEINFO *d = nullptr) const;

    // Deletes every job (shutdown, after the workers are joined).
    void clear_jobs();

private:
    void run();
    bool pass_locked();
    void wake_locked();

    const uint32_t m_pass_interval_ms;
    mutable std::mutex m_lock;          // guards everything below
    std::condition_variable m_cv;
    std::list<_CMDOBJ *> m_pending;
    std::list<_CMDOBJ *> m_active;
    int32_t m_next_seq = 0;
    uint64_t m_events = 0;              // counts posts, completions, releases, cancels
    bool m_stop = false;
    bool m_ended = false;               // stop() was called; no new jobs
    std::thread m_thread;
};

} // namespace sorvel
