/*
 * Turns the selected devices and a requested command into a plan: for each device, a refusal with
 * its subject or an ordered list of step codes. Nothing is sent from here; the calls behind the
 * codes sit in the step table, and several of them take their values from the work record rather
 * than from the step. Every planning function adds one entry per selected device in selection
 * order, so index i of the plan belongs to index i of the selection. Checks run in a fixed order
 * and the first that fails decides the refusal, so moving a check changes which reason the user
 * sees. Most configuration writes get their login and logout from one shared helper.
 */
#include "command_plan.h"

#include <algorithm>

#include "address_rules.h"
#include "device_api.h"
#include "ds_text.h"
#include "ds_types.h"
#include "selection.h"
#include "vuve_defs.h"

namespace sorvel {
namespace {

bool device_server(const PlanDevice &d) { return (d.features & VUVE_FEATURE_DEVICE_SERVER) != 0; }
bool no_configuration(const PlanDevice &d) { return (d.features & VUVE_FEATURE_NO_CONFIG) != 0; }

// A configuration command's steps: a session around them unless the model
// is a device server, which takes configuration without one.
std::vector<PlanStep> in_session(const PlanDevice &d, std::vector<PlanStep> steps)
{
    if (device_server(d))
        return steps;
    // For example, write list and save become login, write list, save, logout. The helper must
    // therefore get the complete set of session steps in one call.
    steps.insert(steps.begin(), PlanStep{DS_STEP_LOGIN});
    steps.push_back(PlanStep{DS_STEP_LOGOUT});
    return steps;
}

// Gives a device plan without steps, which the sendable count skips. The subject falls back to
// plain "the device" when no MAC text is there.
DevicePlan refused(Refusal r, const PlanDevice &d)
{
    return DevicePlan{Refused{r, d.mac.empty() ? "the device" : "the device " + d.mac}, {}};
}

// A device plan with steps and no refusal. (Built member by member: GCC 12
// at -O3 takes an aggregate with an empty Refused for uninitialised.)
DevicePlan with_steps(std::vector<PlanStep> steps)
{
    DevicePlan d;
    d.steps = std::move(steps);
    return d;
}

} // namespace

PlanDevice plan_device(DeviceApi &api, const _DSDEVICE &dev, uint16_t state)
{
    PlanDevice p;
    p.id = dev.id;
    p.sub_id = dev.model;
    p.ip = dev.ip1;
    p.mac = mac_text(dev.mac1);
    p.legacy = (dev.flags & VUVE_DEV_LEGACY) != 0;
    // A model counts as known when the lookup gives an index of 0 or more. Only the upgrade plan
    // looks at this.
    p.known = api.model_find(dev.id, dev.model) >= 0;
    p.features = api.model_features(dev.id, dev.model);
    p.locked = ds_locked(state);
    return p;
}

bool same_model(const PlanDevice &a, const PlanDevice &b)
{
    // A legacy and a framed device never match, whatever their numbers. Two legacy devices with
    // ids 10 and 20 but the same sub_id 3 do match.
    if (a.legacy != b.legacy)
        return false;
    return a.legacy ? a.sub_id == b.sub_id : a.id == b.id;
}

size_t Plan::sendable() const
{
    // A plan refused as a whole may still hold device entries with steps, as an upgrade of mixed
    // models does, so this has to come before the count.
    if (refused)
        return 0;
    return static_cast<size_t>(std::count_if(devices.begin(), devices.end(), [](const DevicePlan &d) {
        // Having no refusal is not enough: a device server whose address request changes nothing,
        // and asks for neither save nor close, ends with no steps and is not counted.
        return !d.refused && !d.steps.empty();
    }));
}

Refused selection_refusal(const std::vector<PlanDevice> &devs, const SelectionNeeds &needs)
{
    if (devs.empty())
        return {Refusal::nothing_selected, {}};
    if (needs.one_only && devs.size() > 1)
        return {Refusal::one_only, {}};
    if (needs.unlocked) {
        // The first locked device in selection order names the refusal; later ones are not
        // reported.
        for (const PlanDevice &d : devs) {
            if (d.locked)
                return {Refusal::locked, "the device " + d.mac};
        }
    }
    return {};
}

Plan plan_status(const std::vector<PlanDevice> &devs, bool firmware_and_password)
{
    Plan p;
    for (size_t i = 0; i < devs.size(); ++i) {
        DevicePlan d;
        // Loading comes before the login because it refreshes the protected flag, which the login
        // call uses to decide whether to mark the password as accepted. On an unprotected device
        // it also resets the stored password to empty, and the login then uses that unless one was
        // typed.
        d.steps.push_back({DS_STEP_LOAD_CONFIG});
        if (firmware_and_password) {
            // The third value marks the step optional, so a failed read or a wrong password leaves
            // the loaded configuration as a success.
            d.steps.push_back({DS_STEP_FIRMWARE_INFO, 0, true});
            d.steps.push_back({DS_STEP_LOGIN, 0, true});
            d.steps.push_back({DS_STEP_LOGOUT, 0, true});
        }
        p.devices.push_back(std::move(d));
    }
    return p;
}

Plan plan_load(const std::vector<PlanDevice> &devs, const LoadRequest &request)
{
    Plan p;
    for (size_t i = 0; i < devs.size(); ++i) {
        DevicePlan d;
        d.steps.push_back({DS_STEP_LOAD_CONFIG});
        if (request.firmware)
            d.steps.push_back({DS_STEP_FIRMWARE_INFO, 0, true});
        p.devices.push_back(std::move(d));
    }
    return p;
}

Plan plan_locate(const std::vector<PlanDevice> &devs, bool on)
{
    Plan p;
    for (const PlanDevice &dev : devs) {
        // Only device servers are tested for the locate bit; other models get the step even when
        // the bit is missing. No login is planned around it.
        if (device_server(dev) && (dev.features & VUVE_FEATURE_LOCATE) == 0)
            p.devices.push_back(refused(Refusal::no_locate, dev));
        else
            p.devices.push_back(with_steps({{DS_STEP_LOCATE, on ? 1u : 0u}}));
    }
    return p;
}

Plan plan_login(const std::vector<PlanDevice> &devs)
{
    Plan p;
    for (size_t i = 0; i < devs.size(); ++i)
        p.devices.push_back(with_steps({{DS_STEP_LOGIN}, {DS_STEP_LOGOUT}}));
    return p;
}

Plan plan_address(const std::vector<PlanDevice> &devs, const AddressRequest &req)
{
    using Mode = AddressRequest::Mode;
    Plan p;
    // Both per-device lists may be shorter than the selection: past their end the current values
    // are unknown and no new value is asked.
    auto current = [&req](size_t i) {
        return i < req.current.size() ? req.current[i] : std::nullopt;
    };
    auto values_at = [&req](size_t i) {
        return i < req.values.size() ? req.values[i] : AddressRequest::Values{};
    };
    auto asked_at = [&](size_t i) { return values_at(i).ip; };
    auto now_at = [&](size_t i) { return current(i) ? current(i)->ip : devs[i].ip; };
    // Asking for the address a device already has is not a move, so it cannot collide with itself
    // in the check for held addresses.
    auto moves = [&](size_t i) { return asked_at(i) && *asked_at(i) != now_at(i); };
    // The addresses other devices hold: the others', those of the selected
    // devices that keep theirs, and those this command gives out.
    std::vector<uint32_t> held = req.held;
    // This pass has to finish before the first device is planned, so that an early device cannot
    // take the address a later one keeps. The old address of a moving device is not added: with A
    // going from .5 to .6 and B from .6 to .5, both pass if the request's own held list names
    // neither.
    for (size_t i = 0; i < devs.size(); ++i) {
        if (!moves(i))
            held.push_back(now_at(i));
    }
    // True for keep as well as for static mode. Under DHCP the checks of address and netmask are
    // skipped.
    const bool static_values = req.mode != Mode::dhcp;
    for (size_t i = 0; i < devs.size(); ++i) {
        const PlanDevice &dev = devs[i];
        const std::optional<AddressRequest::Current> cur = current(i);
        const std::optional<uint32_t> asked = asked_at(i);
        const uint32_t ip = asked ? *asked : now_at(i);
        const std::optional<uint32_t> netmask = values_at(i).netmask;
        const std::optional<uint32_t> gateway = values_at(i).gateway;
        const bool gateway_given = gateway && *gateway != 0 && *gateway != 0xFFFFFFFFu;
        auto refuse = [&p](Refusal r, std::string subject) {
            p.devices.push_back(DevicePlan{Refused{r, std::move(subject)}, {}});
        };

        if (no_configuration(dev)) {
            p.devices.push_back(refused(Refusal::no_configuration, dev));
            continue;
        }
        // A first or last octet of 0 or 255 is refused after the netmask
        // checks, which name the network and broadcast forms.
        const Refusal address_problem =
            static_values && asked ? address_refusal(ip) : Refusal::none;
        // A nonzero address that is merely not an address waits until the netmask checks have had
        // their say, so that they can give the more exact reason. Address 0 and every other
        // problem are refused at once.
        if (address_problem != Refusal::none &&
            (address_problem != Refusal::not_an_address || ip == 0)) {
            refuse(address_problem, "address " + ip_text(ip, false));
            continue;
        }
        if (takes_no_dhcp(dev.id) && req.mode == Mode::dhcp) {
            p.devices.push_back(refused(Refusal::static_only, dev));
            continue;
        }
        if (takes_no_gateway(dev.id) && gateway_given) {
            p.devices.push_back(refused(Refusal::no_gateway, dev));
            continue;
        }
        if (static_values && netmask) {
            if (Refusal m = netmask_refusal(*netmask); m != Refusal::none) {
                refuse(m, "netmask " + ip_text(*netmask, false));
                continue;
            }
        }
        // The pair the device ends with: a netmask that stays is checked
        // with the new address and the other way round.
        const bool mask_known = netmask.has_value() || cur.has_value();
        // The 0 is only a filler for an unknown netmask; mask_known keeps it out of the check
        // below.
        const uint32_t mask = netmask ? *netmask : cur ? cur->netmask : 0u;
        // A new netmask has already passed its own check here, but the one the device holds has
        // not. If that one is malformed, the pair is not judged.
        if (static_values && (asked || netmask) && mask_known &&
            netmask_refusal(mask) == Refusal::none) {
            if (Refusal h = host_refusal(ip, mask); h != Refusal::none) {
                refuse(h, "address " + ip_text(ip, false) + " under netmask " + ip_text(mask, false));
                continue;
            }
        }
        // The refusal held back above, for an address that the netmask checks let through or could
        // not judge.
        if (address_problem != Refusal::none) {
            refuse(address_problem, "address " + ip_text(ip, false));
            continue;
        }
        // This computer's loopback is no address of a device elsewhere (one
        // reached on the loopback, a simulated device, may move within it).
        // Values checked before the devices are known (no address yet) wait
        // for the plan of the devices.
        const bool reached = now_at(i) != 0;
        if (static_values && asked && reached && loopback_refusal(ip, now_at(i)) != Refusal::none) {
            refuse(Refusal::loopback, "address " + ip_text(ip, false));
            continue;
        }
        // These checks run in DHCP mode too. Only the comparison with the device's own address
        // needs static values, since under DHCP that address is not the one it will end up with.
        if (gateway_given) {
            if (Refusal g = address_refusal(*gateway); g != Refusal::none) {
                refuse(g, "gateway " + ip_text(*gateway, false));
                continue;
            }
            if (reached && loopback_refusal(*gateway, now_at(i)) != Refusal::none) {
                refuse(Refusal::loopback, "gateway " + ip_text(*gateway, false));
                continue;
            }
            if (*gateway == ip && static_values) {
                refuse(Refusal::gateway_is_own, "gateway " + ip_text(*gateway, false));
                continue;
            }
        }
        if (static_values && moves(i)) {
            if (address_held(ip, held)) {
                refuse(Refusal::address_in_use, "address " + ip_text(ip, false));
                continue;
            }
            held.push_back(ip);
        }

        std::vector<PlanStep> steps;
        // The step carries no mode. Its call reads ip_mode from the work record, so the caller
        // must have put the requested mode there before the plan runs.
        if (req.mode != Mode::keep)
            steps.push_back({DS_STEP_SET_IP_CONFIG});
        // Without known current values every given value is sent, even one equal to the
        // descriptor's address, because nothing shows that it is unchanged.
        if (asked && (!cur || *asked != cur->ip))
            steps.push_back({DS_STEP_SET_IP, *asked});
        if (netmask && (!cur || *netmask != cur->netmask))
            steps.push_back({DS_STEP_SET_NETMASK, *netmask});
        if (gateway && (!cur || *gateway != cur->gateway))
            steps.push_back({DS_STEP_SET_GATEWAY, *gateway});
        if (req.save)
            steps.push_back({DS_STEP_SAVE_RESTART});
        steps = in_session(dev, std::move(steps));
        // Added after the session is wrapped, so that the logout still has an open handle.
        if (req.close)
            steps.push_back({DS_STEP_CLOSE});
        p.devices.push_back(with_steps(std::move(steps)));
    }
    return p;
}

namespace {

// The models whose list cannot be read or written.
Refusal acl_refusal(const PlanDevice &dev)
{
    // Tested first, so a model with both bits reports that it takes no configuration.
    if (no_configuration(dev))
        return Refusal::no_configuration;
    if ((dev.features & VUVE_FEATURE_NO_ACL) != 0)
        return Refusal::no_acl;
    return Refusal::none;
}

} // namespace

Plan plan_acl_read(const std::vector<PlanDevice> &devs, bool session)
{
    Plan p;
    for (const PlanDevice &dev : devs) {
        if (Refusal r = acl_refusal(dev); r != Refusal::none)
            p.devices.push_back(refused(r, dev));
        else if (dev.legacy)
            p.devices.push_back(with_steps(in_session(dev, {{DS_STEP_GET_LEGACY_ACL}})));
        else if (session)
            p.devices.push_back(with_steps(in_session(dev, {{DS_STEP_GET_ACL}})));
        else
            p.devices.push_back(with_steps({{DS_STEP_GET_ACL}}));
    }
    return p;
}

Plan plan_acl_write(const std::vector<PlanDevice> &devs)
{
    // The steps carry no rules: the write call copies list and switch from the work record when it
    // runs, so that record has to be filled beforehand.
    Plan p;
    for (const PlanDevice &dev : devs) {
        if (Refusal r = acl_refusal(dev); r != Refusal::none)
            p.devices.push_back(refused(r, dev));
        else
            p.devices.push_back(
                with_steps(in_session(dev, {{DS_STEP_SET_ACL}, {DS_STEP_SAVE_RESTART}})));
    }
    return p;
}

namespace {

// Why a legacy device's table cannot take the list: its switch, a rule it
// would lose, or more rules than it holds.
Refused legacy_list_refused(const PlanDevice &dev, const AclWriteRequest &req)
{
    if (!req.enabled)
        return refused(Refusal::acl_always_on, dev).refused;
    // Exactly the limit still fits: 40 rules pass and 41 are refused.
    if (req.rules.size() > static_cast<size_t>(kLegacyAclItems))
        return refused(Refusal::too_many_rules, dev).refused;
    for (size_t i = 0; i < req.rules.size(); ++i) {
        const _DSACLITEM &r = req.rules[i];
        // Flags of 65535 pass and 65536 are refused. One bad rule refuses the whole list, so no
        // shortened list is written.
        if (r.active == 0 || r.active > 0xFFFFu || r.ip == 0 || r.ip == 0xFFFFFFFFu) {
            // Names may be fewer than rules. The third rule without a name is reported as "rule
            // 3", counted from one.
            const bool named = i < req.names.size() && !req.names[i].empty();
            return {Refusal::legacy_acl_rule,
                    named ? "'" + req.names[i] + "'" : "rule " + std::to_string(i + 1)};
        }
    }
    return {};
}

} // namespace

Plan plan_acl_write(const std::vector<PlanDevice> &devs, const AclWriteRequest &req)
{
    // The request is only checked here, not copied into the steps. The work record must hold the
    // same rules, in its legacy or framed list to suit the device, before the plan runs.
    Plan p;
    for (const PlanDevice &dev : devs) {
        if (Refusal r = acl_refusal(dev); r != Refusal::none) {
            p.devices.push_back(refused(r, dev));
        } else if (dev.legacy) {
            if (Refused why = legacy_list_refused(dev, req))
                p.devices.push_back(DevicePlan{std::move(why), {}});
            else
                p.devices.push_back(with_steps(
                    in_session(dev, {{DS_STEP_SET_LEGACY_ACL}, {DS_STEP_SAVE_RESTART}})));
        } else if (req.rules.size() > static_cast<size_t>(kAclItems)) {
            // The switch is no ground for refusal here, since a framed list can be written
            // disabled.
            p.devices.push_back(refused(Refusal::too_many_rules, dev));
        } else {
            p.devices.push_back(
                with_steps(in_session(dev, {{DS_STEP_SET_ACL}, {DS_STEP_SAVE_RESTART}})));
        }
    }
    return p;
}

bool upgrade_sends_plain(const PlanDevice &dev, UpgradeRequest::Form form)
{
    // An explicit form overrides the model's bits; only the model form goes on to look at them.
    switch (form) {
    case UpgradeRequest::Form::plain: return true;
    case UpgradeRequest::Form::image: return false;
    case UpgradeRequest::Form::model: break;
    }
    return (dev.features & (VUVE_FEATURE_DEVICE_SERVER | VUVE_FEATURE_PLAIN_FIRMWARE)) != 0;
}

Plan plan_upgrade(const std::vector<PlanDevice> &devs, const UpgradeRequest &req)
{
    Plan p;
    const PlanDevice *first = nullptr;
    // Finds the models left out and checks that the rest are alike. Comparing with the first known
    // device is enough, as being of one model carries over from device to device. Known A,
    // unknown, known B gives left_out {1} and a refusal for mixed models.
    for (size_t i = 0; i < devs.size(); ++i) {
        if (!devs[i].known) {
            p.left_out.push_back(i);
            continue;
        }
        if (first == nullptr)
            first = &devs[i];
        else if (!same_model(*first, devs[i]) && !p.refused)
            p.refused = {Refusal::mixed_models, {}};
    }
    // Runs even when the command is already refused, so that the plan keeps one entry per device.
    for (size_t i = 0; i < devs.size(); ++i) {
        const PlanDevice &dev = devs[i];
        if (!dev.known) {
            p.devices.push_back(refused(Refusal::unknown_model, dev));
            continue;
        }
        if (no_configuration(dev)) {
            p.devices.push_back(refused(Refusal::no_configuration, dev));
            continue;
        }
        const bool plain = upgrade_sends_plain(dev, req.form);
        // A device that gets the plain file is not held to the image check.
        if (!plain && !req.file_is_image) {
            p.devices.push_back(refused(Refusal::not_an_image, dev));
            continue;
        }
        DevicePlan d;
        // Login is added directly rather than through the session helper, because both transfer
        // steps need one and the helper would leave it out for device servers.
        d.steps.push_back({DS_STEP_LOGIN});
        // The image transfer checks and sends the file against the firmware block in the device
        // record, which this step fills. It is not optional: without it the transfer would use
        // whatever block the record held before.
        if (!plain)
            d.steps.push_back({DS_STEP_FIRMWARE_INFO});
        d.steps.push_back({plain ? DS_STEP_UPGRADE_FIRMWARE : DS_STEP_UPGRADE_IMAGE});
        d.steps.push_back({DS_STEP_LOGOUT});
        p.devices.push_back(std::move(d));
    }
    return p;
}

Plan plan_save_restart(const std::vector<PlanDevice> &devs)
{
    Plan p;
    for (const PlanDevice &dev : devs) {
        if (no_configuration(dev))
            p.devices.push_back(refused(Refusal::no_configuration, dev));
        else
            p.devices.push_back(with_steps(in_session(dev, {{DS_STEP_SAVE_RESTART}})));
    }
    return p;
}

} // namespace sorvel
