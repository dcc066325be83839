// sorvel acl get|set: a device's accessible-IP list.
//
// `acl get` prints every rule in the form `acl set --rule` takes, so that a
// list read from a device can be written back unchanged.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <openssl/crypto.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acl_rule_text.h"
#include "address_rules.h"
#include "command_plan.h"
#include "commands.h"
#include "device_api.h"
#include "ds_text.h"
#include "fleet.h"
#include "one_device.h"
#include "output.h"

namespace sorvel {

namespace {

struct AclOptions {
    std::vector<std::string> rules;
    bool disable = false;
    bool clear = false;
};

// The command layer's rule for a rule of the list (the window's rule editor
// applies it too); empty when the rule passes.
std::string rule_problem(const std::string &text, const _DSACLITEM &rule)
{
    const Refused r = acl_rule_refused(rule.ip, rule.netmask);
    return r ? "'" + text + "': " + r.text() : std::string();
}

// The rules in JSON, each also in the form --rule takes.
nlohmann::json rules_json(const std::vector<_DSACLITEM> &list)
{
    nlohmann::json rules = nlohmann::json::array();
    for (const _DSACLITEM &i : list) {
        rules.push_back({{"ip", dotted_address(i.ip)},
                         {"netmask", dotted_address(i.netmask)},
                         {"flags", uint32_t{i.active}},
                         {"applied", i.active != 0},
                         {"rule", acl_rule_text(i)}});
    }
    return rules;
}

// The list of one device in JSON and as text.
void print_list(bool json, bool enabled, const nlohmann::json &rules, const nlohmann::json &more)
{
    std::ostringstream t;
    t << "Accessible-IP list: " << (enabled ? "enabled" : "disabled") << ", " << rules.size()
      << " rule(s)\n";
    for (const auto &r : rules)
        t << "  " << r["rule"].get<std::string>()
          << (r["applied"].get<bool>() ? "" : "   (kept, not applied)") << "\n";
    nlohmann::json doc = {{"ok", true}, {"enabled", enabled}, {"rules", rules}};
    doc.update(more);
    print_result(json, doc, t.str());
}

FleetPlan acl_get_plan();

int run_get(const FleetOptions &fo, bool json)
{
    _DSDEVICE dev{};
    if (int rc = find_one(fo.selection.addresses.front(), fo.timing, dev); rc != kExitOk)
        return rc;
    OneDeviceForm form;
    form.what = [](int32_t) { return std::string("read the accessible-IP list"); };
    form.done = [json](const DeviceRun &d) {
        print_list(json, d.result["enabled"].get<bool>(), d.result["rules"], outcome_members(d));
        return kExitOk;
    };
    return run_one(dev, fo.timing, acl_get_plan(), form);
}

FleetPlan acl_set_plan(const std::vector<_DSACLITEM> &rules, bool enabled,
                       const std::vector<std::string> &names);

// The rules given, as a list any device may take: at most the 40 of a
// legacy device's table, each rule valid. Which devices take them (a framed
// list holds 16, a legacy table only applied rules) is the plan's to say,
// for a dry run as for the real one. Returns kExitOk or the exit code of the
// refusal it reported.
int parse_rules(const AclOptions &o, bool json, std::vector<_DSACLITEM> &items)
{
    if (o.rules.empty() && !o.clear)
        return report_invalid(json, "usage",
                              "no --rule given: give the rules to write, or --clear to write an "
                              "empty list");
    if (!o.rules.empty() && o.clear)
        return report_invalid(json, "usage", "--clear writes an empty list; it takes no --rule");
    if (o.rules.size() > kLegacyAclItems)
        return report_invalid(json, "usage",
                              "at most " + std::to_string(kLegacyAclItems) + " rules");
    items.assign(o.rules.size(), _DSACLITEM{});
    for (size_t i = 0; i < o.rules.size(); ++i) {
        if (!parse_acl_rule(o.rules[i], items[i]))
            return report_invalid(json, "usage",
                                  "'" + o.rules[i] + "' is not a rule (IP[/NETMASK or /BITS][@FLAGS])");
        if (std::string why = rule_problem(o.rules[i], items[i]); !why.empty())
            return report_invalid(json, err::bad_address, why);
    }
    return kExitOk;
}

int run_set(const FleetOptions &fo, const AclOptions &o, bool json)
{
    std::vector<_DSACLITEM> items;
    if (int rc = parse_rules(o, json, items); rc != kExitOk)
        return rc;

    // The password first: nothing goes out when it cannot be read.
    PasswordBook password;
    if (int rc = read_one_password(fo.selection.addresses.front(), password); rc != kExitOk)
        return rc;
    _DSDEVICE dev{};
    if (int rc = find_one(fo.selection.addresses.front(), fo.timing, dev); rc != kExitOk)
        return rc;
    OneDeviceForm form;
    // What the device's list cannot hold is an argument it does not take.
    form.refused = [](const Refused &r) {
        switch (r.reason) {
        case Refusal::acl_always_on:
        case Refusal::legacy_acl_rule:
        case Refusal::too_many_rules:
            fail(err::usage, r.text() + "; nothing was written", std::nullopt, {{"reason", r.name()}});
            return static_cast<int>(kExitUsage);
        default:
            return report_refusal(r);
        }
    };
    form.what = [](int32_t code) {
        return code == DS_STEP_SET_ACL || code == DS_STEP_SET_LEGACY_ACL
                   ? std::string("write the accessible-IP list")
                   : std::string();
    };
    const size_t count = items.size();
    form.done = [json, count](const DeviceRun &d) {
        nlohmann::json doc = {{"ok", true}, {"rules", count}};
        doc.update(outcome_members(d));
        print_result(json, doc,
                     "Accessible-IP list written (" + std::to_string(count) + " rule(s)) and saved.\n");
        return kExitOk;
    };
    return run_one(dev, fo.timing, acl_set_plan(items, !o.disable, o.rules), form, &password);
}

// The list over many devices, through the device core: a legacy device
// reads and writes its longer table in a login, a framed one its list of 16.
FleetPlan acl_get_plan()
{
    FleetPlan p;
    p.command = "acl get";
    p.plan = [](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_acl_read(devs, false);
    };
    p.result = [](const DsView &v, const std::vector<FleetStep> &, const std::vector<int32_t> &) {
        std::vector<_DSACLITEM> list;
        if ((v.info.flags & VUVE_DEV_LEGACY) != 0) {
            // A legacy device's whole list (it reads it in a login).
            list.assign(v.legacy_acl, v.legacy_acl + std::clamp(v.legacy_acl_count, 0, kLegacyAclItems));
        } else {
            for (const _DSACLITEM &i : v.acl) {
                if (i.active != 0 || i.ip != 0 || i.netmask != 0)   // all zero: a free entry
                    list.push_back(i);
            }
        }
        return nlohmann::json{{"enabled", v.acl_enabled != 0}, {"rules", rules_json(list)}};
    };
    p.result_text = [](const nlohmann::json &r) {
        std::string t = r["enabled"].get<bool>() ? "enabled:" : "disabled:";
        for (const auto &rule : r["rules"])
            t += " " + rule["rule"].get<std::string>();
        return t;
    };
    return p;
}

// Writes the rules as the plan chooses: a framed device's list of 16 from
// the work record's framed list, a legacy device's whole table from its
// legacy list.
FleetPlan acl_set_plan(const std::vector<_DSACLITEM> &rules, bool enabled,
                       const std::vector<std::string> &names)
{
    FleetPlan p;
    p.command = "acl set";
    auto request = std::make_shared<AclWriteRequest>();
    request->rules = rules;
    request->enabled = enabled;
    request->names = names;
    p.prepare = [request](_DSONEINFO &work) {
        const std::vector<_DSACLITEM> &items = request->rules;
        std::lock_guard<std::mutex> g(work.lock);
        work.acl_enabled = request->enabled ? 1 : 0;
        for (size_t i = 0; i < static_cast<size_t>(kAclItems); ++i)
            work.acl[i] = i < items.size() ? items[i] : _DSACLITEM{};
        const size_t legacy = std::min(items.size(), static_cast<size_t>(kLegacyAclItems));
        for (size_t i = 0; i < static_cast<size_t>(kLegacyAclItems); ++i)
            work.legacy_acl[i] = i < legacy ? items[i] : _DSACLITEM{};
        work.legacy_acl_count = static_cast<int32_t>(legacy);
    };
    p.plan = [request](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_acl_write(devs, *request);
    };
    const size_t count = rules.size();
    p.result = [count](const DsView &, const std::vector<FleetStep> &, const std::vector<int32_t> &) {
        return nlohmann::json{{"rules", count}};
    };
    return p;
}

int run_set_fleet(const FleetOptions &fo, const AclOptions &o)
{
    std::vector<_DSACLITEM> items;
    if (int rc = parse_rules(o, true, items); rc != kExitOk)
        return rc;
    return run_fleet(fo, acl_set_plan(items, !o.disable, o.rules));
}

} // namespace

std::vector<Command> add_acl_commands(CLI::App &app, const GlobalOptions &global)
{
    CLI::App *acl = app.add_subcommand("acl", "Read or write the accessible-IP list of one device "
                                              "or many");
    acl->require_subcommand(1);
    acl->fallthrough();
    auto get = std::make_shared<AclOptions>();
    auto get_fleet = std::make_shared<FleetOptions>();
    CLI::App *g = acl->add_subcommand("get", "Print the accessible-IP list, one rule a line in the "
                                             "form --rule takes (a legacy device asks for its "
                                             "password)");
    add_fleet_options(g, *get_fleet, "Device addresses");
    auto set = std::make_shared<AclOptions>();
    auto set_fleet = std::make_shared<FleetOptions>();
    CLI::App *s = acl->add_subcommand("set", "Replace the accessible-IP list (16 rules, 40 on "
                                             "legacy devices), then save and restart the device");
    add_fleet_options(s, *set_fleet, "Device addresses");
    s->add_option("--rule", set->rules,
                  "IP[/NETMASK or /BITS][@FLAGS]; FLAGS 0 keeps the rule without applying it; "
                  "repeat for more rules");
    s->add_flag("--clear", set->clear, "Write an empty list (needed when no --rule is given)");
    s->add_flag("--disable", set->disable, "Write the list with the list switched off");
    // One address alone keeps the single-device form.
    auto run = [](FleetOptions &fo, AclOptions &o, bool json, bool write) {
        std::vector<std::string> own;
        std::string why;
        if (!split_fleet_args(fo, 0, own, why))
            return report_split_error(fo, why);
        if (fo.selection.single() && !fo.dry_run)
            return write ? run_set(fo, o, json) : run_get(fo, json);
        return write ? run_set_fleet(fo, o) : run_fleet(fo, acl_get_plan());
    };
    return {{g, [get, get_fleet, run, &global] { return run(*get_fleet, *get, global.json, false); }},
            {s, [set, set_fleet, run, &global] { return run(*set_fleet, *set, global.json, true); }}};
}

} // namespace sorvel
