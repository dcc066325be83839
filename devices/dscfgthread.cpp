#include "dscfgthread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "dsthread.h"

namespace sorvel {
namespace {

// Address and MAC address of a record, the identity the dispatcher compares.
struct Where {
    uint32_t ip = 0;
    uint8_t mac[6] = {};
    bool operator==(const Where &o) const
    {
        return ip == o.ip && std::memcmp(mac, o.mac, 6) == 0;
    }
};

Where where_of(const _DSONEINFO *d)
{
    Where w;
    if (d == nullptr)
        return w;
    std::lock_guard<std::mutex> g(d->lock);
    w.ip = d->info.ip1;
    std::memcpy(w.mac, d->info.mac1, 6);
    return w;
}

bool finished_and_released(const _CMDOBJ *job)
{
    return job->done.load(std::memory_order_acquire) != 0 &&
           job->auto_free.load(std::memory_order_acquire) != 0;
}

} // namespace

Tdscfgthread::Tdscfgthread(uint32_t devices_in_flight)
    : m_devices_in_flight(std::max<uint32_t>(devices_in_flight, 1))
{
}

void Tdscfgthread::set_devices_in_flight(uint32_t n)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_devices_in_flight = std::max<uint32_t>(n, 1);
    wake_locked();
}

uint32_t Tdscfgthread::devices_in_flight() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_devices_in_flight;
}

Tdscfgthread::~Tdscfgthread()
{
    stop();
    clear_jobs();
}

void Tdscfgthread::start()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_thread.joinable() || m_ended)
        return;
    m_thread = std::thread([this] { run(); });
}

void Tdscfgthread::stop()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
        m_ended = true;
        m_cv.notify_all();
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool Tdscfgthread::stopped() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_ended;
}

void Tdscfgthread::wake_locked()
{
    ++m_events;
    m_cv.notify_all();
}

_CMDOBJ *Tdscfgthread::post(_DSONEINFO *d, int32_t code, uint32_t data, uint32_t param,
                            bool auto_free, JobArgs args, std::shared_ptr<JobWatch> watch,
                            JobInChain in_chain)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (d == nullptr || m_ended)
        return nullptr;
    if (auto_free && args.empty() && watch == nullptr && in_chain.chain == nullptr) {
        // Only the device's latest pending job is a candidate: merging with
        // an earlier one would reorder the device's steps (a close merged
        // away ahead of an open at a new address leaves the handle on the
        // old address).
        for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
            _CMDOBJ *job = *it;
            if (job->device != d)
                continue;
            if (job->args.empty() && job->watch == nullptr && job->code == code && job->data == data &&
                job->param == param && job->cancel.load(std::memory_order_acquire) == 0)
                return job;
            break;
        }
    }
    _CMDOBJ *job = new (std::nothrow) _CMDOBJ;
    if (job == nullptr)
        return nullptr;
    job->seq = m_next_seq++;
    job->code = code;
    job->data = data;
    job->param = param;
    job->auto_free.store(auto_free ? 1 : 0, std::memory_order_release);
    job->device = d;
    job->args = std::move(args);
    job->watch = std::move(watch);
    job->in_chain = std::move(in_chain);
    try {
        m_pending.push_back(job);
    } catch (const std::bad_alloc &) {
        delete job;
        return nullptr;
    }
    wake_locked();
    return job;
}

void Tdscfgthread::cancel_device(_DSONEINFO &d)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        const Where target = where_of(&d);
        for (_CMDOBJ *job : m_pending) {
            if (where_of(job->device) == target)
                job->cancel.store(1, std::memory_order_release);
        }
        wake_locked();
    }
    d.user_break.store(1, std::memory_order_release);
    if (d.worker)
        d.worker->cancel_all();
}

void Tdscfgthread::release(_CMDOBJ *job)
{
    if (job == nullptr)
        return;
    std::lock_guard<std::mutex> g(m_lock);
    // After stop() the jobs are about to be (or have been) deleted together.
    if (m_ended)
        return;
    job->auto_free.store(1, std::memory_order_release);
    wake_locked();
}

void Tdscfgthread::notify()
{
    std::lock_guard<std::mutex> g(m_lock);
    wake_locked();
}

void Tdscfgthread::pause_device(const _DSONEINFO *d)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_paused.insert(d);
    wake_locked();
}

bool Tdscfgthread::resume_device(const _DSONEINFO *d, const std::function<bool()> &stop)
{
    std::unique_lock<std::mutex> lk(m_lock);
    if (m_paused.count(d) == 0)
        return true;
    ++m_resuming;
    // A cancel sets the job's flag without this lock: the wait looks at
    // stop() again every few milliseconds as well.
    bool placed = false;
    for (;;) {
        if (m_stop || (stop && stop()))
            break;
        if (places_taken_locked() < m_devices_in_flight) {
            placed = true;
            break;
        }
        m_cv.wait_for(lk, std::chrono::milliseconds(10));
    }
    --m_resuming;
    m_paused.erase(d);
    return placed;
}

size_t Tdscfgthread::resuming_count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_resuming;
}

size_t Tdscfgthread::places_taken_locked() const
{
    std::unordered_set<const _DSONEINFO *> taken;
    for (const _CMDOBJ *job : m_active) {
        if (job->done.load(std::memory_order_acquire) == 0 && m_paused.count(job->device) == 0)
            taken.insert(job->device);
    }
    return taken.size();
}

bool Tdscfgthread::pass()
{
    std::lock_guard<std::mutex> g(m_lock);
    return pass_locked();
}

bool Tdscfgthread::pass_locked()
{
    // What is in flight: the devices with an unfinished step handed out, and
    // for each address the MAC address of the device working there. Finished
    // jobs whose creators let them go are deleted on the way. A paused device
    // is busy (its further jobs go to its worker, its address stays its own)
    // but holds no place; a device coming back from its pause is owed one.
    std::unordered_set<const _DSONEINFO *> busy;
    std::unordered_set<const _DSONEINFO *> placed;
    std::unordered_map<uint32_t, Where> working_at;
    for (auto a = m_active.begin(); a != m_active.end();) {
        _CMDOBJ *job = *a;
        if (finished_and_released(job)) {
            delete job;
            a = m_active.erase(a);
            continue;
        }
        if (job->done.load(std::memory_order_acquire) == 0) {
            busy.insert(job->device);
            if (m_paused.count(job->device) == 0)
                placed.insert(job->device);
            const Where w = where_of(job->device);
            working_at.emplace(w.ip, w);
        }
        ++a;
    }

    bool moved = false;
    std::unordered_set<const _DSONEINFO *> held_devices;   // a job of theirs waits
    std::unordered_set<uint32_t> held_addresses;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        _CMDOBJ *job = *it;
        if (finished_and_released(job)) {
            delete job;
            it = m_pending.erase(it);
            continue;
        }
        if (job->done.load(std::memory_order_acquire) != 0) {
            ++it;
            continue;
        }
        // A device already held back, or one that would need a place while
        // none is free, waits without looking further (the common case while
        // a large fleet queues behind the limit).
        const bool needs_a_place = busy.count(job->device) == 0;
        if (held_devices.count(job->device) != 0 ||
            (needs_a_place && placed.size() + m_resuming >= m_devices_in_flight)) {
            held_devices.insert(job->device);
            ++it;
            continue;
        }
        const Where mine = where_of(job->device);
        const auto there = working_at.find(mine.ip);
        const bool other_device_there =
            there != working_at.end() && std::memcmp(there->second.mac, mine.mac, 6) != 0;
        if (other_device_there || held_addresses.count(mine.ip) != 0) {
            held_devices.insert(job->device);
            held_addresses.insert(mine.ip);
            ++it;
            continue;
        }
        it = m_pending.erase(it);
        m_active.push_back(job);
        busy.insert(job->device);
        if (m_paused.count(job->device) == 0)
            placed.insert(job->device);
        working_at.emplace(mine.ip, mine);
        if (job->device != nullptr && job->device->worker)
            job->device->worker->enqueue(job);
        moved = true;
    }
    return moved;
}

void Tdscfgthread::run()
{
    std::unique_lock<std::mutex> lk(m_lock);
    while (!m_stop) {
        const uint64_t seen = m_events;
        pass_locked();
        // Sleep until something changes: a post, a finished job, a release
        // or a cancel. While jobs are held, a slow backstop wakeup also frees
        // jobs whose creators set auto_free directly instead of calling
        // release().
        auto changed = [this, seen] { return m_stop || m_events != seen; };
        if (m_pending.empty() && m_active.empty())
            m_cv.wait(lk, changed);
        else
            m_cv.wait_for(lk, std::chrono::seconds(1), changed);
    }
}

size_t Tdscfgthread::pending_count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pending.size();
}

size_t Tdscfgthread::active_count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_active.size();
}

std::vector<int32_t> Tdscfgthread::pending_codes(const _DSONEINFO *d) const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<int32_t> codes;
    for (const _CMDOBJ *job : m_pending) {
        if (d == nullptr || job->device == d)
            codes.push_back(job->code);
    }
    return codes;
}

void Tdscfgthread::clear_jobs()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (_CMDOBJ *job : m_pending)
        delete job;
    for (_CMDOBJ *job : m_active)
        delete job;
    m_pending.clear();
    m_active.clear();
}

} // namespace sorvel
