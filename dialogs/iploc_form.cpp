/*
 * Edits one number, the UDP port for the reports. The value travels from port into the edit each
 * time the dialog is shown, and back into port when OK finds it valid. Cancel leaves port alone,
 * and the next showing overwrites whatever was typed.
 */
#include "iploc_form.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ds_text.h"
#include "message_box.h"
#include "report_rows.h"

namespace sorvel {

Tm_iploc_form::Tm_iploc_form(QWidget *parent)
    : QDialog(parent), m_iploc_port(new QLineEdit(this)),
      m_okbtn(new QPushButton(tr("OK"), this)),
      BitBtn2(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("m_iploc_form"));
    setWindowTitle(tr("Auto IP Report Settings"));
    setAccessibleDescription(
        tr("Sets the UDP port on which this computer receives IP Address Reports"));
    m_iploc_port->setAccessibleName(tr("Local UDP Listen Port"));
    m_iploc_port->setAccessibleDescription(tr("A port number from 1 to 65535"));
    m_iploc_port->setObjectName(QStringLiteral("m_iploc_port"));
    // Five characters are enough for the highest port, 65535.
    m_iploc_port->setMaxLength(5);
    m_iploc_port->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_okbtn->setObjectName(QStringLiteral("m_okbtn"));
    m_okbtn->setDefault(true);
    m_okbtn->setAutoDefault(true);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);

    connect(m_okbtn, &QPushButton::clicked, this, &Tm_iploc_form::m_okbtnClick);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto *group = new QGroupBox(this);
    auto *row = new QHBoxLayout(group);
    row->addWidget(new QLabel(tr("Local UDP Listen Port"), group));
    row->addWidget(m_iploc_port);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_okbtn);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
}

void Tm_iploc_form::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void Tm_iploc_form::FormShow()
{
    m_iploc_port->setText(QString::number(port));
}

void Tm_iploc_form::m_okbtnClick()
{
    const int value = report_port_value(m_iploc_port->text());
    // 0 is the mark for a refused text, as it is no valid port. Returning before accept() keeps
    // the dialog open with the text still there to correct.
    if (value == 0) {
        show_message(this, MsgType::error, report_port_error());
        m_iploc_port->setFocus();
        return;
    }
    port = static_cast<uint16_t>(value);
    // Calling an empty std::function throws, so a dialog without a callback skips it. port is
    // stored first, so the callback sees the new value in both places.
    if (on_accept)
        on_accept(port);
    accept();
}

} // namespace sorvel
