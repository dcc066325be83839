#include "acl_command.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "acl_dialog.h"
#include "batch_report.h"
#include "command_plan.h"
#include "device_api.h"
#include "ds_strings.h"
#include "dslist.h"
#include "message_box.h"
#include "progress_run.h"
#include "search_command.h"
#include "vuve_defs.h"

namespace sorvel {

void AclCommand::run()
{
    std::vector<int> positions;
    if (!m_win.command_selection(SelectionRule{.first_only = true, .unlocked = true}, positions))
        return;
    _DSONEINFO *device = list().ds_device_at(positions.front());
    const int32_t index = list().ds_index_at(positions.front());
    ds_copy_record(list().m_work, *device);
    const _DSDEVICE info = ds_info(*device);
    // The command layer's plan: a model without a list is refused (its
    // action is disabled as well); a device server reads it without a login
    // and comes back from its restart where a broadcast finds it.
    const Plan plan = plan_acl_read({plan_device(api(), info)}, true);
    if (const Refused &r = plan.devices.front().refused) {
        show_message(parent(), MsgType::error, r.message());
        return;
    }
    const std::vector<PlanStep> &steps = plan.devices.front().steps;
    const bool no_login = steps.empty() || steps.front().code != DS_STEP_LOGIN;
    m_win.begin_command();

    auto *read = new ProgressRun(list(), kLoadSequential, parent());
    read->add_device(index);
    for (const PlanStep &s : plan.devices.front().steps)
        read->add_step(index, s.code, false, s.data);
    read->open([this, device, index, no_login](ProgressRun &d, int outcome) {
        if (outcome != kOutcomeAllDone) {
            report_batch(m_win, d.device_steps(), outcome == kOutcomeAborted,
                         SummaryTexts{.fail_id = sid::process_fail, .abort_id = sid::process_abort},
                         Summary::always);
            m_win.end_command();
            return;
        }
        edit(device, index, no_login);
    });
}

// Shows the list read back in the work record for editing.
void AclCommand::edit(_DSONEINFO *device, int32_t index, bool no_login)
{
    TDsList &devices = list();
    const DsView read_back = ds_view(*device);
    {
        std::lock_guard<std::mutex> g(devices.m_work.lock);
        std::memcpy(devices.m_work.acl, read_back.acl, sizeof read_back.acl);
        devices.m_work.acl_enabled = read_back.acl_enabled;
        std::memcpy(devices.m_work.legacy_acl, read_back.legacy_acl, sizeof read_back.legacy_acl);
        devices.m_work.legacy_acl_count = read_back.legacy_acl_count;
    }

    auto *form = new TVkACLForm(devices.m_work, api(), parent());
    QObject::connect(form, &QDialog::finished, parent(), [this, form, index, no_login](int r) {
        form->deleteLater();
        if (r != QDialog::Accepted) {
            m_win.end_command();
            return;
        }
        write(index, no_login);
    });
    form->open();
}

namespace {

// The write's plan: a framed device's 16 slots and switch from the work
// record's framed list; a legacy device's whole table from its legacy list,
// with the table's rules.
Plan write_plan(const PlanDevice &device, const _DSONEINFO &work)
{
    if (!device.legacy)
        return plan_acl_write({device});
    AclWriteRequest request;
    {
        std::lock_guard<std::mutex> g(work.lock);
        const int n = std::clamp(work.legacy_acl_count, 0, kLegacyAclItems);
        request.rules.assign(work.legacy_acl, work.legacy_acl + n);
        request.enabled = work.acl_enabled != 0;
    }
    return plan_acl_write({device}, request);
}

} // namespace

// After a failed step nothing more is written, and above all the device
// does not save a list that went out only in part.
void AclCommand::write(int32_t index, bool no_login)
{
    const _DSONEINFO *device = list().ds_table_at(index);
    const Plan plan =
        write_plan(device != nullptr ? plan_device(api(), ds_info(*device)) : PlanDevice{}, list().m_work);
    if (const Refused &r = plan.devices.front().refused) {
        // The editor takes only what the device holds; should the list
        // still not fit, nothing is sent.
        show_message(parent(), MsgType::error,
                     QCoreApplication::translate("AclCommand",
                                                 "Nothing was written: %1.")
                         .arg(QString::fromStdString(r.text())));
        m_win.end_command();
        return;
    }
    auto *write = new ProgressRun(list(), kLoadSequential, parent());
    write->add_device(index);
    // The list and the save are skipped once a step before them failed.
    for (const PlanStep &s : plan.devices.front().steps)
        write->add_step(index, s.code,
                        s.code == DS_STEP_SET_ACL || s.code == DS_STEP_SET_LEGACY_ACL ||
                            s.code == DS_STEP_SAVE_RESTART);
    write->open([this, no_login](ProgressRun &w, int done) {
        report_batch(m_win, w.device_steps(), done == kOutcomeAborted,
                     SummaryTexts{.ok_id = sid::config_applied,
                                  .fail_id = sid::process_fail,
                                  .abort_id = sid::process_abort},
                     Summary::always);
        if (no_login)
            m_search.run_broadcast_search([this] { m_win.end_command(); });
        else
            m_win.end_command();
    });
}

} // namespace sorvel
