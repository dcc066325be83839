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
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = SettingsBackupCommand::tr("it is not a regular file");
        return false;
    }
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) &&
              file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (ok)
        ok = file.write(text.data(), static_cast<qint64>(text.size())) ==
             static_cast<qint64>(text.size());
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (!ok)
        why = file.errorString();
    return ok;
}


void SettingsBackupCommand::run()
{
    std::vector<int> positions;
    if (!m_win.command_selection(SelectionRule{}, positions))
        return;
    const QString path = ask_file(parent());
    if (path.isEmpty())
        return;
    m_win.begin_command();
    auto *read = new ProgressRun(list(), kLoadConcurrent, parent());
    std::vector<int32_t> indexes;
    std::vector<_DSDEVICE> found;
    for (int pos : positions) {
        const int32_t index = list().ds_index_at(pos);
        const _DSONEINFO *device = list().ds_device_at(pos);
        if (index < 0 || device == nullptr)
            continue;
        const _DSDEVICE info = ds_info(*device);
        indexes.push_back(index);
        found.push_back(info);
        read->add_device(index);
        const SettingsReadPlan plan = settings_read_plan(plan_device(api(), info));
        for (const PlanStep &s : plan.steps) {
            // The firmware information the list holds already is written
            // as it stands; only the settings are read again.
            if (s.code != DS_STEP_FIRMWARE_INFO)
                read->add_step(index, s.code, true, s.data);
        }
    }
    read->open([this, indexes, found, path](ProgressRun &run, int outcome) {
        if (outcome != kOutcomeAllDone) {
            if (outcome == kOutcomeFailed)
                show_message(parent(), MsgType::error,
                             tr("The settings were not saved: a device could not be read.") +
                                 failure_lines(list(), run.device_steps()));
            else
                show_message(parent(), MsgType::information, sid::process_abort);
            m_win.end_command();
            return;
        }
        write(indexes, found, path);
        m_win.end_command();
    });
}

void SettingsBackupCommand::write(const std::vector<int32_t> &indexes,
                                  const std::vector<_DSDEVICE> &found, const QString &path)
{
    SettingsDocument doc;
    doc.taken = iso_time_now();
    for (size_t i = 0; i < indexes.size(); ++i) {
        const _DSONEINFO *rec = list().ds_table_at(indexes[i]);
        if (rec == nullptr)
            continue;
        const SettingsReadPlan plan = settings_read_plan(plan_device(api(), found[i]));
        DeviceEntry entry;
        std::string why;
        if (!settings_entry(api(), found[i], ds_view(*rec), plan, true, entry, why)) {
            show_message(parent(), MsgType::error,
                         tr("The settings were not saved: %1: %2")
                             .arg(QString::fromStdString(mac_text(found[i].mac1)),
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
