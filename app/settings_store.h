// The program's three settings, kept in two INI files in the user's config
// folder: the per-user hive (search options, under a key that ends in the
// version text, so that every program version keeps its own) and the
// local-machine hive (the IP Address Report port, shared by all versions).
//
// The window's layout (column widths and order) goes to a third file.
//
// Key paths and value names are those the program has always used:
//   per user:      SoftWare\VELK\SorvelSearch\<version>   SerCnt, SerTim
//   local machine: SoftWare\VELK\SorvelSearch\             AutoIpReport
// The remembered devices (found by a search at their address) and whether
// they are searched at start are kept per user for every version, in the
// per-user file under SoftWare\VELK\SorvelSearch\Remembered.
#pragma once
#include <QByteArray>
#include <QString>
#include <vector>

#include "dscfgthread.h"
#include "remembered_list.h"

namespace sorvel {

constexpr int kDefaultRetryCount = 5;
constexpr int kDefaultRetryTimeout = 1000;
constexpr int kDefaultReportPort = 63100;
// How many devices may have a step in flight at once (Options, "Devices at once").
constexpr int kDefaultDevicesAtOnce = static_cast<int>(Tdscfgthread::kDefaultDevicesInFlight);
constexpr int kDevicesAtOnceMin = static_cast<int>(Tdscfgthread::kMinDevicesInFlight);
constexpr int kDevicesAtOnceMax = static_cast<int>(Tdscfgthread::kMaxDevicesInFlight);
// The most remembered devices read from the settings.
constexpr int kRememberedMax = 256;

struct SearchOptions {
    int retry_count = kDefaultRetryCount;     // "SerCnt"
    int retry_timeout = kDefaultRetryTimeout; // "SerTim", ms per retry
};

class SettingsStore {
public:
    // config_dir: the folder that holds VELK/; empty means $XDG_CONFIG_HOME
    // (or ~/.config). version: the last component of the per-user key.
    explicit SettingsStore(QString config_dir = {}, QString version = {});

    // Stored values as they are (no range test); a missing key, a missing
    // value or a value that is not an integer gives the default.
    SearchOptions load_search_options() const;
    // Creates the per-user key when missing.
    void save_search_options(const SearchOptions &options);

    // Devices with a step in flight at once, per user for every version (key
    // DevicesAtOnce beside the remembered devices); a missing value or one
    // out of 1..1024 loads as 64.
    int load_devices_at_once() const;
    void save_devices_at_once(int n);

    // A stored port of 0 or less or above 65535 loads as 63100.
    int load_report_port() const;
    // Replaces an out-of-range port by 63100 first (in the caller's variable
    // too), then writes it, creating the key when missing.
    void save_report_port(int &port);

    // The remembered devices in their stored order. Entries whose address is
    // missing or no host address are skipped (never an error); a MAC text
    // that is no MAC address is dropped. Reading never writes.
    std::vector<RememberedDevice> load_remembered_devices() const;
    // Replaces the stored list; every other setting stays as it is.
    void save_remembered_devices(const std::vector<RememberedDevice> &devices);
    // Whether the window searches the remembered devices at start: true
    // unless a stored value says false (or 0).
    bool load_search_remembered() const;
    void save_search_remembered(bool on);

    // The column widths and order of a list (its header's saved state), kept
    // apart from the settings above in the layout file; empty when none.
    QByteArray load_column_state(const QString &list) const;
    void save_column_state(const QString &list, const QByteArray &state);

    QString user_file() const;     // .../VELK/SorvelSearch.conf
    QString layout_file() const;   // .../VELK/SorvelSearch-layout.conf
    QString machine_file() const;  // .../VELK/SorvelSearch-machine.conf
    QString user_key() const;      // group path of the per-user key
    QString machine_key() const;
    QString remembered_key() const; // group path of the remembered devices

    static bool port_valid(int port) { return port > 0 && port <= 65535; }

private:
    QString dir_;
    QString version_;
};

} // namespace sorvel
