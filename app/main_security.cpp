// Un-Lock and the model filter. Un-Lock logs in to every selected device with
// the typed password and out again, so that protected devices remember it;
// the filter chooses the models whose devices the list hides.
#include <QLineEdit>
#include <cstring>

#include "dslist.h"
#include "ds_strings.h"
#include "filter_dialog.h"
#include "load_stat_dialog.h"
#include "main_window.h"
#include "message_box.h"
#include "pass_dialog.h"

namespace sorvel {

namespace {

// The typed password while the unlock jobs may read it. Sized so that the
// worker can tell a text of more than 16 bytes (it reads up to 17) and then
// refuse it; wiped when the command ends.
char g_unlock_password[kPasswordLen + 2] = {};

void wipe_password()
{
    volatile char *p = g_unlock_password;
    for (size_t i = 0; i < sizeof g_unlock_password; ++i)
        p[i] = 0;
}

} // namespace

void TFMain::m_unlock_actionExecute()
{
    if (m_busy)
        return;
    const std::vector<int> positions = selected_positions();
    if (positions.empty())
        return;
    begin_command();
    auto *dlg = new Tm_pass_form(this);
    connect(dlg, &QDialog::finished, this, [this, dlg, positions](int r) {
        QByteArray text = dlg->m_pass->text().toUtf8();
        dlg->m_pass->clear();
        dlg->deleteLater();
        if (r != QDialog::Accepted) {
            text.fill('\0');
            end_command();
            return;
        }
        wipe_password();
        std::memcpy(g_unlock_password, text.constData(),
                    std::min(static_cast<size_t>(text.size()), sizeof g_unlock_password - 1));
        text.fill('\0');

        auto *progress = new TFLoadStat(m_list, kLoadSequential, this);
        std::vector<int32_t> indexes;
        for (int pos : positions) {
            const int32_t index = m_list.ds_index_at(pos);
            if (index < 0)
                continue;
            indexes.push_back(index);
            progress->add_device(index);
            progress->add_step(index, step::login, false, job_text(g_unlock_password));
            progress->add_step(index, step::logout, false);
        }
        run_progress(progress, [this, indexes](TFLoadStat &d, int outcome) {
            for (int32_t index : indexes)
                (void)d.device_result(index);
            wipe_password();
            if (outcome == kOutcomeAllDone)
                show_message(this, MsgType::information, sid::unlock_ok);
            else if (outcome == kOutcomeFailed)
                show_message(this, MsgType::error, sid::unlock_fail);
            else
                show_message(this, MsgType::information, sid::process_abort);
            rebuild_device_rows();
            end_command();
        });
    });
    dlg->open();
}

void TFMain::m_filter_actionExecute()
{
    if (m_busy)
        return;
    begin_command();
    auto *dlg = new TFFilter(this);
    dlg->set_models(m_models, m_model_count, m_filtered_models, m_filtered_count);
    connect(dlg, &QDialog::finished, this, [this, dlg](int r) {
        if (r == QDialog::Accepted) {
            const ModelFilter &f = dlg->filter();
            m_models = f.unfiltered();
            m_model_count = f.unfiltered_count();
            m_filtered_models = f.filtered();
            m_filtered_count = f.filtered_count();
            rebuild_device_rows();
        }
        dlg->deleteLater();
        update_status_text();
        end_command();
    });
    dlg->open();
}

} // namespace sorvel
