// Device commands over many devices at once: the selection options every
// device command takes, and the run of one command's steps on every selected
// device through the device core (device list, dispatcher, one worker per
// device, a job batch), with live lines, event lines or JSON lines, a summary
// and the window's Cancel on an interrupt.
#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_plan.h"
#include "device_run.h"
#include "ds_types.h"
#include "dscfgthread.h"
#include "exit_code.h"
#include "fleet_select.h"
#include "session.h"

namespace CLI {
class App;
}

namespace sorvel {

// What every device command takes besides its own options.
struct FleetOptions {
    std::vector<std::string> args;   // addresses, then the command's own positional arguments
    Selection selection;
    SearchTiming timing;
    bool dry_run = false;
    uint32_t parallel = Tdscfgthread::kDefaultDevicesInFlight;   // devices worked on at once
    Refused refused_address;   // set by split_fleet_args: an address no device can have
};

// Adds the positional addresses, --all, --model, --inventory, --dry-run,
// --parallel and the timing options. `what` names the positional arguments in
// --help (fleet_options.cpp).
void add_fleet_options(CLI::App *cmd, FleetOptions &o, const std::string &args_help);

// Splits the positional arguments: the last `tail` ones are the command's
// own (e.g. the firmware file), the rest are addresses. Returns false with
// a usage message when there are too few or nothing selects a device;
// `tail_what` names the command's own arguments in it ("on or off").
// An address no device can have (multicast, reserved, 0.0.0.0/8, a network
// or broadcast form) is refused too, with its reason in o.refused_address.
bool split_fleet_args(FleetOptions &o, size_t tail, std::vector<std::string> &own,
                      std::string &error, const std::string &tail_what = {});
// Reports a failed split_fleet_args: an address refused as bad_address with
// its reason, anything else as bad usage. Returns the exit code (2).
int report_split_error(const FleetOptions &o, const std::string &error);

// Why no device can be asked at the address; empty when one can. The text
// names the address as given.
Refused device_address_refusal(const std::string &text);

// One step of a device's run: the command layer's step (optional: its
// failure does not fail the device, e.g. a password tried for status).
using FleetStep = PlanStep;

// What a command does on each selected device.
struct FleetPlan {
    std::string command;   // "upgrade", "set", ... for the summary
    // The command layer's plan for the selected devices; `others` are the
    // addresses of the devices that answered but were not selected. A whole
    // refusal refuses the run (exit 2); so does a refusal of any device:
    // nothing is sent then. Devices the plan leaves out are named.
    std::function<Plan(const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &others)>
        plan;
    // Fills the work record before any job is posted (values that the steps
    // read from it: addressing mode, accessible-IP list).
    std::function<void(_DSONEINFO &work)> prepare;
    // The result members of a device whose steps all succeeded, read from
    // its record, and a short text of them for the summary.
    std::function<nlohmann::json(const DsView &v, const std::vector<FleetStep> &steps,
                                 const std::vector<int32_t> &results)>
        result;
    std::function<std::string(const nlohmann::json &result)> result_text;
    JobArgs file;   // the firmware file of upgrade steps
    // Called with the number of selected devices before anything is sent;
    // false with a message refuses the run as bad usage.
    std::function<bool(size_t count, std::string &error)> on_selected;
    // How a refusal of on_selected is reported (empty: as bad usage);
    // returns the exit code.
    std::function<int(const std::string &error)> on_refused_selection;
};

// The devices a command's selection names: the inventory read, the searches
// it needs made and the answers matched (fleet_select.h).
struct FleetSelection {
    std::vector<InventoryEntry> inventory;
    std::vector<_DSDEVICE> found;        // every device that answered
    std::vector<Candidate> candidates;   // the same, as the matching sees them
    Match match;                         // the chosen ones (indexes into found) and the missing
};
// Fills sel; returns 0, or the exit code after the failure was reported (an
// unusable inventory, a failed search, no device matched).
int select_fleet(const FleetOptions &o, FleetSelection &sel);

// Reports a refusal of the command layer before anything was sent: error
// "refused_here" with the reason's name, exit 2.
int report_refusal(const Refused &r, const nlohmann::json &extra = nlohmann::json::object());

// Finds the devices: a directed search at each address and at each
// inventory address that a broadcast does not reach, a broadcast search
// where the selection needs one. Returns the library's code of a failed
// search (an address that does not answer is no failure here).
int32_t find_devices(const FleetOptions &o, const std::vector<InventoryEntry> &inventory,
                     std::vector<_DSDEVICE> &found);

// Runs the plan on the selected devices and prints progress and summary.
// Returns 0 when every device succeeded, 1 when any failed or none matched,
// 2 for bad usage, 130 after an interrupt.
int run_fleet(const FleetOptions &o, const FleetPlan &plan);

} // namespace sorvel
