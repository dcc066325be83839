// What the report listener knows for its metrics page: per reporting device
// (identified by its MAC address) the values of its last report, how many
// reports it sent and when it last reported, and the listener's own counters.
//
// The store is shared by the UDP receiving loop, which records, and the HTTP
// server or the text file writer, which take snapshots: every call holds the
// lock only to update or copy, never while a page is written.
//
// Bounds: at most `max_devices` devices are kept; a new device beyond that
// drops the device whose last report is the oldest. With `stale_seconds`
// above 0, a device whose last report is older than that is dropped when the
// next snapshot is taken.
#pragma once
#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvel {

// One decoded report as the metrics show it: texts exactly as the device sent
// them (the page writer makes them valid), values as the report gives them.
struct DeviceReport {
    std::array<uint8_t, 6> mac{};
    std::string name;     // bytes up to the first NUL, at most 40
    std::string model;    // the model as the listener names it
    std::string lan_ip;   // dotted quad, or empty when the report has none
    std::string wan_ip;   // dotted quad, or empty when the report has none
    unsigned signal = 0;  // 0..3
    unsigned rssi = 0;    // 0..31
};

struct DeviceMetrics {
    DeviceReport last;
    uint64_t reports = 0;        // reports received from this device
    double last_seen = 0;        // Unix time of the last report, in seconds
};

struct MetricsSnapshot {
    std::vector<DeviceMetrics> devices;   // in order of their MAC address
    uint64_t datagrams_ok = 0;            // datagrams decoded as reports
    uint64_t datagrams_malformed = 0;     // datagrams that were not reports
    uint64_t dropped_bound = 0;           // devices dropped for a newer one beyond the bound
    uint64_t dropped_stale = 0;           // devices dropped for not reporting
    double started = 0;                   // Unix time the listener started, in seconds
};

struct MetricsLimits {
    size_t max_devices = 4096;   // at least 1
    double stale_seconds = 0;    // 0: devices are never dropped for silence
};

class ReportMetrics {
public:
    ReportMetrics(MetricsLimits limits, double started);

    void record_report(const DeviceReport &report, double now);
    void record_malformed();

    // A copy of everything, after dropping the devices that are stale at `now`.
    MetricsSnapshot snapshot(double now);

private:
    using Mac = uint64_t;
    static Mac key(const std::array<uint8_t, 6> &mac);
    void drop_stale(double now);

    MetricsLimits limits_;
    std::mutex lock_;
    // Devices from the least to the most recently reporting, and where each
    // MAC sits in that list: a report moves its device to the back, the
    // bound and the stale time drop from the front.
    std::list<DeviceMetrics> by_age_;
    std::unordered_map<Mac, std::list<DeviceMetrics>::iterator> by_mac_;
    MetricsSnapshot counters_;   // its devices stay empty
};

} // namespace sorvel
