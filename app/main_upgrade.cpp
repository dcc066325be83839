// Firmware upgrade: sends one firmware file (or two-part image) to every
// selected device of one model. TFUpgrade asks for the file; then each
// device gets its steps queued (log in with the stored password, the
// identification read where the image needs it, the transfer, log out) and
// Tm_status_form follows them until the user closes it.
#include <QFile>
#include <algorithm>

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


bool is_locked(uint16_t flags)
{
    return (flags & DSF_PROTECTED) != 0 && (flags & DSF_PW_ACCEPTED) == 0;
}

} // namespace

const char *TFMain::keep_upgrade_path(const std::string &path)
{
    auto it = std::find(m_upgrade_paths.begin(), m_upgrade_paths.end(), path);
    if (it == m_upgrade_paths.end())
        it = m_upgrade_paths.insert(m_upgrade_paths.end(), path);
    return it->c_str();
}

void TFMain::m_upgrade_actionExecute()
{
    if (m_busy)
        return;
    const std::vector<int> positions = selected_positions();
    if (positions.empty())
        return;
    const _DSONEINFO *first = m_list.ds_device_at(positions.front());
    if (first == nullptr)
        return;
    const uint32_t model_id = ds_info(*first).id;
    for (int pos : positions) {
        const _DSONEINFO *d = m_list.ds_device_at(pos);
        if (d == nullptr)
            continue;
        if (is_locked(d->flags.load(std::memory_order_acquire))) {
            show_message(this, MsgType::error, sid::protected_unlock_first);
            return;
        }
        if (ds_info(*d).id != model_id) {
            show_message(this, MsgType::error, sid::same_model);
            return;
        }
    }

    begin_command();
    auto *ask = new TFUpgrade(this);
    connect(ask, &QDialog::finished, this, [this, ask, positions](int r) {
        const QString chosen = ask->m_file_path;
        ask->deleteLater();
        if (r != QDialog::Accepted || chosen.isEmpty()) {
            end_command();
            return;
        }
        // The jobs read the path until they are done, which may be after the
        // status dialog has closed; the window keeps it.
        const char *path = keep_upgrade_path(QFile::encodeName(chosen).toStdString());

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
            jobs[n++] = m_list.ds_post_job(index, DS_STEP_LOGIN, 0, 0, false);
            if (!plain_file)
                jobs[n++] = m_list.ds_post_job(index, DS_STEP_FIRMWARE_INFO, 0, 0, false);
            jobs[n++] = m_list.ds_post_job(index,
                                           plain_file ? DS_STEP_UPGRADE_FIRMWARE
                                                      : DS_STEP_UPGRADE_IMAGE,
                                           job_text(path), 0, false);
            jobs[n++] = m_list.ds_post_job(index, DS_STEP_LOGOUT, 0, 0, false);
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
