#include "settings_apply.h"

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
#include "settings_plan.h"
#include "textfile_writer.h"
#include "value_text.h"

namespace sorvel {

namespace {

using nlohmann::json;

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

Applied apply_device(const PlannedDevice &p, const FleetOptions &fo, int confirm_timeout,
                     Passwords &passwords)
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
                          (saved ? std::chrono::seconds(confirm_timeout) : std::chrono::seconds(0));
    bool seen = false;
    auto back = find_again(mac, addresses, fo.timing, deadline, passwords, seen);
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
                 std::to_string(saved ? confirm_timeout : 0) + " s" +
                 (seen ? " (it answered the search but its settings could not be read)" : "");
    }

    // The roll-back: where the device was seen last, or found by its MAC
    // wherever a broadcast reaches it (through the temporary reach).
    std::vector<_DSDEVICE> found;
    const _DSDEVICE *where = back ? &back->first : nullptr;
    if (where == nullptr) {
        search_to_the_end(fo.timing, addresses, found);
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
    auto after = rb.ok() ? find_again(mac, addresses, fo.timing,
                                      std::chrono::steady_clock::now() +
                                          std::chrono::seconds(confirm_timeout),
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

} // namespace

int run_apply(FleetOptions &fo, int confirm_timeout, const std::string &command)
{
    Loaded l;
    if (int rc = load(fo, l); rc >= 0)
        return rc;
    Passwords passwords;
    if (int rc = kExitOk; !passwords.read_given(rc))
        return rc;
    int32_t r = VUVE_OK;
    const std::vector<PlannedDevice> devs = plan_devices(l.doc, fo, l.inventory, passwords, r);
    if (r != VUVE_OK)
        return report_failure(true, "search", r);
    if (interrupted())
        return fail(err::cancelled, "interrupted while reading the devices; nothing was changed");
    if (fo.dry_run)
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
            a = apply_device(p, fo, confirm_timeout, passwords);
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
                                (a.reason.empty() ? "" : ": " + terminal_text(a.reason)) + " [" +
                                outcome_name(a.outcome) + "]\n";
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

} // namespace sorvel
