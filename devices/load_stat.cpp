#include "load_stat.h"

#include <cstdio>

#include "dslist.h"

namespace sorvel {

LoadStatLogic::LoadStatLogic(TDsList &list, int32_t mode) : m_mode(mode), m_list(list) {}

LoadStatLogic::~LoadStatLogic()
{
    end();
}

void LoadStatLogic::end()
{
    // After the dispatcher has stopped, its jobs are deleted (or about to
    // be) together: none of them may be read or released any more.
    const bool jobs_alive = !m_list.dispatcher().stopped();
    for (auto &dev : m_devices) {
        // Only a device with one of this dialog's steps still running is
        // cancelled: cancelling a finished device would also end the jobs a
        // following command has already queued for it.
        bool running = false;
        for (auto &w : dev->steps) {
            if (jobs_alive && w->posted && w->job != nullptr) {
                running = running || !w->job->is_done();
                m_list.ds_release_job(w->job);
            }
            w->job = nullptr;
        }
        dev->steps.clear();
        if (running) {
            if (_DSONEINFO *d = m_list.ds_table_at(dev->index))
                m_list.ds_cancel_device(*d);
        }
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

void LoadStatLogic::add_device(int32_t index)
{
    auto dev = std::make_unique<_SVRLIST>();
    dev->index = index;
    m_devices.push_back(std::move(dev));
}

bool LoadStatLogic::add_step(int32_t index, int32_t code, bool skip_on_failure, uintptr_t data,
                             uintptr_t param)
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
    dev->steps.push_back(std::move(w));
    ++dev->step_count;
    return true;
}

bool LoadStatLogic::add_text_step(int32_t index, int32_t code, bool skip_on_failure,
                                  std::shared_ptr<const JobText> text)
{
    if (text == nullptr || !add_step(index, code, skip_on_failure, 0, 0))
        return false;
    find(index)->steps.back()->text = std::move(text);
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

int32_t LoadStatLogic::device_result(int32_t index) const
{
    const _SVRLIST *dev = find(index);
    return dev != nullptr ? dev->last_result : -1;
}

void LoadStatLogic::post(_WAITLIST &w)
{
    w.posted = 1;
    if (w.text != nullptr)
        w.job = m_list.ds_post_text_job(w.index, w.code, std::move(w.text));
    else
        w.job = m_list.ds_post_job(w.index, w.code, w.data, w.param, false);
}

// Takes the result of a finished step and gives its job back to the
// dispatcher. A step whose job could not be queued finishes as a failure.
void LoadStatLogic::finish(_SVRLIST &dev, _WAITLIST &w)
{
    if (w.job != nullptr) {
        dev.last_result = w.job->get_result();
        m_list.ds_release_job(w.job);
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
                if (!counts_as_success(dev->last_result)) {
                    // The device's later steps end with -4.
                    m_outcome = kOutcomeFailed;
                    if (_DSONEINFO *d = m_list.ds_table_at(dev->index))
                        m_list.ds_cancel_device(*d);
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
