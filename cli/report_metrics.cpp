/*
 * Keeps devices in a list ordered by their last report, with a map from the packed MAC to the list
 * node. Recording puts a device at the back, and both kinds of drop take the front. Map and list
 * change together under one lock.
 */
#include "report_metrics.h"

#include <algorithm>

namespace sorvel {

ReportMetrics::ReportMetrics(MetricsLimits limits, double started) : limits_(limits)
{
    // A bound of 0 would make record_report() read the front of an empty list.
    limits_.max_devices = std::max<size_t>(limits_.max_devices, 1);
    counters_.started = started;
}

ReportMetrics::Mac ReportMetrics::key(const std::array<uint8_t, 6> &mac)
{
    Mac k = 0;
    for (uint8_t b : mac)
        k = (k << 8) | b;
    return k;
}

void ReportMetrics::record_report(const DeviceReport &report, double now)
{
    const Mac k = key(report.mac);
    std::lock_guard<std::mutex> guard(lock_);
    ++counters_.datagrams_ok;
    auto found = by_mac_.find(k);
    if (found != by_mac_.end()) {
        // Relinks the node without copying it, so the iterator in by_mac_ stays valid.
        by_age_.splice(by_age_.end(), by_age_, found->second);
    } else {
        if (by_mac_.size() >= limits_.max_devices) {
            // The key is read from the front node, so this must precede pop_front().
            by_mac_.erase(key(by_age_.front().last.mac));
            by_age_.pop_front();
            ++counters_.dropped_bound;
        }
        by_age_.emplace_back();
        found = by_mac_.emplace(k, std::prev(by_age_.end())).first;
    }
    DeviceMetrics &d = *found->second;
    d.last = report;
    ++d.reports;
    d.last_seen = now;
}

void ReportMetrics::record_malformed()
{
    std::lock_guard<std::mutex> guard(lock_);
    ++counters_.datagrams_malformed;
}

// The caller must already hold lock_.
void ReportMetrics::drop_stale(double now)
{
    if (limits_.stale_seconds <= 0)
        return;
    // With a limit of 60, an age of exactly 60 stays.
    while (!by_age_.empty() && now - by_age_.front().last_seen > limits_.stale_seconds) {
        by_mac_.erase(key(by_age_.front().last.mac));
        by_age_.pop_front();
        ++counters_.dropped_stale;
    }
}

MetricsSnapshot ReportMetrics::snapshot(double now)
{
    MetricsSnapshot s;
    {
        std::lock_guard<std::mutex> guard(lock_);
        drop_stale(now);
        s = counters_;
        s.devices.assign(by_age_.begin(), by_age_.end());
    }
    // Sorts the copy after unlocking, so recording need not wait.
    std::sort(s.devices.begin(), s.devices.end(),
              [](const DeviceMetrics &a, const DeviceMetrics &b) { return a.last.mac < b.last.mac; });
    return s;
}

} // namespace sorvel
