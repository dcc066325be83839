// The job dispatcher: every step is queued here first and handed to the
// device workers in queue order. Jobs of different devices go out at once, up
// to a limit of devices with a step in flight; each device's jobs keep their
// order (a device whose worker only pauses holds no place meanwhile); two
// different devices that share an IP address never work at the same time.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ds_types.h"

namespace sorvel {

class Tdscfgthread {
public:
    // Default number of devices that may have a step in flight at once.
    static constexpr uint32_t kDefaultDevicesInFlight = 64;
    // The range a user may choose from (Options, the command line).
    static constexpr uint32_t kMinDevicesInFlight = 1;
    static constexpr uint32_t kMaxDevicesInFlight = 1024;

    // devices_in_flight: how many devices may have a step handed out and not
    // yet done at once (0 counts as 1).
    explicit Tdscfgthread(uint32_t devices_in_flight = kDefaultDevicesInFlight);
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
    // with a watch is never merged either). in_chain: the chain of the
    // command's jobs of d the job belongs to (a job in a chain is never
    // merged).
    _CMDOBJ *post(_DSONEINFO *d, int32_t code, uint32_t data, uint32_t param, bool auto_free,
                  JobArgs args = {}, std::shared_ptr<JobWatch> watch = nullptr,
                  JobInChain in_chain = {});

    // Cancels d's queued steps (pending jobs of every record with d's address
    // and MAC address, and every job in d's worker queue) and asks the
    // operation now running on d to stop at its next progress callback.
    void cancel_device(_DSONEINFO &d);

    // The creator no longer needs job: set auto_free and wake the thread so
    // that a finished job is deleted promptly.
    void release(_CMDOBJ *job);

    // A worker finished a job: wake the thread.
    void notify();

    // d's worker only waits now (for the device's restart: the settle wait,
    // the pauses between the status reads that check it): d sends nothing and gives its place of the limit back, so
    // that the next device may start; it keeps its jobs, their order and its
    // address. Only from the worker of d, within one of d's jobs.
    void pause_device(const _DSONEINFO *d);
    // d's worker is about to send again: waits until a place is free (a
    // device coming back from a pause goes before devices that have not
    // started) and returns true, or returns false at once when stop() turns
    // true or the dispatcher stops. Either way d's pause is over.
    bool resume_device(const _DSONEINFO *d, const std::function<bool()> &stop);
    // Devices whose worker waits in resume_device.
    size_t resuming_count() const;

    // The limit of devices with a step in flight; a change applies from the
    // next pass on (steps already handed out run on).
    void set_devices_in_flight(uint32_t n);
    uint32_t devices_in_flight() const;

    // One dispatcher pass (the thread runs these; tests without a thread
    // call it directly): every pending job that may go now is handed to its
    // device's worker, in queue order. A job waits while a different device
    // at its address has a step in flight, or while its device has none and
    // the limit of devices in flight is reached; a waiting job holds back
    // the later jobs of its device and of its address. Returns whether a job
    // was handed to a worker.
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
    // Devices with a step handed out and not done, but for the paused ones.
    size_t places_taken_locked() const;
    void wake_locked();

    mutable std::mutex m_lock;          // guards everything below
    uint32_t m_devices_in_flight;
    std::condition_variable m_cv;
    std::list<_CMDOBJ *> m_pending;
    std::list<_CMDOBJ *> m_active;
    std::unordered_set<const _DSONEINFO *> m_paused;
    size_t m_resuming = 0;              // workers waiting in resume_device
    int32_t m_next_seq = 0;
    uint64_t m_events = 0;              // counts posts, completions, releases, cancels
    bool m_stop = false;
    bool m_ended = false;               // stop() was called; no new jobs
    std::thread m_thread;
};

} // namespace sorvel
