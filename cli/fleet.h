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
};

// Adds the positional addresses, --all, --model, --inventory, --dry-run,
// --parallel and the timing options. `what` names the positional arguments in
// --help (fleet_options.cpp).
void add_fleet_options(CLI::App *cmd, FleetOptions &o, const std::string &args_help);

// Splits the positional arguments: the last `tail` ones are the command's
// own (e.g. the firmware file), the rest are addresses. Returns false with
// a usage message when there are too few or nothing selects a device;
// `tail_what` names the command's own arguments in it ("on or off").
bool split_fleet_args(FleetOptions &o, size_t tail, std::vector<std::string> &own,
                      std::string &error, const std::string &tail_what = {});

// One step of a device's run.
struct FleetStep {
    int32_t code = 0;
    uint32_t data = 0;
    bool optional = false;   // its failure does not fail the device (a password tried for status)
};

// What a command does on each selected device.
struct FleetPlan {
    std::string command;   // "upgrade", "set", ... for the summary
    // The steps of the device at position pos of the selection, or a reason
    // why the device cannot take the command (it then fails, and nothing is
    // sent to it).
    std::function<std::vector<FleetStep>(const _DSDEVICE &dev, size_t pos, std::string &refusal)>
        steps;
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
};

// Runs the plan on the selected devices and prints progress and summary.
// Returns 0 when every device succeeded, 1 when any failed or none matched,
// 2 for bad usage, 130 after an interrupt.
int run_fleet(const FleetOptions &o, const FleetPlan &plan);

// The text that names a step in the output ("login", "transmit", ...).
const char *fleet_step_name(int32_t code);

} // namespace sorvel
