/*
 * Runs the model filter dialog without blocking: run() opens it and returns, and the finished
 * handler stores an accepted choice, rebuilds the device rows and ends the command.
 */
#include "filter_command.h"

#include "filter_dialog.h"

namespace sorvel {

void FilterCommand::run()
{
    if (m_win.command_running())
        return;
    m_win.begin_command();
    auto *dlg = new TFFilter(parent());
    const ModelLists lists = m_win.model_lists();
    dlg->set_models(lists.models, lists.model_count, lists.filtered, lists.filtered_count);
    QObject::connect(dlg, &QDialog::finished, parent(), [this, dlg](int r) {
        if (r == QDialog::Accepted) {
            const ModelFilter &f = dlg->filter();
            m_win.set_model_lists(ModelLists{f.unfiltered(), f.unfiltered_count(), f.filtered(),
                                             f.filtered_count()});
            m_win.rebuild_device_rows();
        }
        // The dialog is still emitting finished while this handler runs, so it is deleted later.
        dlg->deleteLater();
        m_win.update_status_text();
        m_win.end_command();
    });
    dlg->open();
}

} // namespace sorvel
