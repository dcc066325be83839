// Configure ACL: reads the first selected device's accessible-IP list into
// the work record, lets the user edit it in TVkACLForm, and on OK writes it
// back, saves and restarts the device. Models that keep their rules per
// serial port need no log-in and are searched again afterwards, since they
// come back from the restart with their list in force.
#include <cstring>
#include <mutex>

#include "acl_dialog.h"
#include "device_api.h"
#include "ds_strings.h"
#include "dslist.h"
#include "load_stat_dialog.h"
#include "main_window.h"
#include "message_box.h"
#include "vuve_defs.h"

namespace sorvel {

void TFMain::m_act_setaccessExecute()
{
    SelectionRule rule;
    rule.first_only = true;
    rule.unlocked = true;
    std::vector<int> positions;
    if (!command_selection(rule, positions))
        return;
    _DSONEINFO *device = m_list.ds_device_at(positions.front());
    const int32_t index = m_list.ds_index_at(positions.front());
    ds_copy_record(m_list.m_work, *device);
    const _DSDEVICE info = ds_info(*device);
    const bool no_login =
        (m_api.model_features(info.id, info.model) & VUVE_FEATURE_DEVICE_SERVER) != 0;
    begin_command();

    auto *read = new TFLoadStat(m_list, kLoadSequential, this);
    read->add_device(index);
    if (!no_login)
        read->add_step(index, DS_STEP_LOGIN, false);
    read->add_step(index, DS_STEP_GET_ACL, false, 0);
    if (!no_login)
        read->add_step(index, DS_STEP_LOGOUT, false);
    run_progress(read, [this, device, index, no_login](TFLoadStat &d, int outcome) {
        if (outcome != kOutcomeAllDone) {
            if (outcome == kOutcomeFailed)
                show_message(this, MsgType::error, with_failures(sid::process_fail, d));
            else
                show_message(this, MsgType::information, sid::process_abort);
            end_command();
            return;
        }
        const DsView read_back = ds_view(*device);
        {
            std::lock_guard<std::mutex> g(m_list.m_work.lock);
            std::memcpy(m_list.m_work.acl, read_back.acl, sizeof read_back.acl);
            m_list.m_work.acl_enabled = read_back.acl_enabled;
        }

        auto *form = new TVkACLForm(m_list.m_work, m_api, this);
        connect(form, &QDialog::finished, this, [this, form, index, no_login](int r) {
            form->deleteLater();
            if (r != QDialog::Accepted) {
                end_command();
                return;
            }
            // After a failed step nothing more is written, and above all the
            // device does not save a list that went out only in part.
            auto *write = new TFLoadStat(m_list, kLoadSequential, this);
            write->add_device(index);
            if (!no_login)
                write->add_step(index, DS_STEP_LOGIN, false);
            write->add_step(index, DS_STEP_SET_ACL, true);
            write->add_step(index, DS_STEP_SAVE_RESTART, true);
            if (!no_login)
                write->add_step(index, DS_STEP_LOGOUT, false);
            run_progress(write, [this, no_login](TFLoadStat &w, int done) {
                if (done == kOutcomeAllDone)
                    show_message(this, MsgType::information, sid::config_applied);
                else if (done == kOutcomeFailed)
                    show_message(this, MsgType::error, with_failures(sid::process_fail, w));
                else
                    show_message(this, MsgType::information, sid::process_abort);
                if (no_login)
                    run_broadcast_search([this] { end_command(); });
                else
                    end_command();
            });
        });
        form->open();
    });
}

} // namespace sorvel
