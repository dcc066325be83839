#include "settings_plan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "device_api.h"
#include "ds_text.h"
#include "input_file.h"
#include "op_log.h"
#include "output.h"
#include "session.h"
#include "textfile_writer.h"
#include "value_text.h"

namespace sorvel {

namespace {

using nlohmann::json;

bool read_document(const std::string &path, SettingsDocument &doc, std::string &why)
{
    InputFile in;
    std::string text;
    why = in.open(path, "the settings file", kInventoryMax);
    if (!why.empty() || !in.read_all(text, why))
        return false;
    if (!read_settings(text, doc, why)) {
        why = "cannot use the settings file '" + path + "': " + why;
        return false;
    }
    std::sort(doc.devices.begin(), doc.devices.end(),
              [](const DeviceEntry &a, const DeviceEntry &b) { return a.mac < b.mac; });
    return true;
}

std::vector<_DSDEVICE> *g_settled_found = nullptr;

int32_t collect_all(_DSDEVICE *dev)
{
    if (dev != nullptr && g_settled_found != nullptr)
        g_settled_found->push_back(*dev);
    return 1;
}

// The identity keys of the file that name another device than the one found.
std::string identity_problem(const DeviceIdentity &file, const DeviceIdentity &now)
{
    std::string out;
    auto check = [&out](const char *key, const std::optional<json> &a, const std::optional<json> &b) {
        if (a && !a->is_null() && b && *a != *b)
            out += std::string(out.empty() ? "" : ", ") + key + " " + a->dump() + " in the file, " +
                   b->dump() + " on the device";
    };
    check("model", file.model, now.model);
    check("model_id", file.model_id, now.model_id);
    check("sub_id", file.sub_id, now.sub_id);
    check("serial", file.serial, now.serial);
    return out;
}

std::string device_head(const PlannedDevice &p)
{
    return p.want->mac + " (" + (p.ip.empty() ? std::string(kAbsentText) : p.ip) + ")";
}

} // namespace

using nlohmann::json;

const std::string *Passwords::find(const _DSDEVICE &dev)
{
    if (!m_read) {
        m_read = true;
        int rc = kExitOk;
        m_ok = read_password_book(m_book, rc) == PasswordResult::ok;
    }
    return m_ok ? m_book.find(mac_text(dev.mac1), ip_text(dev.ip1, true)) : nullptr;
}

bool Passwords::read_given(int &exit_code)
{
    if (m_read || !password_given())
        return true;
    m_read = true;
    m_ok = read_password_book(m_book, exit_code) == PasswordResult::ok;
    return m_ok;
}

bool read_inventory(const std::string &path, std::vector<InventoryEntry> &out, std::string &why)
{
    if (path.empty())
        return true;
    InputFile in;
    std::string text;
    why = in.open(path, "the inventory", kInventoryMax);
    if (!why.empty() || !in.read_all(text, why))
        return false;
    if (!parse_inventory(text, out, why)) {
        why = "cannot use the inventory '" + path + "': " + why;
        return false;
    }
    return true;
}

int32_t search(const SearchTiming &timing, const std::vector<std::string> &addresses,
               std::vector<_DSDEVICE> &found)
{
    FleetOptions o;
    o.timing = timing;
    o.selection.all = true;
    o.selection.addresses = addresses;
    return find_devices(o, {}, found);
}

void search_to_the_end(const SearchTiming &timing, const std::vector<std::string> &addresses,
                       std::vector<_DSDEVICE> &found)
{
    vuve_set_search_timing(timing.wait_ms, timing.tries);
    std::vector<uint32_t> targets = {0xFFFFFFFFu};
    for (const std::string &a : addresses) {
        if (const auto ip = parse_ipv4(a); ip && *ip != 0 && *ip != 0xFFFFFFFFu)
            targets.push_back(*ip);
    }
    for (uint32_t t : targets) {
        std::vector<_DSDEVICE> more;
        g_settled_found = &more;
        (void)vuve_search(t, collect_all);   // an address that does not answer is no failure
        g_settled_found = nullptr;
        found.insert(found.end(), more.begin(), more.end());
    }
}

std::string model_of(const _DSDEVICE &d) { return known_model_name(vuve_api(), d.id, d.model); }

const _DSDEVICE *by_mac(const std::vector<_DSDEVICE> &found, const std::string &mac)
{
    for (const _DSDEVICE &d : found)
        if (mac_text(d.mac1) == mac)
            return &d;
    return nullptr;
}

std::vector<PlannedDevice> plan_devices(const SettingsDocument &doc, const FleetOptions &fo,
                                        const std::vector<InventoryEntry> &inventory,
                                        Passwords &passwords, int32_t &search_result)
{
    std::vector<std::string> addresses;
    for (const DeviceEntry &e : doc.devices) {
        for (const std::optional<json> *v : {&e.identity.lan_ip, &e.settings.address}) {
            if (*v && (*v)->is_string() &&
                std::find(addresses.begin(), addresses.end(), (*v)->get<std::string>()) == addresses.end())
                addresses.push_back((*v)->get<std::string>());
        }
    }
    std::vector<_DSDEVICE> found;
    search_result = search(fo.timing, addresses, found);
    std::vector<PlannedDevice> out;
    if (search_result != VUVE_OK)
        return out;

    std::vector<Candidate> candidates;
    for (const DeviceEntry &e : doc.devices) {
        const _DSDEVICE *d = by_mac(found, e.mac);
        const std::string file_ip = e.identity.lan_ip && e.identity.lan_ip->is_string()
                                        ? e.identity.lan_ip->get<std::string>()
                                        : "";
        const std::string file_model = e.identity.model && e.identity.model->is_string()
                                           ? e.identity.model->get<std::string>()
                                           : "";
        candidates.push_back({e.mac, d ? ip_text(d->ip1, true) : file_ip, d ? model_of(*d) : file_model});
    }
    std::vector<size_t> chosen;
    if (fo.selection.empty()) {
        for (size_t i = 0; i < doc.devices.size(); ++i)
            chosen.push_back(i);
    } else {
        chosen = match_selection(fo.selection, inventory, candidates).chosen;
        std::sort(chosen.begin(), chosen.end());
    }

    for (size_t i : chosen) {
        if (interrupted())
            break;
        PlannedDevice p;
        p.want = &doc.devices[i];
        const _DSDEVICE *d = by_mac(found, p.want->mac);
        if (d == nullptr) {
            p.reason = "not found by its MAC address (broadcast search and the file's addresses)";
            out.push_back(std::move(p));
            continue;
        }
        p.found = true;
        p.dev = *d;
        p.ip = ip_text(d->ip1, true);
        p.model = model_of(*d);
        p.now = read_device(*d, passwords.getter());
        if (!p.now.ok) {
            p.outcome = p.now.outcome;
            p.reason = "cannot read its settings: " + p.now.reason;
            out.push_back(std::move(p));
            continue;
        }
        if (std::string id = identity_problem(p.want->identity, p.now.entry.identity); !id.empty()) {
            p.outcome = Outcome::refused_here;
            p.reason = "another device has this MAC address now: " + id;
            out.push_back(std::move(p));
            continue;
        }
        p.unsupported = unsupported_fields(*d, p.want->settings);
        if (!p.unsupported.empty()) {
            std::string list;
            for (const std::string &f : p.unsupported)
                list += (list.empty() ? "" : ", ") + f;
            p.outcome = Outcome::refused_here;
            p.reason = "this model cannot take " + list;
            out.push_back(std::move(p));
            continue;
        }
        p.changes = diff_settings(p.want->settings, p.now.entry.settings);
        p.outcome = Outcome::done;
        if (!p.changes.empty()) {
            std::vector<uint32_t> held;
            for (const _DSDEVICE &o : found)
                if (mac_text(o.mac1) != p.want->mac)
                    held.push_back(uint32_t{o.ip1});   // a copy: the packed member is unaligned
            p.steps = plan_changes(*d, p.want->settings, p.now.entry.settings, p.changes, held);
            if (p.steps.refused) {
                p.outcome = Outcome::refused_here;
                p.reason = p.steps.refused.text();
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::string change_text(const SettingsChange &c)
{
    auto value = [](const json &v) {
        if (v.is_null())
            return std::string(kAbsentText);
        if (v.is_string())
            return v.get<std::string>();
        if (v.is_array()) {
            std::string t;
            for (const json &r : v)
                t += (t.empty() ? "" : " ") + r.get<std::string>();
            return t.empty() ? std::string("(none)") : t;
        }
        return v.dump();
    };
    return c.field + ": " + value(c.from) + " -> " + value(c.to);
}

json device_line(const std::string &command, const PlannedDevice &p)
{
    json j = {{"type", "device"},  {"command", command},
              {"mac", p.want->mac}, {"ip", text_or_null(p.ip)},
              {"model", p.found ? text_or_null(p.model) : json()}};
    return j;
}

int print_plan(const std::vector<PlannedDevice> &devs)
{
    json pending = json::array(), unchanged = json::array(), not_found = json::array(),
         refused = json::array(), failed = json::array();
    std::string text;
    for (const PlannedDevice &p : devs) {
        json j = device_line("plan", p);
        j["outcome"] = outcome_name(p.outcome);
        j["changes"] = changes_json(p.changes);
        j["unsupported"] = p.unsupported;
        if (p.outcome != Outcome::done)
            j["reason"] = p.reason;
        if (json_output())
            print_event(j);
        std::string block = device_head(p) + ":";
        if (!p.found) {
            not_found.push_back(p.want->mac);
            block += " not found: " + p.reason + "\n";
        } else if (p.outcome == Outcome::refused_here) {
            refused.push_back(p.want->mac);
            block += " refused: " + p.reason + "\n";
        } else if (p.outcome != Outcome::done) {
            failed.push_back(p.want->mac);
            block += " " + p.reason + "\n";
        } else if (p.changes.empty()) {
            unchanged.push_back(p.want->mac);
            block += " unchanged\n";
        } else {
            pending.push_back(p.want->mac);
            block += "\n";
            for (const SettingsChange &c : p.changes)
                block += "  " + terminal_text(change_text(c)) + "\n";
        }
        text += block;
    }
    const bool ok = not_found.empty() && refused.empty() && failed.empty();
    const json summary = {{"type", "summary"},   {"command", "plan"},       {"ok", ok},
                          {"devices", devs.size()}, {"pending", pending},    {"unchanged", unchanged},
                          {"not_found", not_found}, {"refused", refused},    {"failed", failed}};
    text += std::to_string(pending.size()) + " device(s) with changes, " +
            std::to_string(unchanged.size()) + " unchanged, " + std::to_string(not_found.size()) +
            " not found, " + std::to_string(refused.size() + failed.size()) +
            " refused or unreadable; nothing was sent.\n";
    if (json_output())
        print_event(summary);
    else
        print_text(text);
    if (!ok)
        return kExitDevice;
    return pending.empty() ? kExitOk : kExitPending;
}


int load(FleetOptions &fo, Loaded &l)
{
    if (fo.args.empty())
        return usage_error("give the settings file");
    const std::string path = fo.args.front();
    fo.selection.addresses.assign(fo.args.begin() + 1, fo.args.end());
    for (const std::string &a : fo.selection.addresses) {
        const auto ip = parse_ipv4(a);
        if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu)
            return usage_error("'" + a + "' is not a device address");
    }
    std::string why;
    if (!read_document(path, l.doc, why))
        return fail(err::file, why);
    if (!read_inventory(fo.selection.inventory, l.inventory, why))
        return fail(err::file, why);
    return -1;
}

} // namespace sorvel
