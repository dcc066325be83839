/*
 * Shows which device is being located, reading model, address and serial number from the record on
 * each showing. Stop does no more than close the dialog with accept(), so ending the signal is
 * left to whoever opened it.
 */
#include "locate_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ds_text.h"
#include "ds_types.h"

namespace sorvel {

// Both device and api are kept as references, not copies: they must outlive the dialog, or at
// least its last showing.
TFLocate::TFLocate(const _DSONEINFO &device, DeviceApi &api, QWidget *parent)
    : QDialog(parent), m_model(new QLabel(this)), m_ip(new QLabel(this)), m_mac(new QLabel(this)),
      m_sno(new QLabel(this)), BitBtn1(new QPushButton(tr("&Stop"), this)),
      m_device(device), m_api(api)
{
    setObjectName(QStringLiteral("FLocate"));
    setWindowTitle(tr("Locate Sorvel"));
    setAccessibleDescription(tr("The selected device signals its location until Stop is pressed"));
    m_model->setObjectName(QStringLiteral("m_model"));
    m_ip->setObjectName(QStringLiteral("m_ip"));
    m_mac->setObjectName(QStringLiteral("m_mac"));
    m_sno->setObjectName(QStringLiteral("m_sno"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Locating..."), this));
    auto *form = new QFormLayout;
    form->addRow(tr("Model"), m_model);
    form->addRow(tr("IP Address"), m_ip);
    form->addRow(tr("MAC Address"), m_mac);
    form->addRow(tr("Serial Number"), m_sno);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    layout->addLayout(buttons);
}

// Filled here rather than in the constructor, so the labels follow the record as it is when the
// dialog appears.
void TFLocate::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFLocate::FormShow()
{
    const DsView v = ds_view(m_device);
    m_model->setText(QString::fromStdString(model_text(m_api, v.info.id, v.info.model)));
    m_ip->setText(QString::fromStdString(ip_text(v.info.ip1, true)));
    m_mac->setText(QString::fromStdString(mac_text(v.info.mac1)));
    // Printed as a signed 32-bit number: the bits 0xFFFFFFFF show as -1.
    m_sno->setText(QString::number(static_cast<int32_t>(v.serial_no)));
}

} // namespace sorvel
