#include "assign_ip_command.h"

#include <QRadioButton>

#include "assign_ip_logic.h"
#include "assignip_dialog.h"
#include "device_api.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "dslist.h"
#include "message_box.h"
#include "progress_run.h"
#include "search_command.h"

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

void AssignIpCommand::run()
{
    std::vector<int> positions;
    if (!m_win.command_selection(SelectionRule{.unlocked = true}, positions))
        return;
    m_win.begin_command();
    m_assign_check = 0;
    auto *dlg = new Tm_assign_ip(list(), api(), positions, m_assign_check, parent());
    m_assign_dialog = dlg;
    QObject::connect(dlg, &QDialog::finished, parent(), [this, dlg, positions](int r) {
        m_assign_dialog = nullptr;
        dlg->deleteLater();
        if (r != QDialog::Accepted || m_assign_check < 0) {
            m_win.end_command();
            return;
        }
        TDsList &devices = list();
        const int32_t mode = dlg->static_selected() ? 0 : 1;
        auto *progress = new ProgressRun(devices, kLoadConcurrent, parent());
        // The new static addresses of the devices found by address: a
        // broadcast may not reach them, so their records move with them.
        std::vector<MovedDevice> moved;
        for (size_t i = 0; i < positions.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            _DSONEINFO *e = devices.ds_device_at(positions[i]);
            const int32_t index = devices.ds_index_at(positions[i]);
            if (e == nullptr || index < 0)
                continue;
            ds_copy_record(devices.m_work, *e);
            const DsView old = ds_view(*e);
            uint32_t ip = parse_ip(dlg->cell(kAsIp, row).toStdString(), true);
            uint32_t mask = parse_ip(dlg->cell(kAsNetmask, row).toStdString(), true);
            uint32_t gw = parse_ip(dlg->cell(kAsGateway, row).toStdString(), true);
            if (old.info.id == kLanOnlyModelA)
                gw = 0xFFFFFFFFu;
            {
                std::lock_guard<std::mutex> g(devices.m_work.lock);
                devices.m_work.info.ip1 = ip;
                devices.m_work.netmask = mask;
                devices.m_work.gateway = gw;
                devices.m_work.ip_mode = mode;
            }
            if (mode == 0 && ds_has_flags(*e, DSF_FIXED))
                moved.push_back(MovedDevice{e, ip, mask, gw});
            progress->add_device(index);
            const uint32_t features = api().model_features(old.info.id, old.info.model);
            for (const AssignStep &s : assign_steps(features, old.info.ip1, old.netmask,
                                                    old.gateway, ip, mask, gw))
                progress->add_step(index, s.code, false, s.data);
        }
        progress->open([this, moved = std::move(moved)](ProgressRun &d, int outcome) {
            if (outcome == kOutcomeAllDone) {
                for (const MovedDevice &m : moved)
                    move_record(m);
                show_message(parent(), MsgType::information, sid::config_applied);
                m_search.run_broadcast_search([this] { m_win.end_command(); });
                return;
            }
            if (outcome == kOutcomeAborted)
                show_message(parent(), MsgType::information, sid::process_abort);
            else
                show_message(parent(), MsgType::error, with_failures(sid::assign_ip_fail, d));
            m_win.end_command();
        });
    });
    dlg->open();
}

} // namespace sorvel
