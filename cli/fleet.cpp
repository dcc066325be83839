/*
 * Selects devices on the network, has a command's plan turned into steps for them, runs the steps
 * and reports how each device ended. split_fleet_args has to separate the addresses from the
 * command's own arguments first, because the search reads them from the selection. run_fleet then
 * calls select_fleet, which reads the inventory, searches through find_devices and matches the
 * answers. The plan is checked as a whole before anything but searches goes out, and a dry run
 * stops there. Otherwise execute_runs updates the DeviceRun records while FleetView prints their
 * changes, and the summary and exit code are drawn from the same records.
 */
#include "fleet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "address_rules.h"
#include "batch.h"
#include "command_table.h"
#include "device_api.h"
#include "ds_text.h"
#include "dslist.h"
#include "fleet_live.h"
#include "input_file.h"
#include "output.h"
#include "value_text.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

// These members identify a device in the event lines, the summary lists, the dry run and the
// refusals, so a reader can join the records by them.
nlohmann::json device_keys(const DeviceRun &d)
{
    return {{"model", text_or_null(d.model)}, {"mac", d.mac}, {"lan_ip", text_or_null(d.ip)}};
}

// The device's step with its percentage, when one is known.
std::string step_progress(const DeviceRun &d)
{
    // A percent of -1 means that none is known and leaves the step's name alone; 0 is a real value
    // and prints as " 0%".
    return d.step + (d.percent >= 0 ? " " + std::to_string(d.percent) + "%" : "");
}

std::string model_cell(const DeviceRun &d)
{
    // A device that came from the search without a model name still gets a cell, made from its raw
    // record.
    return d.model.empty() ? model_shown(d.dev) : d.model;
}

// Tested by exclusion, so not_answering counts as ended, and so would a new state added to
// DevState unless it is named here.
bool ended(const DeviceRun &d)
{
    return d.state != DevState::waiting && d.state != DevState::running;
}

std::string state_cell(const DeviceRun &d, const FleetPlan &plan)
{
    // Each state has its own case and there is no default, which lets a compiler that checks enum
    // switches point out a state added later.
    switch (d.state) {
    case DevState::ok: {
        // result_text is optional, and calling an empty std::function throws, so it is tested
        // before use. A device with no result members prints a plain OK.
        const std::string ok =
            plan.result_text && !d.result.is_null() ? "OK " + plan.result_text(d.result) : "OK";
        // A note on a success says what was left undone, so it is shown beside the OK and does not
        // replace it.
        return d.note.empty() ? ok : ok + " (" + d.note + ")";
    }
    case DevState::failed:
        return "failed: " + d.message;
    case DevState::not_answering:
        return d.note;
    case DevState::cancelled:
        return "cancelled at " + step_progress(d);
    case DevState::waiting:
        return "waiting";
    case DevState::running:
        return step_progress(d);
    }
    return {};
}

// The device's cell: its state, and once it ended how, in the outcome's name.
std::string result_cell(const DeviceRun &d, const FleetPlan &plan)
{
    const std::string cell = state_cell(d, plan);
    return ended(d) ? cell + " [" + outcome_words(d) + "]" : cell;
}

// What was cut short of a device that an interrupt stopped.
std::string cut_note(const DeviceRun &d)
{
    const std::string taken = taken_words(d);
    return "cut off at " + step_progress(d) + (taken.empty() ? "" : "; " + taken);
}

// The count of devices per outcome, every name present.
nlohmann::json outcome_counts(const std::vector<DeviceRun> &devs)
{
    nlohmann::json counts = nlohmann::json::object();
    // Setting every name to 0 first keeps the names without devices in the JSON, and it gives the
    // counting loop a number to read: get<int>() on a fresh null member would throw.
    for (Outcome o : {Outcome::done, Outcome::refused_here, Outcome::refused_by_device,
                      Outcome::not_sent, Outcome::interrupted, Outcome::no_answer})
        counts[outcome_name(o)] = 0;
    for (const DeviceRun &d : devs)
        counts[outcome_name(device_outcome(d).kind)] =
            counts[outcome_name(device_outcome(d).kind)].get<int>() + 1;
    return counts;
}

// "2 done, 1 no_answer": the outcomes that occurred, in words.
std::string outcome_counts_text(const nlohmann::json &counts)
{
    std::string t;
    // The default json object keeps its keys sorted, so the names come out in alphabetical order
    // and not in the order outcome_counts set them.
    for (const auto &[name, n] : counts.items()) {
        if (n.get<int>() > 0)
            t += (t.empty() ? "" : ", ") + std::to_string(n.get<int>()) + " " + name;
    }
    // The leading space and closing period let callers append the text straight after a sentence;
    // with no devices counted it adds nothing.
    return t.empty() ? std::string() : " Outcomes: " + t + ".";
}

// Output of the run in its three forms.
class FleetView {
public:
    // The live view needs text output, a terminal on stdout and room for all rows. The tests run
    // in that order, so the terminal's size is asked only when stdout is a terminal.
    FleetView(std::vector<DeviceRun> &devs, const FleetPlan &plan)
        : m_devs(devs), m_plan(plan), m_json(json_output()),
          m_live(!m_json && isatty(STDOUT_FILENO) != 0 &&
                 live_view_fits(devs.size(), terminal_size(STDOUT_FILENO)))
    {
    }

    // Prints what changed since the last call.
    void update()
    {
        bool changed = false;
        for (DeviceRun &d : m_devs) {
            // Text lines keep to every tenth percent; JSON and the live
            // lines show every change seen.
            const int shown_percent = (!m_json && !m_live && d.percent >= 0) ? d.percent / 10 * 10
                                                                             : d.percent;
            // The key holds what a printed line depends on for being new. With text lines, 47
            // percent is keyed as 40, so going from 41 to 49 prints nothing, while the line itself
            // shows the exact percent. A key contains bars and so differs from the initial empty
            // shown, which makes the first call print every device.
            const std::string key = std::string(state_name(d.state)) + "|" + d.step + "|" +
                                    std::to_string(shown_percent);
            if (key == d.shown)
                continue;
            d.shown = key;
            changed = true;
            if (m_json)
                print_event(event(d));
            else if (!m_live)
                print_text(line(d) + "\n");
        }
        // One changed device redraws the whole block, because the cursor can only be placed
        // relative to the rows drawn last time.
        if (m_live && changed)
            redraw();
        flush_output();
    }

    // The table at the end (text), nothing for JSON (the summary object is
    // the caller's).
    void table()
    {
        if (m_json)
            return;
        // Brings the rows to the final state, since devices may have ended after the last update.
        if (m_live)
            redraw();
        std::string out;
        char buf[512];
        std::snprintf(buf, sizeof buf, "%-20s %-15s %-17s %s\n", "MODEL", "LAN IP", "MAC", "RESULT");
        out += buf;
        for (const DeviceRun &d : m_devs) {
            std::snprintf(buf, sizeof buf, "%-20s %-15s %-17s %s\n", model_cell(d).c_str(),
                          d.ip.c_str(), d.mac.c_str(), terminal_text(result_cell(d, m_plan)).c_str());
            out += buf;
        }
        print_text((m_live ? "\n" : "") + out);
    }

private:
    std::string line(const DeviceRun &d) const
    {
        return d.ip + " " + model_cell(d) + " " + d.mac + ": " + terminal_text(result_cell(d, m_plan));
    }

    nlohmann::json event(const DeviceRun &d) const
    {
        // Members are merged in sequence and a later one replaces an earlier one of the same name,
        // so moving a block here can change the output.
        nlohmann::json j = {{"type", "device"}, {"command", m_plan.command}};
        j.update(device_keys(d));
        j["state"] = state_name(d.state);
        j["step"] = text_or_null(d.step);
        // An unknown percentage is written as null, so a reader can tell it from 0.
        j["percent"] = d.percent >= 0 ? nlohmann::json(d.percent) : nlohmann::json();
        if (d.state == DevState::failed) {
            j["error"] = d.error;
            j["code"] = d.code;
            j["message"] = d.message;
        }
        // update() throws on anything but an object, and a result that was not filled in is null.
        if (d.state == DevState::ok && d.result.is_object())
            j.update(d.result);
        if (!d.note.empty())
            j["note"] = d.note;
        // How the device ended; null while it has steps to go.
        if (ended(d)) {
            j.update(outcome_members(d));
            // A note the run has already left on a cancelled device is kept; the general cut-off
            // text only fills the gap.
            if (d.state == DevState::cancelled && d.note.empty())
                j["note"] = cut_note(d);
        } else {
            j["outcome"] = nullptr;
        }
        return j;
    }

    // One row per device, each cut to the terminal's width (see fleet_live.h).
    void redraw()
    {
        std::string out;
        // Moves the cursor back to the first row of the previous drawing, for example up 3 rows
        // for 3 devices. The first drawing must skip this, as terminals take a count of 0 in this
        // sequence as 1 and would overwrite the line above.
        if (m_drawn > 0)
            out += "\x1b[" + std::to_string(m_drawn) + "A";
        // The width is read again for each drawing, so rows follow a window that was resized
        // during the run.
        const int columns = terminal_size(STDOUT_FILENO).columns;
        for (const DeviceRun &d : m_devs) {
            char buf[512];
            std::snprintf(buf, sizeof buf, "%-20s %-15s %s", model_cell(d).c_str(), d.ip.c_str(),
                          terminal_text(result_cell(d, m_plan)).c_str());
            // Returns to the first column and erases the row before writing, or the end of a
            // longer old text would stay visible behind a shorter new one.
            out += "\r\x1b[2K" + fit_to_row(buf, columns) + "\n";
        }
        m_drawn = m_devs.size();
        print_text(out);
    }

    // The view reads the same records that execute_runs changes, so the vector and the plan must
    // outlive the view.
    std::vector<DeviceRun> &m_devs;
    const FleetPlan &m_plan;
    // Declared before m_live on purpose: members are initialised in the order of declaration, and
    // m_live's initialiser reads m_json.
    const bool m_json;
    const bool m_live;   // the live view: a terminal that holds a row per device
    size_t m_drawn = 0;
};

std::string what_was_searched(const FleetOptions &o)
{
    std::vector<std::string> parts;
    if (!o.selection.addresses.empty()) {
        std::string a = "asked the address(es)";
        for (const std::string &s : o.selection.addresses)
            a += " " + s;
        parts.push_back(a);
    }
    if (!o.selection.inventory.empty())
        parts.push_back("looked for the devices of the inventory '" + o.selection.inventory + "'");
    if (o.selection.needs_broadcast())
        parts.push_back("searched by broadcast");
    std::string t;
    // The last part is joined with "and", the ones before it with commas: three parts give "A, B
    // and C", two give "A and B".
    for (size_t i = 0; i < parts.size(); ++i)
        t += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    if (!o.selection.models.empty()) {
        t += " for the model(s)";
        for (const std::string &m : o.selection.models)
            t += " '" + m + "'";
    }
    return t;
}

} // namespace

// Finds the devices: a directed search at each address and at each
// inventory address that a broadcast does not reach, a broadcast search
// where the selection needs one. Returns the library's code of a failed
// search (an address that does not answer is no failure here).
int32_t find_devices(const FleetOptions &o, const std::vector<InventoryEntry> &inventory,
                     std::vector<_DSDEVICE> &found)
{
    // search_devices takes no timing of its own, so the timing is set before the first search.
    vuve_set_search_timing(o.timing.wait_ms, o.timing.tries);
    // Devices are told apart by the six bytes of their MAC. One that answers both a broadcast and
    // a directed search, or whose address was given twice, is therefore kept once, with its first
    // answer.
    auto have = [&found](const uint8_t *mac) {
        return std::any_of(found.begin(), found.end(), [mac](const _DSDEVICE &d) {
            return std::equal(mac, mac + 6, d.mac1);
        });
    };
    // Each device is compared with the list as it grows, so repeated answers within one search are
    // dropped too.
    auto add = [&](const std::vector<_DSDEVICE> &more) {
        for (const _DSDEVICE &d : more)
            if (!have(d.mac1))
                found.push_back(d);
    };
    // An inventory entry without an address can only be found by broadcast, whatever the selection
    // itself asks for.
    const bool broadcast = o.selection.needs_broadcast() ||
                           std::any_of(inventory.begin(), inventory.end(),
                                       [](const InventoryEntry &e) { return e.lan_ip.empty(); });
    if (broadcast) {
        std::vector<_DSDEVICE> all;
        const int32_t r = search_devices(0xFFFFFFFFu, all);
        // A timeout here means only that nobody answered the broadcast; the directed searches
        // below may still find devices.
        if (r != VUVE_OK && r != VUVE_ERR_TIMEOUT)
            return r;
        add(all);
    }
    std::vector<std::string> targets = o.selection.addresses;
    for (const InventoryEntry &e : inventory) {
        // An entry with a MAC is matched by the MAC alone, so a device found at a different
        // address than the inventory gives still counts as seen. The address decides only for
        // entries without a MAC.
        const bool seen = std::any_of(found.begin(), found.end(), [&e](const _DSDEVICE &d) {
            return e.mac.empty() ? ip_text(d.ip1, true) == e.lan_ip : mac_text(d.mac1) == e.mac;
        });
        if (!seen && !e.lan_ip.empty())
            targets.push_back(e.lan_ip);
    }
    for (const std::string &t : targets) {
        // Inventory addresses have not been through split_fleet_args, so they are checked here. An
        // all-ones address would turn the directed search into a broadcast, as the call above uses
        // that very value for one.
        const auto ip = parse_ipv4(t);
        if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu)
            continue;
        std::vector<_DSDEVICE> one;
        const int32_t r = search_devices(*ip, one);
        // Only a cancel ends the loop; a single address that does not answer must not keep the
        // remaining ones from being asked.
        if (r == VUVE_ERR_CANCELLED)
            return r;
        add(one);
    }
    return VUVE_OK;
}

Refused device_address_refusal(const std::string &text)
{
    const auto ip = parse_ipv4(text);
    if (!ip)
        return {Refusal::not_an_address, "address " + text};
    // The rules of an address a device is given hold for one it is asked
    // at: a multicast or broadcast address would reach other hosts, or none.
    if (Refusal r = address_refusal(*ip); r != Refusal::none)
        return {r, "address " + text};
    return {};
}

int report_split_error(const FleetOptions &o, const std::string &error)
{
    // split_fleet_args sets refused_address only for an address that parses but breaks an address
    // rule. This must therefore get the same options object that the failed split worked on.
    if (!o.refused_address)
        return usage_error(error);
    fail(err::bad_address, error, std::nullopt, {{"reason", o.refused_address.name()}});
    return kExitUsage;
}

int report_refusal(const Refused &r, const nlohmann::json &extra)
{
    nlohmann::json j = extra;
    j["reason"] = r.name();
    fail("refused_here", r.text(), std::nullopt, j);
    return kExitUsage;
}

bool split_fleet_args(FleetOptions &o, size_t tail, std::vector<std::string> &own,
                      std::string &error, const std::string &tail_what)
{
    // With one of these options the command needs no address, which lowers the least number of
    // arguments by one. For a command with one argument of its own, --all and that argument are
    // enough, while without an option an address must come before it.
    const bool has_others = o.selection.all || !o.selection.models.empty() ||
                            !o.selection.inventory.empty();
    // The devices are there (an address last, or a selection option): what
    // is missing is the command's own argument.
    const bool devices_given = has_others || (!o.args.empty() && parse_ipv4(o.args.back()));
    // Tested before the general count so that the message names what is really absent. With a tail
    // of 1 and a single argument that parses as an address, the device is there and the command's
    // own argument is missing.
    if (o.args.size() < tail + (has_others ? 0 : 1) && tail > 0 && devices_given &&
        !tail_what.empty()) {
        error = "give " + tail_what + " after the device addresses";
        return false;
    }
    if (o.args.size() < tail + (has_others ? 0 : 1)) {
        error = "give the device's address (or several, --all, --model or --inventory)";
        return false;
    }
    // The count tests above ensure at least tail arguments, so this iterator cannot fall before
    // the start.
    const auto split = o.args.end() - static_cast<long>(tail);
    o.selection.addresses.assign(o.args.begin(), split);
    own.assign(split, o.args.end());
    // Cleared on each call, or report_split_error could report the reason of an earlier split.
    o.refused_address = {};
    for (const std::string &a : o.selection.addresses) {
        const auto ip = parse_ipv4(a);
        // These forms end as plain bad usage, with refused_address left empty; the test below is
        // for addresses that parse and have a reason to name.
        if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu) {
            error = "'" + a + "' is not a device address";
            return false;
        }
        if (Refused r = device_address_refusal(a)) {
            o.refused_address = r;
            error = "'" + a + "' is not a device address: " + r.text();
            return false;
        }
    }
    return true;
}

int select_fleet(const FleetOptions &o, FleetSelection &out)
{
    // The inventory first: a file that cannot be used is bad input, before
    // anything goes out.
    out = FleetSelection{};
    if (!o.selection.inventory.empty()) {
        InputFile in;
        std::string text, why = in.open(o.selection.inventory, "the inventory", kInventoryMax);
        if (!why.empty() || !in.read_all(text, why))
            return fail(err::file, why);
        if (!parse_inventory(text, out.inventory, why))
            return fail(err::file, "cannot use the inventory '" + o.selection.inventory + "': " + why);
    }

    if (int32_t r = find_devices(o, out.inventory, out.found); r != VUVE_OK)
        return report_failure(true, "search", r);
    // Filled in the order of found, so one index names the same device in both lists; the match
    // result and run_fleet rely on that.
    for (const _DSDEVICE &d : out.found)
        out.candidates.push_back({mac_text(d.mac1), ip_text(d.ip1, true),
                                  known_model_name(vuve_api(), d.id, d.model)});
    out.match = match_selection(o.selection, out.inventory, out.candidates);
    // Only an empty choice fails here. When some devices matched and others are missing, the run
    // goes on and run_fleet counts the missing ones as failed.
    if (out.match.chosen.empty()) {
        std::string why;
        for (const std::string &m : out.match.missing)
            why += "; " + m;
        if (!out.match.left_out.empty())
            why += "; " + std::to_string(out.match.left_out.size()) +
                   " of a model the model table does not know left out";
        return fail("no_device", "no device matched: " + what_was_searched(o) + " (" +
                                     std::to_string(out.found.size()) + " device(s) answered)" + why,
                    std::nullopt, {{"type", "summary"}});
    }
    return kExitOk;
}

int run_fleet(const FleetOptions &o, const FleetPlan &plan)
{
    FleetSelection sel;
    if (int rc = select_fleet(o, sel); rc != kExitOk)
        return rc;
    // These are references into sel, which has to stay alive and unchanged for the rest of the
    // run.
    const std::vector<_DSDEVICE> &found = sel.found;
    const std::vector<Candidate> &candidates = sel.candidates;
    const Match &match = sel.match;
    // The command can object to the number of devices here, before its plan is made. At least one
    // is chosen at this point, since select_fleet fails otherwise.
    if (plan.on_selected) {
        std::string why;
        if (!plan.on_selected(match.chosen.size(), why))
            return plan.on_refused_selection ? plan.on_refused_selection(why) : usage_error(why);
    }

    // The command layer's plan over the selected devices.
    std::vector<PlanDevice> selected;
    std::vector<uint32_t> others;
    // Everything that answered but was not chosen goes to the plan, including devices left out for
    // an unknown model, because their addresses are in use on the network as well.
    for (size_t i = 0; i < found.size(); ++i) {
        if (std::find(match.chosen.begin(), match.chosen.end(), i) == match.chosen.end())
            others.push_back(uint32_t{found[i].ip1});   // a copy: the packed member is unaligned
    }
    // Keeps the order of match.chosen, so the plan's positions count chosen devices and not found
    // ones. If chosen is 2, 0, then position 0 of the plan is found[2].
    for (size_t i : match.chosen)
        selected.push_back(plan_device(vuve_api(), found[i]));
    const Plan layer = plan.plan(selected, others);
    if (layer.refused)
        return report_refusal(layer.refused, {{"type", "summary"}, {"command", plan.command}});

    std::vector<DeviceRun> devs;
    // Devices a broadcast search found of models the table does not know,
    // then those the plan leaves out.
    std::vector<std::string> left_out;
    for (size_t i : match.left_out)
        left_out.push_back(candidates[i].lan_ip + " (" + candidates[i].mac + ")");
    std::string refusals;
    nlohmann::json refused_devices = nlohmann::json::array();
    for (size_t pos = 0; pos < match.chosen.size(); ++pos) {
        const Candidate &c = candidates[match.chosen[pos]];
        DeviceRun d;
        d.dev = found[match.chosen[pos]];
        d.model = c.model;
        d.ip = c.lan_ip;
        d.mac = c.mac;
        // left_out of the plan holds positions among the selected devices, so it is compared with
        // pos; match.left_out above holds indexes into candidates.
        if (std::find(layer.left_out.begin(), layer.left_out.end(), pos) != layer.left_out.end()) {
            left_out.push_back(d.ip + " (" + d.mac + ")");
            continue;
        }
        // at() throws if the plan returned fewer entries than there are selected devices, where
        // plain indexing would read past the end.
        const DevicePlan &dp = layer.devices.at(pos);
        // A refused device still goes into devs, marked as failed, so that the dry run can list it
        // with its reason and the refusal below can give the full count.
        if (dp.refused) {
            nlohmann::json j = device_keys(d);
            j["reason"] = dp.refused.name();
            j["message"] = dp.refused.text();
            j["outcome"] = outcome_name(Outcome::refused_here);
            refused_devices.push_back(j);
            refusals += "; " + d.ip + " (" + d.mac + "): " + dp.refused.text();
            d.state = DevState::failed;
            d.error = "refused_here";
            d.message = dp.refused.text();
        }
        d.steps = dp.steps;
        devs.push_back(std::move(d));
    }
    // What this program refuses for one device it refuses for the run:
    // nothing is sent, and the devices and reasons are named.
    if (!refused_devices.empty() && !o.dry_run) {
        Refused first = {};
        for (const DevicePlan &dp : layer.devices)
            if (dp.refused && !first)
                first = dp.refused;
        // Each entry in refusals starts with "; ", so dropping the first character leaves the
        // space that follows "refused:". The run takes its reason name from the first refused
        // device, and the list carries every device's own.
        return report_refusal(
            {first.reason, std::to_string(refused_devices.size()) + " of " +
                               std::to_string(devs.size()) + " device(s) refused:" +
                               refusals.substr(1) + " (nothing was sent);"},
            {{"type", "summary"}, {"command", plan.command}, {"refused", refused_devices}});
    }
    // The selection was not empty, so an empty list means that the plan left out every chosen
    // device.
    if (devs.empty()) {
        std::string names;
        for (const std::string &l : left_out)
            names += " " + l;
        return fail(err::unknown_model,
                    "no selected device is of a model the model table knows; left out:" + names,
                    std::nullopt, {{"type", "summary"}, {"left_out", left_out}});
    }

    // Only a log-in that must succeed makes a password necessary; an optional one must not cause
    // the user to be asked.
    const bool any_login_needed = std::any_of(devs.begin(), devs.end(), [](const DeviceRun &d) {
        return std::any_of(d.steps.begin(), d.steps.end(), [](const FleetStep &s) {
            return s.code == DS_STEP_LOGIN && !s.optional;
        });
    });
    // A password for status is tried only when one was given without asking.
    const bool use_optional_login = password_given();
    for (DeviceRun &d : devs) {
        if (!use_optional_login)
            drop_optional_login(d);
        // Sized after the optional log-in was dropped, so that there is one result for each step
        // that remains.
        d.results.assign(d.steps.size(), 0);
    }

    // Ends before the password is read, so a dry run asks for none; only the searches have gone
    // out.
    if (o.dry_run) {
        nlohmann::json list = nlohmann::json::array();
        std::string text;
        for (const DeviceRun &d : devs) {
            nlohmann::json steps = nlohmann::json::array();
            std::string names;
            for (const FleetStep &s : d.steps) {
                std::string name = step_name(s.code);
                const StepRow *row = step_row(s.code);
                // A step code without a row in the table is listed by its name alone.
                const StepDetail detail = row != nullptr ? row->detail : StepDetail::none;
                if (detail == StepDetail::address || detail == StepDetail::value)
                    name += " " + ip_text(s.data, false);
                if (detail == StepDetail::on_off)
                    name += s.data != 0 ? " on" : " off";
                steps.push_back(name);
                names += (names.empty() ? "" : ", ") + name;
            }
            nlohmann::json j = device_keys(d);
            j["steps"] = steps;
            if (d.state == DevState::failed)
                j["refused"] = d.message;
            list.push_back(j);
            text += d.ip + " " + model_cell(d) + " " + d.mac + ": " +
                    (d.state == DevState::failed ? "refused: " + d.message : names) + "\n";
        }
        for (const std::string &m : match.missing)
            text += "not found: " + m + "\n";
        for (const std::string &l : left_out)
            text += "left out (a model the model table does not know): " + l + "\n";
        // Refused, missing and left-out devices are part of the listing, and the dry run still
        // returns 0.
        print_result(true,
                     {{"ok", true}, {"dry_run", true}, {"command", plan.command}, {"devices", list},
                      {"missing", match.missing}, {"left_out", left_out}},
                     text + std::to_string(devs.size()) + " device(s) selected; nothing was sent.\n");
        return kExitOk;
    }

    // Declared outside the block that fills it because the run settings keep a pointer to it until
    // execute_runs returns.
    PasswordBook book;
    const bool want_password = any_login_needed || use_optional_login;
    if (want_password) {
        int rc = kExitOk;
        if (read_password_book(book, rc) != PasswordResult::ok)
            return rc;
    }

    RunSettings how;
    how.api = &vuve_api();
    how.parallel = o.parallel;
    how.passwords = want_password ? &book : nullptr;
    FleetView view(devs, plan);
    // The view holds a reference to devs, so no device may be added or removed from here on. Each
    // polling round calls update, which prints only what changed.
    execute_runs(devs, plan, how, [&view] { view.update(); });
    view.table();

    // The summary.
    size_t ok = 0;
    // Every device that did not succeed goes into exactly one of failed, cancelled and
    // not_answering; noted holds successes that left something undone, and these still count in
    // ok.
    nlohmann::json failed = nlohmann::json::array(), cancelled = nlohmann::json::array(),
                   noted = nlohmann::json::array(), not_answering = nlohmann::json::array();
    std::string names;
    for (const DeviceRun &d : devs) {
        nlohmann::json j = device_keys(d);
        j.update(outcome_members(d));
        if (d.state == DevState::ok) {
            ++ok;
            if (!d.note.empty()) {
                j["note"] = d.note;
                noted.push_back(j);
                names += "; " + d.ip + " (" + d.mac + "): " + d.note;
            }
            continue;
        }
        if (d.state == DevState::not_answering) {
            j["note"] = d.note;
            not_answering.push_back(j);
            names += "; " + d.ip + " (" + d.mac + "): " + d.note;
            continue;
        }
        if (d.state == DevState::failed) {
            j["error"] = d.error;
            // A device that was not posted, or has no failing result, has no library code to give,
            // and null keeps it from reading as code 0.
            j["code"] = d.index >= 0 && d.code != 0 ? nlohmann::json(d.code) : nlohmann::json();
            j["message"] = d.message;
            failed.push_back(j);
            names += "; " + d.ip + " (" + d.mac + "): " + d.message;
        } else {
            j["step"] = text_or_null(d.step);
            j["percent"] = d.percent >= 0 ? nlohmann::json(d.percent) : nlohmann::json();
            j["note"] = cut_note(d);
            cancelled.push_back(j);
            names += "; " + d.ip + " (" + d.mac + "): " + cut_note(d);
        }
    }
    const nlohmann::json counts = outcome_counts(devs);
    nlohmann::json missing = match.missing;
    for (const std::string &m : match.missing)
        names += "; " + m;
    // The same members go out however the run ends, so a JSON reader finds the full lists in a
    // failure as well as in a success.
    const nlohmann::json extra = {{"type", "summary"},     {"command", plan.command},
                                  {"devices", devs.size()}, {"succeeded", ok},
                                  {"failed", failed},      {"cancelled", cancelled},
                                  {"notes", noted},        {"not_answering", not_answering},
                                  {"missing", missing},
                                  {"left_out", left_out},
                                  {"outcomes", counts}};
    const std::string counts_text = outcome_counts_text(counts);
    std::string left_text;
    for (const std::string &l : left_out)
        left_text += (left_text.empty() ? "" : ", ") + l;
    if (!left_text.empty())
        left_text = " Left out (a model the model table does not know): " + left_text + ".";
    // Checked first, so an interrupted run is reported as interrupted even if some devices had
    // failed before; their entries are still in names and extra.
    if (interrupted()) {
        return fail(err::cancelled,
                    "interrupted: " + std::to_string(ok) + " of " + std::to_string(devs.size()) +
                        " device(s) finished, " + std::to_string(cancelled.size()) +
                        " cut off" + names + "." + counts_text,
                    std::nullopt, extra);
    }
    // Missing devices were not part of the run, so they are added to both numbers: with 3 devices
    // run, 1 of them failed and 2 missing, the text says 3 of 5.
    if (!failed.empty() || !match.missing.empty()) {
        fail("devices_failed",
             std::to_string(failed.size() + match.missing.size()) + " of " +
                 std::to_string(devs.size() + match.missing.size()) + " device(s) failed" + names +
                 "." + counts_text,
             std::nullopt, extra);
        return kExitDevice;
    }
    // Reached only when nothing failed or was missing. The firmware is written on these devices,
    // but a script must not take the run for a success, hence the nonzero exit code.
    if (!not_answering.empty()) {
        fail("devices_not_answering",
             std::to_string(not_answering.size()) + " of " + std::to_string(devs.size()) +
                 " device(s) have the firmware written and have not answered since" + names + "." +
                 counts_text,
             std::nullopt, extra);
        return kExitDevice;
    }
    nlohmann::json doc = extra;
    doc["ok"] = true;
    print_result(true, doc,
                 std::to_string(ok) + " device(s) succeeded." + left_text + counts_text + "\n");
    return kExitOk;
}

} // namespace sorvel
