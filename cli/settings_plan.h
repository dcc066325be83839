// What `plan`, `apply` and `restore` share over the settings run
// (settings/settings_run.h): the settings file and the selection that
// narrows it, the command line's searches, the passwords read once when a
// step first needs one, and the plan's output.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fleet.h"
#include "fleet_select.h"
#include "outcome.h"
#include "settings_device.h"
#include "settings_diff.h"
#include "settings_document.h"
#include "settings_run.h"

namespace sorvel {

// The passwords, read once when a step first needs one.
class Passwords {
public:
    const std::string *find(const _DSDEVICE &dev);
    // A password given without asking (--password-fd, --password-file,
    // SORVEL_PASSWORD) is read before anything is sent, so that an unusable
    // one ends the run at once with its reason and exit status; a prompt
    // waits until a step needs it. False (the reason reported) when it fails.
    bool read_given(int &exit_code);
    PasswordFor getter()
    {
        return [this](const _DSDEVICE &dev) { return find(dev); };
    }
    // The prompt at the first device that needed it failed and reported
    // why: the run stops there, that report is its last line and m_exit
    // its exit status.
    bool failed() const { return m_read && !m_ok; }
    int exit_code() const { return m_exit; }

private:
    bool m_read = false, m_ok = false;
    int m_exit = 0;
    PasswordBook m_book;
};

bool read_inventory(const std::string &path, std::vector<InventoryEntry> &out, std::string &why);

// The command line's searches for the run: a broadcast search and directed
// searches at the addresses with the run's timing (an interrupt ends the
// plan's searches early; the searches after a change run to their end).
class CliFinder : public DeviceFinder {
public:
    explicit CliFinder(const SearchTiming &timing) : m_timing(timing) {}
    int32_t find(const std::vector<std::string> &addresses, std::vector<_DSDEVICE> &found) override;
    void find_again(const std::vector<std::string> &addresses, bool quick,
                    std::vector<_DSDEVICE> &found) override;

private:
    SearchTiming m_timing;
};

// The model table's name of the device, empty when unknown.
std::string model_of(const _DSDEVICE &d);

// The run of the command line over the real library: interrupts and a
// password that cannot be had stop it between devices.
struct CliRun {
    CliRun(const SearchTiming &timing, Passwords &passwords, SettingsRunListener *listener = nullptr);
    CliFinder finder;
    SettingsRun run;
};

// Finds and reads every device of the file the selection keeps and plans
// its changes; sends no configuring request.
std::vector<PlannedDevice> plan_devices(SettingsRun &run, const SettingsDocument &doc,
                                        const FleetOptions &fo,
                                        const std::vector<InventoryEntry> &inventory,
                                        int32_t &search_result);

// The device members of a JSON line of the command.
nlohmann::json device_line(const std::string &command, const PlannedDevice &p);
// Prints the plan; returns its exit code (0, 10 or 1).
int print_plan(const std::vector<PlannedDevice> &devs);
struct Loaded {
    SettingsDocument doc;
    std::vector<InventoryEntry> inventory;
};
// The file (the first positional argument) and the selection that narrows
// it. Returns -1 to go on, else the exit code of the failure reported.
int load(FleetOptions &fo, Loaded &l);

} // namespace sorvel
