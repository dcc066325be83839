// Device commands: status, locate, login, set.
#include <cstdio>
#include <openssl/crypto.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "address_rules.h"
#include "command_plan.h"
#include "device_api.h"
#include "ds_text.h"
#include "fleet.h"
#include "output.h"
#include "session.h"
#include "value_text.h"

namespace sorvel {

namespace {

struct DeviceOptions {
    std::string ip;
    SearchTiming timing;
};


int run_status(const DeviceOptions &o, bool json)
{
    Session s;
    if (int32_t r = s.open(o.ip, o.timing); r != VUVE_OK)
        return report_failure(json, "find the device at " + o.ip, r);
    const _DSDEVICE &d = s.device();
    _DSSTATUS st{};
    int32_t r = vuve_get_status(s.handle(), &st);
    if (r != VUVE_OK)
        return report_failure(json, "status", r);
    uint32_t netmask = 0, gateway = 0;
    int32_t rn = vuve_get_netmask(s.handle(), 255, &netmask);
    int32_t rg = vuve_get_gateway(s.handle(), 255, &gateway);
    uint8_t fw[48] = {};
    int32_t rf = vuve_get_firmware_info(s.handle(), fw);
    if (interrupted())
        return report_failure(json, "status", VUVE_ERR_CANCELLED);

    // The password is tried only when one was given without asking; the
    // status itself needs none.
    nlohmann::json accepted;   // null: not tried
    if (password_given()) {
        std::string password;
        int rc = kExitOk;
        if (read_password(password, rc) != PasswordResult::ok)
            return rc;
        r = s.login(password);
        OPENSSL_cleanse(password.data(), password.size());
        if (r == VUVE_OK)
            accepted = true;
        else if (r == VUVE_ERR_DENIED || r == VUVE_ERR_REFUSED || (r == VUVE_ERR_FAIL && s.legacy()))
            accepted = false;
        else
            return report_failure(json, "login", r);
        s.logout();
    }

    const std::string name = known_model_name(vuve_api(), d.id, d.model);
    nlohmann::json j = {
        {"ok", true},
        {"model", text_or_null(name)},
        {"model_id", s.legacy() ? nlohmann::json() : nlohmann::json(model_id_text(d.id))},
        {"sub_id", sub_id_text(d.model)},
        {"mac", mac_text(d.mac1)},
        {"lan_ip", address_json(d.ip1)},
        {"wan_ip", wan_address_json(d.ip2)},
        {"generation", s.legacy() ? "legacy" : "framed"},
        {"serial", serial_json(st.serial)},
        {"password_set", (st.flags & 1) != 0},
        {"password_accepted", accepted},
        {"netmask", rn == VUVE_OK ? address_json(netmask) : nlohmann::json()},
        {"gateway", rg == VUVE_OK ? address_json(gateway) : nlohmann::json()},
        {"firmware_name", nullptr},
        {"firmware_version", nullptr},
    };
    if (rf == VUVE_OK && fw[0] != 0) {
        // Texts from the device: made safe here, once, for every output.
        j["firmware_name"] = text_or_null(safe_text(reinterpret_cast<const char *>(fw + 4), 32));
        j["firmware_version"] = text_or_null(safe_text(reinterpret_cast<const char *>(fw + 36), 12));
    }
    std::ostringstream t;
    t << "Model:      " << model_shown(d) << "\n"
      << "MAC:        " << j["mac"].get<std::string>() << "\n"
      << "LAN IP:     " << shown(j["lan_ip"]) << "\n"
      << "WAN IP:     " << shown(j["wan_ip"]) << "\n"
      << "Generation: " << j["generation"].get<std::string>() << "\n"
      << "Serial:     " << (j["serial"].is_null() ? kAbsentText : j["serial"].dump()) << "\n"
      << "Password:   " << ((st.flags & 1) ? "set (locked)" : "none") << "\n"
      << "Login:      "
      << (accepted.is_null() ? "not tried (no password given)" : accepted.get<bool>() ? "password accepted"
                                                                                      : "password refused")
      << "\n"
      << "Netmask:    " << shown(j["netmask"]) << "\n"
      << "Gateway:    " << shown(j["gateway"]) << "\n";
    if (j["firmware_name"].is_string() || j["firmware_version"].is_string())
        t << "Firmware:   " << shown(j["firmware_name"]) << " " << shown(j["firmware_version"])
          << "\n";
    print_result(json, j, t.str());
    return kExitOk;
}

int run_locate(const DeviceOptions &o, const std::string &state, bool json)
{
    Session s;
    if (int32_t r = s.open(o.ip, o.timing); r != VUVE_OK)
        return report_failure(json, "find the device at " + o.ip, r);
    const int32_t on = state == "on" ? 1 : 0;
    const Plan plan = plan_locate({plan_device(vuve_api(), s.device())}, on != 0);
    if (!plan.devices.empty() && plan.devices.front().refused)
        return report_refusal(plan.devices.front().refused);
    int32_t r = vuve_locate(s.handle(), on);
    if (r != VUVE_OK)
        return report_failure(json, "locate", r);
    print_result(json, {{"ok", true}, {"locate", state}},
                 on ? "The device is signalling its location.\n" : "The device stopped signalling.\n");
    return kExitOk;
}

int run_login(const DeviceOptions &o, bool json)
{
    Session s;
    if (int rc = open_and_login(s, o.ip, o.timing, json, LoginRule::always); rc != kExitOk)
        return rc;
    print_result(json, {{"ok", true}}, "Password accepted.\n");
    return kExitOk;
}

struct SetOptions {
    std::string ip, netmask, gateway;
    bool dhcp = false, static_mode = false, no_save = false, force = false;
};

// A refusal of the command layer: an address that cannot be used is bad
// input (error "bad_address"), a model's rule a refusal of its own; both
// exit 2 and send nothing.
int report_set_refusal(bool json, const Refused &r)
{
    switch (r.reason) {
    case Refusal::no_configuration:
    case Refusal::static_only:
    case Refusal::no_gateway:
        return report_refusal(r);
    default:
        return report_invalid(json, err::bad_address, r.text());
    }
}

// The checks of the values alone, before any device is asked.
Refused value_refusal(std::optional<uint32_t> ip, std::optional<uint32_t> mask,
                      std::optional<uint32_t> gw)
{
    // A last octet of 0 or 255 waits for the netmask, which names the
    // network and broadcast forms.
    if (ip) {
        if (Refusal r = address_refusal(*ip); r != Refusal::none && r != Refusal::not_an_address)
            return {r, "address " + ip_text(*ip, false)};
    }
    if (mask) {
        if (Refusal r = netmask_refusal(*mask); r != Refusal::none)
            return {r, "netmask " + ip_text(*mask, false)};
    }
    if (gw && *gw != 0) {   // 0.0.0.0: no gateway
        if (Refusal r = address_refusal(*gw); r != Refusal::none)
            return {r, "gateway " + ip_text(*gw, false)};
    }
    return {};
}

int run_set(const DeviceOptions &o, const SetOptions &so, bool json)
{
    auto parse = [](const std::string &text) -> std::optional<uint32_t> {
        if (text.empty())
            return std::nullopt;
        return parse_ipv4(text);
    };
    auto ip = parse(so.ip);
    auto mask = parse(so.netmask);
    auto gw = parse(so.gateway);
    if (!so.ip.empty() && !ip)
        return report_invalid(json, "bad_address", "'" + so.ip + "' is not a valid address");
    if (!so.netmask.empty() && !mask)
        return report_invalid(json, "bad_address", "'" + so.netmask + "' is not a valid netmask");
    if (!so.gateway.empty() && !gw)
        return report_invalid(json, "bad_address", "'" + so.gateway + "' is not a valid gateway");
    if (!ip && !mask && !gw && !so.dhcp && !so.static_mode)
        return report_invalid(json, "usage",
                              "nothing to set (give --address, --netmask, --gateway, --dhcp or --static)");
    // What can be told from the values alone.
    if (Refused r = value_refusal(ip, mask, gw))
        return report_set_refusal(json, r);

    Session s;
    if (int32_t r = s.open(o.ip, o.timing); r != VUVE_OK)
        return report_failure(json, "find the device at " + o.ip, r);

    // Read before writing: the address and netmask that stay as they are
    // decide whether the new ones make a usable pair.
    uint32_t current_mask = 0;
    bool mask_known = false;
    if ((ip || mask) && !mask) {
        if (int32_t r = vuve_get_netmask(s.handle(), 255, &current_mask); r != VUVE_OK)
            return report_failure(json, "read the netmask", r);
        mask_known = true;
    }
    // The model's rules and the pair, as the command layer has them.
    {
        const PlanDevice dev = plan_device(vuve_api(), s.device());
        AddressRequest req;
        req.mode = so.dhcp          ? AddressRequest::Mode::dhcp
                   : so.static_mode ? AddressRequest::Mode::static_mode
                                    : AddressRequest::Mode::keep;
        req.values.push_back({ip, mask, gw});
        if (mask_known)
            req.current.push_back(AddressRequest::Current{s.device().ip1, current_mask, 0});
        const Plan plan = plan_address({dev}, req);
        if (plan.refused)
            return report_set_refusal(json, plan.refused);
        if (!plan.devices.empty() && plan.devices.front().refused)
            return report_set_refusal(json, plan.devices.front().refused);
    }
    // Another device that already answers at the new address: a directed
    // search there first.
    if (ip && *ip != s.device().ip1 && !so.force) {
        std::vector<_DSDEVICE> there;
        const int32_t r = search_devices(*ip, there);
        if (r == VUVE_OK && !there.empty())
            return report_invalid(json, "bad_address",
                                  "a device (" + mac_text(there.front().mac1) +
                                      ") already answers at " + so.ip + "; --force goes on anyway");
    }

    if (needs_login(s, LoginRule::unless_device_server)) {
        if (int rc = read_password_and_login(s, json); rc != kExitOk)
            return rc;
    }
    int32_t r = VUVE_OK;

    if (so.dhcp || so.static_mode) {
        if ((r = vuve_set_ip_config(s.handle(), 255, so.dhcp ? 1 : 0)) != VUVE_OK)
            return report_failure(json, "set addressing mode", r);
    }
    if (ip && (r = vuve_set_ip(s.handle(), 255, *ip)) != VUVE_OK)
        return report_failure(json, "set address", r);
    if (mask && (r = vuve_set_netmask(s.handle(), 255, *mask)) != VUVE_OK)
        return report_failure(json, "set netmask", r);
    if (gw && (r = vuve_set_gateway(s.handle(), 255, *gw)) != VUVE_OK)
        return report_failure(json, "set gateway", r);
    if (!so.no_save && (r = vuve_save_restart(s.handle())) != VUVE_OK)
        return report_failure(json, "save and restart", r);
    print_result(json, {{"ok", true}, {"saved", !so.no_save}},
                 so.no_save ? "Settings sent (not saved).\n"
                            : "Settings saved; the device restarts with them.\n");
    return kExitOk;
}

// --- the same commands over many devices ---------------------------------

nlohmann::json fw_json(const uint8_t *fw, size_t at, size_t n)
{
    if (fw[0] == 0)
        return nullptr;
    return text_or_null(safe_text(reinterpret_cast<const char *>(fw + at), n));
}

FleetPlan status_plan()
{
    FleetPlan p;
    p.command = "status";
    p.plan = [](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_status(devs, true);
    };
    p.result = [](const DsView &v, const std::vector<FleetStep> &steps,
                  const std::vector<int32_t> &results) {
        nlohmann::json accepted, fw_name, fw_version;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].code == DS_STEP_LOGIN)
                accepted = results[i] == VUVE_OK;
            if (steps[i].code == DS_STEP_FIRMWARE_INFO && results[i] == VUVE_OK) {
                fw_name = fw_json(v.fw_info, 4, 32);
                fw_version = fw_json(v.fw_info, 36, 12);
            }
        }
        return nlohmann::json{{"serial", serial_json(v.serial_no)},
                              {"password_set", (v.flags & DSF_PROTECTED) != 0},
                              {"password_accepted", accepted},
                              {"netmask", address_json(v.netmask)},
                              {"gateway", address_json(v.gateway)},
                              {"firmware_name", fw_name},
                              {"firmware_version", fw_version}};
    };
    p.result_text = [](const nlohmann::json &r) {
        const auto text = [](const nlohmann::json &v) { return shown(v); };
        const std::string serial = r["serial"].is_null() ? kAbsentText : r["serial"].dump();
        return "serial " + serial + ", netmask " + text(r["netmask"]) + ", gateway " +
               text(r["gateway"]) + ", firmware " + text(r["firmware_name"]) + " " +
               text(r["firmware_version"]) +
               (r["password_set"].get<bool>() ? ", locked" : "") +
               (r["password_accepted"].is_boolean()
                    ? (r["password_accepted"].get<bool>() ? ", password accepted"
                                                          : ", password refused")
                    : "");
    };
    return p;
}

FleetPlan locate_plan(bool on)
{
    FleetPlan p;
    p.command = "locate";
    p.plan = [on](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_locate(devs, on);
    };
    p.result = [on](const DsView &, const std::vector<FleetStep> &, const std::vector<int32_t> &) {
        return nlohmann::json{{"locate", on ? "on" : "off"}};
    };
    return p;
}

FleetPlan login_plan()
{
    FleetPlan p;
    p.command = "login";
    p.plan = [](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_login(devs);
    };
    p.result = [](const DsView &, const std::vector<FleetStep> &, const std::vector<int32_t> &) {
        return nlohmann::json{{"password_accepted", true}};
    };
    return p;
}

struct FleetSet {
    std::string address_from;
    std::vector<uint32_t> addresses;   // the sequence, once the selection is known
};

// The checks of the values alone, as the single-device form makes them;
// empty when they pass.
std::string set_value_problem(const SetOptions &so, std::optional<uint32_t> &mask,
                              std::optional<uint32_t> &gw)
{
    if (!so.netmask.empty() && !(mask = parse_ipv4(so.netmask)))
        return "'" + so.netmask + "' is not a valid netmask";
    if (!so.gateway.empty() && !(gw = parse_ipv4(so.gateway)))
        return "'" + so.gateway + "' is not a valid gateway";
    if (Refused r = value_refusal(std::nullopt, mask, gw))
        return r.text();
    return {};
}

int run_set_fleet(const FleetOptions &fo, const SetOptions &so, const std::shared_ptr<FleetSet> &fs)
{
    std::optional<uint32_t> mask, gw;
    if (std::string why = set_value_problem(so, mask, gw); !why.empty())
        return report_invalid(true, "bad_address", why);
    if (!so.ip.empty())
        return usage_error("--address gives one device one address; for several devices use "
                           "--address-from");
    if (fs->address_from.empty() && !mask && !gw && !so.dhcp && !so.static_mode)
        return usage_error("nothing to set (give --address-from, --netmask, --gateway, --dhcp or "
                           "--static)");
    if (!fs->address_from.empty() && so.dhcp)
        return usage_error("--address-from sets static addresses; it excludes --dhcp");
    FleetPlan p;
    p.command = "set";
    p.on_selected = [fs](size_t count, std::string &error) {
        if (fs->address_from.empty())
            return true;
        return address_sequence(fs->address_from, count, fs->addresses, error);
    };
    const bool dhcp = so.dhcp;
    const bool save = !so.no_save;
    p.prepare = [dhcp](_DSONEINFO &work) {
        std::lock_guard<std::mutex> g(work.lock);
        work.ip_mode = dhcp ? 1 : 0;
    };
    const AddressRequest::Mode how = so.dhcp          ? AddressRequest::Mode::dhcp
                                     : so.static_mode ? AddressRequest::Mode::static_mode
                                                      : AddressRequest::Mode::keep;
    p.plan = [fs, mask, gw, how, save](const std::vector<PlanDevice> &devs,
                                       const std::vector<uint32_t> &others) {
        // The current values are unknown here: every given value is sent.
        AddressRequest req;
        req.mode = how;
        req.save = save;
        req.held = others;
        for (size_t i = 0; i < devs.size(); ++i) {
            AddressRequest::Values v;
            if (i < fs->addresses.size())
                v.ip = fs->addresses[i];
            v.netmask = mask;
            v.gateway = gw;
            req.values.push_back(v);
        }
        return plan_address(devs, req);
    };
    p.result = [save](const DsView &, const std::vector<FleetStep> &steps,
                      const std::vector<int32_t> &) {
        nlohmann::json j = {{"saved", save}};
        for (const FleetStep &s : steps)
            if (s.code == DS_STEP_SET_IP)
                j["new_ip"] = ip_text(s.data, true);
        return j;
    };
    p.result_text = [](const nlohmann::json &r) {
        return r.contains("new_ip") ? "now at " + r["new_ip"].get<std::string>()
                                    : std::string(r["saved"].get<bool>() ? "saved" : "not saved");
    };
    return run_fleet(fo, p);
}

// Splits the arguments; one address alone keeps the single-device form.
// Returns -1 to go on, else the exit code of a usage error.
int fleet_args(FleetOptions &fo, size_t tail, std::vector<std::string> &own,
               const std::string &tail_what = {})
{
    std::string why;
    if (!split_fleet_args(fo, tail, own, why, tail_what))
        return usage_error(why);
    return -1;
}

bool single(const FleetOptions &fo) { return fo.selection.single() && !fo.dry_run; }

DeviceOptions one(const FleetOptions &fo)
{
    set_single_device_address(fo.selection.addresses.front());
    return {fo.selection.addresses.front(), fo.timing};
}

} // namespace

std::vector<Command> add_device_commands(CLI::App &app, const GlobalOptions &global)
{
    std::vector<Command> out;
    const std::string devices_help = "Device addresses (one or more IPv4 addresses)";

    auto status = std::make_shared<FleetOptions>();
    CLI::App *c = app.add_subcommand(
        "status", "Show the status, netmask, gateway and firmware of one device or many");
    add_fleet_options(c, *status, devices_help);
    out.push_back({c, [status, &global] {
                       std::vector<std::string> own;
                       if (int rc = fleet_args(*status, 0, own); rc >= 0)
                           return rc;
                       if (single(*status))
                           return run_status(one(*status), global.json);
                       return run_fleet(*status, status_plan());
                   }});

    auto locate = std::make_shared<FleetOptions>();
    c = app.add_subcommand("locate", "Make devices signal their location, or stop it: "
                                     "locate ADDRESS... on|off");
    add_fleet_options(c, *locate, "Device addresses, then on or off");
    out.push_back({c, [locate, &global] {
                       std::vector<std::string> own;
                       if (int rc = fleet_args(*locate, 1, own, "on or off"); rc >= 0)
                           return rc;
                       if (own[0] != "on" && own[0] != "off")
                           return usage_error("locate wants on or off after the addresses, not '" +
                                              own[0] + "'");
                       if (single(*locate))
                           return run_locate(one(*locate), own[0], global.json);
                       return run_fleet(*locate, locate_plan(own[0] == "on"));
                   }});

    auto login = std::make_shared<FleetOptions>();
    c = app.add_subcommand("login", "Check devices' password (unlock); the password comes from "
                                    "--password-fd, --password-file, SORVEL_PASSWORD or a prompt");
    add_fleet_options(c, *login, devices_help);
    out.push_back({c, [login, &global] {
                       std::vector<std::string> own;
                       if (int rc = fleet_args(*login, 0, own); rc >= 0)
                           return rc;
                       if (single(*login))
                           return run_login(one(*login), global.json);
                       return run_fleet(*login, login_plan());
                   }});

    auto set = std::make_shared<FleetOptions>();
    auto so = std::make_shared<SetOptions>();
    auto fs = std::make_shared<FleetSet>();
    c = app.add_subcommand("set", "Change devices' address, netmask, gateway or addressing mode, "
                                  "then save and restart them");
    add_fleet_options(c, *set, devices_help);
    auto *address = c->add_option("--address", so->ip, "New IPv4 address (one device)");
    c->add_option("--address-from", fs->address_from,
                  "Give the selected devices this address and the following ones, in the order "
                  "listed (the last number wraps from 255 to 0)")
        ->type_name("ADDRESS")
        ->excludes(address);
    c->add_option("--netmask", so->netmask, "New netmask");
    c->add_option("--gateway", so->gateway, "New gateway");
    auto *dhcp = c->add_flag("--dhcp", so->dhcp, "Obtain the address by DHCP");
    c->add_flag("--static", so->static_mode, "Use the static address")->excludes(dhcp);
    c->add_flag("--no-save", so->no_save, "Do not save and restart afterwards");
    c->add_flag("--force", so->force,
                "Change the address even when another device already answers there (one device)");
    out.push_back({c, [set, so, fs, &global] {
                       std::vector<std::string> own;
                       if (int rc = fleet_args(*set, 0, own); rc >= 0)
                           return rc;
                       if (single(*set) && fs->address_from.empty())
                           return run_set(one(*set), *so, global.json);
                       return run_set_fleet(*set, *so, fs);
                   }});

    return out;
}

} // namespace sorvel
