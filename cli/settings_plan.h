// What `plan`, `apply` and `restore` share: the settings file and the
// selection that narrows it, the searches by MAC address, the passwords read
// once when a step first needs one, and the plan of every device of the file
// (found, read, compared, checked by the command layer) with its output.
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

private:
    bool m_read = false, m_ok = false;
    PasswordBook m_book;
};

bool read_inventory(const std::string &path, std::vector<InventoryEntry> &out, std::string &why);

// A broadcast search and directed searches at the addresses (an interrupt
// ends it early).
int32_t search(const SearchTiming &timing, const std::vector<std::string> &addresses,
               std::vector<_DSDEVICE> &found);
// The same searches run to their end under an interrupt: after a change the
// device is found again, read back and rolled back before the run stops.
void search_to_the_end(const SearchTiming &timing, const std::vector<std::string> &addresses,
                       std::vector<_DSDEVICE> &found);
const _DSDEVICE *by_mac(const std::vector<_DSDEVICE> &found, const std::string &mac);
// The model table's name of the device, empty when unknown.
std::string model_of(const _DSDEVICE &d);

// One device of the file and what it would get.
struct PlannedDevice {
    const DeviceEntry *want = nullptr;
    bool found = false;
    _DSDEVICE dev{};
    std::string ip, model;
    DeviceRead now;                     // what it holds
    std::vector<SettingsChange> changes;
    std::vector<std::string> unsupported;
    Outcome outcome = Outcome::no_answer;
    std::string reason;                 // when the outcome is not done
    ChangePlan steps;                   // when there are changes
};

// Finds and reads every device of the file the selection keeps and plans
// its changes; sends no configuring request.
std::vector<PlannedDevice> plan_devices(const SettingsDocument &doc, const FleetOptions &fo,
                                        const std::vector<InventoryEntry> &inventory,
                                        Passwords &passwords, int32_t &search_result);

// "field: from -> to" for the terminal.
std::string change_text(const SettingsChange &c);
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
