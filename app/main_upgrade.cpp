// Firmware upgrade: sends one firmware file (or two-part image) to every
// selected device of one model. TFUpgrade asks for the file; then each
// device gets its steps queued (log in with the stored password, the
// identification read where the image needs it, the transfer, log out) and
// Tm_status_form follows them until the user closes it.
#include <QFile>

#include "device_api.h"
#include "ds_strings.h"
#include "dslist.h"
#include "main_window.h"
#include "message_box.h"
#include "upgrade_file_dialog.h"
#include "upgrade_status_dialog.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {


} // namespace

void TFMain::m_upgrade_actionExecute()
{
    SelectionRule rule;
    rule.unlocked = true;
    rule.same_model = true;
    std::vector<int> positions;
    if (!command_selection(rule, positions))
        return;

    begin_command();
    auto *ask = new TFUpgrade(this);
    connect(ask, &QDialog::finished, this, [this, ask, positions](int r) {
        const QString chosen = ask->m_file_path;
        ask->deleteLater();
        if (r != QDialog::Accepted || chosen.isEmpty()) {
            end_command();
            return;
        }
        // Every transfer job holds the path until it is done, which may be
        // after the status dialog has closed.
        const JobArgs file = job_file(QFile::encodeName(chosen).toStdString());

        auto *status = new Tm_status_form(m_list, m_api, this);
        for (int pos : positions) {
            const _DSONEINFO *d = m_list.ds_device_at(pos);
            const int32_t index = m_list.ds_index_at(pos);
            if (d == nullptr || index < 0)
                continue;
            const _DSDEVICE info = ds_info(*d);
            const uint32_t features = m_api.model_features(info.id, info.model);
            const bool plain_file =
                (features & (VUVE_FEATURE_DEVICE_SERVER | VUVE_FEATURE_PLAIN_FIRMWARE)) != 0;
            _CMDOBJ *jobs[kUpgradeMaxSteps] = {};
            int32_t n = 0;
            JobBatch &batch = status->batch();
            jobs[n++] = batch.post(index, DS_STEP_LOGIN, 0, 0);
            if (!plain_file)
                jobs[n++] = batch.post(index, DS_STEP_FIRMWARE_INFO, 0, 0);
            jobs[n++] = batch.post(index, plain_file ? DS_STEP_UPGRADE_FIRMWARE : DS_STEP_UPGRADE_IMAGE,
                                   0, 0, file);
            jobs[n++] = batch.post(index, DS_STEP_LOGOUT, 0, 0);
            status->add_upgrade_device(pos, jobs, n);
        }
        connect(status, &QDialog::finished, this, [this, status](int) {
            status->deleteLater();
            end_command();
        });
        status->open();
    });
    ask->open();
}

} // namespace sorvel
