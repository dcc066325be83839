// Assign IP: the dialog Tm_assign_ip collects and checks the new addresses;
// the command then queues, per selected device, the configuration steps in a
// progress dialog and reports the outcome. Success is followed by a
// broadcast search that shows the devices at their new addresses.
#include <QRadioButton>

#include "assign_ip_logic.h"
#include "assignip_dialog.h"
#include "device_api.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "dslist.h"
#include "load_stat_dialog.h"
#include "main_window.h"
#include "message_box.h"

namespace sorvel {

namespace {

// A device found by address and its new static address.
struct MovedDevice {
    _DSONEINFO *rec;
    uint32_t ip, netmask, gateway;
};

// The record of a device that took its new address: the list shows it
// there, and the next command opens it there.
void move_record(const MovedDevice &m)
{
    std::lock_guard<std::mutex> g(m.rec->lock);
    m.rec->info.ip1 = m.ip;
    m.rec->info.ip1_reported = m.ip;
    m.rec->netmask = m.netmask;
    m.rec->gateway = m.gateway;
}

} // namespace

void TFMain::m_assignip_actionExecute()
{
    SelectionRule rule;
    rule.unlocked = true;
    std::vector<int> positions;
    if (!command_selection(rule, positions))
        return;
    begin_command();
    m_assign_check = 0;
    auto *dlg = new Tm_assign_ip(m_list, m_api, positions, m_assign_check, this);
    m_assign_dialog = dlg;
    connect(dlg, &QDialog::finished, this, [this, dlg, positions](int r) {
        m_assign_dialog = nullptr;
        dlg->deleteLater();
        if (r != QDialog::Accepted || m_assign_check < 0) {
            end_command();
            return;
        }
        const int32_t mode = dlg->static_selected() ? 0 : 1;
        auto *progress = new TFLoadStat(m_list, kLoadConcurrent, this);
        // The new static addresses of the devices found by address: a
        // broadcast may not reach them, so their records move with them.
        std::vector<MovedDevice> moved;
        for (size_t i = 0; i < positions.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            _DSONEINFO *e = m_list.ds_device_at(positions[i]);
            const int32_t index = m_list.ds_index_at(positions[i]);
            if (e == nullptr || index < 0)
                continue;
            ds_copy_record(m_list.m_work, *e);
            const DsView old = ds_view(*e);
            uint32_t ip = parse_ip(dlg->cell(kAsIp, row).toStdString(), true);
            uint32_t mask = parse_ip(dlg->cell(kAsNetmask, row).toStdString(), true);
            uint32_t gw = parse_ip(dlg->cell(kAsGateway, row).toStdString(), true);
            if (old.info.id == kLanOnlyModelA)
                gw = 0xFFFFFFFFu;
            {
                std::lock_guard<std::mutex> g(m_list.m_work.lock);
                m_list.m_work.info.ip1 = ip;
                m_list.m_work.netmask = mask;
                m_list.m_work.gateway = gw;
                m_list.m_work.ip_mode = mode;
            }
            if (mode == 0 && ds_has_flags(*e, DSF_FIXED))
                moved.push_back(MovedDevice{e, ip, mask, gw});
            progress->add_device(index);
            const uint32_t features = m_api.model_features(old.info.id, old.info.model);
            for (const AssignStep &s : assign_steps(features, old.info.ip1, old.netmask,
                                                    old.gateway, ip, mask, gw))
                progress->add_step(index, s.code, false, s.data);
        }
        run_progress(progress, [this, moved = std::move(moved)](TFLoadStat &d, int outcome) {
            if (outcome == kOutcomeAllDone) {
                for (const MovedDevice &m : moved)
                    move_record(m);
                show_message(this, MsgType::information, sid::config_applied);
                run_broadcast_search([this] { end_command(); });
                return;
            }
            if (outcome == kOutcomeAborted)
                show_message(this, MsgType::information, sid::process_abort);
            else
                show_message(this, MsgType::error, with_failures(sid::assign_ip_fail, d));
            end_command();
        });
    });
    dlg->open();
}

} // namespace sorvel
