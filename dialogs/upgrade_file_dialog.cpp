#include "upgrade_file_dialog.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

namespace {

QString system_prompt(QWidget *parent, const QString &title, const QString &folder,
                      const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

} // namespace

QString TFUpgrade::file_filter()
{
    return tr("Firmware file (*.rom);;Firmware image (*.frm);;All files (*)");
}

TFUpgrade::TFUpgrade(QWidget *parent)
    : QDialog(parent), m_okbtn(new QPushButton(tr("OK"), this)),
      m_cancelbtn(new QPushButton(tr("Cancel"), this)),
      m_browserbtn(new QPushButton(tr("Browse"), this)), firmname(new QLabel(this)),
      m_prompt(system_prompt)
{
    setObjectName(QStringLiteral("FUpgrade"));
    setWindowTitle(tr("Upgrade file"));
    setAccessibleDescription(tr("Chooses the firmware file sent to the selected devices"));
    m_okbtn->setObjectName(QStringLiteral("m_okbtn"));
    m_cancelbtn->setObjectName(QStringLiteral("m_cancelbtn"));
    m_browserbtn->setObjectName(QStringLiteral("m_browserbtn"));
    firmname->setObjectName(QStringLiteral("firmname"));
    firmname->setFixedWidth(kFirmnameWidth + 2 * firmname->frameWidth() + 8);
    firmname->setFrameStyle(QFrame::Panel | QFrame::Plain);
    firmname->setLineWidth(1);
    m_okbtn->setDefault(true);

    connect(m_okbtn, &QPushButton::clicked, this, &TFUpgrade::m_okbtnClick);
    connect(m_cancelbtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_browserbtn, &QPushButton::clicked, this, &TFUpgrade::m_browserbtnClick);

    auto *group = new QGroupBox(this);
    auto *row = new QHBoxLayout(group);
    row->addWidget(new QLabel(tr("File path:"), group));
    row->addWidget(firmname, 1);
    row->addWidget(m_browserbtn);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_okbtn);
    buttons->addWidget(m_cancelbtn);
    layout->addLayout(buttons);
}

void TFUpgrade::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFUpgrade::FormShow()
{
    m_okbtn->setEnabled(false);
}

void TFUpgrade::m_browserbtnClick()
{
    const QString chosen =
        m_prompt ? m_prompt(this, tr("Select file"), QStringLiteral("."), file_filter())
                 : QString();
    if (!chosen.isEmpty())
        m_file_path = chosen;
    firmname->setText(
        firmname->fontMetrics().elidedText(m_file_path, Qt::ElideMiddle, kFirmnameWidth));
    firmname->setToolTip(m_file_path);
    m_okbtn->setEnabled(!m_file_path.isEmpty());
}

void TFUpgrade::m_okbtnClick()
{
    accept();
}

} // namespace sorvel
