/*
 * Translates between a device's settings and the step lists that the device core runs. Reading
 * builds a step list, runs it and turns the resulting view into a DeviceEntry of text and JSON
 * values. Changing goes the other way in two stages: plan_changes merges the wanted fields with
 * the current ones into a ChangePlan without sending anything, and run_changes later copies the
 * plan's values into the work record and runs its steps. Both directions ask for a password only
 * when their steps contain a login, and both word a failed step through failure_text.
 */
#include "settings_device.h"

#include <algorithm>

#include "acl_rule_text.h"
#include "address_rules.h"
#include "command_table.h"
#include "device_api.h"
#include "ds_text.h"
#include "output.h"
#include "value_text.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

using nlohmann::json;

bool has_step(const std::vector<PlanStep> &steps, int32_t code)
{
    return std::any_of(steps.begin(), steps.end(), [code](const PlanStep &s) { return s.code == code; });
}

// Cuts a field of n bytes at offset at out of the firmware block. A block whose first byte is 0
// counts as holding nothing, so every field of it becomes null, wherever the field lies.
json firmware_text(const uint8_t *fw, size_t at, size_t n)
{
    if (fw[0] == 0)
        return nullptr;
    return text_or_null(safe_text(reinterpret_cast<const char *>(fw + at), n));
}

// An absent value, a JSON null, a non-string and unparsable text all become 0, the value the
// address planning below receives for no address.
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
    // Steps without a login succeed at once with args untouched, so no password is looked up or
    // prompted for on their account.
    if (!has_step(steps, DS_STEP_LOGIN))
        return true;
    // The getter may be an empty function; that is treated like a device without a known password.
    const std::string *pw = password ? password(dev) : nullptr;
    if (pw == nullptr)
        return false;
    args = job_password(*pw);
    return true;
}

// Plans an ACL read just to see whether the device is refused; the planned steps are dropped and
// nothing is sent.
bool takes_acl(const PlanDevice &pd) { return !plan_acl_read({pd}, false).devices.front().refused; }

} // namespace

// Without a failed step the outcome's name is the whole text; otherwise it has the form "step:
// detail (code n)", where n is the library's result.
std::string failure_text(const StepsRun &run)
{
    const DeviceOutcome &o = run.outcome;
    if (o.failed_step == 0)
        return outcome_name(o.kind);
    return std::string(step_name(o.failed_step)) + ": " + ds_result_detail(o.result) + " (code " +
           std::to_string(o.result) + ")";
}

DeviceRead read_device(const _DSDEVICE &dev, const PasswordFor &password)
{
    DeviceRead out;
    const PlanDevice pd = plan_device(vuve_api(), dev);
    // The firmware step has to stay second in this list, because its result is picked up below as
    // results[1]. The ACL steps are appended behind it and do not move it.
    std::vector<PlanStep> steps = {{DS_STEP_LOAD_CONFIG}, {DS_STEP_FIRMWARE_INFO, 0, true}};
    const Plan acl = plan_acl_read({pd}, pd.legacy);   // a legacy device reads it in a login
    // A refused ACL plan is no failure of the read: the other settings are still read and the
    // entry is marked no_acl.
    const bool has_acl = !acl.devices.front().refused;
    if (has_acl)
        steps.insert(steps.end(), acl.devices.front().steps.begin(), acl.devices.front().steps.end());
    JobArgs args;
    // Checked before DeviceSteps is created, so a device whose password is missing is refused
    // without running any step.
    if (!login_args(dev, steps, password, args)) {
        out.outcome = Outcome::refused_here;
        out.reason = "no password for this device (its accessible-IP list is read in a login)";
        return out;
    }
    DeviceSteps ds(dev);
    const StepsRun run = ds.run(steps, args);
    if (!run.ok()) {
        out.outcome = run.outcome.kind;
        out.reason = failure_text(run);
        return out;
    }
    const DsView v = ds.view();
    DeviceEntry &e = out.entry;
    const _DSDEVICE &d = v.info;
    e.mac = mac_text(dev.mac1);
    const std::string name = known_model_name(vuve_api(), d.id, d.model);
    e.identity.model = text_or_null(name);
    e.identity.model_id = pd.legacy ? json() : json(model_id_text(d.id));
    e.identity.sub_id = sub_id_text(d.model);
    e.identity.serial = serial_json(v.serial_no);
    // The firmware result is checked apart from run.ok(). When the step did not succeed, both
    // firmware fields become null instead of text from a block that was not filled.
    const bool fw_read = run.results.size() > 1 && run.results[1] == VUVE_OK;
    e.identity.firmware_name = fw_read ? firmware_text(v.fw_info, 4, 32) : json();
    e.identity.firmware_version = fw_read ? firmware_text(v.fw_info, 36, 12) : json();
    // The identity keeps the address from the search record, while the settings below prefer the
    // address the device reports in its configuration. The two can differ.
    e.identity.lan_ip = address_json(dev.ip1);
    // A reported address of 0 means there is none, and the plain ip1 is used instead.
    const uint32_t setting = d.ip1_reported != 0 ? d.ip1_reported : d.ip1;
    e.settings.address = dotted_address(setting);
    e.settings.netmask = dotted_address(v.netmask);
    e.settings.gateway = takes_no_gateway(d.id) ? json() : address_json(v.gateway);
    e.settings.ip_mode = nullptr;   // no device reports its addressing mode
    if (!has_acl) {
        e.no_acl = true;
    } else {
        json rules = json::array();
        size_t used = 0;
        for (const _DSACLITEM &i : v.acl) {
            if (i.active == 0 && i.ip == 0 && i.netmask == 0)   // a free entry
                continue;
            rules.push_back(acl_rule_text(i));
            ++used;
        }
        if (pd.legacy && used >= kAclItems) {
            // One read returns 16 rules; the step that writes the list writes
            // no more: a longer list could not be restored whole.
            out.outcome = Outcome::refused_here;
            out.reason = "the device holds " + std::to_string(used) +
                         " or more accessible-IP rules; one read and one write take " +
                         std::to_string(kAclItems);
            return out;
        }
        // Reached only when the list could be taken whole. The flag and the rules are set
        // together, so an entry has either both or no_acl.
        e.settings.acl_enabled = v.acl_enabled != 0;
        e.settings.acl_rules = rules;
    }
    out.ok = true;
    out.outcome = Outcome::done;
    return out;
}

// Returns the names of the wanted fields this device cannot take, spelled as in the settings
// changes. Fields that are not wanted never appear.
std::vector<std::string> unsupported_fields(const _DSDEVICE &dev, const DeviceSettings &wanted)
{
    const PlanDevice pd = plan_device(vuve_api(), dev);
    std::vector<std::string> out;
    const bool no_config = (pd.features & VUVE_FEATURE_NO_CONFIG) != 0;
    auto add_if = [&out](bool cond, const char *field) {
        if (cond)
            out.push_back(field);
    };
    add_if(no_config && wanted.address.has_value(), "address");
    add_if(no_config && wanted.netmask.has_value(), "netmask");
    // A wanted null gateway asks for none, which a device that takes no gateway already satisfies,
    // so only a real gateway address is listed.
    add_if(wanted.gateway && !wanted.gateway->is_null() && (no_config || takes_no_gateway(pd.id)),
           "gateway");
    // Only dhcp can be unsupported here; a wanted static mode passes on every device.
    add_if(wanted.ip_mode && *wanted.ip_mode == "dhcp" && (no_config || takes_no_dhcp(pd.id)),
           "ip_mode");
    const bool acl = takes_acl(pd);
    add_if(wanted.acl_enabled && !acl, "acl.enabled");
    add_if(wanted.acl_rules && !acl, "acl.rules");
    return out;
}

// Builds steps and values from the changes and sends nothing. The changes must come from comparing
// this same wanted with current, because a changed ip_mode is read from wanted without another
// test. On a refusal cp.refused holds the code and cp.steps stays empty.
ChangePlan plan_changes(const _DSDEVICE &dev, const DeviceSettings &wanted,
                        const DeviceSettings &current, const std::vector<SettingsChange> &changes,
                        const std::vector<uint32_t> &held)
{
    ChangePlan cp;
    const PlanDevice pd = plan_device(vuve_api(), dev);
    auto changed = [&changes](const char *field) {
        return std::any_of(changes.begin(), changes.end(),
                           [field](const SettingsChange &c) { return c.field == field; });
    };
    const bool address_part =
        changed("address") || changed("netmask") || changed("gateway") || changed("ip_mode");
    const bool acl_part = changed("acl.enabled") || changed("acl.rules");

    AddressRequest req;
    if (changed("ip_mode")) {
        const bool dhcp = *wanted.ip_mode == "dhcp";
        req.mode = dhcp ? AddressRequest::Mode::dhcp : AddressRequest::Mode::static_mode;
        cp.ip_mode = dhcp ? 1 : 0;
    }
    AddressRequest::Values v;
    // Only changed fields are put into v; the others keep their defaults, and the device's present
    // values go along in req.current.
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
    req.save = !acl_part;   // one save and restart, after the list when it changes too

    std::vector<PlanStep> steps;
    if (address_part) {
        const Plan p = plan_address({pd}, req);
        // A plan can be refused as a whole or for its single device; the code for the whole plan
        // wins when both are set.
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
        // With no address steps the ACL plan is used as it is, with its own login and save.
        // Otherwise only the write and the save are added to the address steps, so the device
        // restarts once.
        if (steps.empty()) {
            steps = p.devices.front().steps;
        } else {
            // The address steps' session goes on with the list and the save.
            const bool session = !steps.empty() && steps.back().code == DS_STEP_LOGOUT;
            // The log-out is taken off and put back at the end: steps ending in LOGOUT then end in
            // SET_ACL, SAVE_RESTART, LOGOUT. Left in place, it would close the session before the
            // list is written.
            if (session)
                steps.pop_back();
            steps.push_back({DS_STEP_SET_ACL});
            steps.push_back({DS_STEP_SAVE_RESTART});
            if (session)
                steps.push_back({DS_STEP_LOGOUT});
        }
        // The flag and the list are written together, so the half that is not wanted is filled
        // from the current settings. If only acl.enabled changes on a device with 3 rules, those 3
        // rules are sent again.
        const json enabled = wanted.acl_enabled ? *wanted.acl_enabled
                             : current.acl_enabled ? *current.acl_enabled
                                                   : json(false);
        cp.acl_enabled = enabled.get<bool>() ? 1 : 0;
        const std::optional<json> &rules = wanted.acl_rules ? wanted.acl_rules : current.acl_rules;
        size_t n = 0;
        if (rules) {
            for (const json &r : *rules) {
                // The bound is tested before the parse, which writes straight into cp.acl[n];
                // entries beyond kAclItems never touch the array.
                if (n < kAclItems && parse_acl_rule(r.get<std::string>(), cp.acl[n]))
                    ++n;
            }
        }
    }
    // The device restarts at the save: a log-out after it may find no session.
    for (PlanStep &s : steps) {
        if (s.code == DS_STEP_LOGOUT)
            s.optional = true;
    }
    cp.steps = std::move(steps);
    return cp;
}

// The reason is set only when the run is not ok; a caller must not read it after a success.
StepsRun run_changes(const _DSDEVICE &dev, const ChangePlan &plan, const PasswordFor &password,
                     std::string &reason)
{
    JobArgs args;
    StepsRun run;
    if (!login_args(dev, plan.steps, password, args)) {
        run.outcome.kind = Outcome::refused_here;
        reason = "no password for this device";
        return run;
    }
    DeviceSteps ds(dev);
    // The callback puts the plan's values into the work record, where the steps find them. The
    // record's own lock is held during the copy, so the mode, the flag and the list change as one.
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
