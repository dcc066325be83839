/*
 * Loads one accessible-IP rule into widgets and hands the edited rule back through the form's
 * public fields. The caller sets address, netmask, value and the mode flags first; setVisible then
 * runs FormShow, which copies them into the widgets. On OK, m_okClick parses the widgets, checks
 * what was typed and writes the three rule fields only when every check has passed. A refused
 * entry leaves those fields as they were.
 */
#include "acl_rule_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "acl_list.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "message_box.h"

namespace sorvel {

namespace {

// The mask keeps 16 bits, so no more ports than that can be shown.
constexpr uint32_t kMaxPortLines = 16;

// The parent owns the edit, so nothing here deletes it.
QLineEdit *address_edit(const char *name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // Addresses are typed as plain digits and dots: no input method.
    e->setAttribute(Qt::WA_InputMethodEnabled, false);
    return e;
}

} // namespace

// Builds and connects the widgets but shows no rule yet: the rule fields still hold their defaults
// here, and FormShow reads them later.
TACLRuleForm::TACLRuleForm(QWidget *parent)
    : QDialog(parent), m_ip(address_edit("m_ip", this)), m_mask(address_edit("m_mask", this)),
      m_isenabled(new QCheckBox(tr("Enabled"), this)),
      m_port_list(new QTreeWidget(this)), m_ok(new QPushButton(tr("OK"), this)),
      BitBtn2(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("ACLRuleForm"));
    setWindowTitle(tr("ACL Rule"));
    setAccessibleDescription(
        tr("Edits one rule of the accessible IP list: an address, its netmask and "
           "whether it applies"));
    m_ip->setAccessibleDescription(tr("The address of a host, or the network address of a subnet"));
    m_mask->setAccessibleDescription(tr("The netmask of the rule: 255.255.255.255 for one host"));
    m_port_list->setAccessibleName(tr("Ports"));
    m_port_list->setAccessibleDescription(tr("The serial ports the rule applies to"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_isenabled->setObjectName(QStringLiteral("m_isenabled"));
    m_port_list->setObjectName(QStringLiteral("m_port_list"));
    m_port_list->setRootIsDecorated(false);
    m_port_list->setHeaderLabels({tr("No"), tr("Port")});
    m_port_list->header()->resizeSection(0, 35);
    m_port_list->header()->resizeSection(1, 90);
    m_port_list->setMinimumHeight(110);
    m_ok->setObjectName(QStringLiteral("m_ok"));
    m_ok->setDefault(true);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    // Enter stays with OK even while Cancel has the focus.
    BitBtn2->setAutoDefault(false);

    // OK goes through m_okClick and not straight to accept(), so the checks cannot be bypassed
    // with this button.
    connect(m_ok, &QPushButton::clicked, this, &TACLRuleForm::m_okClick);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto *fields = new QFormLayout;
    fields->addRow(tr("IP Address"), m_ip);
    fields->addRow(tr("Netmask"), m_mask);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(BitBtn2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_isenabled);
    layout->addWidget(m_port_list);
    layout->addLayout(buttons);
}

void TACLRuleForm::setVisible(bool visible)
{
    // Only the change from hidden to shown loads the fields. A repeated show call on an open
    // editor would otherwise overwrite what the user has typed.
    if (visible && !isVisible())
        FormShow();
    QDialog::setVisible(visible);
}

void TACLRuleForm::FormShow()
{
    m_ip->setText(QString::fromStdString(ip_text(address, true)));
    m_mask->setText(QString::fromStdString(ip_text(netmask, false)));

    m_port_list->clear();
    // Capping the count also keeps the shifts by i below within 16 bits. A port_count of 0 gives
    // an empty list.
    const uint32_t lines = std::min(port_count, kMaxPortLines);
    for (uint32_t i = 0; i < lines; ++i) {
        auto *line = new QTreeWidgetItem(m_port_list);
        line->setText(0, QString::number(i + 1));
        line->setText(1, tr("Port%1").arg(i + 1));
        line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
        // Line i stands for bit i of value: a value of 0x0005 ticks Port1 and Port3. In flag mode
        // the ticks mean nothing, as the list is hidden and m_okClick does not read it.
        const bool ticked = !port_mode || (value & (1u << i)) != 0;
        line->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    }

    // Flag mode hides the port list and shortens the window so that OK and
    // Cancel sit under the edits.
    m_port_list->setVisible(port_mode);
    m_isenabled->setVisible(!port_mode);
    if (!port_mode)
        m_isenabled->setChecked(value != 0);

    m_ip->setEnabled(!view_only);
    m_mask->setEnabled(!view_only);
    BitBtn2->setVisible(!view_only);
    // Comes after the visibility changes, so that the new size leaves out the hidden widgets.
    adjustSize();
}

void TACLRuleForm::m_okClick()
{
    const uint32_t typed = acl_text_to_address(m_ip->text().toStdString());
    const uint32_t typed_mask = acl_text_to_address(m_mask->text().toStdString());
    // The netmask is checked before the address because the address check takes the mask as an
    // argument. With both wrong, the user is told about the netmask first.
    if (!acl_valid_rule_netmask(typed_mask)) {
        // The editor stays open with what was typed, for correction.
        show_message(this, MsgType::error, sid::invalid_netmask);
        m_mask->setFocus();
        m_mask->selectAll();
        return;
    }
    if (!acl_valid_rule_address(typed, typed_mask)) {
        // The editor stays open with what was typed, for correction.
        show_message(this, MsgType::error, sid::invalid_ip);
        m_ip->setFocus();
        m_ip->selectAll();
        return;
    }
    uint32_t typed_value = 0;
    if (port_mode) {
        // The reverse of FormShow: ticked line i sets bit i, so Port1 and Port4 give 0x1 | 0x8 =
        // 0x9. With no line ticked the mask is 0.
        for (int i = 0; i < m_port_list->topLevelItemCount(); ++i) {
            if (m_port_list->topLevelItem(i)->checkState(0) == Qt::Checked)
                typed_value |= 1u << i;
        }
    } else {
        typed_value = m_isenabled->isChecked() ? 1u : 0u;
    }
    // The braces follow the order value, address, netmask. A rule opened only for viewing skips
    // this check.
    if (legacy && !view_only && acl_legacy_rule_refused({typed_value, typed, typed_mask})) {
        // The device's table keeps only rules that apply; the editor stays
        // open for the correction.
        show_message(this, MsgType::error,
                     port_mode ? tr("The device cannot hold this rule. A legacy device keeps only "
                                    "rules that apply to a port: tick at least one port.")
                               : tr("The device cannot hold this rule. A legacy device keeps only "
                                    "enabled rules: tick Enabled."));
        if (port_mode)
            m_port_list->setFocus();
        else
            m_isenabled->setFocus();
        return;
    }
    // Stored together after the last check, and before accept(), so that code run by the
    // acceptance already reads the new rule.
    address = typed;
    netmask = typed_mask;
    value = typed_value;
    accept();
}

} // namespace sorvel
