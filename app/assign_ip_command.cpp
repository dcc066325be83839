#include "assign_ip_command.h"

#include <QRadioButton>

#include "assign_ip_logic.h"
#include "batch_report.h"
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
    int32_t index;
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
        const std::vector<AssignRow> rows = dlg->grid_rows();
        // The plan the OK check passed: every row gets its steps.
        const Plan plan = assign_plan(rows, mode != 0, dlg->held_addresses());
        auto *progress = new ProgressRun(devices, kLoadConcurrent, parent());
        // The new static addresses of the devices found by address: a
        // broadcast may not reach them, so their records move with them.
        std::vector<MovedDevice> moved;
        std::vector<DeviceSteps> refused;
        for (size_t i = 0; i < positions.size() && i < plan.devices.size(); ++i) {
            _DSONEINFO *e = devices.ds_device_at(positions[i]);
            const int32_t index = devices.ds_index_at(positions[i]);
            const DevicePlan &dp = plan.devices[i];
            if (e == nullptr || index < 0)
                continue;
            if (dp.refused) {
                refused.push_back(refused_device(index, dp.refused));
                continue;
            }
            ds_copy_record(devices.m_work, *e);
            const uint32_t ip = parse_ip(rows[i].ip, true);
            const uint32_t mask = parse_ip(rows[i].netmask, true);
            const uint32_t gw = parse_ip(rows[i].gateway, true);
            {
                std::lock_guard<std::mutex> g(devices.m_work.lock);
                devices.m_work.info.ip1 = ip;
                devices.m_work.netmask = mask;
                devices.m_work.gateway = gw;
                devices.m_work.ip_mode = mode;
            }
            if (mode == 0 && ds_has_flags(*e, DSF_FIXED))
                moved.push_back(MovedDevice{index, e, ip, mask, gw});
            progress->add_device(index);
            for (const PlanStep &s : dp.steps)
                progress->add_step(index, s.code, false, s.data);
        }
        progress->open([this, moved = std::move(moved), refused = std::move(refused)](
                           ProgressRun &d, int outcome) {
            std::vector<DeviceSteps> steps = d.device_steps();
            steps.insert(steps.end(), refused.begin(), refused.end());
            // Each device that took its new address moves there, also when
            // another one failed or the run was cut after its save; the
            // summary then names it at its new address.
            for (const MovedDevice &m : moved) {
                for (const DeviceSteps &s : steps) {
                    if (s.index == m.index && device_outcome(s).kind == Outcome::done)
                        move_record(m);
                }
            }
            const BatchReport report =
                report_batch(m_win, steps, outcome == kOutcomeAborted,
                             SummaryTexts{.ok_id = sid::config_applied,
                                          .fail_id = sid::assign_ip_fail,
                                          .abort_id = sid::process_abort},
                             Summary::always);
            if (report.all_done) {
                m_search.run_broadcast_search([this] { m_win.end_command(); });
                return;
            }
            m_win.end_command();
        });
    });
    dlg->open();
}

} // namespace sorvel
