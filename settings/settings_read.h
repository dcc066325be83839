// Reading a device's settings through the engine's steps, for `sorvel
// backup` and the window's "Back Up Settings...": the steps that read them,
// and the document entry made from the record those steps filled.
#pragma once
#include <string>
#include <vector>

#include "command_plan.h"
#include "ds_types.h"
#include "settings_document.h"

namespace sorvel {

class DeviceApi;

struct SettingsReadPlan {
    // The configuration, the accessible-IP list where the model has one (a
    // legacy device reads it in a login) and last the firmware information
    // (optional: its failure leaves the firmware null).
    std::vector<PlanStep> steps;
    bool has_acl = false;
    size_t firmware_step = 0;   // the index of the firmware step in steps
};
SettingsReadPlan settings_read_plan(const PlanDevice &dev);

// The entry of the device whose record the plan's steps filled; found is the
// descriptor it was found with. False with reason when the record cannot be
// written whole (a legacy device holding more rules than one read returns).
bool settings_entry(DeviceApi &api, const _DSDEVICE &found, const DsView &record,
                    const SettingsReadPlan &plan, bool firmware_read, DeviceEntry &out,
                    std::string &reason);

} // namespace sorvel
