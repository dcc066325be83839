/*
 * Asks for one IP address and closes with OK only when host_ip_problem finds nothing wrong with
 * it. The checked address stays in m_newip, where the caller reads it after the dialog is
 * accepted.
 */
#include "app_strings.h"
#include "addip_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ds_strings.h"
#include "ds_text.h"
#include "message_box.h"

namespace sorvel {

TFAddip::TFAddip(QWidget *parent)
    : QDialog(parent), m_newip(new QLineEdit(this)),
      m_btn_ok(new QPushButton(tr("OK"), this)),
      m_btn_cancel(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("FAddip"));
    setWindowTitle(tr("Add Sorvel"));
    setAccessibleDescription(tr("Searches one device by its IP address"));
    m_newip->setAccessibleName(tr("IP address"));
    m_newip->setAccessibleDescription(tr("The address of the device to search"));
    m_newip->setObjectName(QStringLiteral("m_newip"));
    m_newip->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_btn_ok->setObjectName(QStringLiteral("m_btn_ok"));
    m_btn_ok->setDefault(true);
    m_btn_ok->setAutoDefault(true);
    m_btn_cancel->setObjectName(QStringLiteral("m_btn_cancel"));
    m_btn_cancel->setAutoDefault(false);

    connect(m_btn_ok, &QPushButton::clicked, this, &TFAddip::m_btn_okClick);
    connect(m_btn_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Input an Sorvel IP address"), this));
    layout->addWidget(m_newip);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btn_ok);
    buttons->addWidget(m_btn_cancel);
    layout->addLayout(buttons);
}

void TFAddip::m_btn_okClick()
{
    const std::string text = m_newip->text().trimmed().toStdString();
    // An empty result means the address is usable; otherwise it is the reason shown to the user.
    const std::string problem = host_ip_problem(text);
    if (problem.empty()) {
        // Puts the trimmed text back, so that the edit holds exactly what was checked.
        m_newip->setText(QString::fromStdString(text));
        accept();
        return;
    }
    // The table's text, then why.
    show_message(this, MsgType::error,
                 app_text(sid::invalid_ip) + QLatin1Char(' ') + QString::fromStdString(problem));
    m_newip->setFocus(Qt::OtherFocusReason);
    // With the whole entry selected, the next key typed replaces it.
    m_newip->selectAll();
}

} // namespace sorvel
