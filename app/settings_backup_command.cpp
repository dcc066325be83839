/*
 * Reads the settings of the selected devices in a progress dialog and writes them to one JSON
 * file. The work is all or nothing: an abort, a failed settings step or an entry that cannot be
 * built ends it before the file is touched. The selected devices travel by value into the dialog's
 * callback, which matches the results to them by table index and then hands them to write(). The
 * saving function is also used on its own by other commands.
 */
#include "settings_backup_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>
#include <memory>
#include <sys/stat.h>

#include "batch_report.h"
#include "device_api.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "dslist.h"
#include "message_box.h"
#include "outcome.h"
#include "progress_run.h"
#include "settings_document.h"
#include "settings_read.h"

namespace sorvel {

namespace {

// The one place the replacement is stored; while it is empty, ask_file shows the real file dialog.
SettingsFileAsk &file_ask()
{
    static SettingsFileAsk ask;
    return ask;
}

QString ask_file(QWidget *parent)
{
    if (file_ask())
        return file_ask()(parent);
    return QFileDialog::getSaveFileName(parent, SettingsBackupCommand::tr("Back Up Settings"),
                                        QStringLiteral("sorvel-settings.json"),
                                        SettingsBackupCommand::tr("Settings files (*.json)"));
}

// A line per device that did not end done: its address, MAC and outcome.
QString failure_lines(const TDsList &devices, const std::vector<DeviceSteps> &steps)
{
    // Each line starts with a newline, so the result can be appended directly to a heading; it is
    // empty when no device qualifies.
    QString lines;
    for (const DeviceSteps &d : steps) {
        const DeviceOutcome o = device_outcome(d);
        const _DSONEINFO *rec = devices.ds_table_at(d.index);
        if (o.kind == Outcome::done || rec == nullptr)
            continue;
        const _DSDEVICE info = ds_info(*rec);
        lines += QStringLiteral("\n%1 (%2): %3")
                     .arg(QString::fromStdString(ip_text(info.ip1, false)),
                          QString::fromStdString(mac_text(info.mac1)), outcome_status_text(o));
    }
    return lines;
}

} // namespace

void set_settings_file_ask(SettingsFileAsk ask) { file_ask() = std::move(ask); }

// Writes text to path through a temporary file renamed over it, mode 0600;
// false with the reason.
bool save_settings_file(const QString &path, const std::string &text, QString &why)
{
    // A path that does not exist yet makes stat fail and passes. An existing directory, pipe or
    // device node is refused, because the rename at commit is meant to replace a plain file.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = SettingsBackupCommand::tr("it is not a regular file");
        return false;
    }
    // The permissions are narrowed before the first byte is written, so the settings never sit in
    // a file that others can read.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) &&
              file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure.
    if (ok)
        ok = file.write(text.data(), static_cast<qint64>(text.size())) ==
             static_cast<qint64>(text.size());
    // Only commit() puts the new content at path; cancelWriting() drops the temporary file and
    // leaves an earlier file there unchanged.
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (!ok)
        why = file.errorString();
    return ok;
}


namespace {

// One device's read: its steps without the firmware step (optional: its
// failure leaves the firmware null) and whether that step succeeded.
struct DeviceRead {
    DeviceSteps settings;
    bool firmware_read = false;
};

// Takes the firmware step out of codes and results alike, since the two are matched by position.
// With five steps and firmware_step 4, results[4] decides firmware_read and four steps remain to
// be judged. If the run holds no such step, the lists stay whole and firmware_read stays false.
DeviceRead split_read(const DeviceSteps &steps, const SettingsReadPlan &plan)
{
    DeviceRead r;
    r.settings = steps;
    const size_t fw = plan.firmware_step;
    if (fw < r.settings.codes.size() && fw < r.settings.results.size()) {
        r.firmware_read = r.settings.results[fw] == VUVE_OK;
        r.settings.codes.erase(r.settings.codes.begin() + static_cast<std::ptrdiff_t>(fw));
        r.settings.results.erase(r.settings.results.begin() + static_cast<std::ptrdiff_t>(fw));
    }
    return r;
}

} // namespace

void SettingsBackupCommand::run()
{
    std::vector<int> positions;
    if (!m_win.command_selection(SelectionRule{}, positions))
        return;
    // The file is asked for before begin_command, so a cancelled dialog has no command to end.
    const QString path = ask_file(parent());
    if (path.isEmpty())
        return;
    m_win.begin_command();
    auto *read = new ProgressRun(list(), kLoadConcurrent, parent());
    std::vector<BackedUpDevice> devices;
    for (int pos : positions) {
        // Positions in the shown list are turned into table indexes here, because the run and
        // write() identify devices by index.
        const int32_t index = list().ds_index_at(pos);
        const _DSONEINFO *device = list().ds_device_at(pos);
        if (index < 0 || device == nullptr)
            continue;
        const _DSDEVICE info = ds_info(*device);
        // The steps `sorvel backup` reads, the firmware information last.
        BackedUpDevice d{index, info, settings_read_plan(plan_device(api(), info)), false};
        read->add_device(index);
        for (const PlanStep &s : d.plan.steps)
            read->add_step(index, s.code, true, s.data);
        // Moved only after its steps were added, as the plan is moved along with it.
        devices.push_back(std::move(d));
    }
    // run() returns while the dialog is open, so the callback owns copies; it is mutable because
    // it fills in firmware_read on its own copy.
    read->open([this, devices, path](ProgressRun &run, int outcome) mutable {
        if (outcome == kOutcomeAborted) {
            show_message(parent(), MsgType::information, sid::process_abort);
            m_win.end_command();
            return;
        }
        // A device fails the backup when a settings step failed; one that
        // could not tell its firmware is written with the firmware null.
        std::vector<DeviceSteps> failed;
        for (const DeviceSteps &steps : run.device_steps()) {
            for (BackedUpDevice &d : devices) {
                if (d.index != steps.index)
                    continue;
                const DeviceRead r = split_read(steps, d.plan);
                d.firmware_read = r.firmware_read;
                if (device_outcome(r.settings).kind != Outcome::done)
                    failed.push_back(r.settings);
            }
        }
        // One unreadable device stops the backup for all of them, and the message names each that
        // failed.
        if (!failed.empty()) {
            show_message(parent(), MsgType::error,
                         tr("The settings were not saved: a device could not be read.") +
                             failure_lines(list(), failed));
            m_win.end_command();
            return;
        }
        write(devices, path);
        m_win.end_command();
    });
}

// Combines the descriptor kept from the selection with the values the run has just loaded into the
// table record. The whole document is built before save_settings_file is called, so a failing
// entry leaves the file alone.
void SettingsBackupCommand::write(const std::vector<BackedUpDevice> &devices, const QString &path)
{
    SettingsDocument doc;
    doc.taken = iso_time_now();
    for (const BackedUpDevice &d : devices) {
        const _DSONEINFO *rec = list().ds_table_at(d.index);
        // A record that is gone is skipped, which is why the final message counts the entries of
        // the document and not the selected devices.
        if (rec == nullptr)
            continue;
        DeviceEntry entry;
        std::string why;
        if (!settings_entry(api(), d.found, ds_view(*rec), d.plan, d.firmware_read, entry, why)) {
            show_message(parent(), MsgType::error,
                         tr("The settings were not saved: %1: %2")
                             .arg(QString::fromStdString(mac_text(d.found.mac1)),
                                  QString::fromStdString(why)));
            return;
        }
        doc.devices.push_back(std::move(entry));
    }
    QString why;
    if (!save_settings_file(path, write_settings(doc), why)) {
        show_message(parent(), MsgType::error,
                     tr("The settings were not saved to %1: %2")
                         .arg(QDir::toNativeSeparators(path), why));
        return;
    }
    show_message(parent(), MsgType::information,
                 tr("The settings of %1 device(s) were saved to %2.")
                     .arg(doc.devices.size())
                     .arg(QDir::toNativeSeparators(path)));
}

} // namespace sorvel
