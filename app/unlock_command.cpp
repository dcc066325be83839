#include "unlock_command.h"

#include <QLineEdit>

#include "ds_strings.h"
#include "ds_types.h"
#include "dslist.h"
#include "pass_dialog.h"
#include "progress_run.h"

namespace sorvel {

void UnlockCommand::run()
{
    std::vector<int> positions;
    if (!m_win.command_selection(SelectionRule(), positions))
        return;
    m_win.begin_command();
    auto *dlg = new Tm_pass_form(parent());
    QObject::connect(dlg, &QDialog::finished, parent(), [this, dlg, positions](int r) {
        QByteArray text = dlg->m_pass->text().toUtf8();
        dlg->m_pass->clear();
        dlg->deleteLater();
        if (r != QDialog::Accepted) {
            text.fill('\0');
            m_win.end_command();
            return;
        }
        // The login jobs hold the password: it lives until the last of them
        // is done or cancelled and is wiped then, whenever this command ends.
        JobArgs password = job_password(text.constData(), static_cast<size_t>(text.size()));
        text.fill('\0');

        auto *progress = new ProgressRun(list(), kLoadSequential, parent());
        std::vector<int32_t> indexes;
        for (int pos : positions) {
            const int32_t index = list().ds_index_at(pos);
            if (index < 0)
                continue;
            indexes.push_back(index);
            progress->add_device(index);
            progress->add_step(index, DS_STEP_LOGIN, false, 0, 0, password);
            progress->add_step(index, DS_STEP_LOGOUT, false);
        }
        password = JobArgs();
        progress->open([this, indexes](ProgressRun &d, int outcome) {
            for (int32_t index : indexes)
                (void)d.device_result(index);
            tell_outcome(parent(), d, outcome, sid::unlock_ok, sid::unlock_fail);
            m_win.rebuild_device_rows();
            m_win.end_command();
        });
    });
    dlg->open();
}

} // namespace sorvel
