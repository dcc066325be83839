#include "fleet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "batch.h"
#include "command_table.h"
#include "device_api.h"
#include "ds_text.h"
#include "dslist.h"
#include "input_file.h"
#include "output.h"
#include "value_text.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

// not_answering: the firmware was written and the device has not answered
// since it restarted (neither a success nor a failed transfer).
enum class DevState { waiting, running, ok, failed, cancelled, not_answering };

constexpr const char *kNotAnsweringNote = "firmware written; not answering yet";

const char *state_name(DevState s)
{
    switch (s) {
    case DevState::waiting: return "waiting";
    case DevState::running: return "running";
    case DevState::ok: return "ok";
    case DevState::failed: return "failed";
    case DevState::cancelled: return "cancelled";
    case DevState::not_answering: return "not_answering";
    }
    return "failed";
}

// One selected device and how far its steps have come.
struct DeviceRun {
    _DSDEVICE dev{};
    std::string model, ip, mac;
    int32_t index = -1;                 // in the device table; -1: never posted
    std::vector<FleetStep> steps;
    std::vector<_CMDOBJ *> jobs;
    std::vector<int32_t> results;
    size_t next = 0;                    // the first step not finished
    DevState state = DevState::waiting;
    std::string step;                   // the step running or where it ended
    int percent = -1;
    int32_t code = 0;                   // the failing step's result
    std::string error, message;         // why it failed
    _CMDOBJ *cleanup = nullptr;         // the log-out after a failure
    nlohmann::json result;              // members of a success
    std::string note;                   // what a success left undone (after an interrupt),
                                        // or why the device is not_answering
    std::string shown;                  // the last event printed
};

// A step that sends firmware (plain file or image), as its row says.
bool is_transfer(int32_t code)
{
    const StepRow *row = step_row(code);
    return row != nullptr && row->firmware != FirmwareForm::none;
}

std::string phase_step(int32_t code, int32_t phase)
{
    if (is_transfer(code)) {
        if (phase == VUVE_PHASE_SENDING)
            return "transmit";
        if (phase == VUVE_PHASE_PROCESSING)
            return "write flash";
    }
    return step_name(code);
}

nlohmann::json device_keys(const DeviceRun &d)
{
    return {{"model", text_or_null(d.model)}, {"mac", d.mac}, {"lan_ip", text_or_null(d.ip)}};
}

// The device's step with its percentage, when one is known.
std::string step_progress(const DeviceRun &d)
{
    return d.step + (d.percent >= 0 ? " " + std::to_string(d.percent) + "%" : "");
}

std::string model_cell(const DeviceRun &d)
{
    return d.model.empty() ? model_shown(d.dev) : d.model;
}

std::string result_cell(const DeviceRun &d, const FleetPlan &plan)
{
    switch (d.state) {
    case DevState::ok: {
        const std::string ok =
            plan.result_text && !d.result.is_null() ? "OK " + plan.result_text(d.result) : "OK";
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

// Output of the run in its three forms.
class FleetView {
public:
    FleetView(std::vector<DeviceRun> &devs, const FleetPlan &plan)
        : m_devs(devs), m_plan(plan), m_json(json_output()),
          m_tty(!m_json && isatty(STDOUT_FILENO) != 0)
    {
    }

    // Prints what changed since the last call.
    void update()
    {
        bool changed = false;
        for (DeviceRun &d : m_devs) {
            // Text lines keep to every tenth percent; JSON and the live
            // lines show every change seen.
            const int shown_percent = (!m_json && !m_tty && d.percent >= 0) ? d.percent / 10 * 10
                                                                            : d.percent;
            const std::string key = std::string(state_name(d.state)) + "|" + d.step + "|" +
                                    std::to_string(shown_percent);
            if (key == d.shown)
                continue;
            d.shown = key;
            changed = true;
            if (m_json)
                print_event(event(d));
            else if (!m_tty)
                print_text(line(d) + "\n");
        }
        if (m_tty && changed)
            redraw();
        flush_output();
    }

    // The table at the end (text), nothing for JSON (the summary object is
    // the caller's).
    void table()
    {
        if (m_json)
            return;
        if (m_tty)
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
        print_text((m_tty ? "\n" : "") + out);
    }

private:
    std::string line(const DeviceRun &d) const
    {
        return d.ip + " " + model_cell(d) + " " + d.mac + ": " + terminal_text(result_cell(d, m_plan));
    }

    nlohmann::json event(const DeviceRun &d) const
    {
        nlohmann::json j = {{"type", "device"}, {"command", m_plan.command}};
        j.update(device_keys(d));
        j["state"] = state_name(d.state);
        j["step"] = text_or_null(d.step);
        j["percent"] = d.percent >= 0 ? nlohmann::json(d.percent) : nlohmann::json();
        if (d.state == DevState::failed) {
            j["error"] = d.error;
            j["code"] = d.code;
            j["message"] = d.message;
        }
        if (d.state == DevState::ok && d.result.is_object())
            j.update(d.result);
        if (!d.note.empty())
            j["note"] = d.note;
        return j;
    }

    void redraw()
    {
        std::string out;
        if (m_drawn > 0)
            out += "\x1b[" + std::to_string(m_drawn) + "A";
        for (const DeviceRun &d : m_devs) {
            char buf[512];
            std::snprintf(buf, sizeof buf, "\r\x1b[2K%-20s %-15s %s\n", model_cell(d).c_str(),
                          d.ip.c_str(), terminal_text(result_cell(d, m_plan)).c_str());
            out += buf;
        }
        m_drawn = m_devs.size();
        print_text(out);
    }

    std::vector<DeviceRun> &m_devs;
    const FleetPlan &m_plan;
    const bool m_json;
    const bool m_tty;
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
    vuve_set_search_timing(o.timing.wait_ms, o.timing.tries);
    auto have = [&found](const uint8_t *mac) {
        return std::any_of(found.begin(), found.end(), [mac](const _DSDEVICE &d) {
            return std::equal(mac, mac + 6, d.mac1);
        });
    };
    auto add = [&](const std::vector<_DSDEVICE> &more) {
        for (const _DSDEVICE &d : more)
            if (!have(d.mac1))
                found.push_back(d);
    };
    const bool broadcast = o.selection.needs_broadcast() ||
                           std::any_of(inventory.begin(), inventory.end(),
                                       [](const InventoryEntry &e) { return e.lan_ip.empty(); });
    if (broadcast) {
        std::vector<_DSDEVICE> all;
        const int32_t r = search_devices(0xFFFFFFFFu, all);
        if (r != VUVE_OK && r != VUVE_ERR_TIMEOUT)
            return r;
        add(all);
    }
    std::vector<std::string> targets = o.selection.addresses;
    for (const InventoryEntry &e : inventory) {
        const bool seen = std::any_of(found.begin(), found.end(), [&e](const _DSDEVICE &d) {
            return e.mac.empty() ? ip_text(d.ip1, true) == e.lan_ip : mac_text(d.mac1) == e.mac;
        });
        if (!seen && !e.lan_ip.empty())
            targets.push_back(e.lan_ip);
    }
    for (const std::string &t : targets) {
        const auto ip = parse_ipv4(t);
        if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu)
            continue;
        std::vector<_DSDEVICE> one;
        const int32_t r = search_devices(*ip, one);
        if (r == VUVE_ERR_CANCELLED)
            return r;
        add(one);
    }
    return VUVE_OK;
}

namespace {

const char *failure_error(int32_t code, int32_t step, bool legacy)
{
    if (step == DS_STEP_LOGIN &&
        (code == VUVE_ERR_DENIED || code == VUVE_ERR_REFUSED || (code == VUVE_ERR_FAIL && legacy)))
        return err::auth;
    return error_for_code(code);
}

void settle_step(DeviceRun &d, JobBatch &batch, TDsList &list)
{
    while (d.next < d.jobs.size() && batch.is_done(d.jobs[d.next])) {
        const FleetStep &s = d.steps[d.next];
        const int32_t r = batch.result(d.jobs[d.next]);
        d.results[d.next] = r;
        ++d.next;
        // A failed log-out at the end leaves nothing undone on the device.
        if (r == VUVE_OK || s.optional || s.code == DS_STEP_LOGOUT || s.code == DS_STEP_CLOSE)
            continue;
        // The firmware went in; the steps after it still run.
        if (r == kFirmwareNotBack && is_transfer(s.code)) {
            d.note = kNotAnsweringNote;
            continue;
        }
        d.state = DevState::failed;
        d.step = step_name(s.code);
        d.code = r;
        const bool legacy = (d.dev.flags & VUVE_DEV_LEGACY) != 0;
        d.error = failure_error(r, s.code, legacy);
        d.message = d.error == std::string(err::auth)
                        ? "the device refused the password"
                        : d.step + ": " + ds_result_detail(r) + " (code " + std::to_string(r) + ")";
        // The rest of its steps are not run; a session it had is ended, as
        // the window's Cancel does.
        batch.cancel_device(d.index);
        d.cleanup = list.ds_post_job(d.index, DS_STEP_LOGOUT, 0, 0, false);
        return;
    }
    if (d.next == d.jobs.size()) {
        d.state = d.note == kNotAnsweringNote ? DevState::not_answering : DevState::ok;
        d.percent = -1;
        d.step = "done";
        return;
    }
    const int32_t code = d.steps[d.next].code;
    d.state = DevState::running;
    if (_DSONEINFO *rec = list.ds_table_at(d.index)) {
        const int32_t pc = rec->progress_code.load(std::memory_order_acquire);
        const int32_t phase = rec->progress_phase.load(std::memory_order_acquire);
        if (is_transfer(code) && pc != 0 &&
            (phase == VUVE_PHASE_SENDING || phase == VUVE_PHASE_PROCESSING)) {
            d.step = phase_step(code, phase);
            d.percent = rec->progress_percent.load(std::memory_order_acquire);
            return;
        }
    }
    d.step = step_name(code);
    d.percent = -1;
}

// After an interrupt, once the step that was running has ended: a device
// whose firmware was written is done, with a note on what was cut short (the
// restart wait when the transfer was the running step, else the log-out);
// any other device with steps left is cut off.
void end_interrupted(DeviceRun &d, JobBatch &batch)
{
    const size_t running = d.next;
    bool unanswered = d.note == kNotAnsweringNote;
    while (d.next < d.jobs.size() && batch.is_done(d.jobs[d.next])) {
        const int32_t r = batch.result(d.jobs[d.next]);
        const bool not_back = r == kFirmwareNotBack && is_transfer(d.steps[d.next].code);
        if (r != VUVE_OK && !not_back)
            break;
        unanswered = unanswered || not_back;
        d.results[d.next] = r;
        ++d.next;
    }
    bool written = false;
    for (size_t i = 0; i < d.next; ++i)
        written = written || is_transfer(d.steps[i].code);
    const bool only_logout_left =
        std::all_of(d.steps.begin() + static_cast<long>(d.next), d.steps.end(),
                    [](const FleetStep &s) { return s.code == DS_STEP_LOGOUT; });
    if (!written || !only_logout_left) {
        d.state = DevState::cancelled;
        return;
    }
    d.state = unanswered ? DevState::not_answering : DevState::ok;
    d.percent = -1;
    d.step = "done";
    if (unanswered)
        d.note = kNotAnsweringNote;
    else if (d.next < d.steps.size())
        d.note = running < d.steps.size() && is_transfer(d.steps[running].code)
                     ? "firmware written; restart wait cut short"
                     : "firmware written; logout cut short";
}

// Leaves out the log-in that is only tried (and its log-out).
void drop_optional_login(DeviceRun &d)
{
    d.steps.erase(std::remove_if(d.steps.begin(), d.steps.end(),
                                 [](const FleetStep &s) {
                                     return s.optional &&
                                            (s.code == DS_STEP_LOGIN || s.code == DS_STEP_LOGOUT);
                                 }),
                  d.steps.end());
    d.results.assign(d.steps.size(), 0);
}

bool settled(const DeviceRun &d)
{
    if (d.state == DevState::running || d.state == DevState::waiting)
        return false;
    return d.cleanup == nullptr || d.cleanup->is_done();
}

} // namespace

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
    const bool has_others = o.selection.all || !o.selection.models.empty() ||
                            !o.selection.inventory.empty();
    // The devices are there (an address last, or a selection option): what
    // is missing is the command's own argument.
    const bool devices_given = has_others || (!o.args.empty() && parse_ipv4(o.args.back()));
    if (o.args.size() < tail + (has_others ? 0 : 1) && tail > 0 && devices_given &&
        !tail_what.empty()) {
        error = "give " + tail_what + " after the device addresses";
        return false;
    }
    if (o.args.size() < tail + (has_others ? 0 : 1)) {
        error = "give the device's address (or several, --all, --model or --inventory)";
        return false;
    }
    const auto split = o.args.end() - static_cast<long>(tail);
    o.selection.addresses.assign(o.args.begin(), split);
    own.assign(split, o.args.end());
    for (const std::string &a : o.selection.addresses) {
        const auto ip = parse_ipv4(a);
        if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu) {
            error = "'" + a + "' is not a device address";
            return false;
        }
    }
    return true;
}

int run_fleet(const FleetOptions &o, const FleetPlan &plan)
{
    // The inventory first: a file that cannot be used is bad input, before
    // anything goes out.
    std::vector<InventoryEntry> inventory;
    if (!o.selection.inventory.empty()) {
        InputFile in;
        std::string text, why = in.open(o.selection.inventory, "the inventory", kInventoryMax);
        if (!why.empty() || !in.read_all(text, why))
            return fail(err::file, why);
        if (!parse_inventory(text, inventory, why))
            return fail(err::file, "cannot use the inventory '" + o.selection.inventory + "': " + why);
    }

    std::vector<_DSDEVICE> found;
    if (int32_t r = find_devices(o, inventory, found); r != VUVE_OK)
        return report_failure(true, "search", r);
    std::vector<Candidate> candidates;
    for (const _DSDEVICE &d : found)
        candidates.push_back({mac_text(d.mac1), ip_text(d.ip1, true),
                              known_model_name(vuve_api(), d.id, d.model)});
    const Match match = match_selection(o.selection, inventory, candidates);
    if (match.chosen.empty()) {
        std::string why;
        for (const std::string &m : match.missing)
            why += "; " + m;
        return fail("no_device", "no device matched: " + what_was_searched(o) + " (" +
                                     std::to_string(found.size()) + " device(s) answered)" + why,
                    std::nullopt, {{"type", "summary"}});
    }
    if (plan.on_selected) {
        std::string why;
        if (!plan.on_selected(match.chosen.size(), why))
            return usage_error(why);
    }

    // The command layer's plan over the selected devices.
    std::vector<PlanDevice> selected;
    std::vector<uint32_t> others;
    for (size_t i = 0; i < found.size(); ++i) {
        if (std::find(match.chosen.begin(), match.chosen.end(), i) == match.chosen.end())
            others.push_back(uint32_t{found[i].ip1});   // a copy: the packed member is unaligned
    }
    for (size_t i : match.chosen)
        selected.push_back(plan_device(vuve_api(), found[i]));
    const Plan layer = plan.plan(selected, others);
    if (layer.refused)
        return report_refusal(layer.refused, {{"type", "summary"}, {"command", plan.command}});

    std::vector<DeviceRun> devs;
    std::vector<std::string> left_out;
    std::string refusals;
    nlohmann::json refused_devices = nlohmann::json::array();
    for (size_t pos = 0; pos < match.chosen.size(); ++pos) {
        const Candidate &c = candidates[match.chosen[pos]];
        DeviceRun d;
        d.dev = found[match.chosen[pos]];
        d.model = c.model;
        d.ip = c.lan_ip;
        d.mac = c.mac;
        if (std::find(layer.left_out.begin(), layer.left_out.end(), pos) != layer.left_out.end()) {
            left_out.push_back(d.ip + " (" + d.mac + ")");
            continue;
        }
        const DevicePlan &dp = layer.devices.at(pos);
        if (dp.refused) {
            nlohmann::json j = device_keys(d);
            j["reason"] = dp.refused.name();
            j["message"] = dp.refused.text();
            refused_devices.push_back(j);
            refusals += "; " + d.ip + " (" + d.mac + "): " + dp.refused.text();
            d.state = DevState::failed;
            d.error = "refused_here";
            d.message = dp.refused.text();
        }
        d.steps = dp.steps;
        const std::string own = plan.own_refusal ? plan.own_refusal(d.dev) : std::string();
        if (!own.empty()) {
            d.state = DevState::failed;
            d.error = err::refused;
            d.message = own;
            d.steps.clear();
        }
        devs.push_back(std::move(d));
    }
    // What this program refuses for one device it refuses for the run:
    // nothing is sent, and the devices and reasons are named.
    if (!refused_devices.empty() && !o.dry_run) {
        Refused first = {};
        for (const DevicePlan &dp : layer.devices)
            if (dp.refused && !first)
                first = dp.refused;
        return report_refusal(
            {first.reason, std::to_string(refused_devices.size()) + " of " +
                               std::to_string(devs.size()) + " device(s) refused:" +
                               refusals.substr(1) + " (nothing was sent);"},
            {{"type", "summary"}, {"command", plan.command}, {"refused", refused_devices}});
    }
    if (devs.empty()) {
        std::string names;
        for (const std::string &l : left_out)
            names += " " + l;
        return fail(err::unknown_model,
                    "no selected device is of a model the model table knows; left out:" + names,
                    std::nullopt, {{"type", "summary"}, {"left_out", left_out}});
    }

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
        d.results.assign(d.steps.size(), 0);
    }

    if (o.dry_run) {
        nlohmann::json list = nlohmann::json::array();
        std::string text;
        for (const DeviceRun &d : devs) {
            nlohmann::json steps = nlohmann::json::array();
            std::string names;
            for (const FleetStep &s : d.steps) {
                std::string name = step_name(s.code);
                const StepRow *row = step_row(s.code);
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
        print_result(true,
                     {{"ok", true}, {"dry_run", true}, {"command", plan.command}, {"devices", list},
                      {"missing", match.missing}, {"left_out", left_out}},
                     text + std::to_string(devs.size()) + " device(s) selected; nothing was sent.\n");
        return kExitOk;
    }

    PasswordBook book;
    const bool want_password = any_login_needed || use_optional_login;
    if (want_password) {
        int rc = kExitOk;
        if (read_password_book(book, rc) != PasswordResult::ok)
            return rc;
    }

    DsOptions list_options;
    list_options.devices_in_flight = o.parallel;
    TDsList list(vuve_api(), list_options);
    if (plan.prepare)
        plan.prepare(list.m_work);
    JobBatch batch(list);
    for (DeviceRun &d : devs) {
        if (d.state == DevState::failed)
            continue;
        const std::string *pw = want_password ? book.find(d.mac, d.ip) : nullptr;
        if (pw == nullptr)
            drop_optional_login(d);   // a password is only tried where one is known
        const bool needs_pw = std::any_of(d.steps.begin(), d.steps.end(),
                                          [](const FleetStep &s) { return s.code == DS_STEP_LOGIN; });
        if (needs_pw && pw == nullptr) {
            d.state = DevState::failed;
            d.error = err::no_password;
            d.message = "the password file names no password for this device";
            continue;
        }
        d.index = list.ds_table_merge(d.dev);
        if (d.index < 0) {
            d.state = DevState::failed;
            d.error = err::failure;
            d.message = "the device could not be added to the device list";
            continue;
        }
        const JobArgs password = needs_pw ? job_password(*pw) : JobArgs{};
        for (const FleetStep &s : d.steps) {
            JobArgs args;
            if (s.code == DS_STEP_LOGIN)
                args = password;
            else if (is_transfer(s.code))
                args = plan.file;
            d.jobs.push_back(batch.post(d.index, s.code, s.data, 0, std::move(args)));
        }
        d.state = DevState::running;
    }

    FleetView view(devs, plan);
    for (;;) {
        if (interrupted())
            break;
        bool all = true;
        for (DeviceRun &d : devs) {
            if (d.state == DevState::running)
                settle_step(d, batch, list);
            if (d.state == DevState::ok && d.result.is_null() && plan.result) {
                if (_DSONEINFO *rec = list.ds_table_at(d.index))
                    d.result = plan.result(ds_view(*rec), d.steps, d.results);
            }
            all = all && settled(d);
        }
        view.update();
        if (all)
            break;
        std::this_thread::sleep_for(kPoll);
    }

    std::vector<_CMDOBJ *> logouts;
    if (interrupted()) {
        // The window's Cancel: every device with steps left is stopped (a
        // transfer at its next progress call, the restart wait after a
        // firmware write at once). How its running step ended tells whether
        // its firmware was written; a device with steps left is logged out.
        std::vector<int32_t> cut;
        for (DeviceRun &d : devs) {
            if (d.state == DevState::running)
                batch.cancel_device(d.index);
        }
        for (DeviceRun &d : devs) {
            if (d.state == DevState::waiting)
                d.state = DevState::cancelled;
            if (d.state != DevState::running)
                continue;
            while (d.next < d.jobs.size() && !batch.is_done(d.jobs[d.next]))
                std::this_thread::sleep_for(kPoll);
            end_interrupted(d, batch);
            if (d.next < d.jobs.size())
                cut.push_back(d.index);
            if (d.state == DevState::ok && plan.result) {
                if (_DSONEINFO *rec = list.ds_table_at(d.index))
                    d.result = plan.result(ds_view(*rec), d.steps, d.results);
            }
        }
        batch.end();
        for (int32_t index : cut)
            logouts.push_back(list.ds_post_job(index, DS_STEP_LOGOUT, 0, 0, false));
        view.update();
    }
    // Wait for the log-outs; a second signal ends the program at once.
    for (_CMDOBJ *job : logouts) {
        while (job != nullptr && !job->is_done())
            std::this_thread::sleep_for(kPoll);
    }
    for (DeviceRun &d : devs) {
        if (d.cleanup != nullptr) {
            while (!d.cleanup->is_done())
                std::this_thread::sleep_for(kPoll);
            list.ds_release_job(d.cleanup);
        }
    }
    for (_CMDOBJ *job : logouts)
        list.ds_release_job(job);
    batch.end();
    view.table();

    // The summary.
    size_t ok = 0;
    nlohmann::json failed = nlohmann::json::array(), cancelled = nlohmann::json::array(),
                   noted = nlohmann::json::array(), not_answering = nlohmann::json::array();
    std::string names;
    for (const DeviceRun &d : devs) {
        nlohmann::json j = device_keys(d);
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
            j["code"] = d.index >= 0 && d.code != 0 ? nlohmann::json(d.code) : nlohmann::json();
            j["message"] = d.message;
            failed.push_back(j);
            names += "; " + d.ip + " (" + d.mac + "): " + d.message;
        } else {
            j["step"] = text_or_null(d.step);
            j["percent"] = d.percent >= 0 ? nlohmann::json(d.percent) : nlohmann::json();
            cancelled.push_back(j);
            names += "; " + d.ip + " (" + d.mac + "): cut off at " + step_progress(d);
        }
    }
    nlohmann::json missing = match.missing;
    for (const std::string &m : match.missing)
        names += "; " + m;
    const nlohmann::json extra = {{"type", "summary"},     {"command", plan.command},
                                  {"devices", devs.size()}, {"succeeded", ok},
                                  {"failed", failed},      {"cancelled", cancelled},
                                  {"notes", noted},        {"not_answering", not_answering},
                                  {"missing", missing},
                                  {"left_out", left_out}};
    std::string left_text;
    for (const std::string &l : left_out)
        left_text += (left_text.empty() ? "" : ", ") + l;
    if (!left_text.empty())
        left_text = " Left out (a model the model table does not know): " + left_text + ".";
    if (interrupted()) {
        return fail(err::cancelled,
                    "interrupted: " + std::to_string(ok) + " of " + std::to_string(devs.size()) +
                        " device(s) finished, " + std::to_string(cancelled.size()) +
                        " cut off" + names,
                    std::nullopt, extra);
    }
    if (!failed.empty() || !match.missing.empty()) {
        fail("devices_failed",
             std::to_string(failed.size() + match.missing.size()) + " of " +
                 std::to_string(devs.size() + match.missing.size()) + " device(s) failed" + names,
             std::nullopt, extra);
        return kExitDevice;
    }
    if (!not_answering.empty()) {
        fail("devices_not_answering",
             std::to_string(not_answering.size()) + " of " + std::to_string(devs.size()) +
                 " device(s) have the firmware written and have not answered since" + names,
             std::nullopt, extra);
        return kExitDevice;
    }
    nlohmann::json doc = extra;
    doc["ok"] = true;
    print_result(true, doc, std::to_string(ok) + " device(s) succeeded." + left_text + "\n");
    return kExitOk;
}

} // namespace sorvel
