// The one-address form of every device command: a fleet of one. The device
// is found by a directed search at its address, planned by the command
// layer, its steps run on the device core like a fleet's, and the end is
// printed in the one-device form (its own text, JSON object and exit codes).
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "device_run.h"
#include "fleet.h"

namespace sorvel {

// How a one-device form prints its device.
struct OneDeviceForm {
    // A refusal of the command layer (exit 2); empty: report_refusal.
    std::function<int(const Refused &r)> refused;
    // Every round while the steps run (an upgrade's progress).
    std::function<void(const DeviceRun &d)> progress;
    // The end of a device that went through (ok or not_answering); returns
    // the exit code.
    std::function<int(const DeviceRun &d)> done;
    // The words of a failed or cut step in the message ("status", "login");
    // empty: the step's name.
    std::function<std::string(int32_t step_code)> what;
    // The password is read before the device is looked for (a command that
    // always needs one: nothing goes out when it cannot be read).
    bool password_first = false;
};

// Finds the device at ip by a directed search with the timing's passes.
// Returns 0, else the exit code after the failure was reported ("find the
// device at IP": a timeout when nothing answered).
int find_one(const std::string &ip, const SearchTiming &timing, _DSDEVICE &out);

// Reads the password of the device at ip (its line of a password file
// keyed per device) into book. Returns 0, or the exit code after the
// failure was reported.
int read_one_password(const std::string &ip, PasswordBook &book);

// Plans the command for the one device and runs it (see OneDeviceForm).
// early: the password read before, else it is read when a step needs one.
int run_one(const _DSDEVICE &dev, const SearchTiming &timing, const FleetPlan &plan,
            const OneDeviceForm &form, PasswordBook *early = nullptr);

// The same, the device found first at the selection's one address.
int run_one_at(const FleetOptions &o, const FleetPlan &plan, const OneDeviceForm &form);

} // namespace sorvel
