// The jobs of one command: the steps of a progress dialog or of an upgrade
// are queued through a batch and followed there, and when the command ends
// the batch gives them all back to the dispatcher and cancels the devices on which one of them
// still runs. The batch also tells its owner, from whichever worker thread
// finishes a job, that something changed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ds_types.h"
#include "outcome.h"

namespace sorvel {

class TDsList;

// Counts over every job the batch has followed, released ones included.
struct BatchOutcome {
    size_t jobs = 0;
    size_t done = 0;        // finished (a job that could not be queued counts as a failed one)
    size_t failed = 0;      // finished with a result other than success or "cancelled"
    size_t cancelled = 0;   // finished with -4

    bool all_done() const { return done == jobs; }
};

class JobBatch {
public:
    explicit JobBatch(TDsList &list);
    // end().
    ~JobBatch();
    JobBatch(const JobBatch &) = delete;
    JobBatch &operator=(const JobBatch &) = delete;

    // Queues a step for the device at table index and follows its job.
    // Returns the job, or nullptr when it could not be queued (followed as a
    // failed step all the same). The steps posted for one device form its
    // chain: once one of them fails (a cancel is no failure), its later ones end
    // as not sent (kJobCancelled) without going to the device, except the
    // clean-up steps (log-out, close). An optional step's failure does not
    // end the chain. A step that could not be queued ends it as well.
    _CMDOBJ *post(int32_t index, int32_t code, uint32_t data, uint32_t param, JobArgs args = {},
                  bool optional = false);
    // Follows a job that was queued elsewhere for the device at table index
    // (-1: a device the batch never cancels). A job already followed is not
    // added twice. Such a job does not take part in on_change.
    void track(int32_t index, _CMDOBJ *job);

    // Whether the batch follows job and, if so, whether it has finished and
    // with which result (VUVE_ERR_FAIL for a job that could not be queued).
    bool is_done(const _CMDOBJ *job) const;
    int32_t result(const _CMDOBJ *job) const;

    // Gives one finished (or no longer wanted) job back to the dispatcher;
    // its result stays counted by outcome().
    void release(_CMDOBJ *job);
    // Cancels every queued step of the device (not only the batch's) and
    // asks its running operation to stop.
    void cancel_device(int32_t index);

    // The command ends: releases every finished job not yet released and
    // cancels each device on which one of them had not finished; those jobs
    // are kept until they come back (settled()) or the batch is deleted,
    // so that their results still count. Returns the cancelled
    // devices' table indexes, in the order they were first followed. Stops
    // on_change. Does nothing to jobs once the dispatcher has stopped
    // (program end deletes every job); a second call does nothing.
    std::vector<int32_t> end();
    // After end(): whether every job that was still running then has come
    // back (a cancelled step ends at its next progress callback or wait
    // slice). Each one that has is counted with its result and released.
    // True at once when nothing ran on, or once the dispatcher has stopped.
    bool settled();

    BatchOutcome outcome() const;
    // Per device (in the order first followed) its jobs' steps and results,
    // with the record's progress code (for a device end() cut, as it was
    // then): what device_outcome reads. A job not finished has the result 0.
    std::vector<DeviceSteps> device_steps() const;

    // Called from a worker thread each time one of the batch's posted jobs
    // finishes, until end() (or a call with an empty function). The call
    // holds a lock that set_on_change also takes: once set_on_change
    // returns, the previous function is no longer running or called.
    void set_on_change(std::function<void()> fn);
    // The watch behind on_change, for a listener that may outlive the batch
    // (it stops the notification through the watch itself).
    std::shared_ptr<JobWatch> watch() const { return m_watch; }

    // The jobs may still be read: the device list has not been released
    // (and every job deleted) underneath the batch, as at program end.
    bool jobs_alive() const;

private:
    struct Entry {
        int32_t index = -1;
        int32_t code = 0;
        _CMDOBJ *job = nullptr;    // nullptr once released (or never queued)
        bool finished = false;     // result is final
        bool draining = false;     // still running at end(): released once it comes back
        int32_t result = 0;
    };
    Entry *find(const _CMDOBJ *job);
    const Entry *find(const _CMDOBJ *job) const;
    static void settle(Entry &e);
    // The chain of the device's posted steps.
    std::shared_ptr<JobChain> chain_of(int32_t index);

    TDsList &m_list;
    std::shared_ptr<JobWatch> m_watch;
    std::vector<Entry> m_entries;
    std::vector<std::pair<int32_t, std::shared_ptr<JobChain>>> m_chains;
    // The progress code of each device cancelled by end(), as it was then:
    // how far its running step had got (a later step resets the record's).
    std::vector<std::pair<int32_t, int32_t>> m_cut_progress;
    bool m_ended = false;
};

} // namespace sorvel
