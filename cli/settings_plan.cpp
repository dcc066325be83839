/*
 * Prepares a settings run and shows its plan. load turns the positional arguments into a document
 * sorted by MAC, a list of addresses and an inventory; plan_devices then searches, narrows the
 * document by the selection and lets the run read and compare what is left. CliFinder supplies the
 * searches, and Passwords reads the password book at most once and remembers a failure. CliRun
 * ties these to the library and gives the run its reason to stop. Results travel as PlannedDevice
 * values, which print_plan sorts into groups that decide the exit code.
 */
#include "settings_plan.h"

#include <algorithm>
#include <optional>

#include "device_api.h"
#include "ds_text.h"
#include "input_file.h"
#include "output.h"
#include "session.h"
#include "value_text.h"

namespace sorvel {

namespace {

using nlohmann::json;

// On failure why holds the text for the user and doc must not be used.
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
    // The order by MAC fixes the order in which devices are planned and printed, however the file
    // lists them; plan_devices relies on it when it sorts indices.
    std::sort(doc.devices.begin(), doc.devices.end(),
              [](const DeviceEntry &a, const DeviceEntry &b) { return a.mac < b.mac; });
    return true;
}

// The search callback gets a device and no context argument, so the vector to fill is passed
// through this global. It is set only around each vuve_search in find_again and is null otherwise,
// which makes two such searches at once impossible.
std::vector<_DSDEVICE> *g_settled_found = nullptr;

int32_t collect_all(_DSDEVICE *dev)
{
    if (dev != nullptr && g_settled_found != nullptr)
        g_settled_found->push_back(*dev);
    return 1;
}

std::string device_head(const PlannedDevice &p)
{
    return p.want->mac + " (" + (p.ip.empty() ? std::string(kAbsentText) : p.ip) + ")";
}

} // namespace

using nlohmann::json;

// The first call reads the book and may prompt; m_read is set before the read, so a failure is not
// tried again for the next device. Null means either that the read failed or that the book has
// nothing for this device, and failed() tells the two apart.
const std::string *Passwords::find(const _DSDEVICE &dev)
{
    if (!m_read) {
        m_read = true;
        m_ok = read_password_book(m_book, m_exit) == PasswordResult::ok;
    }
    return m_ok ? m_book.find(mac_text(dev.mac1), ip_text(dev.ip1, true)) : nullptr;
}

bool Passwords::read_given(int &exit_code)
{
    // With only a prompt left as source this returns true and leaves m_read unset, so that find
    // still asks later.
    if (m_read || !password_given())
        return true;
    m_read = true;
    // The exit status goes to the caller's variable and not to m_exit, so after a false the caller
    // has to return its own value.
    m_ok = read_password_book(m_book, exit_code) == PasswordResult::ok;
    return m_ok;
}

bool read_inventory(const std::string &path, std::vector<InventoryEntry> &out, std::string &why)
{
    // No inventory is a normal case: it succeeds and leaves out as it was.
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

int32_t CliFinder::find(const std::vector<std::string> &addresses, std::vector<_DSDEVICE> &found)
{
    FleetOptions o;
    o.timing = m_timing;
    // The device choice is set to all here, since the selection of the command is applied later,
    // in plan_devices. The addresses are handed on as further places to search.
    o.selection.all = true;
    o.selection.addresses = addresses;
    return find_devices(o, {}, found);
}

void CliFinder::find_again(const std::vector<std::string> &addresses, bool quick,
                           std::vector<_DSDEVICE> &found)
{
    // This sets the library's own search timing, which stays in force after the call. A quick
    // search makes one pass per target, otherwise the configured number of tries.
    vuve_set_search_timing(m_timing.wait_ms, quick ? 1 : m_timing.tries);
    // The broadcast goes first, then one directed search for each usable address: two such
    // addresses give three searches. Empty or unparsable text is skipped, and so are 0 and all
    // ones, which would only repeat the broadcast.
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
        // Results are appended without removing duplicates, so a device that answers both the
        // broadcast and its directed search is in found twice.
        found.insert(found.end(), more.begin(), more.end());
    }
}

std::string model_of(const _DSDEVICE &d) { return known_model_name(vuve_api(), d.id, d.model); }

// finder is declared before run in the struct and is therefore built before run receives it. The
// passwords are captured by reference and must outlive this object.
CliRun::CliRun(const SearchTiming &timing, Passwords &passwords, SettingsRunListener *listener)
    : finder(timing),
      run(vuve_api(), finder, passwords.getter(),
          [&passwords]() -> const char * {
              // The text returned is the reason for not starting a device, and null lets the run
              // go on. An interrupt is named ahead of a failed password.
              if (interrupted())
                  return "interrupted before this device";
              if (passwords.failed())
                  return "not started: no password could be read";
              return nullptr;
          },
          listener)
{
}

std::vector<PlannedDevice> plan_devices(SettingsRun &run, const SettingsDocument &doc,
                                        const FleetOptions &fo,
                                        const std::vector<InventoryEntry> &inventory,
                                        int32_t &search_result)
{
    std::vector<_DSDEVICE> found;
    search_result = run.find(doc, found);
    // The caller has to look at search_result, because an empty list can also mean that the
    // selection matched no device.
    if (search_result != VUVE_OK)
        return {};

    std::vector<size_t> chosen;
    // Without a selection every device of the file is planned, including those the search did not
    // find.
    if (fo.selection.empty()) {
        for (size_t i = 0; i < doc.devices.size(); ++i)
            chosen.push_back(i);
    } else {
        std::vector<Candidate> candidates;
        for (const DeviceEntry &e : doc.devices) {
            // A device that was found is matched by its present address and model, one that was
            // not by those in the file. It can thus still be selected and then reported as not
            // found.
            const _DSDEVICE *d = by_mac(found, e.mac);
            const std::string file_ip = e.identity.lan_ip && e.identity.lan_ip->is_string()
                                            ? e.identity.lan_ip->get<std::string>()
                                            : "";
            const std::string file_model = e.identity.model && e.identity.model->is_string()
                                               ? e.identity.model->get<std::string>()
                                               : "";
            candidates.push_back(
                {e.mac, d ? ip_text(d->ip1, true) : file_ip, d ? model_of(*d) : file_model});
        }
        chosen = match_selection(fo.selection, inventory, candidates).chosen;
        // The indices are put back into document order, so the output order does not depend on the
        // order of the selection.
        std::sort(chosen.begin(), chosen.end());
    }
    return run.plan(doc, found, chosen);
}

json device_line(const std::string &command, const PlannedDevice &p)
{
    // The model is null for a device that was not found, even if the file names one.
    json j = {{"type", "device"},  {"command", command},
              {"mac", p.want->mac}, {"ip", text_or_null(p.ip)},
              {"model", p.found ? text_or_null(p.model) : json()}};
    return j;
}

int print_plan(const std::vector<PlannedDevice> &devs)
{
    // Each device lands in exactly one of these lists. The tests below run from not found through
    // refused and failed to unchanged, and what remains is pending.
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
        // JSON lines go out device by device, while the text is gathered and printed in one piece
        // after the loop.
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
    // Pending changes do not make the plan fail; they only select another exit code below.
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
    // A device that could not be planned outranks pending changes: 2 pending and 1 not found give
    // kExitDevice, while 2 pending alone give kExitPending.
    if (!ok)
        return kExitDevice;
    return pending.empty() ? kExitOk : kExitPending;
}


int load(FleetOptions &fo, Loaded &l)
{
    if (fo.args.empty())
        return usage_error("give the settings file");
    const std::string path = fo.args.front();
    // The arguments after the file replace any addresses already in the selection. The test for an
    // empty list above is what makes begin() + 1 valid.
    fo.selection.addresses.assign(fo.args.begin() + 1, fo.args.end());
    for (const std::string &a : fo.selection.addresses) {
        const auto ip = parse_ipv4(a);
        // 0 and all ones are turned down because a search at either is a broadcast and would not
        // name one device.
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
