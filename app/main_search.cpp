// The search commands of the main window: Search (broadcast), Search IP and
// Options. Each runs as a chain of modal dialogs opened one after the other;
// the window's event loop keeps running while the workers search and load.
#include <QCheckBox>
#include <QLineEdit>

#include "addip_dialog.h"
#include "dslist.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "empty_search_view.h"
#include "load_stat_dialog.h"
#include "main_window.h"
#include "message_box.h"
#include "option_dialog.h"
#include "search_dialog.h"

namespace sorvel {

void TFMain::begin_command()
{
    m_busy = true;
}

void TFMain::end_command()
{
    m_busy = false;
    emit command_finished();
}

void TFMain::m_brdc_actionExecute()
{
    if (m_busy)
        return;
    begin_command();
    run_broadcast_search([this] { end_command(); });
}

void TFMain::run_broadcast_search(std::function<void()> then)
{
    show_search_list();
    run_search(0xFFFFFFFFu, [this, then = std::move(then)] {
        load_found_configuration([this, then] {
            finish_search(0);
            if (then)
                then();
        });
    });
}

void TFMain::m_byip_actionExecute()
{
    if (m_busy)
        return;
    begin_command();
    show_search_list();
    auto *ask = new TFAddip(this);
    connect(ask, &QDialog::finished, this, [this, ask](int r) {
        const std::string text = ask->m_newip->text().toStdString();
        ask->deleteLater();
        if (r != QDialog::Accepted) {
            end_command();
            return;
        }
        const uint32_t ip = parse_ip(text, false);
        run_search(ip, [this] {
            if (m_list.ds_found_count() == 0) {
                show_message(this, MsgType::information, sid::not_found);
                note_empty_search();
                end_command();
                return;
            }
            load_found_configuration([this] {
                finish_search(1);
                end_command();
            });
        });
    });
    ask->open();
}

// Opens the search dialog for ip and runs next once it has closed.
void TFMain::run_search(uint32_t ip, std::function<void()> next)
{
    auto *dlg = new TFSearch(m_list, m_api, this);
    dlg->m_target_ip = ip;
    dlg->m_retries = m_retry_count;
    dlg->m_wait_ms = m_retry_timeout;
    connect(dlg, &QDialog::finished, this, [dlg, next = std::move(next)](int) {
        dlg->deleteLater();
        next();
    });
    dlg->open();
}

// Loads the configuration (step 22) of every device of the last search in
// the progress dialog, then runs next. The outcome is not evaluated: a
// device's failure shows in its record.
void TFMain::load_found_configuration(std::function<void()> next)
{
    const int32_t k = m_list.ds_found_count();
    if (k <= 0) {
        next();
        return;
    }
    auto *dlg = new TFLoadStat(m_list, kLoadConcurrent, this);
    for (int32_t i = 0; i < k; ++i) {
        const int32_t index = m_list.ds_found_index(i);
        dlg->add_device(index);
        dlg->add_step(index, DS_STEP_LOAD_CONFIG, false);
    }
    run_progress(dlg, [next = std::move(next)](TFLoadStat &, int) { next(); });
}

void TFMain::run_progress(TFLoadStat *dialog, std::function<void(TFLoadStat &, int)> then)
{
    m_progress = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, then = std::move(then)](int outcome) {
        if (m_progress == dialog)
            m_progress = nullptr;
        // Deleting the dialog releases its jobs and cancels what still runs.
        dialog->deleteLater();
        if (then)
            then(*dialog, outcome);
    });
    dialog->open();
}

// Merges the search into the shown list, warns once about duplicate
// addresses, and rebuilds the model summary, the rows and the status bar.
void TFMain::finish_search(int fixed)
{
    m_list.ds_merge_results(fixed);
    if (m_list.ds_find_duplicate_ip())
        show_message(this, MsgType::warning, sid::duplicate_ip);
    rebuild_model_summary();
    rebuild_device_rows();
    update_status_text();
    if (m_list.ds_found_count() == 0)
        note_empty_search();
    if (fixed == 0)
        note_empty_broadcast(*this);
}

void TFMain::note_empty_search()
{
    const QString note = empty_search_note(m_hooks.model_table(), m_list.ds_unknown_count());
    if (!note.isEmpty())
        show_message(this, MsgType::warning, note);
}

void TFMain::m_options_actionExecute()
{
    if (m_busy)
        return;
    begin_command();
    m_option_result = kOptionRejected;
    auto *dlg = new TFOption(m_option_result, this);
    dlg->m_retrycnt->setText(QString::asprintf("%d", m_retry_count));
    dlg->m_retrytim->setText(QString::asprintf("%d", m_retry_timeout));
    dlg->m_search_remembered->setChecked(m_settings.load_search_remembered());
    connect(dlg, &QDialog::finished, this, [this, dlg](int) {
        if (m_option_result < kOptionAccepted) {
            dlg->open();   // the input was refused: ask again
            return;
        }
        if (m_option_result == kOptionAccepted) {
            const OptionCheck c = check_search_options(dlg->m_retrycnt->text(),
                                                       dlg->m_retrytim->text());
            m_retry_count = c.retry_count;
            m_retry_timeout = c.retry_timeout;
            m_settings.save_search_options(SearchOptions{m_retry_count, m_retry_timeout});
            m_settings.save_search_remembered(dlg->m_search_remembered->isChecked());
        }
        dlg->deleteLater();
        end_command();
    });
    dlg->open();
}

} // namespace sorvel
