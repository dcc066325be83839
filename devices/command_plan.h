// The command layer under the window and `sorvel`: from the selected
// devices and what is asked, the plan of each command, with every rule
// either front end applies (the model's feature bits, one model per
// upgrade, unknown models left out, devices that take no gateway or no
// DHCP, the address and netmask checks, an address another device holds,
// the plain file or the image) and the steps of every device that passes.
// Refusals carry the window's message and the same reason for `sorvel`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "refusal.h"
#include "vuve.h"

namespace sorvel {

class DeviceApi;

// What the rules need to know of one selected device.
struct PlanDevice {
    uint32_t id = 0;
    uint16_t sub_id = 0;
    uint32_t ip = 0;
    std::string mac;
    bool legacy = false;
    bool known = true;        // the model table knows the model
    uint32_t features = 0;    // the model's feature bits
    bool locked = false;      // protected, and no password was accepted yet
};
// The device of a descriptor and its record's state bits.
PlanDevice plan_device(DeviceApi &api, const _DSDEVICE &dev, uint16_t state = 0);

// Two devices are of one model: one model id (for legacy devices, whose id
// is a challenge, one model number).
bool same_model(const PlanDevice &a, const PlanDevice &b);

struct PlanStep {
    int32_t code = 0;
    uint32_t data = 0;
    bool optional = false;   // its failure does not fail the device
};

struct DevicePlan {
    Refused refused;               // set: nothing is sent to the device
    std::vector<PlanStep> steps;
};

struct Plan {
    Refused refused;                  // set: the whole command is refused
    std::vector<DevicePlan> devices;  // one per selected device, in order
    std::vector<size_t> left_out;     // selected devices the command leaves out (unknown models)

    // The devices that get steps.
    size_t sendable() const;
};

// What the window asks of its selection before a command.
struct SelectionNeeds {
    bool one_only = false;
    bool unlocked = false;
};
Refused selection_refusal(const std::vector<PlanDevice> &devs, const SelectionNeeds &needs);

// Load and status: the configuration, and for `sorvel status` the firmware
// information and a password tried (optional steps).
Plan plan_status(const std::vector<PlanDevice> &devs, bool firmware_and_password);
// The window's load after a search: the configuration, and the firmware
// information (an optional step) only while the list shows it, so that a
// list without the Firmware column sends nothing more than before.
struct LoadRequest {
    bool firmware = false;
};
Plan plan_load(const std::vector<PlanDevice> &devs, const LoadRequest &request);
// Locate on or off; a device server that cannot be located is refused.
Plan plan_locate(const std::vector<PlanDevice> &devs, bool on);
// Login and logout (un-lock).
Plan plan_login(const std::vector<PlanDevice> &devs);

// Address, netmask, gateway and addressing mode.
struct AddressRequest {
    enum class Mode { keep, static_mode, dhcp } mode = Mode::keep;
    // Per device (in selection order) its new values; none, or a device
    // past the end: the value is kept. A gateway of 0 is no gateway.
    struct Values {
        std::optional<uint32_t> ip, netmask, gateway;
    };
    std::vector<Values> values;
    // Per device its current address, netmask and gateway where known: only
    // values that change are sent, and the pair of address and netmask is
    // checked with the one that stays.
    struct Current {
        uint32_t ip = 0, netmask = 0, gateway = 0;
    };
    std::vector<std::optional<Current>> current;
    std::vector<uint32_t> held;         // addresses other devices hold (listed or answering)
    bool save = true;                   // save and restart afterwards
    bool close = false;                 // close the handle at the end: the device comes back elsewhere
};
Plan plan_address(const std::vector<PlanDevice> &devs, const AddressRequest &req);

// Reading the accessible-IP list; session: in a login, as the window reads it.
// A legacy device reads its whole list, always in a login (it answers only a
// request signed with its password).
Plan plan_acl_read(const std::vector<PlanDevice> &devs, bool session);

// Writing it from the work record's framed list (16 entries and the
// switch), saved and restarted: the window's list editor and a restore. A
// legacy device takes that form too (the library writes its used entries as
// the device's table).
Plan plan_acl_write(const std::vector<PlanDevice> &devs);

// A whole list to write (`sorvel acl set`): its rules in order and its
// switch. names: how a refusal names each rule (as the user gave it); where
// one is missing, "rule N".
struct AclWriteRequest {
    std::vector<_DSACLITEM> rules;
    bool enabled = true;
    std::vector<std::string> names;
};
// Writing that list, saved and restarted. A framed device takes up to 16
// rules, from the work record's framed list; a legacy device up to 40 in one
// request, from the work record's legacy list, with its table's rules: no
// switch (the list is always on), only applied rules with flags up to 65535,
// no address 0.0.0.0 or 255.255.255.255 (the device takes such an entry for
// a free one, and the rule would be lost).
Plan plan_acl_write(const std::vector<PlanDevice> &devs, const AclWriteRequest &req);

// A firmware upgrade.
struct UpgradeRequest {
    enum class Form { model, plain, image } form = Form::model;   // model: as the model table says
    bool file_is_image = true;   // the file is a valid two-part image
};
// The form a device gets: the plain file for device servers and models
// marked plain, else the firmware information and the image (legacy
// models included).
bool upgrade_sends_plain(const PlanDevice &dev, UpgradeRequest::Form form);
Plan plan_upgrade(const std::vector<PlanDevice> &devs, const UpgradeRequest &req);

// Save and restart.
Plan plan_save_restart(const std::vector<PlanDevice> &devs);

} // namespace sorvel
