// Un-Lock and the model filter. Un-Lock logs in to every selected device with
// the typed password and out again, so that protected devices remember it;
// the filter chooses the models whose devices the list hides.
#include <QLineEdit>

#include "dslist.h"
#include "ds_strings.h"
#include "filter_dialog.h"
#include "load_stat_dialog.h"
#include "ds_types.h"
#include "main_window.h"
#include "message_box.h"
#include "pass_dialog.h"

namespace sorvel {

void TFMain::m_unlock_actionExecute()
{
    std::vector<int> positions;
    if (!command_selection(SelectionRule(), positions))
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
        // The login jobs hold the password: it lives until the last of them
        // is done or cancelled and is wiped then, whenever this command ends.
        JobArgs password = job_password(text.constData(), static_cast<size_t>(text.size()));
        text.fill('\0');

        auto *progress = new TFLoadStat(m_list, kLoadSequential, this);
        std::vector<int32_t> indexes;
        for (int pos : positions) {
            const int32_t index = m_list.ds_index_at(pos);
            if (index < 0)
                continue;
            indexes.push_back(index);
            progress->add_device(index);
            progress->add_step(index, DS_STEP_LOGIN, false, 0, 0, password);
            progress->add_step(index, DS_STEP_LOGOUT, false);
        }
        password = JobArgs();
        run_progress(progress, [this, indexes](TFLoadStat &d, int outcome) {
            for (int32_t index : indexes)
                (void)d.device_result(index);
            if (outcome == kOutcomeAllDone)
                show_message(this, MsgType::information, sid::unlock_ok);
            else if (outcome == kOutcomeFailed)
                show_message(this, MsgType::error, with_failures(sid::unlock_fail, d));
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
