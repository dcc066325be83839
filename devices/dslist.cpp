#include "dslist.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "device_api.h"
#include "vuve_defs.h"

namespace sorvel {
namespace {

// The library's search callback carries no context: it reaches the list
// that started the running search through this pointer. One search runs at
// a time (the library holds its lock for a whole search).
std::atomic<TDsList *> g_search_list{nullptr};

int32_t search_trampoline(_DSDEVICE *dev)
{
    TDsList *list = g_search_list.load(std::memory_order_acquire);
    return list != nullptr ? list->ds_on_device(dev) : 0;
}

bool mac_empty(const uint8_t *mac)
{
    static const uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) == 0;
}

bool mac_equal(const uint8_t *a, const uint8_t *b)
{
    return std::memcmp(a, b, 6) == 0;
}

bool same_descriptor(const _DSDEVICE &a, const _DSDEVICE &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

bool ds_same_device(_DSDEVICE &a, _DSDEVICE &b, DeviceApi &api)
{
    if (a.model != b.model)
        return false;
    if (a.ip1_reported == b.ip1_reported) {
        if (mac_empty(a.mac1)) {
            if (!mac_empty(b.mac1))
                std::memcpy(a.mac1, b.mac1, 6);
            return true;
        }
        if (mac_empty(b.mac1)) {
            std::memcpy(b.mac1, a.mac1, 6);
            return true;
        }
        if (mac_equal(a.mac1, b.mac1))
            return true;
        return (api.model_features(0, a.model) & VUVE_FEATURE_SERIAL_IDENTITY) != 0 &&
               a.serial == b.serial;
    }
    // At different addresses an empty MAC address proves nothing: neither
    // a's LAN nor its WAN MAC address may match while empty.
    return (!mac_empty(a.mac1) && mac_equal(a.mac1, b.mac1)) ||
           (!mac_empty(a.mac2) && mac_equal(a.mac2, b.mac1));
}

namespace {

// The rule applied to a descriptor and a stored record, under the record's
// lock, so that a MAC address it completes lands in the record.
bool same_as_record(_DSDEVICE &a, _DSONEINFO &rec, DeviceApi &api)
{
    std::lock_guard<std::mutex> g(rec.lock);
    return ds_same_device(a, rec.info, api);
}

} // namespace

TDsList::TDsList(DeviceApi &api, const DsOptions &options)
    : m_api(api), m_options(options),
      m_dispatcher(std::make_unique<Tdscfgthread>(options.devices_in_flight))
{
    m_worker_ctx.api = &m_api;
    m_worker_ctx.work = &m_work;
    m_worker_ctx.dispatcher = m_dispatcher.get();
    m_worker_ctx.settle_ms = options.settle_ms;
    m_worker_ctx.settle_slice_ms = options.settle_slice_ms;
    m_worker_ctx.restart_poll_ms = options.restart_poll_ms;
    m_worker_ctx.log = options.log;
    if (m_options.start_threads)
        m_dispatcher->start();
}

TDsList::~TDsList()
{
    ds_release_all();
    ds_report_clear();
}

// ---- search ----------------------------------------------------------------

void TDsList::end_search_worker()
{
    // Program end: every worker leaves the library at once; each is joined
    // before it is freed.
    stop_enum.store(1, std::memory_order_release);
    if (m_enum_thread)
        m_stopped_enum.push_back(std::move(m_enum_thread));
    for (auto &t : m_stopped_enum) {
        t->request_stop();
        t->join();
    }
    m_stopped_enum.clear();
}

// Frees the stopped workers that have left the library; a running one is
// never waited for here.
void TDsList::reap_stopped_searches()
{
    for (auto it = m_stopped_enum.begin(); it != m_stopped_enum.end();) {
        if ((*it)->finished()) {
            (*it)->join();
            it = m_stopped_enum.erase(it);
        } else {
            ++it;
        }
    }
}

void TDsList::ds_start_search(uint32_t ip, int32_t retries, int32_t wait_ms)
{
    if (m_enum_thread) {
        // Its own stop flag keeps the old search stopped once stop_enum is
        // cleared for the new one; set before the found list is emptied so
        // that none of its answers lands in the new list.
        m_enum_thread->request_stop();
        m_stopped_enum.push_back(std::move(m_enum_thread));
    }
    reap_stopped_searches();
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_released)
            return;
        found_list.clear();
        m_unknown_macs.clear();
        if (ip == 0xFFFFFFFFu) {
            // A broadcast search keeps only the devices found by address.
            std::vector<int32_t> kept;
            for (int32_t index : m_show_list) {
                if (ds_has_flags(*ds_table[static_cast<size_t>(index)], DSF_FIXED))
                    kept.push_back(index);
            }
            m_show_list.swap(kept);
        }
    }
    stop_enum.store(0, std::memory_order_release);
    g_search_list.store(this, std::memory_order_release);
    m_enum_thread = std::make_unique<TEnumThread>(m_api, ip, search_trampoline, retries, wait_ms,
                                                  m_options.log);
    m_enum_thread->start();
}

bool TDsList::ds_search_done()
{
    reap_stopped_searches();
    if (!m_enum_thread)
        return true;
    if (!m_enum_thread->finished())
        return false;
    m_enum_thread->join();
    m_enum_thread.reset();
    return true;
}

void TDsList::ds_stop_search()
{
    stop_enum.store(1, std::memory_order_release);
    // The worker leaves the library at once, not at the next answer or the
    // end of a pass; ds_search_done says when it has.
    if (m_enum_thread)
        m_enum_thread->request_stop();
}

int32_t TDsList::ds_on_device(_DSDEVICE *dev)
{
    if (stop_enum.load(std::memory_order_acquire) != 0 || TEnumThread::current_stopped())
        return 0;
    if (dev == nullptr)
        return 1;
    std::lock_guard<std::mutex> g(m_lock);
    // Asked again under the lock: a search stopped by the start of the next
    // one must not add to the found list the new search has just emptied.
    if (m_released || TEnumThread::current_stopped())
        return 0;
    if (found_list.size() >= static_cast<size_t>(kFoundMax))
        return 0;
    if (m_api.model_find(dev->id, dev->model) < 0) {
        std::array<uint8_t, 6> mac;
        std::memcpy(mac.data(), dev->mac1, mac.size());
        if (std::find(m_unknown_macs.begin(), m_unknown_macs.end(), mac) == m_unknown_macs.end() &&
            m_unknown_macs.size() < static_cast<size_t>(kFoundMax))
            m_unknown_macs.push_back(mac);
        return 2;
    }
    _DSDEVICE desc = *dev;
    for (int32_t index : found_list) {
        if (same_as_record(desc, *ds_table[static_cast<size_t>(index)], m_api))
            return 1;
    }
    const int32_t index = table_merge_locked(desc);
    if (index >= 0) {
        try {
            found_list.push_back(index);
        } catch (const std::bad_alloc &) {
            // The device stays in the table; this search just does not list it.
        }
    }
    return 1;
}

int32_t TDsList::ds_found_count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int32_t>(found_list.size());
}

int32_t TDsList::ds_unknown_count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int32_t>(m_unknown_macs.size());
}

int32_t TDsList::ds_found_index(int32_t i) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (i < 0 || static_cast<size_t>(i) >= found_list.size())
        return -1;
    return found_list[static_cast<size_t>(i)];
}

_DSONEINFO *TDsList::ds_found_device(int32_t i) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (i < 0 || static_cast<size_t>(i) >= found_list.size())
        return nullptr;
    return ds_table[static_cast<size_t>(found_list[static_cast<size_t>(i)])].get();
}

// ---- shown list --------------------------------------------------------------

int32_t TDsList::ds_merge_results(int32_t fixed)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (int32_t found_index : found_list) {
        _DSONEINFO &found = *ds_table[static_cast<size_t>(found_index)];
        int32_t target = -1;
        for (int32_t shown_index : m_show_list) {
            if (shown_index == found_index) {
                target = shown_index;   // a record is always the same device as itself
                break;
            }
            _DSDEVICE a = ds_info(found);
            const _DSDEVICE before = a;
            const bool same = same_as_record(a, *ds_table[static_cast<size_t>(shown_index)], m_api);
            if (!same_descriptor(a, before)) {
                std::lock_guard<std::mutex> rg(found.lock);
                found.info = a;   // the rule completed the found record's MAC address
            }
            if (same) {
                _DSONEINFO &shown = *ds_table[static_cast<size_t>(shown_index)];
                std::lock_guard<std::mutex> rg(shown.lock);
                shown.info = a;
                target = shown_index;
                break;
            }
        }
        if (target < 0) {
            target = table_merge_locked(ds_info(found));
            if (target < 0)
                continue;
            try {
                m_show_list.push_back(target);
            } catch (const std::bad_alloc &) {
                continue;
            }
        }
        ds_put_flags(*ds_table[static_cast<size_t>(target)], DSF_FIXED, fixed == 1);
    }
    return static_cast<int32_t>(m_show_list.size());
}

bool TDsList::ds_remove_shown(int32_t pos)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (pos < 0 || static_cast<size_t>(pos) >= m_show_list.size())
        return false;
    const int32_t index = m_show_list[static_cast<size_t>(pos)];
    ds_clear_flags(*ds_table[static_cast<size_t>(index)], DSF_FIXED);
    m_show_list.erase(m_show_list.begin() + pos);
    return true;
}

bool TDsList::ds_find_duplicate_ip() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<uint32_t> ips;
    ips.reserve(m_show_list.size());
    for (int32_t index : m_show_list)
        ips.push_back(uint32_t{ds_info(*ds_table[static_cast<size_t>(index)]).ip1});
    for (size_t i = 0; i < ips.size(); ++i) {
        for (size_t j = i + 1; j < ips.size(); ++j) {
            if (ips[i] == ips[j])
                return true;
        }
    }
    return false;
}

int32_t TDsList::ds_show_count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int32_t>(m_show_list.size());
}

_DSONEINFO *TDsList::ds_device_at(int32_t pos) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (pos < 0 || static_cast<size_t>(pos) >= m_show_list.size())
        return nullptr;
    return ds_table[static_cast<size_t>(m_show_list[static_cast<size_t>(pos)])].get();
}

int32_t TDsList::ds_index_at(int32_t pos) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (pos < 0 || static_cast<size_t>(pos) >= m_show_list.size())
        return -1;
    return m_show_list[static_cast<size_t>(pos)];
}

// ---- device table ------------------------------------------------------------

int32_t TDsList::ds_table_merge(const _DSDEVICE &dev)
{
    std::lock_guard<std::mutex> g(m_lock);
    return table_merge_locked(dev);
}

int32_t TDsList::table_merge_locked(const _DSDEVICE &dev)
{
    if (m_released)
        return -1;
    _DSDEVICE desc = dev;
    for (size_t i = 0; i < ds_table.size(); ++i) {
        _DSONEINFO &rec = *ds_table[i];
        if (!same_as_record(desc, rec, m_api))
            continue;
        const auto index = static_cast<int32_t>(i);
        bool moved;
        {
            std::lock_guard<std::mutex> rg(rec.lock);
            moved = rec.info.ip1 != desc.ip1 || rec.info.ip_flags != desc.ip_flags;
            if (!moved)
                rec.info = desc;
        }
        if (moved) {
            // The device answers at a new address: reopen its handle there.
            post_locked(index, DS_STEP_CLOSE, 0, 0, true);
            {
                std::lock_guard<std::mutex> rg(rec.lock);
                rec.info = desc;
            }
            // Opening installs the progress callback on the new handle.
            post_locked(index, DS_STEP_OPEN, desc.ip1, 0, true);
        }
        return index;
    }

    // A new device: its record, its worker, and the steps that open its handle.
    try {
        auto rec = std::make_unique<_DSONEINFO>();
        rec->info = desc;
        rec->transmit_wait = static_cast<int32_t>(m_api.model_transmit_wait(desc.id, desc.model));
        rec->flash_wait = static_cast<int32_t>(m_api.model_flash_wait(desc.id, desc.model));
        rec->worker = std::make_unique<Tdsthread>(rec.get(), m_worker_ctx);
        ds_table.reserve(ds_table.size() + 1);
        if (m_options.start_threads)
            rec->worker->start();
        ds_table.push_back(std::move(rec));
    } catch (const std::bad_alloc &) {
        return -1;
    } catch (const std::system_error &) {
        return -1;   // no thread could be started for the worker
    }
    const auto index = static_cast<int32_t>(ds_table.size() - 1);
    post_locked(index, DS_STEP_OPEN, 0, 0, true);
    return index;
}

int32_t TDsList::ds_table_count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int32_t>(ds_table.size());
}

_DSONEINFO *TDsList::ds_table_at(int32_t index) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= ds_table.size())
        return nullptr;
    return ds_table[static_cast<size_t>(index)].get();
}

// ---- jobs --------------------------------------------------------------------

_CMDOBJ *TDsList::post_locked(int32_t index, int32_t code, uint32_t data, uint32_t param,
                              bool auto_free, JobArgs args, std::shared_ptr<JobWatch> watch,
                              JobInChain in_chain)
{
    if (index < 0 || static_cast<size_t>(index) >= ds_table.size())
        return nullptr;
    return m_dispatcher->post(ds_table[static_cast<size_t>(index)].get(), code, data, param,
                              auto_free, std::move(args), std::move(watch), std::move(in_chain));
}

_CMDOBJ *TDsList::ds_post_job(int32_t index, int32_t code, uint32_t data, uint32_t param,
                              bool auto_free, JobArgs args, std::shared_ptr<JobWatch> watch,
                              JobInChain in_chain)
{
    std::lock_guard<std::mutex> g(m_lock);
    return post_locked(index, code, data, param, auto_free, std::move(args), std::move(watch),
                       std::move(in_chain));
}

void TDsList::ds_cancel_device(_DSONEINFO &d)
{
    m_dispatcher->cancel_device(d);
}

void TDsList::ds_release_job(_CMDOBJ *job)
{
    m_dispatcher->release(job);
}

// ---- IP Address Report list --------------------------------------------------

std::pair<int32_t, bool> TDsList::ds_report_merge(const _IPREPORT &report)
{
    // Days since 30 December 1899 and the fraction of the day, local time.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Whole days between the epoch and today, counted on the civil calendar.
    const long y = local.tm_year + 1900;
    const long m = local.tm_mon + 1;
    const long dd = local.tm_mday;
    const long a = (14 - m) / 12;
    const long yy = y + 4800 - a;
    const long mm = m + 12 * a - 3;
    const long jdn = dd + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
    const double date = static_cast<double>(jdn - 2415019L);   // JDN of 1899-12-30
    const double time =
        (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
    return ds_report_merge(report, date, time);
}

std::pair<int32_t, bool> TDsList::ds_report_merge(const _IPREPORT &report, double date,
                                                  double time)
{
    for (size_t i = 0; i < m_ip_reports.size(); ++i) {
        _IPLINFO &e = *m_ip_reports[i];
        if (e.report.id == report.id && e.report.model == report.model &&
            mac_equal(e.report.mac, report.mac)) {
            ++e.repeat_count;
            e.report = report;
            e.prev_date = e.last_date;
            e.prev_time = e.last_time;
            e.last_date = date;
            e.last_time = time;
            return {static_cast<int32_t>(i), false};
        }
    }
    auto e = std::make_unique<_IPLINFO>();
    e->report = report;
    e->prev_date = e->last_date = date;
    e->prev_time = e->last_time = time;
    e->repeat_count = 0;
    m_ip_reports.push_back(std::move(e));
    return {static_cast<int32_t>(m_ip_reports.size() - 1), true};
}

_IPLINFO *TDsList::ds_report_at(int32_t pos) const
{
    if (pos < 0 || static_cast<size_t>(pos) >= m_ip_reports.size())
        return nullptr;
    return m_ip_reports[static_cast<size_t>(pos)].get();
}

void TDsList::ds_report_clear()
{
    m_ip_reports.clear();
}

// ---- program end -------------------------------------------------------------

void TDsList::ds_release_all()
{
    end_search_worker();
    TDsList *self = this;
    g_search_list.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_released = true;
    }
    // Nothing may run on a record once it is freed: stop the dispatcher, then
    // every worker (all asked first, so that they wind down together).
    m_dispatcher->stop();
    std::vector<std::unique_ptr<_DSONEINFO>> records;
    {
        std::lock_guard<std::mutex> g(m_lock);
        records.swap(ds_table);
        found_list.clear();
        m_show_list.clear();
    }
    for (auto &rec : records) {
        if (rec->worker)
            rec->worker->request_stop();
    }
    for (auto &rec : records) {
        if (rec->worker)
            rec->worker->join();
    }
    for (auto &rec : records) {
        if (rec->handle >= 0) {
            m_api.close(rec->handle);
            rec->handle = -1;
            ds_clear_flags(*rec, DSF_OPEN | DSF_LOGGED_IN);
        }
    }
    m_dispatcher->clear_jobs();
    records.clear();
}

} // namespace sorvel
