// The run of a settings file over its devices, as `sorvel plan`, `apply`,
// `restore` and the window's Restore Settings share it. The plan: each
// device of the file found by its MAC (a broadcast search and the file's
// addresses), read, checked against the file's identity and the model, and
// compared; the command layer's steps for the fields that differ, with
// every rule it knows. The apply: device after device only the fields that
// differ (one save and restart), the device found again by its MAC within
// the confirmation time and read back, and rolled back where it can still
// be reached when it did not come back as asked. A stop (Ctrl-C, Cancel) is
// looked at between devices only, never between a change and its save.
// Nothing here prints: a listener hears each device as it goes.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outcome.h"
#include "settings_device.h"
#include "settings_diff.h"
#include "settings_document.h"
#include "vuve.h"

namespace sorvel {

class DeviceApi;

// How the run finds devices; the command line and the window search each
// their own way.
class DeviceFinder {
public:
    virtual ~DeviceFinder() = default;
    // A broadcast search and directed searches at the addresses; VUVE_OK or
    // the search's failure. It may end early once the run is stopped.
    virtual int32_t find(const std::vector<std::string> &addresses, std::vector<_DSDEVICE> &found) = 0;
    // The same searches after a change, run to their end however the run is
    // stopped (the device is found again before the run ends); quick: one
    // pass each. An address that does not answer is no failure.
    virtual void find_again(const std::vector<std::string> &addresses, bool quick,
                            std::vector<_DSDEVICE> &found) = 0;
};

// Why the devices not yet started are left alone, or nullptr to go on.
using StopCheck = std::function<const char *()>;

// One device of the file and what it would get.
struct PlannedDevice {
    const DeviceEntry *want = nullptr;   // in the document the plan was made of
    bool found = false;
    _DSDEVICE dev{};
    std::string ip, model;
    DeviceRead now;                      // what it holds
    std::vector<SettingsChange> changes;
    std::vector<std::string> unsupported;
    Outcome outcome = Outcome::no_answer;
    std::string reason;                  // when the outcome is not done
    ChangePlan steps;                    // when there are changes

    bool pending() const { return outcome == Outcome::done && !changes.empty(); }
};

enum class ApplyResult { applied, unchanged, rolled_back, not_reached, failed };
const char *apply_result_name(ApplyResult r);

// How one device of an apply ended.
struct AppliedDevice {
    ApplyResult result = ApplyResult::failed;
    Outcome outcome = Outcome::not_sent;
    std::string reason;   // when neither applied nor unchanged
    std::string ip;       // where it was seen last
};

// Hears the run device by device (on the run's thread).
class SettingsRunListener {
public:
    virtual ~SettingsRunListener() = default;
    // The device is planned: found or not, read, compared.
    virtual void planned(const PlannedDevice &) {}
    // Its changes are about to be sent.
    virtual void applying(const PlannedDevice &) {}
    // It is applied and verified, unchanged, rolled back, not reached or failed.
    virtual void applied(const PlannedDevice &, const AppliedDevice &) {}
};

class SettingsRun {
public:
    SettingsRun(DeviceApi &api, DeviceFinder &finder, PasswordFor password, StopCheck stop,
                SettingsRunListener *listener = nullptr);

    // The addresses the plan searches besides the broadcast: each device's
    // lan_ip and address in the file.
    static std::vector<std::string> search_addresses(const SettingsDocument &doc);
    int32_t find(const SettingsDocument &doc, std::vector<_DSDEVICE> &found);

    // Plans doc.devices[i] for each i of chosen, in that order, with the
    // devices found; sends no configuring request. Stops before the next
    // device once the stop check says so.
    std::vector<PlannedDevice> plan(const SettingsDocument &doc, const std::vector<_DSDEVICE> &found,
                                    const std::vector<size_t> &chosen);
    // Every device of the document.
    std::vector<PlannedDevice> plan(const SettingsDocument &doc, const std::vector<_DSDEVICE> &found);

    // Applies the plan device after device (confirm_timeout: seconds for a
    // device to come back after its save). A device after a stop is failed,
    // not sent, with the stop's reason.
    std::vector<AppliedDevice> apply(const std::vector<PlannedDevice> &devs, int confirm_timeout);

private:
    AppliedDevice apply_device(const PlannedDevice &p, int confirm_timeout);
    bool find_again(const std::string &mac, const std::vector<std::string> &addresses,
                    std::chrono::steady_clock::time_point deadline, _DSDEVICE &dev, DeviceRead &read, bool &seen);

    DeviceApi &m_api;
    DeviceFinder &m_finder;
    PasswordFor m_password;
    StopCheck m_stop;
    SettingsRunListener *m_listener;
};

bool any_pending(const std::vector<PlannedDevice> &devs);
// Whether the device's changes are pending and log in (need its password).
bool logs_in(const PlannedDevice &p);
// The first device whose changes log in, or nullptr: where the password is
// first needed.
const PlannedDevice *first_login(const std::vector<PlannedDevice> &devs);
const _DSDEVICE *by_mac(const std::vector<_DSDEVICE> &found, const std::string &mac);
// "field: from -> to".
std::string change_text(const SettingsChange &c);

} // namespace sorvel
