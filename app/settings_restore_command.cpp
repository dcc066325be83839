/*
 * Applies a settings file to the devices it names, in steps that each open a dialog and continue
 * from its callback: read the file, find the devices and plan the changes, show the plan, ask for
 * a password if one is needed, write a backup, apply, report. A shared RestoreState passes from
 * step to step and holds the document, the plan, the results and the passwords. No device is
 * changed before the user has accepted the plan and the backup is on disk. Once begin_command has
 * run, each way out has to reach end_command.
 */
#include "settings_restore_command.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <algorithm>
#include <map>

#include "api_finder.h"
#include "automatic_backup.h"
#include "batch_report.h"
#include "ds_text.h"
#include "ds_types.h"
#include "dslist.h"
#include "message_box.h"
#include "op_log.h"
#include "search_command.h"
#include "secret_buffer.h"
#include "selection.h"
#include "settings_backup_command.h"
#include "settings_plan_dialog.h"
#include "settings_restore_password.h"
#include "settings_restore_run.h"
#include "settings_run.h"
#include "vuve_defs.h"

namespace sorvel {

// What one Restore Settings keeps from the file to the summary.
struct RestoreState {
    SettingsDocument doc;
    // plan and applied are read side by side: entry i of both concerns the same device.
    std::vector<PlannedDevice> plan;
    std::vector<AppliedDevice> applied;
    int32_t search_result = VUVE_OK;
    std::shared_ptr<RestorePassword> password;
    // The passwords the device list already knows, by MAC: empty for a
    // device without a password, the accepted one after an Un-Lock. Only
    // the others are asked for.
    std::map<std::string, std::string> known;
    std::string backup;

    // An empty known password is still an answer and is returned without asking; only a MAC
    // missing from the map leads to the prompt. The pointer refers into this object, so it must
    // not be used after forget_passwords().
    const std::string *password_for(const _DSDEVICE &dev, const StopCheck &stop)
    {
        if (auto it = known.find(mac_text(dev.mac1)); it != known.end())
            return &it->second;
        return password->get(stop);
    }
    // Covers the paths that end early, such as a rejected plan, where apply() never gets to drop
    // the passwords.
    ~RestoreState() { forget_passwords(); }
    void forget_passwords()
    {
        // The characters are overwritten before clear(), which would free the memory without
        // erasing it.
        for (auto &[mac, text] : known)
            wipe_secret(text.data(), text.size());
        known.clear();
        password.reset();
    }
};

namespace {

// 4 MiB, or 4194304 bytes; the message in read_file states the same limit in words.
constexpr qint64 kSettingsFileMax = 4 * 1024 * 1024;
// Seconds a device has to come back with its new settings, as `sorvel apply`'s default.
constexpr int kConfirmTimeoutS = 120;

RestoreFileAsk &file_ask()
{
    static RestoreFileAsk ask;
    return ask;
}

QString ask_file(QWidget *parent)
{
    if (file_ask())
        return file_ask()(parent);
    return QFileDialog::getOpenFileName(parent, SettingsRestoreCommand::tr("Restore Settings"),
                                        QString(),
                                        SettingsRestoreCommand::tr("Settings files (*.json)"));
}

// Reads the document; false with the reader's reason (naming the device and key).
bool read_file(const QString &path, SettingsDocument &doc, QString &why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString();
        return false;
    }
    if (f.size() > kSettingsFileMax) {
        why = SettingsRestoreCommand::tr("the file is larger than 4 MiB");
        return false;
    }
    // The read has its own bound, so memory use stays limited even if the file grows after its
    // size was checked.
    const QByteArray text = f.read(kSettingsFileMax + 1);
    std::string error;
    if (!read_settings(std::string_view(text.constData(), static_cast<size_t>(text.size())), doc, error)) {
        why = QString::fromStdString(error);
        return false;
    }
    // Ordering by MAC makes the document independent of the order in which the file lists its
    // devices.
    std::sort(doc.devices.begin(), doc.devices.end(),
              [](const DeviceEntry &a, const DeviceEntry &b) { return a.mac < b.mac; });
    return true;
}

// Turns a setting into plain table text: null becomes "---", a string loses its JSON quotes, a
// list is joined with spaces or shown as "(none)", and anything else keeps its JSON form. List
// elements must be strings, as get<std::string>() throws for other types.
QString value_text(const nlohmann::json &v)
{
    if (v.is_null())
        return QStringLiteral("---");
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_array()) {
        QStringList rules;
        for (const nlohmann::json &r : v)
            rules.push_back(QString::fromStdString(r.get<std::string>()));
        return rules.isEmpty() ? SettingsRestoreCommand::tr("(none)") : rules.join(QLatin1Char(' '));
    }
    return QString::fromStdString(v.dump());
}

QString device_text(const PlannedDevice &p, const std::string &ip)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromStdString(p.want->mac),
                                         ip.empty() ? QStringLiteral("---") : QString::fromStdString(ip));
}

QString result_text(ApplyResult r)
{
    // There is no default case, so a compiler can warn when a new result is not handled; the
    // return below covers values outside the enumeration.
    switch (r) {
    case ApplyResult::applied: return SettingsRestoreCommand::tr("Applied and verified");
    case ApplyResult::unchanged: return SettingsRestoreCommand::tr("Unchanged");
    case ApplyResult::rolled_back: return SettingsRestoreCommand::tr("Rolled back");
    case ApplyResult::not_reached: return SettingsRestoreCommand::tr("Not reached");
    case ApplyResult::failed: return SettingsRestoreCommand::tr("Failed");
    }
    return SettingsRestoreCommand::tr("Failed");
}

// The devices of the plan that are left out, and why, as the run says it.
QStringList left_out_lines(const std::vector<PlannedDevice> &plan)
{
    QStringList out;
    // A device that was found and not refused adds no line, so an empty result means that nothing
    // was left out.
    for (const PlannedDevice &p : plan) {
        if (!p.found)
            out.push_back(SettingsRestoreCommand::tr("%1: not found: %2")
                              .arg(QString::fromStdString(p.want->mac), QString::fromStdString(p.reason)));
        else if (p.outcome != Outcome::done)
            out.push_back(SettingsRestoreCommand::tr("%1: refused: %2")
                              .arg(device_text(p, p.ip), QString::fromStdString(p.reason)));
    }
    return out;
}

// The passwords of the listed devices whose lock state the list knows.
std::map<std::string, std::string> known_passwords(const TDsList &list)
{
    // A device that failed to load or is locked gets no entry and will be asked for. One that is
    // open without an accepted password gets an empty entry, and one with an accepted password
    // gets that password.
    std::map<std::string, std::string> out;
    for (int32_t pos = 0; pos < list.ds_show_count(); ++pos) {
        const _DSONEINFO *d = list.ds_device_at(pos);
        if (d == nullptr)
            continue;
        // The acquire load keeps the reads of the password and the MAC below from being moved
        // ahead of the flags that vouch for them.
        const uint16_t flags = d->flags.load(std::memory_order_acquire);
        if ((flags & DSF_LOAD_FAILED) != 0 || ds_locked(flags))
            continue;
        // Zeroed with room for the terminator, so it reads as an empty string when no password is
        // copied in.
        char text[kPasswordLen + 1] = {};
        if ((flags & DSF_PW_ACCEPTED) != 0)
            ds_password(*d, text);
        out[mac_text(ds_info(*d).mac1)] = text;
        // The map now has its own copy, which forget_passwords() wipes; this one on the stack has
        // to be wiped here.
        wipe_secret(text, sizeof text);
    }
    return out;
}

// Whether a pending device logs in without a password the list knows.
bool password_needed(const RestoreState &state)
{
    return std::any_of(state.plan.begin(), state.plan.end(), [&state](const PlannedDevice &p) {
        // The lookup compares text, so want->mac must be spelled as mac_text writes it; otherwise
        // the password is asked for although the list knows it.
        return logs_in(p) && state.known.count(p.want->mac) == 0;
    });
}

// Whether the list may show a device at an address it has left: one that
// took its new address, or one that was to move and was not reached again.
bool address_may_have_moved(const RestoreState &state)
{
    for (size_t i = 0; i < state.applied.size() && i < state.plan.size(); ++i) {
        // Other results do not count as a move. For example, an applied change of "gateway" alone
        // gives false, while a device not reached after a change of "address" gives true.
        const ApplyResult r = state.applied[i].result;
        if (r != ApplyResult::applied && r != ApplyResult::not_reached)
            continue;
        const std::vector<SettingsChange> &changes = state.plan[i].changes;
        if (std::any_of(changes.begin(), changes.end(),
                        [](const SettingsChange &c) { return c.field == "address"; }))
            return true;
    }
    return false;
}

} // namespace

void set_restore_file_ask(RestoreFileAsk ask) { file_ask() = std::move(ask); }

// Chooses and reads the file before begin_command, so the early returns have no command to end.
// The state is shared because the later steps run from callbacks after this function has returned;
// when the last callback holding it is gone, its destructor wipes the passwords.
void SettingsRestoreCommand::run()
{
    if (m_win.command_running())
        return;
    const QString path = ask_file(parent());
    if (path.isEmpty())
        return;
    auto state = std::make_shared<RestoreState>();
    state->password = std::make_shared<RestorePassword>(parent());
    QString why;
    if (!read_file(path, state->doc, why)) {
        show_message(parent(), MsgType::error,
                     tr("The settings file %1 cannot be used: %2")
                         .arg(QDir::toNativeSeparators(path), why));
        return;
    }
    // Taken once, so that the search and the apply look passwords up in the state and need not go
    // back to the device list.
    state->known = known_passwords(list());
    m_win.begin_command();
    plan(state);
}

// The first callback does the searching and planning and leaves its results in the state; the
// second reads them and decides how to go on. Neither changes a device's settings.
void SettingsRestoreCommand::plan(std::shared_ptr<RestoreState> state)
{
    auto *progress = new SettingsRestoreRun(tr("Searching for the devices of the file..."),
                                            state->doc.devices.size(), parent());
    const SearchOptions timing = m_win.search_options();
    DeviceApi &device_api = api();
    StopCheck stop = progress->stop_check();
    progress->open(
        [state, timing, &device_api, stop, progress] {
            // The finder gets the stop check as well, so cancelling also breaks off a search that
            // is under way.
            ApiFinder finder(device_api, timing.retry_timeout, timing.retry_count,
                             [stop] { return stop() != nullptr; });
            PasswordFor password = [state, stop](const _DSDEVICE &dev) {
                return state->password_for(dev, stop);
            };
            SettingsRun run(device_api, finder, password, stop, progress);
            std::vector<_DSDEVICE> found;
            state->search_result = run.find(state->doc, found);
            // A plan is made only from a successful search; after a failure it stays empty and the
            // error is shown instead.
            if (state->search_result == VUVE_OK)
                state->plan = run.plan(state->doc, found);
        },
        [this, state](bool cancelled) {
            // Tested first, because search_result starts as VUVE_OK and a cancelled run could
            // otherwise pass for a finished one with nothing to change.
            if (cancelled) {
                show_message(parent(), MsgType::information,
                             tr("Restore Settings was cancelled; nothing was changed."));
                m_win.end_command();
                return;
            }
            if (state->search_result != VUVE_OK) {
                show_message(parent(), MsgType::error,
                             tr("The devices could not be searched for: %1")
                                 .arg(QString::fromStdString(ds_result_detail(state->search_result))));
                m_win.end_command();
                return;
            }
            show_plan(state);
        });
}

// Ends the command at once when no device has a pending change, with a warning instead of plain
// information if some devices were left out. Otherwise the user has to accept the listed changes
// before anything goes on.
void SettingsRestoreCommand::show_plan(std::shared_ptr<RestoreState> state)
{
    const QStringList left_out = left_out_lines(state->plan);
    if (!any_pending(state->plan)) {
        QString text = tr("Nothing would change: the devices hold the settings of the file.");
        if (!left_out.isEmpty())
            text += QLatin1Char('\n') + left_out.join(QLatin1Char('\n'));
        show_message(parent(), left_out.isEmpty() ? MsgType::information : MsgType::warning, text);
        m_win.end_command();
        return;
    }
    std::vector<PlanRow> rows;
    for (const PlannedDevice &p : state->plan) {
        if (!p.pending())
            continue;
        // One row per changed field: a device that gets a new address and a new gateway fills two
        // rows with the same device text.
        for (const SettingsChange &c : p.changes)
            rows.push_back({device_text(p, p.ip), QString::fromStdString(c.field), value_text(c.from),
                            value_text(c.to)});
    }
    auto *dlg = new SettingsPlanDialog(parent());
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show_plan(rows, left_out);
    QObject::connect(dlg, &QDialog::finished, parent(), [this, state](int r) {
        // Up to here nothing has been written, so rejecting the plan only has to end the command.
        if (r != QDialog::Accepted) {
            m_win.end_command();
            return;
        }
        ask_password(state);
    });
    dlg->open();
}

// Asks only if a device that must log in has no entry among the known passwords, and does so
// before the backup and the apply, so that declining leaves everything unchanged.
void SettingsRestoreCommand::ask_password(std::shared_ptr<RestoreState> state)
{
    if (!password_needed(*state)) {
        apply(state);
        return;
    }
    state->password->ask_then([this, state](bool known) {
        if (!known) {
            m_win.end_command();
            return;
        }
        apply(state);
    });
}

// Writes the backup of the planned devices first and gives up if that fails, so no change is made
// without a file to go back to.
void SettingsRestoreCommand::apply(std::shared_ptr<RestoreState> state)
{
    std::string path, why;
    QString save_why;
    // The second call runs only if the first succeeded. A failed path leaves its reason in why; a
    // failed save leaves why empty and fills save_why, which is how the message picks between
    // them.
    if (!automatic_backup_path(path, why) ||
        !save_settings_file(QString::fromStdString(path), write_settings(automatic_backup(state->plan)),
                            save_why)) {
        show_message(parent(), MsgType::error,
                     tr("No change was made: the backup could not be written: %1")
                         .arg(why.empty() ? save_why : QString::fromStdString(why)));
        m_win.end_command();
        return;
    }
    state->backup = path;
    auto *progress = new SettingsRestoreRun(tr("Applying the settings..."), state->plan.size(), parent());
    const SearchOptions timing = m_win.search_options();
    DeviceApi &device_api = api();
    StopCheck stop = progress->stop_check();
    progress->open(
        [state, timing, &device_api, stop, progress] {
            // Here the finder gets no stop check, unlike in plan(), so a cancel does not cut off
            // its searches through the finder; the run itself still sees stop.
            ApiFinder finder(device_api, timing.retry_timeout, timing.retry_count);
            PasswordFor password = [state, stop](const _DSDEVICE &dev) {
                return state->password_for(dev, stop);
            };
            SettingsRun run(device_api, finder, password, stop, progress);
            state->applied = run.apply(state->plan, kConfirmTimeoutS);
        },
        [this, state](bool) {
            // The passwords are dropped before the report, which needs none and may wait for the
            // user in a message.
            state->forget_passwords();
            report(*state);
            if (address_may_have_moved(*state)) {
                // A new broadcast finds the moved devices at their present addresses. Its
                // continuation ends the command, so this path returns without reaching the
                // end_command below.
                m_search.run_broadcast_search([this] { m_win.end_command(); });
                return;
            }
            m_win.end_command();
        });
}

// Goes through plan and applied together and feeds the log, the device rows and the summary
// message. The bound on both sizes means that planned devices without a result are not reported.
void SettingsRestoreCommand::report(const RestoreState &state)
{
    std::vector<std::pair<std::string, QString>> status;
    std::vector<std::string> failed;
    QStringList lines;
    for (size_t i = 0; i < state.applied.size() && i < state.plan.size(); ++i) {
        const PlannedDevice &p = state.plan[i];
        const AppliedDevice &a = state.applied[i];
        QString text = result_text(a.result);
        if (!a.reason.empty())
            text += QStringLiteral(": ") + QString::fromStdString(a.reason);
        // Only a found device has a descriptor to log; the others still appear in the status and
        // the summary.
        if (p.found) {
            DeviceOutcome outcome;
            outcome.kind = a.outcome;
            op_log().add_outcome(op_device(api(), p.dev), outcome);
        }
        // Keyed by MAC, since the address may just have changed; the summary line below shows the
        // address from the result, not the one from the plan.
        status.emplace_back(p.want->mac, text);
        lines.push_back(device_text(p, a.ip) + QStringLiteral(": ") + text);
        // An unchanged device counts as a success, so a run of applied and unchanged devices ends
        // with the plain information message.
        if (a.result != ApplyResult::applied && a.result != ApplyResult::unchanged)
            failed.push_back(p.want->mac);
    }
    m_win.show_device_outcomes(std::move(status));
    const QString text = (failed.empty() ? tr("The settings were restored.")
                                         : tr("The settings were not restored on every device.")) +
                         QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n') +
                         tr("Backup taken before the change: %1")
                             .arg(QDir::toNativeSeparators(QString::fromStdString(state.backup)));
    if (failed.empty()) {
        show_message(parent(), MsgType::information, text);
        return;
    }
    // If the user takes the offer, the failed devices are selected by MAC, ready for another
    // command.
    if (offer_message(parent(), MsgType::warning, text, select_failed_caption()))
        m_win.select_devices(failed);
}

} // namespace sorvel
