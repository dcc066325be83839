/*
 * Carries out the searches and the Options dialog as chains of callbacks: a search dialog gathers
 * answers in the device list, a progress dialog loads the configuration of what was found, and a
 * last step merges and redraws. A step returns once its dialog is open and passes the rest on as a
 * continuation, so nothing here blocks the event loop. The menu commands refuse to start while
 * another command runs and pair begin_command with end_command; the two searches offered to other
 * commands leave that pairing to their caller.
 */
#include "search_command.h"

#include <QCheckBox>
#include <QLineEdit>

#include "addip_dialog.h"
#include "command_plan.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "dslist.h"
#include "message_box.h"
#include "option_dialog.h"
#include "progress_run.h"
#include "search_dialog.h"

namespace sorvel {

void SearchCommand::broadcast()
{
    if (m_win.command_running())
        return;
    m_win.begin_command();
    // The command ends in the continuation, not here: run_broadcast_search returns while its
    // dialog is still open.
    run_broadcast_search([this] { m_win.end_command(); });
}

void SearchCommand::run_broadcast_search(std::function<void()> then)
{
    m_win.show_search_list();
    // All bits set is the IPv4 broadcast address 255.255.255.255. If nothing answers,
    // load_found_configuration goes straight on, so finish_search still merges the empty result
    // and explains it.
    run_search(0xFFFFFFFFu, [this, then = std::move(then)] {
        load_found_configuration([this, then] {
            finish_search(0);
            if (then)
                then();
        });
    });
}

void SearchCommand::by_ip()
{
    if (m_win.command_running())
        return;
    m_win.begin_command();
    m_win.show_search_list();
    auto *ask = new TFAddip(parent());
    // The address is asked for inside the running command, so a cancelled dialog must end the
    // command too. deleteLater only takes effect back in the event loop, which keeps the dialog
    // valid for the rest of this handler.
    QObject::connect(ask, &QDialog::finished, parent(), [this, ask](int r) {
        const std::string text = ask->m_newip->text().toStdString();
        ask->deleteLater();
        if (r != QDialog::Accepted) {
            m_win.end_command();
            return;
        }
        const uint32_t ip = parse_ip(text, false);
        run_search(ip, [this] {
            // An empty search leaves here before finish_search, so nothing is merged and the rows
            // stay as they were.
            if (list().ds_found_count() == 0) {
                show_message(parent(), MsgType::information, sid::not_found);
                note_empty_search();
                m_win.end_command();
                return;
            }
            load_found_configuration([this] {
                finish_search(1);
                m_win.end_command();
            });
        });
    });
    ask->open();
}

void SearchCommand::search_address_quietly(uint32_t ip, std::function<void(bool)> done)
{
    // Neither path calls end_command, and with no answer nothing is merged; done runs last, so the
    // caller may start its next search from it.
    run_search(ip, [this, done = std::move(done)] {
        if (list().ds_found_count() == 0) {
            done(false);
            return;
        }
        load_found_configuration([this, done] {
            finish_search(1);
            done(true);
        });
    });
}

// Opens the search dialog for ip, runs the search while it is open, and runs
// next once it has closed.
void SearchCommand::run_search(uint32_t ip, std::function<void()> next)
{
    const SearchOptions opts = m_win.search_options();
    auto *dlg = new TFSearch(list(), api(), parent());
    dlg->m_target_ip = ip;
    dlg->m_retries = opts.retry_count;
    dlg->m_wait_ms = opts.retry_timeout;
    // The search starts when the dialog emits search_wanted, so the connections have to be in
    // place before open() below.
    QObject::connect(dlg, &TFSearch::search_wanted, parent(), [this, dlg] {
        list().ds_start_search(dlg->m_target_ip, dlg->m_retries, dlg->m_wait_ms);
        m_win.show_search_running(0);
    });
    QObject::connect(dlg, &TFSearch::stop_wanted, parent(), [this] { list().ds_stop_search(); });
    // The status bar counts as the dialog counts; the list takes the count
    // the dialog showed last.
    QObject::connect(dlg, &TFSearch::found_changed, parent(),
                     [this](int found) { m_win.show_search_running(found); });
    QObject::connect(dlg, &QDialog::finished, parent(), [this, dlg, next = std::move(next)](int) {
        // The count is copied because finish_search needs it for the status bar after the dialog
        // is gone. next() comes last since it may open another dialog.
        m_found_shown = dlg->m_rows_shown;
        m_win.show_search_running(-1);
        dlg->deleteLater();
        next();
    });
    dlg->open();
}

// Loads the configuration (step 22) of every device of the last search in
// the progress dialog, then runs next. The outcome is not evaluated: a
// device's failure shows in its record.
void SearchCommand::load_found_configuration(std::function<void()> next)
{
    const int32_t k = list().ds_found_count();
    if (k <= 0) {
        next();
        return;
    }
    // Both vectors grow together and only for records that exist, so entry i of one belongs to
    // entry i of the other even when a found device was skipped.
    std::vector<int32_t> indexes;
    std::vector<PlanDevice> devs;
    for (int32_t i = 0; i < k; ++i) {
        const int32_t index = list().ds_found_index(i);
        const _DSONEINFO *rec = list().ds_found_device(i);
        if (rec == nullptr)
            continue;
        indexes.push_back(index);
        devs.push_back(plan_device(api(), ds_info(*rec)));
    }
    const Plan plan = plan_load(devs, m_win.load_request());
    auto *run = new ProgressRun(list(), kLoadConcurrent, parent());
    // Relies on plan.devices having one entry per element of devs, in the same order. The run is
    // keyed by the table index, not by the position among the found devices.
    for (size_t i = 0; i < indexes.size(); ++i) {
        run->add_device(indexes[i]);
        for (const PlanStep &step : plan.devices[i].steps)
            run->add_step(indexes[i], step.code, false, step.data);
    }
    run->open([next = std::move(next)](ProgressRun &, int) { next(); });
}

// Merges the search into the shown list, warns once about duplicate
// addresses, and rebuilds the model summary, the rows and the status bar.
void SearchCommand::finish_search(int fixed)
{
    // Merging comes first because the duplicate check and the rebuilds below work on the merged
    // list. fixed is 1 for a search by address and 0 for a broadcast.
    list().ds_merge_results(fixed);
    if (list().ds_find_duplicate_ip())
        show_message(parent(), MsgType::warning, sid::duplicate_ip);
    m_win.rebuild_model_summary();
    m_win.rebuild_device_rows();
    m_win.show_search_ended(SearchCounts{m_found_shown, list().ds_unknown_count()});
    if (list().ds_found_count() == 0)
        note_empty_search();
    if (fixed == 0)
        m_win.explain_empty_broadcast();
}

void SearchCommand::note_empty_search()
{
    // An empty note means there is nothing to explain, and no message appears.
    const QString note = empty_search_note(m_win.model_table(), list().ds_unknown_count());
    if (!note.isEmpty())
        show_message(parent(), MsgType::warning, note);
}

void SearchCommand::options()
{
    if (m_win.command_running())
        return;
    m_win.begin_command();
    // Reset first, so that an acceptance left from an earlier use of Options cannot be taken for
    // this one's answer.
    m_option_result = kOptionRejected;
    const SearchOptions current = m_win.search_options();
    auto *dlg = new TFOption(m_option_result, parent());
    dlg->m_retrycnt->setText(QString::asprintf("%d", current.retry_count));
    dlg->m_retrytim->setText(QString::asprintf("%d", current.retry_timeout));
    dlg->m_parallel->setText(QString::asprintf("%d", m_win.settings().load_devices_at_once()));
    dlg->m_search_remembered->setChecked(m_win.settings().load_search_remembered());
    QObject::connect(dlg, &QDialog::finished, parent(), [this, dlg](int) {
        // With a result of 0 the same dialog opens again, its fields still filled, and the command
        // stays running. A 1 saves and a 2 only closes; both end the command.
        if (m_option_result < kOptionAccepted) {
            dlg->open();   // the input was refused: ask again
            return;
        }
        if (m_option_result == kOptionAccepted) {
            const OptionCheck c = check_search_options(
                dlg->m_retrycnt->text(), dlg->m_retrytim->text(), dlg->m_parallel->text());
            const SearchOptions chosen{c.retry_count, c.retry_timeout};
            m_win.set_search_options(chosen);
            m_win.settings().save_search_options(chosen);
            m_win.settings().save_search_remembered(dlg->m_search_remembered->isChecked());
            m_win.settings().save_devices_at_once(c.devices_at_once);
            // Besides being saved, the new limit is given to the running dispatcher, so it applies
            // without a restart.
            m_win.devices().dispatcher().set_devices_in_flight(
                static_cast<uint32_t>(c.devices_at_once));
        }
        dlg->deleteLater();
        m_win.end_command();
    });
    dlg->open();
}

} // namespace sorvel
