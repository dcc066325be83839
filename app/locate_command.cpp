#include "locate_command.h"

#include <QTimer>
#include <algorithm>
#include <vector>

#include "batch_report.h"
#include "command_plan.h"
#include "device_api.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "dslist.h"
#include "load_stat_dialog.h"
#include "locate_dialog.h"
#include "message_box.h"
#include "progress_run.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

constexpr int kSignalGraceMs = 300;

} // namespace

// Queues the locate step with value (1 on, 0 off), gives it the grace period
// and then deletes the progress dialog, which cancels what has not finished.
void LocateCommand::switch_signal(int32_t index, uint32_t value, std::function<void()> next)
{
    auto *run = new ProgressRun(list(), kLoadConcurrent, parent());
    run->add_device(index);
    run->add_step(index, DS_STEP_LOCATE, true, value, 0);
    TFLoadStat *progress = run->view();
    progress->show();
    QTimer::singleShot(kSignalGraceMs, parent(), [this, run, value, progress, next = std::move(next)] {
        // Switching the signal on is what the Status column tells, once it
        // has come back; its switching off ends the command in any case.
        if (value != 0) {
            std::vector<DeviceSteps> steps = run->device_steps();
            std::erase_if(steps, [](const DeviceSteps &d) {
                return std::find(d.results.begin(), d.results.end(), 0) != d.results.end();
            });
            report_batch(m_win, steps, false, SummaryTexts{}, Summary::never);
        }
        delete progress;
        next();
    });
}

void LocateCommand::run()
{
    std::vector<int> positions;
    if (!m_win.command_selection(SelectionRule{.one_only = true}, positions))
        return;
    _DSONEINFO *device = list().ds_device_at(positions.front());
    const int32_t index = list().ds_index_at(positions.front());
    const Plan plan = plan_locate({plan_device(api(), ds_info(*device))}, true);
    if (const Refused &r = plan.devices.front().refused) {
        show_message(parent(), MsgType::error, r.message());
        return;
    }
    m_win.begin_command();
    switch_signal(index, 1, [this, device, index] {
        auto *dlg = new TFLocate(*device, api(), parent());
        QObject::connect(dlg, &QDialog::finished, parent(), [this, dlg, index](int) {
            dlg->deleteLater();
            switch_signal(index, 0, [this] { m_win.end_command(); });
        });
        dlg->open();
    });
}

} // namespace sorvel
