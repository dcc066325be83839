#include "upgrade_command.h"

#include <QFile>
#include <array>
#include <cstring>
#include <mutex>

#include "batch_report.h"
#include "batch_signal.h"
#include "command_plan.h"
#include "device_api.h"
#include "device_text.h"
#include "ds_strings.h"
#include "dslist.h"
#include "message_box.h"
#include "upgrade_file_dialog.h"
#include "upgrade_status_dialog.h"
#include "vuve_defs.h"

namespace sorvel {

UpgradeRun::UpgradeRun(TDsList &list, DeviceApi &api, QWidget *parent)
    : m_list(list), m_batch(list), m_view(new Tm_status_form(list, api, m_batch, parent))
{
    setParent(m_view);
    connect(new BatchSignal(m_batch, this), &BatchSignal::changed, m_view,
            &Tm_status_form::batch_changed);
    connect(m_view, &QDialog::finished, this, &UpgradeRun::finish);
}

UpgradeRun::~UpgradeRun()
{
    finish();
}

void UpgradeRun::add_device(int32_t pos, _CMDOBJ *const *jobs, int32_t count)
{
    const int32_t index = m_list.ds_index_at(pos);
    for (int32_t i = 0; i < count && i < kUpgradeMaxSteps && jobs != nullptr; ++i) {
        if (jobs[i] != nullptr)
            m_batch.track(index, jobs[i]);
    }
    m_view->add_upgrade_device(pos, jobs, count);
}

void UpgradeRun::finish()
{
    // A device with nothing left to run is not cancelled: its record keeps
    // no stop request that a later step would have to clear.
    for (int32_t index : m_batch.end()) {
        // The cancelled steps include the log-out, and a transfer broken off
        // mid-stream leaves the connection out of step with the device: log
        // out once what runs now has ended, so that the next command logs in
        // afresh.
        m_list.ds_post_job(index, DS_STEP_LOGOUT, 0, 0, true);
    }
}

// What the file dialog may check for the selected devices without asking
// them: whether they all take an image (the command layer's choice of form)
// and the firmware information they gave earlier. Models the table does not
// know are left out of the upgrade, and so of the check.
void UpgradeCommand::set_file_needs(TFUpgrade &ask, const std::vector<int> &positions)
{
    UpgradeFileNeeds needs;
    QString model;
    for (int pos : positions) {
        const _DSONEINFO *d = list().ds_device_at(pos);
        if (d == nullptr)
            continue;
        const _DSDEVICE info = ds_info(*d);
        const PlanDevice dev = plan_device(api(), info);
        if (!dev.known)
            continue;
        if (model.isEmpty()) {
            needs.image = true;
            model = q_model_text(api(), info.id, info.model);
        }
        if (upgrade_sends_plain(dev, UpgradeRequest::Form::model))
            needs.image = false;
        std::array<uint8_t, 48> block{};
        {
            std::lock_guard<std::mutex> g(d->lock);
            std::memcpy(block.data(), d->fw_info, block.size());
        }
        needs.firmware.push_back(block);
    }
    ask.set_devices(api(), std::move(needs), model);
}

void UpgradeCommand::run()
{
    std::vector<int> positions;
    if (!m_win.command_selection(SelectionRule{.unlocked = true, .same_model = true}, positions))
        return;

    m_win.begin_command();
    auto *ask = new TFUpgrade(parent());
    set_file_needs(*ask, positions);
    QObject::connect(ask, &QDialog::finished, parent(), [this, ask, positions](int r) {
        const QString chosen = ask->m_file_path;
        ask->deleteLater();
        if (r != QDialog::Accepted || chosen.isEmpty()) {
            m_win.end_command();
            return;
        }
        // Every transfer job holds the path until it is done, which may be
        // after the status dialog has closed.
        const JobArgs file = job_file(QFile::encodeName(chosen).toStdString());

        // The command layer's plan: per device the plain file or the
        // identification and the image; unknown models are left out.
        std::vector<PlanDevice> devs;
        std::vector<int> planned;
        for (int pos : positions) {
            const _DSONEINFO *d = list().ds_device_at(pos);
            if (d == nullptr || list().ds_index_at(pos) < 0)
                continue;
            devs.push_back(plan_device(api(), ds_info(*d)));
            planned.push_back(pos);
        }
        const Plan plan = plan_upgrade(devs, UpgradeRequest{});
        if (plan.refused || plan.sendable() == 0) {
            const Refused &why = plan.refused || plan.devices.empty()
                                     ? plan.refused
                                     : plan.devices.front().refused;
            if (why.message() != 0)
                show_message(parent(), MsgType::error, why.message());
            m_win.end_command();
            return;
        }

        auto *upgrade = new UpgradeRun(list(), api(), parent());
        std::vector<DeviceSteps> refused;
        for (size_t i = 0; i < planned.size() && i < plan.devices.size(); ++i) {
            const DevicePlan &dp = plan.devices[i];
            const int32_t index = list().ds_index_at(planned[i]);
            if (dp.refused) {
                refused.push_back(refused_device(index, dp.refused));
                continue;
            }
            _CMDOBJ *jobs[kUpgradeMaxSteps] = {};
            int32_t n = 0;
            JobBatch &batch = upgrade->batch();
            for (const PlanStep &s : dp.steps) {
                if (n == kUpgradeMaxSteps)
                    break;
                const bool transfer =
                    s.code == DS_STEP_UPGRADE_FIRMWARE || s.code == DS_STEP_UPGRADE_IMAGE;
                jobs[n++] = batch.post(index, s.code, s.data, 0, transfer ? file : JobArgs());
            }
            upgrade->add_device(planned[i], jobs, n);
        }
        Tm_status_form *status = upgrade->view();
        // The run has ended its batch when the dialog's finished reaches
        // here; the outcomes are told once the steps it cancelled are back
        // (a write whose restart wait was cut counts as written). The
        // dialog, and the run with it, go then.
        QObject::connect(
            status, &QDialog::finished, parent(),
            [this, status, upgrade, refused = std::move(refused)](int) {
                const bool cancelled = !status->all_finished();
                when_settled(
                    status, [upgrade] { return upgrade->batch().settled(); },
                    [this, status, upgrade, refused, cancelled] {
                        std::vector<DeviceSteps> steps = upgrade->batch().device_steps();
                        steps.insert(steps.end(), refused.begin(), refused.end());
                        status->deleteLater();
                        report_batch(m_win, steps, cancelled,
                                     SummaryTexts{.fail_id = sid::process_fail,
                                                  .abort_id = sid::process_abort},
                                     Summary::unless_done);
                        m_win.end_command();
                    });
            });
        status->open();
    });
    ask->open();
}

} // namespace sorvel
