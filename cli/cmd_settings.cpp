// sorvel backup, plan, apply and restore: a device's settings written to a
// document, the document compared with what the devices hold, and its
// changes applied with a backup first, each device found again by its MAC,
// read back and rolled back when it did not come back as asked.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "commands.h"
#include "device_api.h"
#include "ds_text.h"
#include "fleet.h"
#include "input_file.h"
#include "op_log.h"
#include "output.h"
#include "session.h"
#include "settings_device.h"
#include "settings_diff.h"
#include "settings_document.h"
#include "textfile_writer.h"
#include "value_text.h"

namespace sorvel {

namespace {

using nlohmann::json;

struct SettingsOptions {
    FleetOptions fleet;         // the positional arguments, the selection, the timing
    std::string output;         // backup: -o FILE
    int confirm_timeout = 120;  // apply: seconds for a device to come back
};

// The passwords, read once when a step first needs one.
class Passwords {
public:
    const std::string *find(const _DSDEVICE &dev)
    {
        if (!m_read) {
            m_read = true;
            int rc = kExitOk;
            m_ok = read_password_book(m_book, rc) == PasswordResult::ok;
        }
        return m_ok ? m_book.find(mac_text(dev.mac1), ip_text(dev.ip1, true)) : nullptr;
    }
    PasswordFor getter()
    {
        return [this](const _DSDEVICE &dev) { return find(dev); };
    }

private:
    bool m_read = false, m_ok = false;
    PasswordBook m_book;
};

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

// A broadcast search and directed searches at the addresses.
int32_t search(const SearchTiming &timing, const std::vector<std::string> &addresses,
               std::vector<_DSDEVICE> &found)
{
    FleetOptions o;
    o.timing = timing;
    o.selection.all = true;
    o.selection.addresses = addresses;
    return find_devices(o, {}, found);
}

// The searches after a change: an interrupt does not cut them short, so
// that a device whose change went out is found again, read back and rolled
// back before the run stops.
std::vector<_DSDEVICE> *g_settled_found = nullptr;

int32_t collect_all(_DSDEVICE *dev)
{
    if (dev != nullptr && g_settled_found != nullptr)
        g_settled_found->push_back(*dev);
    return 1;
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

const _DSDEVICE *by_mac(const std::vector<_DSDEVICE> &found, const std::string &mac)
{
    for (const _DSDEVICE &d : found)
        if (mac_text(d.mac1) == mac)
            return &d;
    return nullptr;
}

std::string model_of(const _DSDEVICE &d) { return known_model_name(vuve_api(), d.id, d.model); }

// --- backup -----------------------------------------------------------------

int run_backup(SettingsOptions &so)
{
    FleetOptions &fo = so.fleet;
    if (fo.dry_run)
        return usage_error("backup changes nothing on a device; --dry-run is for apply and restore");
    std::vector<std::string> own;
    std::string why;
    if (!split_fleet_args(fo, 0, own, why))
        return usage_error(why);
    std::vector<InventoryEntry> inventory;
    if (!read_inventory(fo.selection.inventory, inventory, why))
        return fail(err::file, why);

    std::vector<_DSDEVICE> found;
    if (int32_t r = find_devices(fo, inventory, found); r != VUVE_OK)
        return report_failure(true, "search", r);
    std::vector<Candidate> candidates;
    for (const _DSDEVICE &d : found)
        candidates.push_back({mac_text(d.mac1), ip_text(d.ip1, true), model_of(d)});
    const Match match = match_selection(fo.selection, inventory, candidates);

    Passwords passwords;
    SettingsDocument doc;
    json failed = json::array();
    std::string names;
    for (const std::string &m : match.missing) {
        failed.push_back({{"device", m}, {"outcome", outcome_name(Outcome::no_answer)}});
        names += "; " + m + ": not found";
    }
    for (size_t i : match.chosen) {
        if (interrupted())
            break;
        const DeviceRead read = read_device(found[i], passwords.getter());
        if (!read.ok) {
            failed.push_back({{"mac", candidates[i].mac},
                              {"ip", text_or_null(candidates[i].lan_ip)},
                              {"outcome", outcome_name(read.outcome)},
                              {"reason", read.reason}});
            names += "; " + candidates[i].lan_ip + " (" + candidates[i].mac + "): " + read.reason;
            continue;
        }
        doc.devices.push_back(read.entry);
    }
    const json summary = {{"type", "summary"}, {"command", "backup"}, {"failed", failed}};
    if (interrupted())
        return fail(err::cancelled, "interrupted: nothing was written", std::nullopt, summary);
    if (match.chosen.empty() && failed.empty())
        return fail("no_device", "no device matched the selection (" + std::to_string(found.size()) +
                                     " device(s) answered)",
                    std::nullopt, summary);
    if (!failed.empty())
        return fail("devices_failed",
                    std::to_string(failed.size()) + " device(s) could not be read, nothing was written" +
                        names,
                    std::nullopt, summary);

    doc.taken = iso_time_now();
    const std::string text = write_settings(doc);
    if (so.output.empty()) {
        print_text(text);
        return kExitOk;
    }
    if (!replace_file(so.output, text, why, 0600))
        return fail(err::file, why, std::nullopt, summary);
    print_result(json_output(),
                 {{"type", "summary"}, {"command", "backup"}, {"ok", true},
                  {"devices", doc.devices.size()}, {"file", so.output}},
                 std::to_string(doc.devices.size()) + " device(s) backed up to " + so.output + "\n");
    return kExitOk;
}

// --- plan -------------------------------------------------------------------

// One device of the file and what it would get.
struct PlannedDevice {
    const DeviceEntry *want = nullptr;
    bool found = false;
    _DSDEVICE dev{};
    std::string ip, model;
    DeviceRead now;                     // what it holds
    std::vector<SettingsChange> changes;
    std::vector<std::string> unsupported;
    Outcome outcome = Outcome::no_answer;
    std::string reason;                 // when the outcome is not done
    ChangePlan steps;                   // when there are changes
};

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

// Finds and reads every device of the file the selection keeps and plans
// its changes; sends no configuring request.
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

std::string device_head(const PlannedDevice &p)
{
    return p.want->mac + " (" + (p.ip.empty() ? std::string(kAbsentText) : p.ip) + ")";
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

struct Loaded {
    SettingsDocument doc;
    std::vector<InventoryEntry> inventory;
};

// The file (the first positional argument) and the selection that narrows it.
int load(SettingsOptions &so, Loaded &l)
{
    FleetOptions &fo = so.fleet;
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

int run_plan(SettingsOptions &so)
{
    Loaded l;
    if (int rc = load(so, l); rc >= 0)
        return rc;
    Passwords passwords;
    int32_t r = VUVE_OK;
    const std::vector<PlannedDevice> devs = plan_devices(l.doc, so.fleet, l.inventory, passwords, r);
    if (r != VUVE_OK)
        return report_failure(true, "search", r);
    if (interrupted())
        return fail(err::cancelled, "interrupted while reading the devices");
    return print_plan(devs);
}

// --- apply ------------------------------------------------------------------

std::string backup_folder()
{
    const std::string log = op_log_path();   // .../sorvel/operations.log
    if (log.empty())
        return {};
    return log.substr(0, log.rfind('/')) + "/backups";
}

bool make_folder(const std::string &dir, std::string &why)
{
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Writes the automatic backup of the devices about to change.
bool write_backup(const std::vector<PlannedDevice> &devs, std::string &path, std::string &why)
{
    SettingsDocument doc;
    for (const PlannedDevice &p : devs) {
        if (p.outcome == Outcome::done && !p.changes.empty())
            doc.devices.push_back(p.now.entry);
    }
    const std::string dir = backup_folder();
    if (dir.empty()) {
        why = "no folder for the backup (neither XDG_STATE_HOME nor HOME is an absolute path)";
        return false;
    }
    if (!make_folder(dir, why))
        return false;
    doc.taken = iso_time_now();
    char stamp[40];
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    path = dir + "/" + stamp + "." + std::to_string(1000 + ms).substr(1) + "Z.json";
    return replace_file(path, write_settings(doc), why, 0600);
}

enum class Result { applied, unchanged, rolled_back, not_reached, failed };

const char *result_name(Result r)
{
    switch (r) {
    case Result::applied: return "applied";
    case Result::unchanged: return "unchanged";
    case Result::rolled_back: return "rolled_back";
    case Result::not_reached: return "not_reached";
    case Result::failed: return "failed";
    }
    return "failed";
}

struct Applied {
    Result result = Result::failed;
    Outcome outcome = Outcome::not_sent;
    std::string reason;
    std::string ip;   // where it was last seen
};

// Looks for the device by its MAC (broadcast and the addresses) until it
// answers and its settings can be read, or until the deadline.
std::optional<std::pair<_DSDEVICE, DeviceRead>>
find_again(const std::string &mac, const std::vector<std::string> &addresses, SearchTiming timing,
           std::chrono::steady_clock::time_point deadline, Passwords &passwords, bool &seen)
{
    timing.tries = 1;
    for (;;) {
        std::vector<_DSDEVICE> found;
        search_to_the_end(timing, addresses, found);
        if (const _DSDEVICE *d = by_mac(found, mac)) {
            seen = true;
            DeviceRead read = read_device(*d, passwords.getter());
            if (read.ok)
                return std::make_pair(*d, std::move(read));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// The fields of wanted that the device reads back otherwise.
std::string mismatch_text(const DeviceSettings &wanted, const DeviceSettings &back)
{
    std::string t;
    for (const SettingsChange &c : diff_settings(wanted, back))
        t += (t.empty() ? "" : "; ") + change_text(c);
    return t;
}

Applied apply_device(const PlannedDevice &p, const SettingsOptions &so, Passwords &passwords)
{
    Applied a;
    a.ip = p.ip;
    const std::string &mac = p.want->mac;
    const DeviceSettings &before = p.now.entry.settings;
    const DeviceSettings original = settings_for_fields(p.want->settings, before);
    std::vector<std::string> addresses = {p.ip};
    auto add_address = [&addresses](const std::optional<json> &v) {
        if (v && v->is_string() && std::find(addresses.begin(), addresses.end(), v->get<std::string>()) ==
                                       addresses.end())
            addresses.push_back(v->get<std::string>());
    };
    add_address(p.want->settings.address);
    add_address(before.address);

    std::string reason;
    const StepsRun change = run_changes(p.dev, p.steps, passwords.getter(), reason);
    a.outcome = change.outcome.kind;
    const bool saved = std::find(change.codes.begin(), change.codes.end(), DS_STEP_SAVE_RESTART) !=
                           change.codes.end() &&
                       change.results[static_cast<size_t>(
                           std::find(change.codes.begin(), change.codes.end(), DS_STEP_SAVE_RESTART) -
                           change.codes.begin())] == VUVE_OK;
    if (change.outcome.kind == Outcome::refused_here) {
        a.reason = reason;
        return a;
    }
    // Found again and read back: within the confirmation time after a save,
    // at once after a change that stopped before it.
    const auto deadline = std::chrono::steady_clock::now() +
                          (saved ? std::chrono::seconds(so.confirm_timeout) : std::chrono::seconds(0));
    bool seen = false;
    auto back = find_again(mac, addresses, so.fleet.timing, deadline, passwords, seen);
    if (back) {
        a.ip = ip_text(back->first.ip1, true);
        const DeviceSettings &now = back->second.entry.settings;
        if (change.ok()) {
            const std::string diff = mismatch_text(p.want->settings, now);
            if (diff.empty()) {
                a.result = Result::applied;
                return a;
            }
            reason = "read back other values: " + diff;
        }
        if (mismatch_text(original, now).empty()) {
            a.result = Result::failed;
            a.reason = reason + "; the device holds its settings as before";
            return a;
        }
    } else {
        reason = (change.ok() ? std::string("did not come back") : reason) + " within " +
                 std::to_string(saved ? so.confirm_timeout : 0) + " s" +
                 (seen ? " (it answered the search but its settings could not be read)" : "");
    }

    // The roll-back: where the device was seen last, or found by its MAC
    // wherever a broadcast reaches it (through the temporary reach).
    std::vector<_DSDEVICE> found;
    const _DSDEVICE *where = back ? &back->first : nullptr;
    if (where == nullptr) {
        search_to_the_end(so.fleet.timing, addresses, found);
        where = by_mac(found, mac);
    }
    if (where == nullptr) {
        a.result = Result::not_reached;
        a.outcome = Outcome::no_answer;
        a.reason = reason + "; not found for a roll-back";
        return a;
    }
    const _DSDEVICE target = *where;
    a.ip = ip_text(target.ip1, true);
    // What it holds now, or when it cannot be read, what it held with what
    // it was given.
    DeviceSettings now = back ? back->second.entry.settings : before;
    if (!back) {
        const DeviceSettings &w = p.want->settings;
        for (auto member : {&DeviceSettings::address, &DeviceSettings::netmask, &DeviceSettings::gateway,
                            &DeviceSettings::ip_mode, &DeviceSettings::acl_enabled,
                            &DeviceSettings::acl_rules}) {
            if (w.*member)
                now.*member = w.*member;
        }
    }
    const std::vector<SettingsChange> undo = diff_settings(original, now);
    const ChangePlan rollback = plan_changes(target, original, now, undo, {});
    std::string rb_reason;
    const StepsRun rb = rollback.refused ? StepsRun{} : run_changes(target, rollback, passwords.getter(), rb_reason);
    if (rollback.refused)
        rb_reason = rollback.refused.text();
    bool rb_seen = false;
    auto after = rb.ok() ? find_again(mac, addresses, so.fleet.timing,
                                      std::chrono::steady_clock::now() +
                                          std::chrono::seconds(so.confirm_timeout),
                                      passwords, rb_seen)
                         : std::nullopt;
    if (after && mismatch_text(original, after->second.entry.settings).empty()) {
        a.result = Result::rolled_back;
        a.ip = ip_text(after->first.ip1, true);
        a.reason = reason + "; rolled back";
        return a;
    }
    a.result = Result::failed;
    a.reason = reason + "; the roll-back " +
               (!rb.ok() ? "failed: " + rb_reason
                         : std::string(after ? "reads other values: " +
                                                   mismatch_text(original, after->second.entry.settings)
                                             : "was not confirmed"));
    return a;
}

int run_apply(SettingsOptions &so, const std::string &command)
{
    Loaded l;
    if (int rc = load(so, l); rc >= 0)
        return rc;
    Passwords passwords;
    int32_t r = VUVE_OK;
    const std::vector<PlannedDevice> devs = plan_devices(l.doc, so.fleet, l.inventory, passwords, r);
    if (r != VUVE_OK)
        return report_failure(true, "search", r);
    if (interrupted())
        return fail(err::cancelled, "interrupted while reading the devices; nothing was changed");
    if (so.fleet.dry_run)
        return print_plan(devs);

    const bool any_change = std::any_of(devs.begin(), devs.end(), [](const PlannedDevice &p) {
        return p.outcome == Outcome::done && !p.changes.empty();
    });
    std::string backup, why;
    if (any_change && !write_backup(devs, backup, why))
        return fail(err::file, "no change was made: the backup could not be written: " + why);

    std::map<Result, json> lists;
    for (Result res : {Result::applied, Result::unchanged, Result::rolled_back, Result::not_reached,
                       Result::failed})
        lists[res] = json::array();
    std::string text;
    for (const PlannedDevice &p : devs) {
        Applied a;
        a.ip = p.ip;
        if (interrupted()) {
            a.result = Result::failed;
            a.outcome = Outcome::not_sent;
            a.reason = "interrupted before this device";
        } else if (!p.found) {
            a.result = Result::not_reached;
            a.outcome = Outcome::no_answer;
            a.reason = p.reason;
        } else if (p.outcome != Outcome::done) {
            a.result = Result::failed;
            a.outcome = p.outcome;
            a.reason = p.reason;
        } else if (p.changes.empty()) {
            a.result = Result::unchanged;
            a.outcome = Outcome::done;
        } else {
            a = apply_device(p, so, passwords);
        }
        lists[a.result].push_back(p.want->mac);
        json j = device_line(command, p);
        j["ip"] = text_or_null(a.ip);
        j["result"] = result_name(a.result);
        j["outcome"] = outcome_name(a.outcome);
        j["changes"] = changes_json(p.changes);
        if (a.result != Result::applied && a.result != Result::unchanged)
            j["reason"] = a.reason;
        if (json_output()) {
            print_event(j);
        } else {
            std::string block = p.want->mac + " (" + (a.ip.empty() ? kAbsentText : a.ip) +
                                "): " + result_name(a.result) +
                                (a.reason.empty() ? "" : ": " + terminal_text(a.reason)) + "\n";
            for (const SettingsChange &c : p.changes)
                block += "  " + terminal_text(change_text(c)) + "\n";
            print_text(block);
            flush_output();
        }
    }
    const bool ok = lists[Result::rolled_back].empty() && lists[Result::not_reached].empty() &&
                    lists[Result::failed].empty() && !interrupted();
    const json summary = {{"type", "summary"},
                          {"command", command},
                          {"ok", ok},
                          {"backup", backup.empty() ? json() : json(backup)},
                          {"applied", lists[Result::applied]},
                          {"unchanged", lists[Result::unchanged]},
                          {"rolled_back", lists[Result::rolled_back]},
                          {"not_reached", lists[Result::not_reached]},
                          {"failed", lists[Result::failed]}};
    if (json_output())
        print_event(summary);
    else
        print_text(std::to_string(lists[Result::applied].size()) + " applied, " +
                   std::to_string(lists[Result::unchanged].size()) + " unchanged, " +
                   std::to_string(lists[Result::rolled_back].size()) + " rolled back, " +
                   std::to_string(lists[Result::not_reached].size()) + " not reached, " +
                   std::to_string(lists[Result::failed].size()) + " failed." +
                   (backup.empty() ? std::string() : " Backup: " + backup) + "\n");
    if (interrupted())
        return 128 + interrupt_signal();
    return ok ? kExitOk : kExitDevice;
}

void add_selection(CLI::App *c, SettingsOptions &so, const std::string &args_help)
{
    add_fleet_options(c, so.fleet, args_help);
}

} // namespace

std::vector<Command> add_settings_commands(CLI::App &app, const GlobalOptions &)
{
    std::vector<Command> out;
    auto backup = std::make_shared<SettingsOptions>();
    CLI::App *c = app.add_subcommand(
        "backup", "Write the settings of the selected devices (address, netmask, gateway, "
                  "accessible-IP list) to a settings file; never a password");
    add_selection(c, *backup, "Device addresses (one or more IPv4 addresses)");
    c->add_option("-o,--output", backup->output,
                  "Write the file here (atomically, mode 0600) rather than to standard output")
        ->type_name("FILE");
    out.push_back({c, [backup] { return run_backup(*backup); }});

    auto plan = std::make_shared<SettingsOptions>();
    c = app.add_subcommand("plan", "Show what a settings file would change on its devices "
                                   "(found by MAC address); sends no configuring request. "
                                   "Exit 0: nothing to change, 10: changes pending, 1: a device "
                                   "not found or unreadable");
    add_selection(c, *plan, "The settings file, then device addresses that narrow it");
    out.push_back({c, [plan] { return run_plan(*plan); }});

    for (const char *name : {"apply", "restore"}) {
        auto apply = std::make_shared<SettingsOptions>();
        c = app.add_subcommand(
            name, std::string(name) == "apply"
                      ? "Apply a settings file: a backup first, only the fields that differ, each "
                        "device found again by MAC, read back and rolled back when it did not "
                        "come back as asked"
                      : "Apply a backup taken by backup or apply (the same run as apply)");
        add_selection(c, *apply, std::string("The ") + (std::string(name) == "apply" ? "settings" : "backup") +
                                     " file, then device addresses that narrow it");
        c->add_option("--confirm-timeout", apply->confirm_timeout,
                      "Seconds each device has to come back with its new settings before it is "
                      "rolled back")
            ->type_name("S")
            ->check(CLI::Range(1, 3600));
        const std::string command = name;
        out.push_back({c, [apply, command] { return run_apply(*apply, command); }});
    }
    return out;
}

} // namespace sorvel
