// sorvel acl get|set: a device's accessible-IP list.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "session.h"
#include "text.h"

namespace sorvel {

namespace {

constexpr int kAclRules = 16;

struct AclOptions {
    std::string ip;
    SearchTiming timing;
    std::vector<std::string> rules;
    bool disable = false;
};

// "IP[/NETMASK][@FLAGS]"; FLAGS is 1 for an ordinary rule, or the port mask of
// a device server.
bool parse_rule(const std::string &text, _DSACLITEM &out)
{
    std::string addr = text, mask = "255.255.255.255", flags = "1";
    if (auto at = addr.find('@'); at != std::string::npos) {
        flags = addr.substr(at + 1);
        addr.resize(at);
    }
    if (auto slash = addr.find('/'); slash != std::string::npos) {
        mask = addr.substr(slash + 1);
        addr.resize(slash);
    }
    auto ip = parse_ipv4(addr);
    auto nm = parse_ipv4(mask);
    char *end = nullptr;
    unsigned long f = std::strtoul(flags.c_str(), &end, 0);
    if (!ip || !nm || flags.empty() || *end != '\0' || f == 0 || f > 0xFFFFFFFFul)
        return false;
    out = _DSACLITEM{static_cast<uint32_t>(f), *ip, *nm};
    return true;
}

int run_get(const AclOptions &o, bool json)
{
    Session s;
    if (int32_t r = s.open(o.ip, o.timing); r != VUVE_OK)
        return report_failure(json, "find the device at " + o.ip, r);
    int32_t enabled = 0;
    _DSACLITEM items[kAclRules] = {};
    int32_t r = vuve_get_acl(s.handle(), 0, &enabled, items);
    if (r != VUVE_OK)
        return report_failure(json, "read the accessible-IP list", r);
    nlohmann::json rules = nlohmann::json::array();
    std::ostringstream t;
    t << "Accessible-IP list: " << (enabled ? "enabled" : "disabled") << "\n";
    for (const _DSACLITEM &i : items) {
        if (i.active == 0 && i.ip == 0)
            continue;
        rules.push_back({{"ip", ip_text(i.ip)}, {"netmask", ip_text(i.netmask)}, {"flags", i.active}});
        t << "  " << ip_text(i.ip) << "/" << ip_text(i.netmask) << "  flags " << i.active << "\n";
    }
    print_result(json, {{"ok", true}, {"enabled", enabled != 0}, {"rules", rules}}, t.str());
    return kExitOk;
}

int run_set(const AclOptions &o, bool json)
{
    if (o.rules.size() > kAclRules) {
        return usage_error("at most " + std::to_string(kAclRules) + " rules");
    }
    _DSACLITEM items[kAclRules] = {};
    for (size_t i = 0; i < o.rules.size(); ++i) {
        if (!parse_rule(o.rules[i], items[i])) {
            return usage_error("'" + o.rules[i] + "' is not a rule (IP[/NETMASK][@FLAGS])");
        }
    }
    Session s;
    if (int rc = open_and_login(s, o.ip, o.timing, json, LoginRule::unless_device_server); rc != kExitOk)
        return rc;
    int32_t r = VUVE_OK;
    if ((r = vuve_set_acl(s.handle(), o.disable ? 0 : 1, items)) != VUVE_OK)
        return report_failure(json, "write the accessible-IP list", r);
    if ((r = vuve_save_restart(s.handle())) != VUVE_OK)
        return report_failure(json, "save and restart", r);
    print_result(json, {{"ok", true}}, "Accessible-IP list written and saved.\n");
    return kExitOk;
}

void add_common(CLI::App *c, AclOptions &o)
{
    c->add_option("ip", o.ip, "The device's IPv4 address")->required();
    add_timing_options(c, o.timing);
}

} // namespace

std::vector<Command> add_acl_commands(CLI::App &app, const GlobalOptions &global)
{
    CLI::App *acl = app.add_subcommand("acl", "Read or write a device's accessible-IP list");
    acl->require_subcommand(1);
    acl->fallthrough();
    auto get = std::make_shared<AclOptions>();
    CLI::App *g = acl->add_subcommand("get", "Print the accessible-IP list");
    add_common(g, *get);
    auto set = std::make_shared<AclOptions>();
    CLI::App *s = acl->add_subcommand("set", "Replace the accessible-IP list (up to 16 rules)");
    add_common(s, *set);
    s->add_option("--rule", set->rules, "IP[/NETMASK][@FLAGS]; repeat for more rules");
    s->add_flag("--disable", set->disable, "Write the list with the list switched off");
    return {{g, [get, &global] { return run_get(*get, global.json); }},
            {s, [set, &global] { return run_set(*set, global.json); }}};
}

} // namespace sorvel
