#include "upgrade_command.h"

#include <QFile>

#include "batch_signal.h"
#include "device_api.h"
#include "ds_strings.h"
#include "dslist.h"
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

void UpgradeCommand::run()
{
    std::vector<int> positions;
    if (!m_win.command_selection(SelectionRule{.unlocked = true, .same_model = true}, positions))
        return;

    m_win.begin_command();
    auto *ask = new TFUpgrade(parent());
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

        auto *upgrade = new UpgradeRun(list(), api(), parent());
        for (int pos : positions) {
            const _DSONEINFO *d = list().ds_device_at(pos);
            const int32_t index = list().ds_index_at(pos);
            if (d == nullptr || index < 0)
                continue;
            const _DSDEVICE info = ds_info(*d);
            const uint32_t features = api().model_features(info.id, info.model);
            const bool plain_file =
                (features & (VUVE_FEATURE_DEVICE_SERVER | VUVE_FEATURE_PLAIN_FIRMWARE)) != 0;
            _CMDOBJ *jobs[kUpgradeMaxSteps] = {};
            int32_t n = 0;
            JobBatch &batch = upgrade->batch();
            jobs[n++] = batch.post(index, DS_STEP_LOGIN, 0, 0);
            if (!plain_file)
                jobs[n++] = batch.post(index, DS_STEP_FIRMWARE_INFO, 0, 0);
            jobs[n++] = batch.post(index,
                                   plain_file ? DS_STEP_UPGRADE_FIRMWARE : DS_STEP_UPGRADE_IMAGE,
                                   0, 0, file);
            jobs[n++] = batch.post(index, DS_STEP_LOGOUT, 0, 0);
            upgrade->add_device(pos, jobs, n);
        }
        Tm_status_form *status = upgrade->view();
        QObject::connect(status, &QDialog::finished, parent(), [this, status](int) {
            status->deleteLater();
            m_win.end_command();
        });
        status->open();
    });
    ask->open();
}

} // namespace sorvel
