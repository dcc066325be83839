/*
 * Runs lists of steps on several devices as jobs of m_batch and reports how far they are. Devices
 * are added first, then their steps; show() follows, then tick() is called until it returns ended.
 * In concurrent mode show() posts everything and tick() only collects; in sequential mode tick()
 * posts a device's next step once the one before it has finished. Finished steps leave the lists,
 * while step_count, codes and posted_slots stay, so progress and device_steps() still cover the
 * whole run.
 */
#include "load_stat.h"

#include <cstdio>



namespace sorvel {

LoadStatLogic::LoadStatLogic(TDsList &list, int32_t mode)
    : m_mode(mode), m_batch(list)
{
}

LoadStatLogic::~LoadStatLogic()
{
    end();
}

void LoadStatLogic::end()
{
    // The batch releases the posted jobs and cancels each device on which
    // one of them still runs; steps not yet queued are dropped here.
    m_batch.end();
    // After an earlier end() the lists are empty, so the destructor's call finds nothing to drop
    // here.
    for (auto &dev : m_devices) {
        for (auto &w : dev->steps)
            w->job = nullptr;
        dev->steps.clear();
    }
}

_SVRLIST *LoadStatLogic::find(int32_t index) const
{
    for (const auto &dev : m_devices) {
        if (dev->index == index)
            return dev.get();
    }
    return nullptr;
}

// Add each index once: find() returns the first match, so a second entry would get no steps.
void LoadStatLogic::add_device(int32_t index)
{
    auto dev = std::make_unique<_SVRLIST>();
    dev->index = index;
    m_devices.push_back(std::move(dev));
}

bool LoadStatLogic::add_step(int32_t index, int32_t code, bool skip_on_failure, uint32_t data,
                             uint32_t param, JobArgs args)
{
    _SVRLIST *dev = find(index);
    if (dev == nullptr)
        return false;
    auto w = std::make_unique<_WAITLIST>();
    w->index = index;
    w->code = code;
    w->skip_on_failure = skip_on_failure ? 1 : 0;
    w->data = data;
    w->param = param;
    w->args = std::move(args);
    // The slot is the step's place in codes, which does not shrink, so it still identifies the
    // step after steps has been erased from.
    w->slot = dev->codes.size();
    dev->codes.push_back(code);
    dev->steps.push_back(std::move(w));
    ++dev->step_count;
    return true;
}

std::vector<LoadFailure> LoadStatLogic::failures() const
{
    std::vector<LoadFailure> out;
    for (const auto &dev : m_devices) {
        if (dev->failed_result != 0)
            out.push_back({dev->index, dev->failed_result});
    }
    return out;
}

std::vector<DeviceSteps> LoadStatLogic::device_steps() const
{
    // The batch keeps every queued step's result, also after end(); the
    // steps never queued (dropped after a failure, or left when the dialog
    // ended) have none.
    const std::vector<DeviceSteps> queued = m_batch.device_steps();
    std::vector<DeviceSteps> out;
    for (const auto &dev : m_devices) {
        DeviceSteps d;
        d.index = dev->index;
        d.codes = dev->codes;
        d.results.assign(dev->codes.size(), 0);
        for (const DeviceSteps &q : queued) {
            if (q.index != dev->index)
                continue;
            d.progress_code = q.progress_code;
            // The k-th queued result belongs to the k-th posted slot. If step 0 fails, 1 is
            // skipped and 2 runs, posted_slots is {0, 2}: the second result goes to slot 2 and
            // slot 1 keeps 0.
            for (size_t k = 0; k < q.results.size() && k < dev->posted_slots.size(); ++k) {
                if (dev->posted_slots[k] < d.results.size())
                    d.results[dev->posted_slots[k]] = q.results[k];
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

int32_t LoadStatLogic::device_result(int32_t index) const
{
    const _SVRLIST *dev = find(index);
    // A later success replaces an earlier failure here; failures() reports the first failure
    // instead.
    return dev != nullptr ? dev->last_result : -1;
}

void LoadStatLogic::post(_WAITLIST &w)
{
    if (_SVRLIST *dev = find(w.index))
        dev->posted_slots.push_back(w.slot);
    w.posted = 1;
    // The arguments are moved out, so a step can be posted only once.
    w.job = m_batch.post(w.index, w.code, w.data, w.param, std::move(w.args));
}

// Takes the result of a finished step and gives its job back to the
// dispatcher. A step whose job could not be queued finishes as a failure.
void LoadStatLogic::finish(_SVRLIST &dev, _WAITLIST &w)
{
    if (w.job != nullptr) {
        // Read before the release, after which the job must not be touched.
        dev.last_result = w.job->get_result();
        m_batch.release(w.job);
        w.job = nullptr;
    } else {
        dev.last_result = VUVE_ERR_FAIL;
    }

    if (dev.failed_result == 0 && dev.last_result != VUVE_OK && dev.last_result != kJobCancelled)
        dev.failed_result = dev.last_result;
}

namespace {

bool step_finished(const _WAITLIST &w)
{
    // An unposted step has no job either, hence the test of posted first. A posted step without a
    // job counts as finished, so a failed post does not hold up the run.
    return w.posted && (w.job == nullptr || w.job->is_done());
}

bool counts_as_success(int32_t result)
{
    return result == VUVE_OK || result == kJobCancelled;
}

} // namespace

std::string LoadStatLogic::show()
{
    if (m_mode == kLoadConcurrent) {
        for (auto &dev : m_devices) {
            for (auto &w : dev->steps)
                post(*w);
        }
    }
    return "0 / 0";
}

LoadTick LoadStatLogic::tick()
{
    return m_mode == kLoadConcurrent ? concurrent_pass() : sequential_pass();
}

LoadTick LoadStatLogic::progress(int32_t total, int32_t remaining)
{
    LoadTick t;
    // Rounds down, so 100 is reached only with nothing remaining: 199 of 200 gives 99.
    // concurrent_pass() relies on this to detect the end.
    t.percent = total == 0 ? 100 : (total - remaining) * 100 / total;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d / %d , %d%%", total - remaining, total, t.percent);
    t.text = buf;
    t.updated = true;
    return t;
}

LoadTick LoadStatLogic::concurrent_pass()
{
    int32_t total = 0;
    int32_t remaining = 0;
    for (auto &dev : m_devices) {
        total += dev->step_count;
        for (size_t i = 0; i < dev->steps.size();) {
            _WAITLIST &w = *dev->steps[i];
            if (step_finished(w)) {
                finish(*dev, w);
                dev->steps.erase(dev->steps.begin() + static_cast<std::ptrdiff_t>(i));
                // The erase has destroyed w, so the result is taken from the device, where
                // finish() stored it.
                if (!counts_as_success(dev->last_result)) {
                    // The device's later steps end with -4.
                    m_outcome = kOutcomeFailed;
                    m_batch.cancel_device(dev->index);
                }
                continue;
            }
            if (w.posted)
                ++remaining;
            ++i;
        }
    }
    LoadTick t = progress(total, remaining);
    if (t.percent == 100) {
        t.ended = true;
        t.outcome = m_outcome;
    }
    return t;
}

LoadTick LoadStatLogic::sequential_pass()
{
    int32_t total = 0;
    int32_t remaining = 0;
    for (auto &dev : m_devices) {
        while (!dev->steps.empty()) {
            _WAITLIST &w = *dev->steps.front();
            if (w.posted) {
                if (!step_finished(w))
                    break;   // still running: this device waits for the next tick
                finish(*dev, w);
                dev->steps.erase(dev->steps.begin());
                if (counts_as_success(dev->last_result))
                    continue;
                // The outcome belongs to the whole run: steps with skip_on_failure that are not
                // yet posted are dropped on the other devices too, while steps without it are
                // still sent.
                m_outcome = kOutcomeFailed;
                break;
            }
            if (m_outcome == kOutcomeFailed && w.skip_on_failure) {
                dev->steps.erase(dev->steps.begin());
                continue;
            }
            post(w);
            break;
        }
        total += dev->step_count;
        // Unposted steps count as remaining here, so the run cannot end between two steps of a
        // device.
        remaining += static_cast<int32_t>(dev->steps.size());
    }
    if (remaining == 0) {
        LoadTick t;
        t.ended = true;
        t.outcome = m_outcome;
        return t;
    }
    return progress(total, remaining);
}

} // namespace sorvel
