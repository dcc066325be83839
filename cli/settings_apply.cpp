/*
 * Turns the settings file into a run that changes devices and reports how each one ended. Control
 * passes from load to a password given without asking, then to plan_devices, which only reads, and
 * from there to a dry-run print or to the backup and the apply. ApplyPrinter sits between the run
 * and the output: it prints a device when it ends and files its MAC under its result, and those
 * lists later decide the summary and the exit status. Passwords is shared by the run, the printer
 * and run_apply, and a failed read of it silences the printer and ends the command.
 */
#include "settings_apply.h"

#include <map>

#include "automatic_backup.h"
#include "output.h"
#include "session.h"
#include "settings_plan.h"
#include "textfile_writer.h"
#include "value_text.h"

namespace sorvel {

namespace {

using nlohmann::json;

// Writes the automatic backup of the devices about to change.
bool write_backup(const std::vector<PlannedDevice> &devs, std::string &path, std::string &why)
{
    // The path must be filled in first, as replace_file writes to it; the && skips the write when
    // no path could be had. Mode 0600 lets only the owner read or write the backup.
    return automatic_backup_path(path, why) &&
           replace_file(path, write_settings(automatic_backup(devs)), why, 0600);
}

// Prints each device as the run ends it, and keeps the summary's lists.
class ApplyPrinter : public SettingsRunListener {
public:
    explicit ApplyPrinter(std::string command) : m_command(std::move(command))
    {
        // Every result starts with an empty array, so that a result no device had appears in the
        // JSON summary as [] and not as null.
        for (ApplyResult res : {ApplyResult::applied, ApplyResult::unchanged, ApplyResult::rolled_back,
                                ApplyResult::not_reached, ApplyResult::failed})
            m_lists[res] = json::array();
    }

    void applied(const PlannedDevice &p, const AppliedDevice &a) override
    {
        // A password that could not be had ends the output with its reader's report.
        if (m_passwords != nullptr && m_passwords->failed())
            return;
        // Filed before the output form is chosen, so the summary and the exit status come out the
        // same for JSON and for text.
        m_lists[a.result].push_back(p.want->mac);
        json j = device_line(m_command, p);
        j["ip"] = text_or_null(a.ip);
        j["result"] = apply_result_name(a.result);
        j["outcome"] = outcome_name(a.outcome);
        j["changes"] = changes_json(p.changes);
        // JSON leaves the reason out for applied and unchanged devices; the text form below prints
        // it whenever it is not empty.
        if (a.result != ApplyResult::applied && a.result != ApplyResult::unchanged)
            j["reason"] = a.reason;
        if (json_output()) {
            print_event(j);
            return;
        }
        std::string block = p.want->mac + " (" + (a.ip.empty() ? kAbsentText : a.ip) +
                            "): " + apply_result_name(a.result) +
                            (a.reason.empty() ? "" : ": " + terminal_text(a.reason)) + " [" +
                            outcome_name(a.outcome) + "]\n";
        for (const SettingsChange &c : p.changes)
            block += "  " + terminal_text(change_text(c)) + "\n";
        print_text(block);
        flush_output();
    }

    json &list(ApplyResult r) { return m_lists[r]; }
    // Keeps only a pointer, so the Passwords object must outlive the printer's use of it;
    // run_apply declares it first.
    void watch(const Passwords &passwords) { m_passwords = &passwords; }

private:
    std::string m_command;
    std::map<ApplyResult, json> m_lists;
    const Passwords *m_passwords = nullptr;
};

} // namespace

int run_apply(FleetOptions &fo, int confirm_timeout, const std::string &command)
{
    Loaded l;
    if (int rc = load(fo, l); rc >= 0)
        return rc;
    Passwords passwords;
    if (int rc = kExitOk; !passwords.read_given(rc))
        return rc;
    ApplyPrinter printer(command);
    printer.watch(passwords);
    CliRun cli(fo.timing, passwords, &printer);
    int32_t r = VUVE_OK;
    const std::vector<PlannedDevice> devs = plan_devices(cli.run, l.doc, fo, l.inventory, r);
    // Tested before the search result: the password reader has already reported its failure, and a
    // second message here would follow that report.
    if (passwords.failed())
        return passwords.exit_code();
    if (r != VUVE_OK)
        return report_failure(true, "search", r);
    if (interrupted())
        return fail(err::cancelled, "interrupted while reading the devices; nothing was changed");
    if (fo.dry_run)
        return print_plan(devs);

    // A password asked on the terminal is asked before the backup is written,
    // so that a run that cannot have one leaves nothing behind.
    if (const PlannedDevice *p = first_login(devs); p != nullptr) {
        (void)passwords.find(p->dev);
        // A null from find is not a failure by itself, because the book may simply hold no
        // password for this device. Only a password read that failed ends the command here.
        if (passwords.failed())
            return passwords.exit_code();
    }
    std::string backup, why;
    // The backup comes before the first change, and a failed one stops the run. With nothing
    // pending no backup is written, backup stays empty and the summary shows null for it.
    if (any_pending(devs) && !write_backup(devs, backup, why))
        return fail(err::file, "no change was made: the backup could not be written: " + why);

    (void)cli.run.apply(devs, confirm_timeout);
    if (passwords.failed())
        return passwords.exit_code();
    // One device in any of these three lists, or an interrupt, makes the run not ok; unchanged
    // devices count as success. With 4 applied and 1 not reached, ok is false and the exit status
    // is kExitDevice.
    const bool ok = printer.list(ApplyResult::rolled_back).empty() &&
                    printer.list(ApplyResult::not_reached).empty() &&
                    printer.list(ApplyResult::failed).empty() && !interrupted();
    json summary = {{"type", "summary"},
                    {"command", command},
                    {"ok", ok},
                    {"backup", backup.empty() ? json() : json(backup)},
                    {"applied", printer.list(ApplyResult::applied)},
                    {"unchanged", printer.list(ApplyResult::unchanged)},
                    {"rolled_back", printer.list(ApplyResult::rolled_back)},
                    {"not_reached", printer.list(ApplyResult::not_reached)},
                    {"failed", printer.list(ApplyResult::failed)}};
    if (interrupted()) {
        summary["error"] = err::cancelled;
        summary["message"] = "interrupted: the devices after the last one that ended were not changed";
    }
    if (json_output())
        print_event(summary);
    else
        print_text(std::to_string(printer.list(ApplyResult::applied).size()) + " applied, " +
                   std::to_string(printer.list(ApplyResult::unchanged).size()) + " unchanged, " +
                   std::to_string(printer.list(ApplyResult::rolled_back).size()) + " rolled back, " +
                   std::to_string(printer.list(ApplyResult::not_reached).size()) + " not reached, " +
                   std::to_string(printer.list(ApplyResult::failed).size()) + " failed." +
                   (backup.empty() ? std::string() : " Backup: " + backup) + "\n");
    // An interrupt outranks the device results and gives the shell's usual status for a signal:
    // SIGINT, number 2, gives 130.
    if (interrupted())
        return 128 + interrupt_signal();
    return ok ? kExitOk : kExitDevice;
}

} // namespace sorvel
