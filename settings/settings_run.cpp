/*
 * Brings devices to the settings a document asks for: find searches for them, plan reads each one
 * and works out its changes and steps, and apply carries the steps out and confirms them by
 * reading back. A device that ends up with other values, or does not come back, is rolled back to
 * the values plan read. diff_settings is used throughout, for the changes, for the check
 * afterwards and for the undo. Planned devices point into the document, so it must outlive them
 * and stay unmodified between plan and apply.
 */
#include "settings_run.h"

#include <algorithm>
#include <thread>

#include "device_api.h"
#include "ds_text.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

using nlohmann::json;

// The identity keys of the file that name another device than the one found.
std::string identity_problem(const DeviceIdentity &file, const DeviceIdentity &now)
{
    std::string out;
    // A key counts only when the file gives a value and the device entry holds the field. A null
    // on the device side still counts: serial 5 in the file against null on the device is a
    // problem. Firmware and lan_ip are not compared, as they can change on the same device.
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

// The fields of wanted that the device reads back otherwise.
std::string mismatch_text(const DeviceSettings &wanted, const DeviceSettings &back)
{
    std::string t;
    for (const SettingsChange &c : diff_settings(wanted, back))
        t += (t.empty() ? "" : "; ") + change_text(c);
    return t;
}

// Ignores absent, null and non-string values as well as duplicates, so callers can pass any
// optional field without a test.
void add_address(std::vector<std::string> &addresses, const std::optional<json> &v)
{
    if (v && v->is_string() &&
        std::find(addresses.begin(), addresses.end(), v->get<std::string>()) == addresses.end())
        addresses.push_back(v->get<std::string>());
}

// The first save step in the run decides. A run that ended before reaching one counts as not
// saved, and apply_device then does not wait for a restart.
bool saved_by(const StepsRun &run)
{
    for (size_t i = 0; i < run.codes.size(); ++i)
        if (run.codes[i] == DS_STEP_SAVE_RESTART)
            return run.results[i] == VUVE_OK;
    return false;
}

} // namespace

const char *apply_result_name(ApplyResult r)
{
    switch (r) {
    case ApplyResult::applied: return "applied";
    case ApplyResult::unchanged: return "unchanged";
    case ApplyResult::rolled_back: return "rolled_back";
    case ApplyResult::not_reached: return "not_reached";
    case ApplyResult::failed: return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

bool any_pending(const std::vector<PlannedDevice> &devs)
{
    return std::any_of(devs.begin(), devs.end(), [](const PlannedDevice &p) { return p.pending(); });
}

bool logs_in(const PlannedDevice &p)
{
    return p.pending() && std::any_of(p.steps.steps.begin(), p.steps.steps.end(),
                                      [](const PlanStep &s) { return s.code == DS_STEP_LOGIN; });
}

// The pointer goes into devs and is valid only while that vector is unchanged.
const PlannedDevice *first_login(const std::vector<PlannedDevice> &devs)
{
    const auto it = std::find_if(devs.begin(), devs.end(), logs_in);
    return it == devs.end() ? nullptr : &*it;
}

// Compares in the text form of mac_text, so mac has to be in the document's canonical spelling.
// The result points into found.
const _DSDEVICE *by_mac(const std::vector<_DSDEVICE> &found, const std::string &mac)
{
    for (const _DSDEVICE &d : found)
        if (mac_text(d.mac1) == mac)
            return &d;
    return nullptr;
}

std::string change_text(const SettingsChange &c)
{
    auto value = [](const json &v) {
        if (v.is_null())
            return std::string("---");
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

// An empty stop and a null listener are allowed: each use tests them first.
SettingsRun::SettingsRun(DeviceApi &api, DeviceFinder &finder, PasswordFor password, StopCheck stop,
                         SettingsRunListener *listener)
    : m_api(api), m_finder(finder), m_password(std::move(password)), m_stop(std::move(stop)),
      m_listener(listener)
{
}

// Both addresses are needed, as a device may still answer where it was found or already at the
// address its settings name.
std::vector<std::string> SettingsRun::search_addresses(const SettingsDocument &doc)
{
    std::vector<std::string> addresses;
    for (const DeviceEntry &e : doc.devices) {
        add_address(addresses, e.identity.lan_ip);
        add_address(addresses, e.settings.address);
    }
    return addresses;
}

int32_t SettingsRun::find(const SettingsDocument &doc, std::vector<_DSDEVICE> &found)
{
    return m_finder.find(search_addresses(doc), found);
}

std::vector<PlannedDevice> SettingsRun::plan(const SettingsDocument &doc,
                                             const std::vector<_DSDEVICE> &found)
{
    std::vector<size_t> all(doc.devices.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return plan(doc, found, all);
}

// The entries of chosen are used as indexes into doc.devices unchecked. Each device passes the
// checks in turn, and the first that fails records its reason and ends the work on that device.
std::vector<PlannedDevice> SettingsRun::plan(const SettingsDocument &doc,
                                             const std::vector<_DSDEVICE> &found,
                                             const std::vector<size_t> &chosen)
{
    std::vector<PlannedDevice> out;
    for (size_t i : chosen) {
        // A stop ends the loop, so the result can be shorter than chosen.
        if (m_stop && m_stop() != nullptr)
            break;
        PlannedDevice p;
        p.want = &doc.devices[i];
        // Moves p into the result, so nothing may use p after this call; the listener is told
        // before the move.
        auto done = [&] {
            if (m_listener)
                m_listener->planned(p);
            out.push_back(std::move(p));
        };
        const _DSDEVICE *d = by_mac(found, p.want->mac);
        if (d == nullptr) {
            p.reason = "not found by its MAC address (broadcast search and the file's addresses)";
            done();
            continue;
        }
        p.found = true;
        p.dev = *d;
        p.ip = ip_text(d->ip1, true);
        p.model = known_model_name(m_api, d->id, d->model);
        p.now = read_device(m_api, *d, m_password);
        if (!p.now.ok) {
            p.outcome = p.now.outcome;
            p.reason = "cannot read its settings: " + p.now.reason;
            done();
            continue;
        }
        // Comes before any comparison of settings, so that a file is not applied to a different
        // unit that now has the MAC.
        if (std::string id = identity_problem(p.want->identity, p.now.entry.identity); !id.empty()) {
            p.outcome = Outcome::refused_here;
            p.reason = "another device has this MAC address now: " + id;
            done();
            continue;
        }
        // One field the model cannot take refuses the whole device; the remaining fields are not
        // applied on their own.
        p.unsupported = unsupported_fields(m_api, *d, p.want->settings);
        if (!p.unsupported.empty()) {
            std::string list;
            for (const std::string &f : p.unsupported)
                list += (list.empty() ? "" : ", ") + f;
            p.outcome = Outcome::refused_here;
            p.reason = "this model cannot take " + list;
            done();
            continue;
        }
        p.changes = diff_settings(p.want->settings, p.now.entry.settings);
        // Also set when there is nothing to change; apply tells the two cases apart by the empty
        // changes.
        p.outcome = Outcome::done;
        if (!p.changes.empty()) {
            // The addresses of all other devices found, handed to plan_changes along with the
            // wanted settings. The device's own is left out by its MAC.
            std::vector<uint32_t> held;
            for (const _DSDEVICE &o : found)
                if (mac_text(o.mac1) != p.want->mac)
                    held.push_back(uint32_t{o.ip1});   // a copy: the packed member is unaligned
            p.steps = plan_changes(m_api, *d, p.want->settings, p.now.entry.settings, p.changes, held);
            if (p.steps.refused) {
                p.outcome = Outcome::refused_here;
                p.reason = p.steps.refused.text();
            }
        }
        done();
    }
    return out;
}

// Gives one result per planned device, in the same order. The branches go from general to
// specific, so only a device that was found, planned without refusal and has changes reaches
// apply_device.
std::vector<AppliedDevice> SettingsRun::apply(const std::vector<PlannedDevice> &devs, int confirm_timeout)
{
    std::vector<AppliedDevice> out;
    for (const PlannedDevice &p : devs) {
        AppliedDevice a;
        a.ip = p.ip;
        // Asked between devices only: apply_device does not ask, so a device already begun is
        // carried through to its confirmation or roll-back. After a stop the remaining devices are
        // still listed, as not sent.
        if (const char *why = m_stop ? m_stop() : nullptr) {
            a.result = ApplyResult::failed;
            a.outcome = Outcome::not_sent;
            a.reason = why;
        } else if (!p.found) {
            a.result = ApplyResult::not_reached;
            a.outcome = Outcome::no_answer;
            a.reason = p.reason;
        } else if (p.outcome != Outcome::done) {
            a.result = ApplyResult::failed;
            a.outcome = p.outcome;
            a.reason = p.reason;
        } else if (p.changes.empty()) {
            a.result = ApplyResult::unchanged;
            a.outcome = Outcome::done;
        } else {
            if (m_listener)
                m_listener->applying(p);
            a = apply_device(p, confirm_timeout);
        }
        if (m_listener)
            m_listener->applied(p, a);
        out.push_back(std::move(a));
    }
    return out;
}

// Looks for the device by its MAC (broadcast and the addresses) until it
// answers and its settings can be read, or until the deadline.
bool SettingsRun::find_again(const std::string &mac, const std::vector<std::string> &addresses,
                             std::chrono::steady_clock::time_point deadline, _DSDEVICE &dev,
                             DeviceRead &read, bool &seen)
{
    // The deadline is tested after a pass, so one search is made even when it has already gone by.
    for (;;) {
        std::vector<_DSDEVICE> found;
        m_finder.find_again(addresses, true, found);
        if (const _DSDEVICE *d = by_mac(found, mac)) {
            // Never reset here, so the caller learns that the device answered at some point even
            // though its settings could not be read.
            seen = true;
            DeviceRead r = read_device(m_api, *d, m_password);
            if (r.ok) {
                dev = *d;
                read = std::move(r);
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// Runs the steps, finds the device again, compares, and rolls back when the comparison fails. The
// result says how the device ended up, while the outcome stays that of the change run unless the
// device cannot be found for the roll-back.
AppliedDevice SettingsRun::apply_device(const PlannedDevice &p, int confirm_timeout)
{
    AppliedDevice a;
    a.ip = p.ip;
    const std::string &mac = p.want->mac;
    const DeviceSettings &before = p.now.entry.settings;
    // Limited to the fields the file gives, so a roll-back and its check leave the other settings
    // alone.
    const DeviceSettings original = settings_for_fields(p.want->settings, before);
    // The device may answer where it was found, at its new address or at its earlier one,
    // depending on how far the change got.
    std::vector<std::string> addresses = {p.ip};
    add_address(addresses, p.want->settings.address);
    add_address(addresses, before.address);

    std::string reason;
    const StepsRun change = run_changes(m_api, p.dev, p.steps, m_password, reason);
    a.outcome = change.outcome.kind;
    const bool saved = saved_by(change);
    // A refusal ends here, with no read back and no roll-back.
    if (change.outcome.kind == Outcome::refused_here) {
        a.reason = reason;
        return a;
    }
    // Found again and read back: within the confirmation time after a save,
    // at once after a change that stopped before it.
    const int wait_s = saved ? confirm_timeout : 0;
    // With a confirm_timeout of 60, a saved change is looked for over 60 seconds; without a save
    // the wait is 0 and find_again makes a single pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
    bool seen = false;
    _DSDEVICE back_dev{};
    DeviceRead back_read;
    const bool back = find_again(mac, addresses, deadline, back_dev, back_read, seen);
    if (back) {
        a.ip = ip_text(back_dev.ip1, true);
        const DeviceSettings &now = back_read.entry.settings;
        // Steps that all succeeded are not enough: the values read back have to match too.
        if (change.ok()) {
            const std::string diff = mismatch_text(p.want->settings, now);
            if (diff.empty()) {
                a.result = ApplyResult::applied;
                return a;
            }
            reason = "read back other values: " + diff;
        }
        // Reached after a failed run or a mismatch. If the old values are still in place there is
        // nothing to undo, and the roll-back is skipped.
        if (mismatch_text(original, now).empty()) {
            a.result = ApplyResult::failed;
            a.reason = reason + "; the device holds its settings as before";
            return a;
        }
    } else {
        reason = (change.ok() ? std::string("did not come back") : reason) + " within " +
                 std::to_string(wait_s) + " s" +
                 (seen ? " (it answered the search but its settings could not be read)" : "");
    }

    // The roll-back: where the device was seen last, or found by its MAC
    // wherever a broadcast reaches it (through the temporary reach).
    std::vector<_DSDEVICE> found;
    // Points to back_dev or into found, which is why found is declared outside the block below.
    const _DSDEVICE *where = back ? &back_dev : nullptr;
    if (where == nullptr) {
        m_finder.find_again(addresses, false, found);
        where = by_mac(found, mac);
    }
    if (where == nullptr) {
        a.result = ApplyResult::not_reached;
        a.outcome = Outcome::no_answer;
        a.reason = reason + "; not found for a roll-back";
        return a;
    }
    const _DSDEVICE target = *where;
    a.ip = ip_text(target.ip1, true);
    // What it holds now, or when it cannot be read, what it held with what
    // it was given.
    DeviceSettings now = back ? back_read.entry.settings : before;
    if (!back) {
        const DeviceSettings &w = p.want->settings;
        // Has to list the same members as kFields in settings_diff.cpp, or a field missing here
        // would drop out of the undo when the device cannot be read.
        for (auto member : {&DeviceSettings::address, &DeviceSettings::netmask, &DeviceSettings::gateway,
                            &DeviceSettings::ip_mode, &DeviceSettings::acl_enabled,
                            &DeviceSettings::acl_rules}) {
            if (w.*member)
                now.*member = w.*member;
        }
    }
    // The original settings take the place of the wanted ones, so each change leads back to its
    // old value.
    const std::vector<SettingsChange> undo = diff_settings(original, now);
    const ChangePlan rollback = plan_changes(m_api, target, original, now, undo, {});
    std::string rb_reason;
    const StepsRun rb =
        rollback.refused ? StepsRun{} : run_changes(m_api, target, rollback, m_password, rb_reason);
    if (rollback.refused)
        rb_reason = rollback.refused.text();
    bool rb_seen = false;
    _DSDEVICE after_dev{};
    DeviceRead after_read;
    // The deadline is taken once the roll-back steps have run, which gives the device the full
    // confirmation time again. If those steps failed, no search is made.
    const bool after =
        rb.ok() && find_again(mac, addresses,
                              std::chrono::steady_clock::now() + std::chrono::seconds(confirm_timeout),
                              after_dev, after_read, rb_seen);
    // Reported as rolled back only when the original values have been read from the device.
    if (after && mismatch_text(original, after_read.entry.settings).empty()) {
        a.result = ApplyResult::rolled_back;
        a.ip = ip_text(after_dev.ip1, true);
        a.reason = reason + "; rolled back";
        return a;
    }
    a.result = ApplyResult::failed;
    // Keeps the reason for the first failure in front, then says whether the roll-back steps
    // failed, left other values or could not be confirmed in time.
    a.reason = reason + "; the roll-back " +
               (!rb.ok() ? "failed: " + rb_reason
                         : std::string(after ? "reads other values: " +
                                                   mismatch_text(original, after_read.entry.settings)
                                             : "was not confirmed"));
    return a;
}

} // namespace sorvel
