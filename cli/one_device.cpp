/*
 * Carries a command for a single device from its address to its exit code. find_one turns the
 * address into a device record, run_planned has the command layer plan the steps, gets a password
 * if they call for one and runs them, and the form's `done` or report_device_failure prints the
 * end. Checks that need no device or password come first, so that a refused command stops early.
 * run_one enters with a device already found; run_one_at does the search itself.
 */
#include "one_device.h"

#include <openssl/crypto.h>
#include <vector>

#include "command_table.h"
#include "device_api.h"
#include "ds_text.h"
#include "output.h"
#include "session.h"
#include "timed_api.h"
#include "value_text.h"
#include "vuve_defs.h"

namespace sorvel {

int find_one(const std::string &ip, const SearchTiming &timing, _DSDEVICE &out)
{
    const std::string what = "find the device at " + ip;
    const auto addr = parse_ipv4(ip);
    if (!addr || *addr == 0 || *addr == 0xFFFFFFFFu)
        return report_failure(true, what, VUVE_ERR_PARAM);
    // search_devices takes no timing of its own, so it has to be set before the call.
    vuve_set_search_timing(timing.wait_ms, timing.tries);
    std::vector<_DSDEVICE> found;
    const int32_t r = search_devices(*addr, found);
    if (r != VUVE_OK)
        return report_failure(true, what, r);
    // A search that succeeds but finds nothing counts as a timeout, which gives the exit code for
    // no answer.
    if (found.empty())
        return report_failure(true, what, VUVE_ERR_TIMEOUT);
    out = found.front();
    note_device_legacy((out.flags & VUVE_DEV_LEGACY) != 0);
    return kExitOk;
}

namespace {

// The failure of a device's step in the one-device form: a refused password
// as "auth", an interrupt as the cancellation, anything else as the
// library's failure; each with the device's outcome.
int report_device_failure(const DeviceRun &d, const OneDeviceForm &form)
{
    const nlohmann::json extra = outcome_members(d);
    // The terminal names the outcome in the same words as JSON.
    const std::string named = " [" + outcome_words(d) + "]";
    if (d.code == 0 && d.index < 0 && !d.error.empty())   // refused before anything was sent
        return fail(d.error, d.message, std::nullopt, extra, named);
    // Both an unset `what` and one that returns no words for this step fall back to the step's
    // name.
    const std::string what = form.what ? form.what(d.step_code) : std::string();
    const std::string step = what.empty() ? step_name(d.step_code) : what;
    if (d.state == DevState::cancelled)
        return report_failure(true, step, VUVE_ERR_CANCELLED, extra, named, taken_words(d));
    // A refusal that arrives after an interrupt skips this branch; report_failure, if reached
    // below, then reports it as the cancellation.
    if (d.error == err::auth && !interrupted())
        return fail(err::auth, "login failed: the device refused the password (code " +
                                   std::to_string(d.code) + ")",
                    d.code, extra, named);
    // The same code can mean something particular to the step, so the detail comes from the step's
    // result here and not from the general text report_failure uses.
    if (refused_value(d.step_code, d.code))
        return fail(error_for_code(d.code),
                    step + " failed: " + step_result_detail(d.step_code, d.code) + " (code " +
                        std::to_string(d.code) + ")",
                    d.code, extra, named);
    return report_failure(true, step, d.code, extra, named);
}

int run_planned(const _DSDEVICE &dev, const SearchTiming &timing, const FleetPlan &plan,
                const OneDeviceForm &form, PasswordBook *early)
{
    const auto refuse = [&form](const Refused &r) {
        return form.refused ? form.refused(r) : report_refusal(r);
    };
    // Planning comes before the password is read, so a refused command does not ask for one here.
    const Plan layer = plan.plan({plan_device(vuve_api(), dev)}, {});
    if (layer.refused)
        return refuse(layer.refused);
    // With the one device left out there is nothing to run; this also guards the front() calls
    // below against an empty list.
    if (!layer.left_out.empty() || layer.devices.empty())
        return refuse({Refusal::unknown_model, "the device at " + ip_text(dev.ip1, true)});
    if (layer.devices.front().refused)
        return refuse(layer.devices.front().refused);

    DeviceRun d;
    d.dev = dev;
    d.model = known_model_name(vuve_api(), dev.id, dev.model);
    d.ip = ip_text(dev.ip1, true);
    d.mac = mac_text(dev.mac1);
    d.steps = layer.devices.front().steps;

    // The password: for a login the command needs, or one only tried (as
    // status does) when it was given without asking.
    bool needed = false, tried = false;
    for (const PlanStep &s : d.steps) {
        if (s.code == DS_STEP_LOGIN)
            (s.optional ? tried : needed) = true;
    }
    PasswordBook book;
    const bool want_password = needed || (tried && password_given());
    // The step has to go along with the password: `passwords` stays null below, so no login may be
    // left that would look for one. Must happen before `d` is moved into `devs`.
    if (!want_password)
        drop_optional_login(d);
    if (want_password && early == nullptr) {
        if (int rc = read_one_password(d.ip, book); rc != kExitOk)
            return rc;
    }

    // `how` only points at the api and the book, so both must stay alive until execute_runs
    // returns.
    TimedApi api(vuve_api(), timing.timeout_ms, timing.tries);
    RunSettings how;
    how.api = &api;
    how.passwords = !want_password ? nullptr : early != nullptr ? early : &book;
    std::vector<DeviceRun> devs{std::move(d)};
    // `d` was moved from, so progress and the final state are read from `devs`, the copy the run
    // changes.
    execute_runs(devs, plan, how, [&devs, &form] {
        if (form.progress)
            form.progress(devs.front());
    });
    const DeviceRun &end = devs.front();
    // not_answering goes to `done` as well, which chooses the text and the exit code for it.
    if (end.state == DevState::ok || end.state == DevState::not_answering)
        return form.done(end);
    return report_device_failure(end, form);
}

} // namespace

// The address is set before the read because a password file may be keyed by device. The local
// copy is wiped once the book has its password.
int read_one_password(const std::string &ip, PasswordBook &book)
{
    set_single_device_address(ip);
    std::string password;
    int rc = kExitOk;
    if (read_password(password, rc) != PasswordResult::ok)
        return rc;
    book.set_single(password);
    // OPENSSL_cleanse is not optimised away, as a plain memset on a string about to be destroyed
    // could be.
    OPENSSL_cleanse(password.data(), password.size());
    return kExitOk;
}

int run_one(const _DSDEVICE &dev, const SearchTiming &timing, const FleetPlan &plan,
            const OneDeviceForm &form, PasswordBook *early)
{
    return run_planned(dev, timing, plan, form, early);
}

int run_one_at(const FleetOptions &o, const FleetPlan &plan, const OneDeviceForm &form)
{
    // The selection must hold at least one address; front() on an empty list is undefined.
    const std::string &ip = o.selection.addresses.front();
    PasswordBook early;
    if (form.password_first) {
        if (int rc = read_one_password(ip, early); rc != kExitOk)
            return rc;
    }
    _DSDEVICE dev{};
    if (int rc = find_one(ip, o.timing, dev); rc != kExitOk)
        return rc;
    // `early` is passed only if it was filled above; a null pointer makes run_planned read the
    // password itself when a step needs it.
    return run_planned(dev, o.timing, plan, form, form.password_first ? &early : nullptr);
}

} // namespace sorvel
