/*
 * Shows the selected devices in a grid for typing static addresses, with DHCP for all as the other
 * choice. FormShow fills the grid from the device list and grid_rows reads it back as AssignRow
 * values, on which both the sequential fill and the OK check work. Grid row r belongs to the
 * device at m_positions[r - 1], so the shown list must keep its order while the dialog is open.
 */
#include "assignip_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app_strings.h"
#include "device_api.h"
#include "ds_text.h"
#include "dslist.h"
#include "list_view.h"
#include "message_box.h"

namespace sorvel {

// The list, the api and check are kept as references and must outlive the dialog; positions is
// moved into it.
Tm_assign_ip::Tm_assign_ip(TDsList &list, DeviceApi &api, std::vector<int> positions,
                           int &check, QWidget *parent)
    : QDialog(parent), m_static_ip(new QRadioButton(tr("Static IP Address"), this)),
      m_dynamic_ip(new QRadioButton(tr("DHCP for All"), this)),
      m_ip_mac(new QTableWidget(this)),
      m_assign_go(new QPushButton(tr("Assign IP Sequentially"), this)),
      m_okbtn(new QPushButton(tr("OK"), this)),
      BitBtn2(new QPushButton(tr("Cancel"), this)), m_list(list), m_api(api),
      m_positions(std::move(positions)), m_check(check)
{
    setObjectName(QStringLiteral("m_assign_ip"));
    setWindowTitle(tr("Assign IP address"));
    setAccessibleDescription(tr("Sets static addresses or DHCP for the selected devices"));
    m_ip_mac->setAccessibleName(tr("Addresses"));
    m_ip_mac->setAccessibleDescription(
        tr("One row per selected device: model, MAC address and the IP address, "
           "netmask and gateway to set"));
    m_static_ip->setObjectName(QStringLiteral("m_static_ip"));
    m_dynamic_ip->setObjectName(QStringLiteral("m_dynamic_ip"));
    m_ip_mac->setObjectName(QStringLiteral("m_ip_mac"));
    m_assign_go->setObjectName(QStringLiteral("m_assign_go"));
    // Enter on this button goes to OK and does not start a fill.
    m_assign_go->setAutoDefault(false);
    m_okbtn->setObjectName(QStringLiteral("m_okbtn"));
    m_okbtn->setDefault(true);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);

    m_ip_mac->verticalHeader()->hide();
    m_ip_mac->verticalHeader()->setDefaultSectionSize(24);

    connect(m_static_ip, &QRadioButton::clicked, this, &Tm_assign_ip::m_static_ipClick);
    connect(m_dynamic_ip, &QRadioButton::clicked, this, &Tm_assign_ip::m_dynamic_ipClick);
    connect(m_assign_go, &QPushButton::clicked, this, &Tm_assign_ip::m_assign_goClick);
    connect(m_okbtn, &QPushButton::clicked, this, &Tm_assign_ip::m_okbtnClick);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto *modes = new QHBoxLayout;
    modes->addWidget(m_static_ip);
    modes->addWidget(m_dynamic_ip);
    modes->addStretch(1);
    modes->addWidget(m_assign_go);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_okbtn);
    buttons->addWidget(BitBtn2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(modes);
    layout->addWidget(m_ip_mac);
    layout->addLayout(buttons);
    resize(560, 320);
}

// FormShow reads the widths of the window and the grid, so it runs at the show event and not in
// the constructor. Each show event reloads the grid and returns to static mode.
void Tm_assign_ip::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Device rows count from 1 and table rows from 0, so device row 1 is table row 0. A cell without
// an item reads as empty text.
QString Tm_assign_ip::cell(int c, int r) const
{
    const QTableWidgetItem *it = m_ip_mac->item(r - 1, c);
    return it ? it->text() : QString();
}

void Tm_assign_ip::set_cell(int c, int r, const QString &text)
{
    QTableWidgetItem *it = m_ip_mac->item(r - 1, c);
    if (it == nullptr) {
        it = new QTableWidgetItem;
        // Relies on the order of AssignColumn: number, model and MAC come first and, like the id,
        // are read-only. The IP, netmask and gateway cells stay editable.
        if (c <= kAsMac || c == kAsId)
            it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        m_ip_mac->setItem(r - 1, c, it);
    }
    it->setText(text);
}

bool Tm_assign_ip::static_selected() const { return m_static_ip->isChecked(); }

void Tm_assign_ip::FormShow()
{
    const int n = device_rows();
    // Removes the items and the header texts, so both are set again below. The column count has to
    // come before the labels, since labels beyond it are ignored.
    m_ip_mac->clear();
    m_ip_mac->setColumnCount(kAsColumns);
    m_ip_mac->setRowCount(n);
    m_ip_mac->setHorizontalHeaderLabels({app_text(sid::no), app_text(sid::model),
                                         app_text(sid::mac_address), app_text(sid::ip_address),
                                         app_text(sid::netmask), app_text(sid::gateway),
                                         QString()});
    // The hidden column carries the model id of each row to grid_rows.
    m_ip_mac->setColumnHidden(kAsId, true);
    for (int r = 1; r <= n; ++r) {
        const _DSONEINFO *d = m_list.ds_device_at(m_positions[static_cast<size_t>(r - 1)]);
        DsView v;
        // A position without a device still gets its row, filled from a default view, so that the
        // later rows keep matching m_positions.
        if (d != nullptr)
            v = ds_view(*d);
        set_cell(kAsNo, r, QString::number(r));
        set_cell(kAsModel, r, QString::fromStdString(model_text(m_api, v.info.id, v.info.model)));
        set_cell(kAsMac, r, QString::fromStdString(mac_text(v.info.mac1)));
        set_cell(kAsIp, r, QString::fromStdString(ip_text(v.info.ip1, true)));
        set_cell(kAsNetmask, r, QString::fromStdString(ip_text(v.netmask, true)));
        set_cell(kAsGateway, r, QString::fromStdString(ip_text(v.gateway, true)));
        // Written as a signed number because grid_rows reads it with toInt(), which fails above
        // 2147483647. An id of 0x80000001 is stored as -2147483647 and cast back to the same id.
        set_cell(kAsId, r, QString::number(static_cast<int32_t>(v.info.id)));
    }
    // Sized from the font for the widest address and MAC text, and for the
    // model names listed; the gateway column takes the rest.
    fit_columns(m_ip_mac, m_ip_mac->horizontalHeader(),
                {QStringLiteral("DDDD"), QLatin1String(kWidestModel), QLatin1String(kWidestMac),
                 QLatin1String(kWidestIp), QLatin1String(kWidestIp), QLatin1String(kWidestIp)});
    // Wide enough to show every column, as far as the screen allows.
    const int wanted = width() - m_ip_mac->width() +
                       columns_width(m_ip_mac, m_ip_mac->horizontalHeader());
    // The wanted width is what the window needs outside the grid plus all columns. With a window
    // of 560, a grid of 538 and columns of 700 that is 722; a screen with 700 available limits it
    // to 700. The window is widened here but never narrowed.
    const int room = screen() != nullptr ? screen()->availableGeometry().width() : wanted;
    if (wanted > width())
        resize(std::min(wanted, room), height());
    m_static_ip->setChecked(true);
    // setChecked() does not emit clicked(), so m_static_ipClick does not run and editing has to be
    // enabled here.
    set_editing_enabled(true);
}

// Disabling the grid keeps its texts, so switching to DHCP and back loses no entries.
void Tm_assign_ip::set_editing_enabled(bool on)
{
    m_ip_mac->setEnabled(on);
    m_assign_go->setEnabled(on);
}

void Tm_assign_ip::m_static_ipClick() { set_editing_enabled(m_static_ip->isChecked()); }

void Tm_assign_ip::m_dynamic_ipClick() { set_editing_enabled(!m_dynamic_ip->isChecked()); }

// The addresses are passed on as typed, without parsing. Features and current values come from the
// device list, not from the grid; for a position without a device they keep their defaults.
std::vector<AssignRow> Tm_assign_ip::grid_rows() const
{
    std::vector<AssignRow> rows;
    for (int r = 1; r <= device_rows(); ++r) {
        AssignRow a;
        a.mac = cell(kAsMac, r).toStdString();
        a.ip = cell(kAsIp, r).toStdString();
        a.netmask = cell(kAsNetmask, r).toStdString();
        a.gateway = cell(kAsGateway, r).toStdString();
        a.id = static_cast<uint32_t>(cell(kAsId, r).toInt());
        if (const _DSONEINFO *d = m_list.ds_device_at(m_positions[static_cast<size_t>(r - 1)])) {
            const DsView v = ds_view(*d);
            a.features = m_api.model_features(v.info.id, v.info.model);
            a.current = AddressRequest::Current{v.info.ip1, v.netmask, v.gateway};
        }
        rows.push_back(a);
    }
    return rows;
}

std::vector<uint32_t> Tm_assign_ip::held_addresses() const
{
    std::vector<uint32_t> held;
    for (int32_t pos = 0; pos < m_list.ds_show_count(); ++pos) {
        // Devices in the grid are left out, because their present addresses may be replaced by the
        // ones typed.
        if (std::find(m_positions.begin(), m_positions.end(), pos) != m_positions.end())
            continue;
        if (const _DSONEINFO *d = m_list.ds_device_at(pos))
            held.push_back(uint32_t{ds_info(*d).ip1});
    }
    return held;
}

void Tm_assign_ip::m_assign_goClick()
{
    std::vector<AssignRow> rows = grid_rows();
    // The fill works on a copy of the rows, so a refused fill leaves the grid as it was.
    if (!assign_sequential_fill(rows)) {
        show_message(this, MsgType::error, sid::invalid_ip);
        return;
    }
    for (int r = 1; r <= device_rows(); ++r) {
        const AssignRow &a = rows[static_cast<size_t>(r - 1)];
        set_cell(kAsIp, r, QString::fromStdString(a.ip));
        set_cell(kAsNetmask, r, QString::fromStdString(a.netmask));
        set_cell(kAsGateway, r, QString::fromStdString(a.gateway));
    }
}

void Tm_assign_ip::m_okbtnClick()
{
    // The second argument is true when DHCP is chosen.
    const AssignCheck c = assign_check_rows(grid_rows(), !static_selected(), held_addresses());
    // A check of 0 leaves the command's variable at its earlier value.
    if (c.check != 0)
        m_check = c.check;
    // Rows count from 1 here too, and 0 means there is no row to point at: row 3 selects table row
    // 2.
    if (c.row > 0) {
        // The refused row, selected and in view, with its address cell current.
        m_ip_mac->setCurrentCell(c.row - 1, kAsIp);
        m_ip_mac->selectRow(c.row - 1);
        m_ip_mac->scrollToItem(m_ip_mac->item(c.row - 1, kAsIp));
    }
    if (!c.message.empty())
        show_message(this, MsgType::error, QString::fromStdString(c.message));
    // Any verdict but keep_open closes the dialog, even when a message was shown just before.
    if (c.verdict != AssignCheck::keep_open)
        accept();
}

} // namespace sorvel
