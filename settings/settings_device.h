// One device's settings through the engine's steps: reading what it holds
// (identity, address, netmask, gateway, accessible-IP list) into a document
// entry, and the steps that take it from what it holds to what a document
// wants, with every rule of the command layer (one save and restart).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "command_plan.h"
#include "ds_types.h"
#include "outcome.h"
#include "settings_diff.h"
#include "settings_document.h"
#include "settings_steps.h"
#include "vuve.h"

namespace sorvel {

class DeviceApi;

// The password of a device when a step needs one: nullptr when there is
// none (the reason is the caller's to report).
using PasswordFor = std::function<const std::string *(const _DSDEVICE &dev)>;

struct DeviceRead {
    bool ok = false;
    Outcome outcome = Outcome::not_sent;
    std::string reason;   // when not ok
    DeviceEntry entry;    // identity and settings when ok
};

// Reads the device's identity and settings. The addressing mode cannot be
// read from a device: ip_mode is null.
DeviceRead read_device(DeviceApi &api, const _DSDEVICE &dev, const PasswordFor &password);

// Fields of the document this model cannot take (e.g. gateway on a model
// without one, acl on a model without a list).
std::vector<std::string> unsupported_fields(DeviceApi &api, const _DSDEVICE &dev, const DeviceSettings &wanted);

struct ChangePlan {
    Refused refused;                 // set: nothing is sent
    std::vector<PlanStep> steps;     // one session, one save and restart
    int32_t ip_mode = 0;             // work record: 0 static, 1 DHCP
    int32_t acl_enabled = 0;         // work record: the list to write
    _DSACLITEM acl[kAclItems] = {};
};

// The steps that take current to wanted for the changed fields; held are
// the addresses other devices hold.
ChangePlan plan_changes(DeviceApi &api, const _DSDEVICE &dev, const DeviceSettings &wanted,
                        const DeviceSettings &current, const std::vector<SettingsChange> &changes,
                        const std::vector<uint32_t> &held);

// Runs the plan's steps on the device.
StepsRun run_changes(DeviceApi &api, const _DSDEVICE &dev, const ChangePlan &plan, const PasswordFor &password,
                     std::string &reason);

// The text of a step that did not go through: "login: refused by the device (code -3)".
std::string failure_text(const StepsRun &run);

} // namespace sorvel
