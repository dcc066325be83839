// sorvel backup, plan, apply and restore: their options, `backup` (the
// selected devices' settings written to a settings file) and `plan` (the
// file compared with what its devices hold, settings_plan.cpp); `apply` and
// `restore` run in settings_apply.cpp.
#include <string>
#include <vector>

#include "commands.h"
#include "device_api.h"
#include "ds_text.h"
#include "fleet.h"
#include "output.h"
#include "session.h"
#include "settings_apply.h"
#include "settings_device.h"
#include "settings_document.h"
#include "settings_plan.h"
#include "textfile_writer.h"

namespace sorvel {

namespace {

using nlohmann::json;

// Sets up the backup, plan, apply and restore commands and runs the first two. Each command has
// its own SettingsOptions, filled by the parser and shared with the handler that runs later.
// Backup and plan both check arguments, files and passwords before they reach for a device, then
// look at password failure, search errors and interrupts before they use what was read. Backup
// writes a file only when the whole selection was read; apply and restore hand their options to
// run_apply.
struct SettingsOptions {
    FleetOptions fleet;         // the positional arguments, the selection, the timing
    std::string output;         // backup: -o FILE
    int confirm_timeout = 120;  // apply: seconds for a device to come back
};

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
    // Checked before any device is contacted, so that a bad path does not cost a whole search and
    // read. replace_file below still reports its own failure, as the path can change in the
    // meantime.
    if (!so.output.empty() && !can_replace_file(so.output, why))
        return fail(err::file, why);
    Passwords passwords;
    // The bool says whether to go on; rc carries the exit code out when it is false.
    if (int rc = kExitOk; !passwords.read_given(rc))
        return rc;

    std::vector<_DSDEVICE> found;
    if (int32_t r = find_devices(fo, inventory, found); r != VUVE_OK)
        return report_failure(true, "search", r);
    // candidates runs parallel to found: match.chosen holds indexes used on both. Sorting or
    // filtering one of them alone would pair a device with another one's MAC and address.
    std::vector<Candidate> candidates;
    for (const _DSDEVICE &d : found)
        candidates.push_back({mac_text(d.mac1), ip_text(d.ip1, true), model_of(d)});
    const Match match = match_selection(fo.selection, inventory, candidates);

    SettingsDocument doc;
    // failed and names record the same failures twice, as JSON for the summary and as text for the
    // message. Each name starts with a semicolon because the text is appended to a sentence: one
    // missing device M gives "1 device(s) could not be read, nothing was written; M: not found".
    json failed = json::array();
    std::string names;
    // A missing device already dooms the backup, yet the chosen ones are still read, so that one
    // run reports all the failures.
    for (const std::string &m : match.missing) {
        failed.push_back({{"device", m}, {"outcome", outcome_name(Outcome::no_answer)}});
        names += "; " + m + ": not found";
    }
    for (size_t i : match.chosen) {
        // Leaving early makes doc incomplete. The checks after the loop keep it from being
        // written, and they depend on both conditions still holding then.
        if (interrupted() || passwords.failed())
            break;
        const DeviceRead read = read_device(vuve_api(), found[i], passwords.getter());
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
    // Password failure is looked at first, since it also ends the loop early and has an exit code
    // of its own.
    if (passwords.failed())
        return passwords.exit_code();
    const json summary = {{"type", "summary"}, {"command", "backup"}, {"failed", failed}};
    if (interrupted())
        return fail(err::cancelled, "interrupted: nothing was written", std::nullopt, summary);
    // Both lists must be empty: a selection that named only missing devices has entries in failed
    // and gets the fuller message below.
    if (match.chosen.empty() && failed.empty())
        return fail("no_device", "no device matched the selection (" + std::to_string(found.size()) +
                                     " device(s) answered)",
                    std::nullopt, summary);
    if (!failed.empty())
        return fail("devices_failed",
                    std::to_string(failed.size()) + " device(s) could not be read, nothing was written" +
                        names,
                    std::nullopt, summary);

    // The time has to be set before write_settings turns doc into text.
    doc.taken = iso_time_now();
    const std::string text = write_settings(doc);
    // Without -o the document is the only thing printed, with no summary after it, so the output
    // can be redirected into a file as it is.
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

int run_plan(SettingsOptions &so)
{
    Loaded l;
    // Zero is a valid exit code, so load signals "go on" with a negative value; zero or more ends
    // the command with that code.
    if (int rc = load(so.fleet, l); rc >= 0)
        return rc;
    Passwords passwords;
    if (int rc = kExitOk; !passwords.read_given(rc))
        return rc;
    CliRun cli(so.fleet.timing, passwords);
    // plan_devices returns the list, so a failed search comes back through r. It is tested before
    // the list is used.
    int32_t r = VUVE_OK;
    const std::vector<PlannedDevice> devs = plan_devices(cli.run, l.doc, so.fleet, l.inventory, r);
    if (passwords.failed())
        return passwords.exit_code();
    if (r != VUVE_OK)
        return report_failure(true, "search", r);
    // A plan cut short would look like a complete one with fewer devices, so nothing is printed.
    if (interrupted())
        return fail(err::cancelled, "interrupted while reading the devices");
    // The value returned is the exit code that the help text of plan describes: 0, 10 or 1.
    return print_plan(devs);
}

void add_selection(CLI::App *c, SettingsOptions &so, const std::string &args_help)
{
    add_fleet_options(c, so.fleet, args_help);
}

} // namespace

std::vector<Command> add_settings_commands(CLI::App &app, const GlobalOptions &)
{
    std::vector<Command> out;
    // The parser keeps references to these fields and the handler runs after this function
    // returns, so the options live on the heap and the handler's captured pointer keeps them
    // there.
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
    // c is reused for each subcommand; the entry already pushed holds its own copy of the pointer.
    c = app.add_subcommand("plan", "Show what a settings file would change on its devices "
                                   "(found by MAC address); sends no configuring request. "
                                   "Exit 0: nothing to change, 10: changes pending, 1: a device "
                                   "not found or unreadable");
    add_selection(c, *plan, "The settings file, then device addresses that narrow it");
    out.push_back({c, [plan] { return run_plan(*plan); }});

    for (const char *name : {"apply", "restore"}) {
        // Allocated inside the loop so that apply and restore do not share one set of parsed
        // values.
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
        // Both commands run the same function; this name is what tells run_apply which one was
        // asked for.
        const std::string command = name;
        out.push_back({c, [apply, command] { return run_apply(apply->fleet, apply->confirm_timeout, command); }});
    }
    return out;
}

} // namespace sorvel
