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
#include "one_device.h"
#include "output.h"
#include "session.h"
#include "value_text.h"

namespace sorvel {

namespace {



// Returns null for either text when the block's first byte is zero, so name and version are absent
// together. Otherwise n bytes from offset at become printable text, and the caller must keep at +
// n inside the block.
nlohmann::json fw_json(const uint8_t *fw, size_t at, size_t n)
{
    if (fw[0] == 0)
        return nullptr;
    return text_or_null(safe_text(reinterpret_cast<const char *>(fw + at), n));
}

// Whether a tried password was taken: true, false when the device refused
// it, null when it was not tried or the login did not get an answer.
nlohmann::json password_accepted(const DsView &v, const std::vector<FleetStep> &steps,
                                 const std::vector<int32_t> &results)
{
    // Kept for the loop below, where a plain failure counts as a refused password on a legacy
    // device only.
    const bool legacy = (v.info.flags & VUVE_DEV_LEGACY) != 0;
    // Steps and results are matched by index, and the shorter of the two ends the loop, so a step
    // with no recorded result is never looked at.
    for (size_t i = 0; i < steps.size() && i < results.size(); ++i) {
        if (steps[i].code != DS_STEP_LOGIN)
            continue;
        const int32_t r = results[i];
        // The first login with a clear answer decides. Any other result moves on to the next step:
        // VUVE_ERR_FAIL from a framed device, for example, ends as null unless a later login step
        // settles it.
        if (r == VUVE_OK)
            return true;
        if (r == VUVE_ERR_DENIED || r == VUVE_ERR_REFUSED || (r == VUVE_ERR_FAIL && legacy))
            return false;
    }
    return nullptr;
}

// The members of a device's status, one set for one device and for many.
nlohmann::json status_members(const DsView &v, const std::vector<FleetStep> &steps,
                              const std::vector<int32_t> &results)
{
    const _DSDEVICE &d = v.info;
    const bool legacy = (d.flags & VUVE_DEV_LEGACY) != 0;
    // Both start as JSON null and stay so when the plan held no firmware step or that step failed,
    // so the two members are present in the result either way.
    nlohmann::json fw_name, fw_version;
    for (size_t i = 0; i < steps.size() && i < results.size(); ++i) {
        if (steps[i].code == DS_STEP_FIRMWARE_INFO && results[i] == VUVE_OK) {
            // Texts from the device: made safe here, once, for every output.
            fw_name = fw_json(v.fw_info, 4, 32);
            fw_version = fw_json(v.fw_info, 36, 12);
        }
    }
    // Unknown values stay in the object as null instead of being left out, because status_plan's
    // text and status_text index these keys directly. Renaming or dropping a key here means
    // changing both.
    return nlohmann::json{
        {"model", text_or_null(known_model_name(vuve_api(), d.id, d.model))},
        {"model_id", legacy ? nlohmann::json() : nlohmann::json(model_id_text(d.id))},
        {"sub_id", sub_id_text(d.model)},
        {"mac", mac_text(d.mac1)},
        {"lan_ip", address_json(d.ip1)},
        {"wan_ip", wan_address_json(d.ip2)},
        {"generation", legacy ? "legacy" : "framed"},
        {"serial", serial_json(v.serial_no)},
        {"password_set", (v.flags & DSF_PROTECTED) != 0},
        {"password_accepted", password_accepted(v, steps, results)},
        {"netmask", address_json(v.netmask)},
        {"gateway", address_json(v.gateway)},
        {"firmware_name", fw_name},
        {"firmware_version", fw_version},
    };
}

// One plan serves a single device and a fleet. status_members builds the JSON, and the one-line
// text is made from that JSON alone, so both outputs show the same values.
FleetPlan status_plan()
{
    FleetPlan p;
    p.command = "status";
    p.plan = [](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_status(devs, true);
    };
    p.result = status_members;
    p.result_text = [](const nlohmann::json &r) {
        const auto text = [](const nlohmann::json &v) { return shown(v); };
        // dump writes whatever JSON type the serial has, where get would need to know it; null is
        // caught first so that the word null is not printed.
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

// The one-device form: every member on a line of its own.
std::string status_text(const DeviceRun &d, const nlohmann::json &j)
{
    std::ostringstream t;
    // A reference into j, which the caller keeps alive for the whole call; it is tested for null
    // before get<bool>, as in the one-line form.
    const nlohmann::json &accepted = j["password_accepted"];
    t << "Model:      " << model_shown(d.dev) << "\n"
      << "MAC:        " << j["mac"].get<std::string>() << "\n"
      << "LAN IP:     " << shown(j["lan_ip"]) << "\n"
      << "WAN IP:     " << shown(j["wan_ip"]) << "\n"
      << "Generation: " << j["generation"].get<std::string>() << "\n"
      << "Serial:     " << (j["serial"].is_null() ? kAbsentText : j["serial"].dump()) << "\n"
      << "Password:   " << (j["password_set"].get<bool>() ? "set (locked)" : "none") << "\n"
      << "Login:      "
      << (accepted.is_null() ? "not tried (no password given)" : accepted.get<bool>() ? "password accepted"
                                                                                      : "password refused")
      << "\n"
      << "Netmask:    " << shown(j["netmask"]) << "\n"
      << "Gateway:    " << shown(j["gateway"]) << "\n";
    // The line is left out only when neither text is known; with one of them known, shown writes
    // the other one's place too.
    if (j["firmware_name"].is_string() || j["firmware_version"].is_string())
        t << "Firmware:   " << shown(j["firmware_name"]) << " " << shown(j["firmware_version"])
          << "\n";
    t << "Outcome:    " << outcome_words(d) << "\n";
    return t.str();
}

// The success of a one-device command: its members, ok and the outcome.
nlohmann::json one_result(const DeviceRun &d, nlohmann::json members)
{
    // Each update overwrites keys already there, so the order sets the precedence: the command's
    // members win over the initial ok, and the outcome's members win over both. The note is added
    // last, and only when there is one.
    nlohmann::json j = {{"ok", true}};
    j.update(members);
    j.update(outcome_members(d));
    if (!d.note.empty())
        j["note"] = d.note;
    return j;
}

// Runs the same plan as the fleet form and differs only in presentation: the JSON gains ok and the
// outcome, and the text has one line per member. Only the configuration step gets a wording of its
// own; other codes return an empty string.
int run_status(const FleetOptions &o)
{
    OneDeviceForm form;
    form.what = [](int32_t code) {
        return code == DS_STEP_LOAD_CONFIG ? std::string("status") : std::string();
    };
    form.done = [](const DeviceRun &d) {
        print_result(true, one_result(d, d.result), status_text(d, d.result));
        return kExitOk;
    };
    return run_one_at(o, status_plan(), form);
}

// The flag is captured by value because the lambdas are called after this function has returned.
// The result repeats the state that was asked for; it is not read back from the device.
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

// The form sets only done, so refusals and failed steps keep the form's defaults.
int run_locate(const FleetOptions &o, bool on)
{
    OneDeviceForm form;
    form.done = [on](const DeviceRun &d) {
        print_result(true, one_result(d, d.result),
                     on ? "The device is signalling its location.\n"
                        : "The device stopped signalling.\n");
        return kExitOk;
    };
    return run_one_at(o, locate_plan(on), form);
}

// The result is a fixed member that does not depend on the view or the step results, unlike
// status, which works the answer out in password_accepted.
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

int run_login(const FleetOptions &o)
{
    OneDeviceForm form;
    // Login is the only form here that sets this, since without a password the command has nothing
    // to check.
    form.password_first = true;
    form.done = [](const DeviceRun &d) {
        // An empty object is passed instead of d.result, so the single-device JSON holds ok, the
        // outcome and a possible note, but not the password_accepted member the fleet form prints.
        print_result(true, one_result(d, nlohmann::json::object()), "Password accepted.\n");
        return kExitOk;
    };
    return run_one_at(o, login_plan(), form);
}

// The option parser fills these fields. An empty text means the option was not given, and the
// checks rely on that to tell an absent value from an unreadable one.
struct SetOptions {
    std::string ip, netmask, gateway;
    bool dhcp = false, static_mode = false, no_save = false, force = false;
};

// A refusal of the command layer: an address that cannot be used is bad
// input (error "bad_address"), a model's rule a refusal of its own; both
// exit 2 and send nothing.
int report_set_refusal(bool, const Refused &r)
{
    // The three listed reasons come from what the device or its model allows and go through the
    // general report. Every other reason is about a value and becomes bad_address, with the
    // reason's name as an extra member.
    switch (r.reason) {
    case Refusal::no_configuration:
    case Refusal::static_only:
    case Refusal::no_gateway:
        return report_refusal(r);
    default:
        fail(err::bad_address, r.text(), std::nullopt, {{"reason", r.name()}});
        return kExitUsage;
    }
}

// The address and gateway a device is given may not be this computer's
// loopback unless the device itself is reached there (a simulated one): the
// command layer's rule, asked before the searches a single device's set
// makes, so that none of them goes to this computer's own loopback.
Refused loopback_refused(std::optional<uint32_t> ip, std::optional<uint32_t> gw, uint32_t current)
{
    // current is the address the device is reached at now, so this can run only after the device
    // was found. The address is judged before the gateway, and the first refusal is the one
    // returned.
    if (ip && loopback_refusal(*ip, current) != Refusal::none)
        return {Refusal::loopback, "address " + ip_text(*ip, false)};
    if (gw && *gw != 0 && loopback_refusal(*gw, current) != Refusal::none)
        return {Refusal::loopback, "gateway " + ip_text(*gw, false)};
    return {};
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
        // Unlike the address above, a gateway gets no allowance for its last octet: any refusal
        // counts.
        if (Refusal r = address_refusal(*gw); r != Refusal::none)
            return {r, "gateway " + ip_text(*gw, false)};
    }
    return {};
}

// The address mode a set asks for.
AddressRequest::Mode set_mode(const SetOptions &so)
{
    // dhcp is tested first and would win if both flags were set; the parser keeps --static and
    // --dhcp from being given together. With neither flag the mode is left as it is.
    return so.dhcp          ? AddressRequest::Mode::dhcp
           : so.static_mode ? AddressRequest::Mode::static_mode
                            : AddressRequest::Mode::keep;
}

// Fills the work record's addressing mode, which the mode step reads.
std::function<void(_DSONEINFO &)> prepare_mode(bool dhcp)
{
    // The lock of the work record is held for the write. The value is 0 for the keep mode as well
    // as for static, so this field alone does not say whether a mode change was asked for; the
    // request's mode carries that.
    return [dhcp](_DSONEINFO &work) {
        std::lock_guard<std::mutex> g(work.lock);
        work.ip_mode = dhcp ? 1 : 0;
    };
}

// Reads the netmask the device has now (its configuration), through the
// device core. Returns 0, or the exit code after the failure was reported.
int read_current_netmask(const _DSDEVICE &dev, const SearchTiming &timing, uint32_t &mask)
{
    FleetPlan read;
    read.command = "set";
    read.plan = [](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_status(devs, false);
    };
    read.result = [](const DsView &v, const std::vector<FleetStep> &, const std::vector<int32_t> &) {
        // The mask is passed as a number, not as the dotted text status prints, because the caller
        // puts it into the address request.
        return nlohmann::json{{"netmask", v.netmask}};
    };
    OneDeviceForm form;
    form.refused = [](const Refused &r) { return report_set_refusal(true, r); };
    form.what = [](int32_t) { return std::string("read the netmask"); };
    form.done = [&mask](const DeviceRun &d) {
        // mask belongs to the caller and is written only here, so the caller must look at the
        // return code before using it. A missing member gives 0, which run_set treats as no
        // netmask known.
        mask = d.result.value("netmask", 0u);
        return kExitOk;
    };
    return run_one(dev, timing, read, form);
}

// Works from the cheapest check to the write: texts and values, then finding the device, the
// loopback rule, the present netmask, a search at the new address, and last the plan. Each stage
// returns at once on failure, so the settings are sent only when all have passed.
int run_set(const FleetOptions &o, const SetOptions &so, bool json)
{
    // Gives nullopt both for an absent text and for one that does not parse. The three tests below
    // separate the two by looking at the text again; without them a mistyped --netmask would be
    // taken as not given and silently dropped.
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
    // A mode flag alone is enough to go on, but --no-save or --force alone is not, since neither
    // changes a setting.
    if (!ip && !mask && !gw && !so.dhcp && !so.static_mode)
        return report_invalid(json, "usage",
                              "nothing to set (give --address, --netmask, --gateway, --dhcp or --static)");
    // What can be told from the values alone.
    if (Refused r = value_refusal(ip, mask, gw))
        return report_set_refusal(json, r);

    _DSDEVICE dev{};
    if (int rc = find_one(o.selection.addresses.front(), o.timing, dev); rc != kExitOk)
        return rc;
    // Must stay after find_one, which supplies dev.ip1, and before the directed search below,
    // which sends to the new address.
    if (Refused r = loopback_refused(ip, gw, dev.ip1))
        return report_set_refusal(json, r);

    // Read before writing: the netmask that stays decides whether the new
    // address makes a usable pair with it.
    std::optional<AddressRequest::Current> current;
    // Needed only when the address changes and the mask does not. When both are given, the pair
    // can be judged from the request itself and the extra read is saved.
    if (ip && !mask) {
        uint32_t now = 0;
        if (int rc = read_current_netmask(dev, o.timing, now); rc != kExitOk)
            return rc;
        if (now != 0)   // 0: the device named none; the address is checked alone
            current = AddressRequest::Current{dev.ip1, now, 0};
    }
    // Another device that already answers at the new address: a directed
    // search there first.
    if (ip && *ip != dev.ip1 && !so.force) {
        std::vector<_DSDEVICE> there;
        const int32_t r = search_devices(*ip, there);
        // Only a device that really answered stops the command. A search that fails or finds
        // nobody lets it go on, and just the first device found is named.
        if (r == VUVE_OK && !there.empty())
            return report_invalid(json, "bad_address",
                                  "a device (" + mac_text(there.front().mac1) +
                                      ") already answers at " + so.ip + "; --force goes on anyway");
    }

    FleetPlan p;
    p.command = "set";
    p.prepare = prepare_mode(so.dhcp);
    const AddressRequest::Mode how = set_mode(so);
    const bool save = !so.no_save;
    // Everything is captured by value, so the plan does not depend on the option objects. It
    // describes one device: one entry in values, and at most one in current, which stays empty
    // when the netmask was given or is unknown.
    p.plan = [ip, mask, gw, how, save, current](const std::vector<PlanDevice> &devs,
                                               const std::vector<uint32_t> &) {
        AddressRequest req;
        req.mode = how;
        req.save = save;
        req.values.push_back({ip, mask, gw});
        if (current)
            req.current.push_back(current);
        return plan_address(devs, req);
    };
    p.result = [save](const DsView &, const std::vector<FleetStep> &, const std::vector<int32_t> &) {
        return nlohmann::json{{"saved", save}};
    };
    OneDeviceForm form;
    form.refused = [json](const Refused &r) { return report_set_refusal(json, r); };
    // Gives the words for the four setting steps; any other step, such as saving, gets an empty
    // string.
    form.what = [](int32_t code) {
        switch (code) {
        case DS_STEP_SET_IP_CONFIG: return std::string("set addressing mode");
        case DS_STEP_SET_IP: return std::string("set address");
        case DS_STEP_SET_NETMASK: return std::string("set netmask");
        case DS_STEP_SET_GATEWAY: return std::string("set gateway");
        default: return std::string();
        }
    };
    form.done = [save](const DeviceRun &d) {
        print_result(true, one_result(d, d.result),
                     save ? "Settings saved; the device restarts with them.\n"
                          : "Settings sent (not saved).\n");
        return kExitOk;
    };
    return run_one(dev, o.timing, p, form);
}

// Shared by the parser and the plan's callbacks, in this order: the parser stores address_from,
// on_selected fills addresses or refused, then the plan or the refusal report reads them.
struct FleetSet {
    std::string address_from;
    Refusal refused = Refusal::none;   // why the sequence was refused
    std::vector<uint32_t> addresses;   // the sequence, once the selection is known
};

// The checks of the values alone, as the single-device form makes them;
// empty when they pass.
std::string set_value_problem(const SetOptions &so, std::optional<uint32_t> &mask,
                              std::optional<uint32_t> &gw)
{
    // The assignment inside the test is intended: it stores the parsed value for the caller and
    // checks it in one step. An empty text skips the parse and leaves the optional unset.
    if (!so.netmask.empty() && !(mask = parse_ipv4(so.netmask)))
        return "'" + so.netmask + "' is not a valid netmask";
    if (!so.gateway.empty() && !(gw = parse_ipv4(so.gateway)))
        return "'" + so.gateway + "' is not a valid gateway";
    // No address is passed, because a fleet's addresses come from the sequence, which is checked
    // once the number of devices is known.
    if (Refused r = value_refusal(std::nullopt, mask, gw))
        return r.text();
    return {};
}

// Also handles one device when --address-from or a dry run is asked for. Unlike run_set, it reads
// no present netmask and makes no search at the new addresses.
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
    // Checked here because the parser only bars --address-from together with --address; --static
    // may accompany it.
    if (!fs->address_from.empty() && so.dhcp)
        return usage_error("--address-from sets static addresses; it excludes --dhcp");
    FleetPlan p;
    p.command = "set";
    p.on_selected = [fs](size_t count, std::string &error) {
        if (fs->address_from.empty())
            return true;
        Refusal why = Refusal::none;
        if (address_sequence(fs->address_from, count, fs->addresses, error, why))
            return true;
        fs->refused = why;
        return false;
    };
    p.on_refused_selection = [fs](const std::string &error) {
        // refused is still none when the selection failed for a reason other than the sequence,
        // which makes it a usage error. Otherwise the address was at fault, and the report carries
        // its reason and the summary members.
        if (fs->refused == Refusal::none)
            return usage_error(error);
        fail(err::bad_address, error, std::nullopt,
             {{"reason", refusal_name(fs->refused)}, {"type", "summary"}, {"command", "set"}});
        return static_cast<int>(kExitUsage);
    };
    const bool save = !so.no_save;
    p.prepare = prepare_mode(so.dhcp);
    const AddressRequest::Mode how = set_mode(so);
    p.plan = [fs, mask, gw, how, save](const std::vector<PlanDevice> &devs,
                                       const std::vector<uint32_t> &others) {
        // The current values are unknown here: every given value is sent.
        AddressRequest req;
        req.mode = how;
        req.save = save;
        req.held = others;
        // values must have one entry per device in the same order as devs, so an entry is pushed
        // even when it holds no address. Device i takes address i; without a sequence the list is
        // empty and ip stays unset.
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
        // The new address is taken from the step that was sent, not from the device's answer. With
        // no address step the key is absent, which result_text checks for.
        for (const FleetStep &s : steps)
            if (s.code == DS_STEP_SET_IP)
                j["new_ip"] = ip_text(s.data, true);
        return j;
    };
    p.result_text = [](const nlohmann::json &r) {
        // An address change is the more useful news, so it replaces the saved or not saved
        // wording.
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
    // tail is the number of words after the addresses that belong to the command, returned in own.
    // Callers test for rc >= 0, since 0 is an exit code too and only -1 means go on.
    std::string why;
    if (!split_fleet_args(fo, tail, own, why, tail_what))
        return report_split_error(fo, why);
    return -1;
}

// A dry run of one address goes to the fleet form, so the single-device functions have no dry-run
// handling.
bool single(const FleetOptions &fo) { return fo.selection.single() && !fo.dry_run; }


} // namespace

// The options live in shared pointers because the parser writes into them and the callbacks read
// them after this function has returned. global is held by reference and must outlive the returned
// commands; its json flag is read when a command runs, after parsing.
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
                           return run_status(*status);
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
                       // own[0] may be read only because fleet_args has accepted the one trailing
                       // word asked for. The comparison is exact, so "ON" is refused before
                       // anything is sent.
                       if (own[0] != "on" && own[0] != "off")
                           return usage_error("locate wants on or off after the addresses, not '" +
                                              own[0] + "'");
                       if (single(*locate))
                           return run_locate(*locate, own[0] == "on");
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
                           return run_login(*login);
                       return run_fleet(*login, login_plan());
                   }});

    auto set = std::make_shared<FleetOptions>();
    auto so = std::make_shared<SetOptions>();
    // set needs three objects: the selection, the values common to both forms, and the address
    // sequence that only the fleet form uses.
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
    // The parser rejects --static with --dhcp, so set_mode does not have to settle a conflict.
    c->add_flag("--static", so->static_mode, "Use the static address")->excludes(dhcp);
    c->add_flag("--no-save", so->no_save, "Do not save and restart afterwards");
    c->add_flag("--force", so->force,
                "Change the address even when another device already answers there (one device)");
    out.push_back({c, [set, so, fs, &global] {
                       std::vector<std::string> own;
                       if (int rc = fleet_args(*set, 0, own); rc >= 0)
                           return rc;
                       // One device with --address-from still takes the fleet form, because
                       // run_set knows nothing of sequences and would report that there is nothing
                       // to set.
                       if (single(*set) && fs->address_from.empty())
                           return run_set(*set, *so, global.json);
                       return run_set_fleet(*set, *so, fs);
                   }});

    return out;
}

} // namespace sorvel
