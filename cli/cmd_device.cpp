// Device commands: status, locate, login, set.
#include <arpa/inet.h>
#include <cstdio>
#include <openssl/crypto.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "device_api.h"
#include "ds_text.h"
#include "output.h"
#include "session.h"

namespace sorvel {

namespace {

struct DeviceOptions {
    std::string ip;
    SearchTiming timing;
};

void add_device_options(CLI::App *cmd, DeviceOptions &o)
{
    cmd->add_option("ip", o.ip, "The device's IPv4 address")->required();
    add_timing_options(cmd, o.timing);
}

nlohmann::json ip_json(uint32_t ip)
{
    return text_or_null(ip_text(ip, true));
}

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
    const uint32_t serial = st.serial;   // copies: the records are packed
    const uint32_t wan = d.ip2;
    nlohmann::json j = {
        {"ok", true},
        {"model", text_or_null(name)},
        {"model_id", s.legacy() ? nlohmann::json() : nlohmann::json(model_id_text(d.id))},
        {"sub_id", sub_id_text(d.model)},
        {"mac", mac_text(d.mac1)},
        {"lan_ip", ip_json(d.ip1)},
        {"wan_ip", wan_text(wan) == "---" ? nlohmann::json() : nlohmann::json(ip_text(wan, true))},
        {"generation", s.legacy() ? "legacy" : "framed"},
        {"serial", serial},
        {"password_set", (st.flags & 1) != 0},
        {"password_accepted", accepted},
        {"netmask", rn == VUVE_OK ? ip_json(netmask) : nlohmann::json()},
        {"gateway", rg == VUVE_OK ? ip_json(gateway) : nlohmann::json()},
        {"firmware_name", nullptr},
        {"firmware_version", nullptr},
    };
    if (rf == VUVE_OK && fw[0] != 0) {
        // Texts from the device: made safe here, once, for every output.
        j["firmware_name"] = text_or_null(safe_text(reinterpret_cast<const char *>(fw + 4), 32));
        j["firmware_version"] = text_or_null(safe_text(reinterpret_cast<const char *>(fw + 36), 12));
    }
    auto or_none = [](const nlohmann::json &v) {
        return v.is_string() ? v.get<std::string>() : std::string("none");
    };
    std::ostringstream t;
    t << "Model:      " << safe_model_text(vuve_api(), d.id, d.model) << "\n"
      << "MAC:        " << j["mac"].get<std::string>() << "\n"
      << "LAN IP:     " << or_none(j["lan_ip"]) << "\n"
      << "WAN IP:     " << or_none(j["wan_ip"]) << "\n"
      << "Generation: " << j["generation"].get<std::string>() << "\n"
      << "Serial:     " << serial << "\n"
      << "Password:   " << ((st.flags & 1) ? "set (locked)" : "none") << "\n"
      << "Login:      "
      << (accepted.is_null() ? "not tried (no password given)" : accepted.get<bool>() ? "password accepted"
                                                                                      : "password refused")
      << "\n"
      << "Netmask:    " << or_none(j["netmask"]) << "\n"
      << "Gateway:    " << or_none(j["gateway"]) << "\n";
    if (j["firmware_name"].is_string() || j["firmware_version"].is_string())
        t << "Firmware:   " << or_none(j["firmware_name"]) << " " << or_none(j["firmware_version"])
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

uint32_t host_order(uint32_t ip) { return ntohl(ip); }

// Why an address cannot be a device's own or its gateway, or nullptr.
const char *address_problem(uint32_t ip)
{
    const uint32_t h = host_order(ip);
    if (h >> 28 == 0xE)
        return "is a multicast address";
    if (h >> 28 == 0xF)
        return "is in the reserved range 240.0.0.0/4";
    if (h >> 24 == 0)
        return "is in 0.0.0.0/8, which names this network, not a host";
    return nullptr;
}

// Why a netmask cannot be used, or nullptr: its one bits must be contiguous
// from the top, and it must leave room for hosts.
const char *netmask_problem(uint32_t mask)
{
    const uint32_t h = host_order(mask);
    if ((~h & (~h + 1)) != 0)
        return "is not contiguous (its one bits must come first)";
    if (h == 0)
        return "is empty (0.0.0.0)";
    if ((~h) < 3)
        return "leaves no room for hosts (at most /30)";
    return nullptr;
}

// Why the address cannot be a host under the netmask, or nullptr.
const char *host_problem(uint32_t ip, uint32_t mask)
{
    const uint32_t host = host_order(ip) & ~host_order(mask);
    if (host == 0)
        return "is the network address";
    if (host == ~host_order(mask))
        return "is the broadcast address";
    return nullptr;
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
    if (ip) {
        if (const char *why = address_problem(*ip))
            return report_invalid(json, "bad_address", "address " + so.ip + " " + why);
    }
    if (mask) {
        if (const char *why = netmask_problem(*mask))
            return report_invalid(json, "bad_address", "netmask " + so.netmask + " " + why);
    }
    if (gw && *gw != 0) {   // 0.0.0.0: no gateway
        if (const char *why = address_problem(*gw))
            return report_invalid(json, "bad_address", "gateway " + so.gateway + " " + why);
    }

    Session s;
    if (int32_t r = s.open(o.ip, o.timing); r != VUVE_OK)
        return report_failure(json, "find the device at " + o.ip, r);

    // Read before writing: the address and netmask that stay as they are
    // decide whether the new ones make a usable pair.
    if (ip || mask) {
        uint32_t current_mask = 0;
        if (!mask) {
            if (int32_t r = vuve_get_netmask(s.handle(), 255, &current_mask); r != VUVE_OK)
                return report_failure(json, "read the netmask", r);
        }
        const uint32_t m = mask ? *mask : current_mask;
        const uint32_t a = ip ? *ip : s.device().ip1;
        if (netmask_problem(m) == nullptr) {
            if (const char *why = host_problem(a, m))
                return report_invalid(json, "bad_address",
                                      "address " + ip_text(a, true) + " " + why +
                                          " under netmask " + ip_text(m, true));
        }
        if (gw && *gw != 0 && *gw == a)
            return report_invalid(json, "bad_address", "the gateway is the device's own address");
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

} // namespace

std::vector<Command> add_device_commands(CLI::App &app, const GlobalOptions &global)
{
    std::vector<Command> out;

    auto status = std::make_shared<DeviceOptions>();
    CLI::App *c = app.add_subcommand("status", "Show a device's status, netmask, gateway and firmware");
    add_device_options(c, *status);
    out.push_back({c, [status, &global] { return run_status(*status, global.json); }});

    auto locate = std::make_shared<DeviceOptions>();
    auto state = std::make_shared<std::string>();
    c = app.add_subcommand("locate", "Make a device signal its location, or stop it");
    add_device_options(c, *locate);
    c->add_option("state", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    out.push_back({c, [locate, state, &global] { return run_locate(*locate, *state, global.json); }});

    auto login = std::make_shared<DeviceOptions>();
    c = app.add_subcommand("login", "Check a device's password (unlock); the password comes from "
                                    "--password-fd, --password-file, SORVEL_PASSWORD or a prompt");
    add_device_options(c, *login);
    out.push_back({c, [login, &global] { return run_login(*login, global.json); }});

    auto set = std::make_shared<DeviceOptions>();
    auto so = std::make_shared<SetOptions>();
    c = app.add_subcommand("set", "Change a device's address, netmask, gateway or addressing mode, "
                                  "then save and restart it");
    add_device_options(c, *set);
    c->add_option("--address", so->ip, "New IPv4 address");
    c->add_option("--netmask", so->netmask, "New netmask");
    c->add_option("--gateway", so->gateway, "New gateway");
    auto *dhcp = c->add_flag("--dhcp", so->dhcp, "Obtain the address by DHCP");
    c->add_flag("--static", so->static_mode, "Use the static address")->excludes(dhcp);
    c->add_flag("--no-save", so->no_save, "Do not save and restart afterwards");
    c->add_flag("--force", so->force,
                "Change the address even when another device already answers there");
    out.push_back({c, [set, so, &global] { return run_set(*set, *so, global.json); }});

    return out;
}

} // namespace sorvel
