/*
 * Asks for a password, then queues the planned steps for the selected devices and reports how they
 * went. run() returns once the password dialog is open; the rest happens in two callbacks, the
 * dialog's finished and then the end of the progress run. The command counts as running across
 * both, so each way out of them has to reach end_command().
 */
#include "unlock_command.h"

#include <QLineEdit>

#include "batch_report.h"
#include "command_plan.h"
#include "device_api.h"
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
    // Positions are captured by value, since run() has returned by the time the dialog finishes.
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

        // The command layer's plan: a login with the typed password and a
        // log-out for every selected device.
        std::vector<PlanDevice> devs;
        // Runs parallel to devs: a device that is skipped is missing from both, so plan.devices[i]
        // belongs to planned[i]. With positions 0, 1, 2 and no device at 1 any more, planned[1] is
        // the index of position 2.
        std::vector<int32_t> planned;
        for (int pos : positions) {
            const _DSONEINFO *d = list().ds_device_at(pos);
            const int32_t index = list().ds_index_at(pos);
            if (d == nullptr || index < 0)
                continue;
            devs.push_back(plan_device(api(), ds_info(*d)));
            planned.push_back(index);
        }
        const Plan plan = plan_login(devs);
        auto *progress = new ProgressRun(list(), kLoadSequential, parent());
        for (size_t i = 0; i < planned.size() && i < plan.devices.size(); ++i) {
            const int32_t index = planned[i];
            progress->add_device(index);
            for (const PlanStep &s : plan.devices[i].steps)
                progress->add_step(index, s.code, false, s.data, 0,
                                   s.code == DS_STEP_LOGIN ? password : JobArgs());
        }
        // Drops this function's own hold, so that from here on the password's life depends on the
        // login jobs alone.
        password = JobArgs();
        progress->open([this](ProgressRun &d, int outcome) {
            report_batch(m_win, d.device_steps(), outcome == kOutcomeAborted,
                         SummaryTexts{.ok_id = sid::unlock_ok,
                                      .fail_id = sid::unlock_fail,
                                      .abort_id = sid::process_abort},
                         Summary::always);
            m_win.rebuild_device_rows();
            m_win.end_command();
        });
    });
    dlg->open();
}

} // namespace sorvel
