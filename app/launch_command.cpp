/*
 * Opens a device's web console or a telnet session from the current selection. A command picks a
 * device record or a list row, takes its address in network order, has the launch layer make the
 * device reachable where that is needed, and only then starts the browser or the telnet client.
 * The reach step has to come first, because the program started connects by address on its own.
 * Failed launches end in a message box.
 */
#include "launch_command.h"

#include <QCoreApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>
#include <QTreeWidgetItem>

#include "device_api.h"
#include "ds_text.h"
#include "ds_types.h"
#include "dslist.h"
#include "launcher.h"
#include "message_box.h"
#include "report_rows.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

// Dotted form of an address in network order, built from its four bytes.
QString dotted(uint32_t ip)
{
    const auto *b = reinterpret_cast<const uint8_t *>(&ip);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

bool usable(uint32_t ip)
{
    // All zeros and all ones look the same in either byte order, so no conversion is needed.
    return ip != 0 && ip != 0xFFFFFFFFu;
}

uint32_t cell_ip(const QTreeWidgetItem &row, int column)
{
    return parse_ip(row.text(column).toStdString(), true);
}

// Opens url; when no browser takes it, offers to copy it so that it can be
// pasted into a browser started by hand.
void open_or_offer_copy(QWidget *parent, Launcher &launcher, const QString &url)
{
    if (launcher.open_url(url))
        return;
    const QString text =
        QCoreApplication::translate("LaunchCommand", "No web browser could be opened for %1. Install a web browser, or set "
                       "one as the desktop's default (xdg-settings set default-web-browser).")
            .arg(url);
    if (ask_message(parent, MsgType::warning, text, QCoreApplication::translate("LaunchCommand", "Copy Address")))
        QGuiApplication::clipboard()->setText(url);
}

} // namespace

Launcher &LaunchCommand::launcher() const
{
    // Decided on each call, so m_launcher can be set at any time after construction.
    return m_launcher != nullptr ? *m_launcher : system_launcher();
}

void LaunchCommand::make_reachable(const _DSONEINFO &rec)
{
    if ((rec.flags.load(std::memory_order_acquire) & DSF_FIXED) != 0)
        return;   // found by address: normal routing reaches it
    // One copy supplies the address, the MAC and the local address together.
    const _DSDEVICE info = ds_info(rec);
    launcher().reach(info.ip1, info.mac1, info.local_ip);
}

void LaunchCommand::make_report_row_reachable(const QTreeWidgetItem &row, uint32_t address)
{
    // A report row carries no local address: the listener's link is the one
    // whose subnet holds the address the device reported from (its WAN
    // address), else the one that holds the address itself.
    uint32_t local = launcher().local_address_for(cell_ip(row, kRepWanIp));
    if (local == 0)
        local = launcher().local_address_for(address);
    // With no link to go through, the user is warned and the reach step is skipped. The caller
    // still goes on to open the address.
    if (local == 0) {
        show_message(parent(), MsgType::warning,
                     QCoreApplication::translate("LaunchCommand", "No network of this computer leads to %1; the device may "
                                    "not be reachable.")
                         .arg(dotted(address)));
        return;
    }
    uint8_t mac[6] = {};
    parse_mac(row.text(kRepMac).toStdString().c_str(), mac);
    launcher().reach(address, mac, local);
}

void LaunchCommand::start_telnet(uint32_t address)
{
    const TelnetStart result = launcher().start_telnet(dotted(address));
    // kLaunchOk (33) passes; kLaunchNotFound (2), kLaunchDenied (5) and 0 all lead to the message.
    if (result.code >= 32)
        return;
    show_message(parent(), MsgType::error, telnet_failure_text(result));
}

void LaunchCommand::http()
{
    if (m_win.display_mode() == DisplayMode::search) {
        const std::vector<int> pos = m_win.selected_positions();
        if (pos.empty()) {
            show_message(parent(), MsgType::warning, QCoreApplication::translate("LaunchCommand", "Your Selection is fail."));
            return;
        }
        if (pos.size() > 1) {
            show_message(parent(), MsgType::error, 254);
            return;
        }
        _DSONEINFO *rec = list().ds_device_at(pos.front());
        if (rec == nullptr)
            return;
        make_reachable(*rec);
        const _DSDEVICE info = ds_info(*rec);
        // A model with the device server feature gets telnet in place of a web page, on the same
        // address.
        if ((api().model_features(info.id, info.model) & VUVE_FEATURE_DEVICE_SERVER) != 0)
            start_telnet(info.ip1);
        else
            open_or_offer_copy(parent(), launcher(),
                               QStringLiteral("http://%1").arg(dotted(info.ip1)));
        return;
    }
    const QList<QTreeWidgetItem *> rows = m_win.selected_report_rows();
    if (rows.size() > 1) {
        show_message(parent(), MsgType::error, 254);
        return;
    }
    if (rows.isEmpty()) {
        show_message(parent(), MsgType::warning, QCoreApplication::translate("LaunchCommand", "Your Selection is fail."));
        return;
    }
    const uint32_t address = cell_ip(*rows.front(), kRepLanIp);
    if (!usable(address)) {
        // An empty LAN IP cell has no console to open.
        show_message(parent(), MsgType::error, 275);
        return;
    }
    make_report_row_reachable(*rows.front(), address);
    open_or_offer_copy(parent(), launcher(), QStringLiteral("http://%1").arg(dotted(address)));
}

// Works from one device record and does nothing when there is none, without the message http()
// shows.
void LaunchCommand::https()
{
    _DSONEINFO *rec = m_win.first_selected_device();
    if (rec == nullptr)
        return;
    make_reachable(*rec);
    const _DSDEVICE info = ds_info(*rec);
    open_or_offer_copy(parent(), launcher(), QStringLiteral("https://%1").arg(dotted(info.ip1)));
}

void LaunchCommand::telnet(bool wan)
{
    uint32_t address = 0;
    // A device row counts only in search mode and goes before a report row. Without one, exactly
    // one selected report row is needed, else the command does nothing.
    QTreeWidgetItem *device_row =
        m_win.display_mode() == DisplayMode::search ? m_win.selected_device_row() : nullptr;
    const QList<QTreeWidgetItem *> report_rows = m_win.selected_report_rows();
    if (device_row != nullptr) {
        address = cell_ip(*device_row, wan ? kColWanIp : kColLanIp);
        // Only the LAN address takes the reach step. A row whose record is not found still gets
        // its telnet, on the address in its cell.
        if (!wan) {
            _DSONEINFO *rec = list().ds_device_at(m_win.device_row_position(*device_row));
            if (rec != nullptr)
                make_reachable(*rec);
        }
    } else if (report_rows.size() == 1) {
        address = cell_ip(*report_rows.front(), wan ? kRepWanIp : kRepLanIp);
        // An unusable address skips the reach step, so the user sees only the error below and no
        // warning about a missing network.
        if (usable(address))
            make_report_row_reachable(*report_rows.front(), address);
    } else {
        return;
    }
    if (!usable(address)) {
        // 276 is the message for a WAN address, 275 the one http() shows for an empty LAN cell.
        show_message(parent(), MsgType::error, wan ? 276 : 275);
        return;
    }
    start_telnet(address);
}

} // namespace sorvel
