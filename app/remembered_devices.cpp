/*
 * Remembers devices across sessions, searches their addresses at start and shows the ones that
 * stay silent as grey rows. The saved list is m_devices; m_silent holds those that did not answer
 * this session's search. The search runs as one window command, each answer starting the next
 * address. add_rows also feeds the saved list from the listed Fixed records, and forget removes
 * entries from both lists. The free functions find the object among the window's children, so
 * install_remembered_devices must run before they have any remembered devices to work with.
 */
#include "remembered_devices.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstring>

#include "device_api.h"
#include "device_text.h"
#include "ds_text.h"
#include "dslist.h"
#include "list_view.h"
#include "main_window.h"
#include "search_command.h"

namespace sorvel {

namespace {

RememberedDevices *of(TFMain &win)
{
    return win.findChild<RememberedDevices *>(QString(), Qt::FindDirectChildrenOnly);
}

// An all-zero MAC counts as unknown and gives an empty string, which listed does not compare.
// Otherwise two devices without a MAC would pass for the same one.
std::string mac_or_empty(const uint8_t mac[6])
{
    static const uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) == 0 ? std::string() : mac_text(mac);
}

} // namespace

RememberedDevices::RememberedDevices(TFMain &win) : QObject(&win), m_win(win)
{
    setObjectName(QStringLiteral("m_remembered"));
    m_devices = win.settings().load_remembered_devices();
}

void RememberedDevices::search_at_start()
{
    if (m_win.command_running() || m_devices.empty() || !m_win.settings().load_search_remembered())
        return;
    m_win.begin_command();
    // The chain walks a copy by index, so a change to m_devices during the search cannot shift or
    // skip an entry.
    m_pending = m_devices;
    m_silent.clear();
    search_next(0);
}

// Searches entry i and continues from the callback, so addresses are asked one at a time. With two
// entries the calls are 0, 1 and 2, and the last one finishes. The command begun in
// search_at_start ends only there, so each callback has to arrive.
void RememberedDevices::search_next(size_t i)
{
    if (i >= m_pending.size()) {
        m_pending.clear();
        // The silent ones appear as grey rows.
        m_win.rebuild_model_summary();
        m_win.rebuild_device_rows();
        m_win.update_status_text();
        // Comes last, so the window counts as busy until the rows and the status text are up to
        // date.
        m_win.end_command();
        return;
    }
    m_win.search_command().search_address_quietly(m_pending[i].address, [this, i](bool found) {
        if (!found)
            m_silent.push_back(m_pending[i]);
        search_next(i + 1);
    });
}

bool RememberedDevices::listed(const RememberedDevice &d) const
{
    TDsList &list = m_win.devices();
    for (int32_t pos = 0; pos < list.ds_show_count(); ++pos) {
        const _DSONEINFO *r = list.ds_device_at(pos);
        if (r == nullptr)
            continue;
        const _DSDEVICE info = ds_info(*r);
        // The address or the MAC is enough: a device that answers from a new address is still
        // recognised by its MAC. Without a remembered MAC only the address counts.
        if (info.ip1 == d.address || (!d.mac.empty() && mac_or_empty(info.mac1) == d.mac))
            return true;
    }
    return false;
}

void RememberedDevices::add_rows(QList<QTreeWidgetItem *> &rows)
{
    TDsList &list = m_win.devices();
    bool changed = false;
    for (int32_t pos = 0; pos < list.ds_show_count(); ++pos) {
        const _DSONEINFO *r = list.ds_device_at(pos);
        // Only records flagged Fixed enter the saved list; other listed devices are passed over.
        if (r == nullptr || !ds_has_flags(*r, DSF_FIXED))
            continue;
        const _DSDEVICE info = ds_info(*r);
        RememberedDevice d;
        d.address = info.ip1;
        d.mac = mac_or_empty(info.mac1);
        d.model = q_model_text(m_win.api(), info.id, info.model).toStdString();
        if (is_host_ip(d.address))
            changed = remember_device(m_devices, d) || changed;
    }
    if (changed)
        m_win.settings().save_remembered_devices(m_devices);

    // A silent device that answered since is listed by its own row.
    m_silent.erase(std::remove_if(m_silent.begin(), m_silent.end(),
                                  [this](const RememberedDevice &d) { return listed(d); }),
                   m_silent.end());
    const QBrush grey = m_win.palette().brush(QPalette::Disabled, QPalette::Text);
    const QString tip = tr(
        "A remembered device that did not answer its search at start. "
        "Forget Device removes it.");
    for (const RememberedDevice &d : m_silent) {
        auto *row = new ListRow;
        // There is no record behind this row, hence position -1. The address under kRememberedRole
        // is what marks it as silent for forget_targets and silent_row_count.
        row->setData(kColNo, kRowDataRole, -1);
        row->setData(kColNo, kRememberedRole, d.address);
        // Enabled (it can be the current row for Forget Device) but never
        // selected, so that no command runs on it.
        row->setFlags(Qt::ItemIsEnabled);
        row->setText(kColModel, QString::fromStdString(d.model));
        row->setText(kColMac, QString::fromStdString(d.mac));
        row->setText(kColLanIp, QString::fromStdString(ip_text(d.address, false)));
        row->setText(kColStatus, tr("Fixed, not answering"));
        for (int c = 0; c <= kColStatus; ++c) {
            row->setForeground(c, grey);
            row->setToolTip(c, tip);
        }
        rows.append(row);
    }
}

// The flag alone is enough. A record without it, such as one found by a broadcast, is looked up in
// the saved list by address and MAC.
bool RememberedDevices::remembered(const _DSONEINFO &record) const
{
    if (ds_has_flags(record, DSF_FIXED))
        return true;
    const _DSDEVICE info = ds_info(record);
    return is_remembered(m_devices, info.ip1, mac_or_empty(info.mac1));
}

QList<QTreeWidgetItem *> RememberedDevices::forget_targets() const
{
    QList<QTreeWidgetItem *> out;
    QTreeWidget *view = m_win.m_ListView_search;
    QTreeWidgetItem *current = view->currentItem();
    // A grey row cannot be selected, so the loop below would never find it. When it is current it
    // is the only target, even if other rows are selected.
    if (current != nullptr && current->data(kColNo, kRememberedRole).isValid()) {
        out << current;
        return out;
    }
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = view->topLevelItem(i);
        if (!row->isSelected())
            continue;
        const _DSONEINFO *r = m_win.devices().ds_device_at(row->data(kColNo, kRowDataRole).toInt());
        // Selected rows that are not remembered are left out, so three selected rows with one
        // remembered give one target.
        if (r != nullptr && remembered(*r))
            out << row;
    }
    return out;
}

void RememberedDevices::forget()
{
    if (m_win.command_running())
        return;
    const QList<QTreeWidgetItem *> targets = forget_targets();
    if (targets.isEmpty())
        return;
    // Collected here and removed after the loop, because the rows still to be visited hold
    // positions in the unshortened list.
    std::vector<int> positions;
    for (QTreeWidgetItem *row : targets) {
        const QVariant remembered = row->data(kColNo, kRememberedRole);
        uint32_t address = 0;
        std::string mac;
        if (remembered.isValid()) {
            // A silent row offers only its address, so mac stays empty for it.
            address = remembered.toUInt();
        } else {
            const int pos = row->data(kColNo, kRowDataRole).toInt();
            const _DSONEINFO *r = m_win.devices().ds_device_at(pos);
            if (r == nullptr)
                continue;
            const _DSDEVICE info = ds_info(*r);
            address = info.ip1;
            mac = mac_or_empty(info.mac1);
            // A device found at its address leaves the list with its entry;
            // one a broadcast found stays listed, no longer Fixed.
            if (ds_has_flags(*r, DSF_FIXED))
                positions.push_back(pos);
        }
        forget_device(m_devices, address, mac);
        // Dropped here too, or add_rows would bring the grey row back.
        forget_device(m_silent, address, mac);
    }
    m_win.settings().save_remembered_devices(m_devices);
    // Highest position first: the ones below keep their places.
    std::sort(positions.rbegin(), positions.rend());
    // For positions 2 and 5 this removes 5 and then 2; the other way round, 5 would no longer name
    // the same device.
    for (int pos : positions)
        m_win.devices().ds_remove_shown(pos);
    // Must follow the removals: add_rows saves each listed Fixed record, so a forgotten device
    // still in the list would be remembered again.
    m_win.rebuild_model_summary();
    m_win.rebuild_device_rows();
    m_win.update_status_text();
}

// The window's settings and m_pop_menu must exist by now, as both are used at once. The window
// owns the object and the action.
void install_remembered_devices(TFMain &win)
{
    auto *r = new RememberedDevices(win);
    r->m_forget = new QAction(RememberedDevices::tr("&Forget Device"), &win);
    r->m_forget->setObjectName(QStringLiteral("m_pop_menu_forget"));
    r->m_forget->setToolTip(
        RememberedDevices::tr("Stop searching this device at start and take it off the list"));
    QObject::connect(r->m_forget, &QAction::triggered, r, &RememberedDevices::forget);
    win.m_pop_menu->addAction(r->m_forget);
    // The selection and the running command change between openings, so the enabled state is
    // worked out each time the menu is about to show.
    QObject::connect(win.m_pop_menu, &QMenu::aboutToShow, r, [r, &win] {
        r->m_forget->setEnabled(!win.command_running() && !r->forget_targets().isEmpty());
    });
}

void search_remembered_devices(TFMain &win)
{
    // Starts the search once control is back in the event loop. With r as context, the call is
    // dropped if r is destroyed first.
    if (RememberedDevices *r = of(win))
        QTimer::singleShot(0, r, &RememberedDevices::search_at_start);
}

bool is_remembered_row(TFMain &win, const _DSONEINFO &record)
{
    const RememberedDevices *r = of(win);
    // Without an installed object there is no saved list, and the flag alone decides.
    return r != nullptr ? r->remembered(record) : ds_has_flags(record, DSF_FIXED);
}

int silent_row_count(const TFMain &win)
{
    int n = 0;
    const QTreeWidget *view = win.m_ListView_search;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        n += view->topLevelItem(i)->data(kColNo, kRememberedRole).isValid() ? 1 : 0;
    return n;
}

void add_remembered_rows(TFMain &win, QList<QTreeWidgetItem *> &rows)
{
    if (RememberedDevices *r = of(win))
        r->add_rows(rows);
}

} // namespace sorvel
