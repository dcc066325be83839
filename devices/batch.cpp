/*
 * Follows the jobs of one command from queueing to their return to the dispatcher. post() queues a
 * step and ties it to its device's chain, while track() adopts a job queued elsewhere; both add an
 * entry that stays for the life of the batch, so outcome() and device_steps() still count released
 * jobs. end() must come before settled(): it releases what has finished, cancels the devices still
 * busy and marks their jobs as draining, and settled() collects those later. Job pointers belong
 * to the dispatcher and may not be touched once it has stopped, which jobs_alive() tells.
 */
#include "batch.h"

#include <algorithm>

#include "dscfgthread.h"
#include "dslist.h"

namespace sorvel {

JobBatch::JobBatch(TDsList &list) : m_list(list), m_watch(std::make_shared<JobWatch>()) {}

JobBatch::~JobBatch()
{
    end();
    // Whatever still runs is given back unread.
    const bool alive = jobs_alive();
    // end() has dealt with the other entries, so only draining ones can still hold a job. Once the
    // dispatcher has stopped, the pointer is just dropped.
    for (Entry &e : m_entries) {
        if (e.draining && e.job != nullptr && alive)
            m_list.ds_release_job(e.job);
        if (e.draining)
            e.job = nullptr;
    }
}

bool JobBatch::jobs_alive() const
{
    return !m_list.dispatcher().stopped();
}

JobBatch::Entry *JobBatch::find(const _CMDOBJ *job)
{
    // Released and unqueued entries hold a null job, so a null search would match one of them by
    // mistake.
    if (job == nullptr)
        return nullptr;
    for (Entry &e : m_entries) {
        if (e.job == job)
            return &e;
    }
    return nullptr;
}

const JobBatch::Entry *JobBatch::find(const _CMDOBJ *job) const
{
    return const_cast<JobBatch *>(this)->find(job);
}

std::shared_ptr<JobChain> JobBatch::chain_of(int32_t index)
{
    for (const auto &c : m_chains) {
        if (c.first == index)
            return c.second;
    }
    // The batch and each posted job share the chain, so a break noted by either is seen by the
    // device's other steps.
    m_chains.emplace_back(index, std::make_shared<JobChain>());
    return m_chains.back().second;
}

_CMDOBJ *JobBatch::post(int32_t index, int32_t code, uint32_t data, uint32_t param, JobArgs args,
                        bool optional)
{
    Entry e;
    e.index = index;
    e.code = code;
    std::shared_ptr<JobChain> chain = chain_of(index);
    // After end() nothing is queued any more; the step then falls through to the branch below and
    // is recorded as failed.
    if (!m_ended)
        e.job = m_list.ds_post_job(index, code, data, param, false, std::move(args), m_watch,
                                   JobInChain{chain, optional});
    if (e.job == nullptr) {
        e.finished = true;
        e.result = VUVE_ERR_FAIL;
        // Nothing the device would have taken after this step is sent.
        if (!optional)
            chain->broke(code);
    }
    m_entries.push_back(e);
    return e.job;
}

void JobBatch::track(int32_t index, _CMDOBJ *job)
{
    // A null job is never found, so each null passed in adds its own failed entry.
    if (find(job) != nullptr)
        return;
    Entry e;
    e.index = index;
    e.job = job;
    if (job != nullptr)
        e.code = job->code;
    if (job == nullptr) {
        e.finished = true;
        e.result = VUVE_ERR_FAIL;
    }
    m_entries.push_back(e);
}

void JobBatch::settle(Entry &e)
{
    // Copies the result into the entry while the job can still be read; once finished is set, the
    // job is not asked again.
    if (!e.finished && e.job != nullptr && e.job->is_done()) {
        e.finished = true;
        e.result = e.job->get_result();
    }
}

bool JobBatch::is_done(const _CMDOBJ *job) const
{
    // An entry matches only while it holds the pointer. After release() or end() has given the job
    // back, this returns false and result() returns VUVE_ERR_FAIL, so read both before that.
    const Entry *e = find(job);
    return e != nullptr && (e->finished || e->job->is_done());
}

int32_t JobBatch::result(const _CMDOBJ *job) const
{
    const Entry *e = find(job);
    if (e == nullptr)
        return VUVE_ERR_FAIL;
    if (e->finished)
        return e->result;
    // A job still running gives 0, so is_done() has to be asked to know whether the result is
    // final.
    return e->job->is_done() ? e->job->get_result() : 0;
}

void JobBatch::release(_CMDOBJ *job)
{
    Entry *e = find(job);
    if (e == nullptr)
        return;
    // The result must be saved before the release, after which the job may no longer be read.
    settle(*e);
    if (jobs_alive())
        m_list.ds_release_job(e->job);
    // Clearing the pointer also keeps a later job at the same address from being taken for this
    // entry.
    e->job = nullptr;
}

void JobBatch::cancel_device(int32_t index)
{
    if (_DSONEINFO *d = m_list.ds_table_at(index))
        m_list.ds_cancel_device(*d);
}

std::vector<int32_t> JobBatch::end()
{
    std::vector<int32_t> cancelled;
    if (m_ended)
        return cancelled;
    m_ended = true;
    // Stops notifications first, so the releases and cancels below cannot call back into the
    // owner.
    m_watch->set(nullptr);
    // After the dispatcher has stopped, its jobs are deleted (or about to
    // be) together: none of them may be read or released any more.
    const bool alive = jobs_alive();
    for (Entry &e : m_entries) {
        if (e.job == nullptr)
            continue;
        if (alive) {
            settle(e);
            // Only a device with one of the batch's jobs still running is
            // cancelled: cancelling a finished device would also end the
            // jobs a following command has already queued for it.
            if (!e.finished && e.index >= 0 &&
                std::find(cancelled.begin(), cancelled.end(), e.index) == cancelled.end())
                cancelled.push_back(e.index);
            if (!e.finished) {
                e.draining = true;   // read and released once it has come back
                continue;
            }
            m_list.ds_release_job(e.job);
        }
        e.job = nullptr;
    }
    // Cancelling waits until the loop has settled and released the finished jobs. The progress
    // code is saved just before each cancel, since device_steps() reports how far the device had
    // got at that moment.
    for (int32_t index : cancelled) {
        if (const _DSONEINFO *rec = m_list.ds_table_at(index))
            m_cut_progress.emplace_back(index, ds_view(*rec).progress_code);
        cancel_device(index);
    }
    return cancelled;
}

bool JobBatch::settled()
{
    const bool alive = jobs_alive();
    bool all = true;
    for (Entry &e : m_entries) {
        if (!e.draining)
            continue;
        // With the dispatcher stopped, the entry gives up its job without a result, and outcome()
        // does not count it as done.
        if (alive && e.job != nullptr) {
            settle(e);
            if (!e.finished) {
                all = false;
                continue;
            }
            m_list.ds_release_job(e.job);
        }
        e.job = nullptr;
        e.draining = false;
    }
    return all;
}

BatchOutcome JobBatch::outcome() const
{
    BatchOutcome o;
    for (const Entry &e : m_entries) {
        ++o.jobs;
        int32_t r = e.result;
        bool done = e.finished;
        if (!done && e.job != nullptr && e.job->is_done()) {
            done = true;
            r = e.job->get_result();
        }
        // An unfinished job adds to the job count only, which keeps all_done() false.
        if (!done)
            continue;
        ++o.done;
        if (r == kJobCancelled)
            ++o.cancelled;
        else if (r != VUVE_OK)
            ++o.failed;
    }
    return o;
}

std::vector<DeviceSteps> JobBatch::device_steps() const
{
    std::vector<DeviceSteps> out;
    const bool alive = jobs_alive();
    for (const Entry &e : m_entries) {
        auto it = std::find_if(out.begin(), out.end(),
                               [&e](const DeviceSteps &d) { return d.index == e.index; });
        if (it == out.end()) {
            DeviceSteps d;
            d.index = e.index;
            // A code saved by end() takes precedence over the device's record, which a following
            // command may have changed since.
            const auto cut = std::find_if(m_cut_progress.begin(), m_cut_progress.end(),
                                          [&e](const auto &c) { return c.first == e.index; });
            if (cut != m_cut_progress.end())
                d.progress_code = cut->second;
            else if (const _DSONEINFO *rec = alive ? m_list.ds_table_at(e.index) : nullptr)
                d.progress_code = ds_view(*rec).progress_code;
            out.push_back(std::move(d));
            // push_back may move the vector's storage, so the iterator is taken anew.
            it = out.end() - 1;
        }
        int32_t r = e.result;
        if (!e.finished)
            r = e.job != nullptr && alive && e.job->is_done() ? e.job->get_result() : 0;
        it->codes.push_back(e.code);
        it->results.push_back(r);
    }
    return out;
}

void JobBatch::set_on_change(std::function<void()> fn)
{
    // A function given after end() is dropped, so an ended batch cannot start notifying again.
    if (m_ended)
        fn = nullptr;
    m_watch->set(std::move(fn));
}

} // namespace sorvel
