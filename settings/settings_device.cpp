/*
 * Reads one device's settings into a document entry, and takes a device from its current settings
 * to wanted ones. Both ways get their steps from the command layer's plans, fetch a password only
 * if the steps log in, and run through OneDeviceSteps. A change goes in two stages: plan_changes
 * runs no step and returns a refusal or the steps with the values they need, and run_changes puts
 * those values into the work record and runs the steps. A caller must check refused before running
 * a plan.
 */
#include "settings_device.h"

#include <algorithm>

#include "acl_rule_text.h"
#include "address_rules.h"
#include "command_table.h"
#include "device_api.h"
#include "ds_text.h"
#include "settings_read.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

using nlohmann::json;

bool has_step(const std::vector<PlanStep> &steps, int32_t code)
{
    return std::any_of(steps.begin(), steps.end(), [code](const PlanStep &s) { return s.code == code; });
}

// Gives 0 for a missing, null or unreadable value alike, so a caller that must tell these apart
// has to look at the field itself.
uint32_t address_of(const std::optional<json> &v)
{
    if (!v || !v->is_string())
        return 0;
    return parse_ipv4(v->get<std::string>()).value_or(0);
}

// The password of the steps' login, when they have one; false when none is known.
bool login_args(const _DSDEVICE &dev, const std::vector<PlanStep> &steps, const PasswordFor &password,
                JobArgs &args)
{
    // Steps without a login succeed at once: no password is asked for and args stays as the caller
    // made it.
    if (!has_step(steps, DS_STEP_LOGIN))
        return true;
    // An empty function and a null pointer both mean that no password is known; a pointer to an
    // empty string still counts as a password.
    const std::string *pw = password ? password(dev) : nullptr;
    if (pw == nullptr)
        return false;
    args = job_password(*pw);
    return true;
}

// Learns whether the model has a list by planning a read of it and looking only at the refusal;
// the planned steps are not run.
bool takes_acl(const PlanDevice &pd) { return !plan_acl_read({pd}, false).devices.front().refused; }

} // namespace

std::string failure_text(const StepsRun &run)
{
    const DeviceOutcome &o = run.outcome;
    // Zero means that no single step is to blame, so the kind of outcome is all there is to tell.
    if (o.failed_step == 0)
        return outcome_name(o.kind);
    return std::string(step_name(o.failed_step)) + ": " +
           step_result_detail(o.failed_step, o.result) + " (code " +
           std::to_string(o.result) + ")";
}

DeviceRead read_device(DeviceApi &api, const _DSDEVICE &dev, const PasswordFor &password)
{
    DeviceRead out;
    const SettingsReadPlan plan = settings_read_plan(plan_device(api, dev));
    JobArgs args;
    if (!login_args(dev, plan.steps, password, args)) {
        out.outcome = Outcome::refused_here;
        out.reason = "no password for this device (its accessible-IP list is read in a login)";
        return out;
    }
    OneDeviceSteps ds(api, dev);
    const StepsRun run = ds.run(plan.steps, args);
    if (!run.ok()) {
        out.outcome = run.outcome.kind;
        out.reason = failure_text(run);
        return out;
    }
    // Looked up apart from run.ok(), because settings_entry is told separately whether the
    // firmware information was read.
    const bool fw_read = run.results.at(plan.firmware_step) == VUVE_OK;
    // Even after all steps went through, the entry can fail to be built; that counts as refused
    // here, with the reason settings_entry gave.
    if (!settings_entry(api, dev, ds.view(), plan, fw_read, out.entry, out.reason)) {
        out.outcome = Outcome::refused_here;
        return out;
    }
    out.ok = true;
    out.outcome = Outcome::done;
    return out;
}

std::vector<std::string> unsupported_fields(DeviceApi &api, const _DSDEVICE &dev, const DeviceSettings &wanted)
{
    const PlanDevice pd = plan_device(api, dev);
    std::vector<std::string> out;
    const bool no_config = (pd.features & VUVE_FEATURE_NO_CONFIG) != 0;
    auto add_if = [&out](bool cond, const char *field) {
        if (cond)
            out.push_back(field);
    };
    add_if(no_config && wanted.address.has_value(), "address");
    // A null netmask or gateway asks the device for nothing, so it is not reported even for a
    // model that cannot be configured. An address is reported whenever the field is present.
    add_if(no_config && wanted.netmask && !wanted.netmask->is_null(), "netmask");
    add_if(wanted.gateway && !wanted.gateway->is_null() && (no_config || takes_no_gateway(pd.id)),
           "gateway");
    // Only a wish for DHCP is tested; any other mode is not reported, whatever the model.
    add_if(wanted.ip_mode && *wanted.ip_mode == "dhcp" && (no_config || takes_no_dhcp(pd.id)),
           "ip_mode");
    const bool acl = takes_acl(pd);
    add_if(wanted.acl_enabled && !acl, "acl.enabled");
    add_if(wanted.acl_rules && !acl, "acl.rules");
    return out;
}

// The list of changes decides which parts are planned, wanted gives their new values, and current
// fills in what the command layer needs besides. Address and list are planned separately and then
// joined into one run of steps. A refusal of either part returns early with no steps, so a device
// is not left with half of its changes.
ChangePlan plan_changes(DeviceApi &api, const _DSDEVICE &dev, const DeviceSettings &wanted,
                        const DeviceSettings &current, const std::vector<SettingsChange> &changes,
                        const std::vector<uint32_t> &held)
{
    ChangePlan cp;
    const PlanDevice pd = plan_device(api, dev);
    auto changed = [&changes](const char *field) {
        return std::any_of(changes.begin(), changes.end(),
                           [field](const SettingsChange &c) { return c.field == field; });
    };
    const bool address_part =
        changed("address") || changed("netmask") || changed("gateway") || changed("ip_mode");
    const bool acl_part = changed("acl.enabled") || changed("acl.rules");

    AddressRequest req;
    if (changed("ip_mode")) {
        // changes must come from comparing this same wanted: ip_mode being listed means that
        // wanted.ip_mode holds a value.
        const bool dhcp = *wanted.ip_mode == "dhcp";
        req.mode = dhcp ? AddressRequest::Mode::dhcp : AddressRequest::Mode::static_mode;
        cp.ip_mode = dhcp ? 1 : 0;
    }
    AddressRequest::Values v;
    if (changed("address"))
        v.ip = address_of(wanted.address);
    if (changed("netmask"))
        v.netmask = address_of(wanted.netmask);
    if (changed("gateway"))
        v.gateway = address_of(wanted.gateway);   // null: no gateway (0)
    req.values.push_back(v);
    req.current.push_back(AddressRequest::Current{address_of(current.address),
                                                  address_of(current.netmask),
                                                  address_of(current.gateway)});
    req.held = held;
    // Saving restarts the device, so with a list change to follow, the address steps must leave
    // the save out; the list part below adds it.
    req.save = !acl_part;   // one save and restart, after the list when it changes too

    std::vector<PlanStep> steps;
    if (address_part) {
        const Plan p = plan_address({pd}, req);
        // The refusal can be for the whole plan or for the one device in it; the former is
        // reported first.
        if (p.refused || p.devices.front().refused) {
            cp.refused = p.refused ? p.refused : p.devices.front().refused;
            return cp;
        }
        steps = p.devices.front().steps;
    }
    if (acl_part) {
        const Plan p = plan_acl_write({pd});
        if (p.refused || p.devices.front().refused) {
            cp.refused = p.refused ? p.refused : p.devices.front().refused;
            return cp;
        }
        // With no address steps the list's plan is used as it is. Otherwise that plan has served
        // only to find a refusal, and the list steps are joined to the address steps by hand.
        if (steps.empty()) {
            steps = p.devices.front().steps;
        } else {
            // The address steps' session goes on with the list and the save.
            const bool session = !steps.empty() && steps.back().code == DS_STEP_LOGOUT;
            // The log-out is taken off the end and put back after the save: login, address,
            // log-out becomes login, address, list, save and restart, log-out. Without a log-out
            // at the end, none is added.
            if (session)
                steps.pop_back();
            steps.push_back({DS_STEP_SET_ACL});
            steps.push_back({DS_STEP_SAVE_RESTART});
            if (session)
                steps.push_back({DS_STEP_LOGOUT});
        }
        // The switch and the rules go to the device together, so when only one of them changes,
        // the other must come from current or it would be overwritten with the defaults.
        const json enabled = wanted.acl_enabled ? *wanted.acl_enabled
                             : current.acl_enabled ? *current.acl_enabled
                                                   : json(false);
        cp.acl_enabled = enabled.get<bool>() ? 1 : 0;
        const std::optional<json> &rules = wanted.acl_rules ? wanted.acl_rules : current.acl_rules;
        size_t n = 0;
        if (rules) {
            for (const json &r : *rules) {
                // n moves on only after a rule that parsed, so the slots fill without gaps: if the
                // second of three fails, the third lands in slot 1. The bound is tested first,
                // which keeps the index inside cp.acl.
                if (n < kAclItems && parse_acl_rule(r.get<std::string>(), cp.acl[n]))
                    ++n;
            }
        }
    }
    // A legacy device's requests carry a digest of its serial number, which
    // the status read of the configuration load gives the fresh handle.
    if ((dev.flags & VUVE_DEV_LEGACY) != 0)
        steps.insert(steps.begin(), PlanStep{DS_STEP_LOAD_CONFIG});
    // The device restarts at the save: a log-out after it may find no session.
    for (PlanStep &s : steps) {
        if (s.code == DS_STEP_LOGOUT)
            s.optional = true;
    }
    cp.steps = std::move(steps);
    return cp;
}

StepsRun run_changes(DeviceApi &api, const _DSDEVICE &dev, const ChangePlan &plan, const PasswordFor &password,
                     std::string &reason)
{
    JobArgs args;
    StepsRun run;
    // Without a password nothing is sent, and the outcome is set here because no steps run to set
    // it. On success reason is left as the caller passed it.
    if (!login_args(dev, plan.steps, password, args)) {
        run.outcome.kind = Outcome::refused_here;
        reason = "no password for this device";
        return run;
    }
    OneDeviceSteps ds(api, dev);
    // The addressing mode and the list travel in the work record, not in the steps, so they are
    // filled in through this callback. The lock guards the record, and the three values are set
    // under it together.
    run = ds.run(plan.steps, args, [&plan](_DSONEINFO &work) {
        std::lock_guard<std::mutex> g(work.lock);
        work.ip_mode = plan.ip_mode;
        work.acl_enabled = plan.acl_enabled;
        std::copy(std::begin(plan.acl), std::end(plan.acl), std::begin(work.acl));
    });
    if (!run.ok())
        reason = failure_text(run);
    return run;
}

} // namespace sorvel
