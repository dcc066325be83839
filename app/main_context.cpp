// The window's side of its commands: the handlers of the actions forward to
// the command controllers, and TFMain answers what they ask of the window
// (WindowContext).
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>

#include "acl_command.h"
#include "assign_ip_command.h"
#include "device_api.h"
#include "ds_text.h"
#include "dslist.h"
#include "empty_search_view.h"
#include "filter_command.h"
#include "launch_command.h"
#include "list_view.h"
#include "locate_command.h"
#include "main_window.h"
#include "report_command.h"
#include "report_rows.h"
#include "search_command.h"
#include "unlock_command.h"
#include "upgrade_command.h"

namespace sorvel {

// Creates the controllers that the handlers below forward to. The handlers dereference these
// pointers unchecked, so this must run before an action can fire. The search controller comes
// first because the assign-IP and ACL controllers are built with a reference to it.
void TFMain::make_commands()
{
    m_search = std::make_unique<SearchCommand>(*this);
    m_assign_ip = std::make_unique<AssignIpCommand>(*this, *m_search);
    m_locate = std::make_unique<LocateCommand>(*this);
    m_unlock = std::make_unique<UnlockCommand>(*this);
    m_filter = std::make_unique<FilterCommand>(*this);
    m_upgrade = std::make_unique<UpgradeCommand>(*this);
    m_acl = std::make_unique<AclCommand>(*this, *m_search);
    m_report = std::make_unique<ReportCommand>(*this);
    m_launch = std::make_unique<LaunchCommand>(*this);
}

// --- the handlers -----------------------------------------------------------

void TFMain::m_brdc_actionExecute() { m_search->broadcast(); }
void TFMain::m_byip_actionExecute() { m_search->by_ip(); }
void TFMain::m_options_actionExecute() { m_search->options(); }
void TFMain::m_locate_actionExecute() { m_locate->run(); }
void TFMain::m_assignip_actionExecute() { m_assign_ip->run(); }
void TFMain::m_unlock_actionExecute() { m_unlock->run(); }
void TFMain::m_filter_actionExecute() { m_filter->run(); }
void TFMain::m_upgrade_actionExecute() { m_upgrade->run(); }
void TFMain::m_act_setaccessExecute() { m_acl->run(); }
void TFMain::m_iploc_setExecute() { m_report->settings(); }
void TFMain::m_iploc_goExecute() { m_report->go(); }
void TFMain::m_iploc_stopExecute() { m_report->stop(); }
void TFMain::m_iploc_clearExecute() { m_report->clear(); }
void TFMain::m_iploc_timerTimer() { m_report->poll(); }
void TFMain::m_http_actionExecute() { m_launch->http(); }
void TFMain::m_https_actionExecute() { m_launch->https(); }
// The LAN check mark picks the address: with it set the call passes false, without it true, which
// is also what the separate WAN action passes.
void TFMain::m_telnet_actionExecute() { m_launch->telnet(!lan_ip->isChecked()); }
void TFMain::m_telnetwan_actionExecute() { m_launch->telnet(true); }

// Sets both marks explicitly so that exactly one ends up checked. The plain telnet action reads
// the LAN mark later, so the choice made here also decides its next run.
void TFMain::lan_ipClick()
{
    lan_ip->setChecked(true);
    wan_ip->setChecked(false);
    m_launch->telnet(false);
}

void TFMain::wan_ipClick()
{
    wan_ip->setChecked(true);
    lan_ip->setChecked(false);
    m_launch->telnet(true);
}

// --- WindowContext ------------------------------------------------------------

void TFMain::begin_command()
{
    // Dropping the previous outcomes does not redraw anything; rows keep their old Status text
    // until the next rebuild_device_rows.
    m_busy = true;
    m_outcome_texts.clear();
}

// Outcomes are keyed by MAC text. The rebuild appends each text to the Status cell of the row with
// that MAC, so two entries for one device appear joined by a comma.
void TFMain::show_device_outcomes(std::vector<std::pair<std::string, QString>> texts)
{
    m_outcome_texts = std::move(texts);
    rebuild_device_rows();
}

// Replaces the current selection. Devices are matched by MAC and not by list position, which lets
// rebuild_device_rows restore a selection on rows it has just created. Rows without a device
// record are skipped, and MACs that match no row are ignored.
void TFMain::select_devices(const std::vector<std::string> &macs)
{
    m_ListView_search->clearSelection();
    for (int i = 0; i < m_ListView_search->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_ListView_search->topLevelItem(i);
        const _DSONEINFO *r = m_list.ds_device_at(m_ListView_search->row_data(*row));
        if (r == nullptr)
            continue;
        const std::string mac = mac_text(ds_info(*r).mac1);
        if (std::find(macs.begin(), macs.end(), mac) != macs.end())
            row->setSelected(true);
    }
    update_actions();
}

void TFMain::end_command()
{
    // Cleared before the signal, so a directly connected slot already sees the window as free.
    m_busy = false;
    emit command_finished();
}

// Gives null unless exactly one position is selected. The position is then mapped back to its
// widget row through the row's stored data, since sorting makes the visual index differ from it.
QTreeWidgetItem *TFMain::selected_device_row() const
{
    const std::vector<int> pos = selected_positions();
    if (pos.size() != 1)
        return nullptr;
    for (QTreeWidgetItem *row : m_ListView_search->selectedItems()) {
        if (m_ListView_search->row_data(*row) == pos.front())
            return row;
    }
    return nullptr;
}

int TFMain::device_row_position(const QTreeWidgetItem &row) const
{
    return m_ListView_search->row_data(row);
}

QList<QTreeWidgetItem *> TFMain::selected_report_rows() const
{
    return m_ListView_ip->selectedItems();
}

ModelLists TFMain::model_lists() const
{
    return ModelLists{m_models, m_model_count, m_filtered_models, m_filtered_count};
}

LoadRequest TFMain::load_request() const
{
    // Firmware is requested only while its column is visible.
    return LoadRequest{.firmware = !m_ListView_search->header()->isSectionHidden(kColFirmware)};
}

// Stores the lists without redrawing. Rows hide or reappear at the next rebuild_device_rows, which
// reads at most filtered_count entries of the filtered list, so each count must match its list.
void TFMain::set_model_lists(const ModelLists &lists)
{
    m_models = lists.models;
    m_model_count = lists.model_count;
    m_filtered_models = lists.filtered;
    m_filtered_count = lists.filtered_count;
}

ModelTableStatus TFMain::model_table() const
{
    return m_hooks.model_table();
}

SearchOptions TFMain::search_options() const
{
    return SearchOptions{m_retry_count, m_retry_timeout};
}

void TFMain::set_search_options(const SearchOptions &options)
{
    m_retry_count = options.retry_count;
    m_retry_timeout = options.retry_timeout;
}

void TFMain::set_report_polling(bool on)
{
    // Starting a timer that already runs restarts its interval; stopping an idle one does nothing.
    if (on)
        m_iploc_timer->start();
    else
        m_iploc_timer->stop();
}

void TFMain::explain_empty_broadcast()
{
    note_empty_broadcast(*this);
}

// Empties only the view; the report entries in the device list are not touched here. The status
// text counts these rows in report mode, hence the refresh.
void TFMain::clear_report_rows()
{
    m_ListView_ip->clear();
    update_status_text();
}

// Adds or refreshes the row for the report entry at pos. A position without an entry changes
// nothing.
void TFMain::show_report_entry(int pos, bool is_new)
{
    const _IPLINFO *e = m_list.ds_report_at(pos);
    if (e == nullptr)
        return;
    // The model table names an unknown model "Unknown model" itself.
    const char *name = m_api.model_name(e->report.id, e->report.model);
    const QString model = QString::fromLatin1(name != nullptr ? name : "Unknown model");
    const QStringList cells = report_row_texts(*e, pos, model);

    // Painting is held back while the cells are filled and the rows re-sorted. A return added
    // before updates are switched on again would leave the view frozen.
    m_ListView_ip->setUpdatesEnabled(false);
    QTreeWidgetItem *row = nullptr;
    if (is_new) {
        row = new ListRow;
        // The stored position is the row's identity: later updates search for it, because sorting
        // moves rows away from the order they were added in.
        row->setData(kRepNo, kRowDataRole, pos);
        m_ListView_ip->addTopLevelItem(row);
    } else {
        for (int i = 0; i < m_ListView_ip->topLevelItemCount(); ++i) {
            QTreeWidgetItem *r = m_ListView_ip->topLevelItem(i);
            if (m_ListView_ip->row_data(*r) == pos) {
                row = r;
                break;
            }
        }
    }
    // An update whose row is no longer in the view is dropped, not added as a new row.
    if (row != nullptr) {
        // Bounded by both the texts and the columns, so a mismatch between them cannot index past
        // the end of the texts.
        for (int c = 0; c < cells.size() && c < m_ListView_ip->columnCount(); ++c)
            row->setText(c, cells[c]);
    }
    // Keep the rows in the order of the column the list is sorted by.
    if (row != nullptr)
        apply_sort(m_ListView_ip, m_ip_sort_column, m_ListView_ip->sort_tag(m_ip_sort_column));
    m_ListView_ip->setUpdatesEnabled(true);
    if (is_new)
        update_status_text();
}

} // namespace sorvel
