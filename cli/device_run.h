// The run of a command's steps on selected devices through the device core
// (a device list of its own, the dispatcher, one worker per device, one job
// batch): posting the jobs, following them, the window's Cancel on an
// interrupt, and how each device ended. The fleet and the one-device forms
// of every device command share it; each prints in its own form.
#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_plan.h"
#include "ds_types.h"
#include "outcome.h"
#include "vuve.h"

namespace sorvel {

class DeviceApi;
class PasswordBook;
struct FleetPlan;

// not_answering: the firmware was written and the device has not answered
// since it restarted (neither a success nor a failed transfer).
enum class DevState { waiting, running, ok, failed, cancelled, not_answering };
const char *state_name(DevState s);

// What a device that could not answer again after its firmware write notes.
inline constexpr const char *kNotAnsweringNote = "firmware written; not answering yet";

// One selected device and how far its steps have come.
struct DeviceRun {
    _DSDEVICE dev{};
    std::string model, ip, mac;
    int32_t index = -1;                 // in the device table; -1: never posted
    std::vector<PlanStep> steps;
    std::vector<_CMDOBJ *> jobs;
    std::vector<int32_t> results;
    size_t next = 0;                    // the first step not finished
    DevState state = DevState::waiting;
    std::string step;                   // the step running or where it ended
    int32_t step_code = 0;              // the code of that step (0: none or done)
    int percent = -1;
    int phase = 0;                      // the transfer's progress phase, 0: none
    int32_t code = 0;                   // the failing step's result
    std::string error, message;         // why it failed
    nlohmann::json result;              // members of a success
    std::string note;                   // what a success left undone (after an interrupt),
                                        // or why the device is not_answering
    std::string shown;                  // the last event printed
    int32_t cut_progress = 0;           // the record's progress code when an interrupt
                                        // cancelled it (the step whose request was out)
};

// How the device ended, in the six names the window, the log and `sorvel`
// share, and the last step it acknowledged (0: none).
DeviceOutcome device_outcome(const DeviceRun &d);
// The outcome's members for a JSON line: "outcome" and, for an interrupted
// device, "last_step".
nlohmann::json outcome_members(const DeviceRun &d);
// The outcome in words for the terminal: its name, and the last step for an
// interrupted device ("interrupted after firmware transfer").
std::string outcome_words(const DeviceRun &d);

// What an interrupted device had taken, in the outcome's words ("address
// settings sent; not saved", "logged in; a change was cut short and may have
// reached the device"); empty for any other end.
std::string taken_words(const DeviceRun &d);

// A step that sends firmware (plain file or image), as its row says.
bool is_transfer(int32_t code);

// Leaves out the log-in that is only tried (and its log-out).
void drop_optional_login(DeviceRun &d);

struct RunSettings {
    DeviceApi *api = nullptr;            // the library door of the device workers
    uint32_t parallel = 0;               // devices worked on at once (0: the default)
    const PasswordBook *passwords = nullptr;   // where logins take their password
};

// Posts every device's steps (devices already failed are left alone), follows
// them until every device has ended or an interrupt came, and then ends the
// interrupted ones as the window's Cancel does. on_poll runs on every round
// (the caller's output). Device results come from plan.result.
void execute_runs(std::vector<DeviceRun> &devs, const FleetPlan &plan, const RunSettings &how,
                  const std::function<void()> &on_poll);

} // namespace sorvel
