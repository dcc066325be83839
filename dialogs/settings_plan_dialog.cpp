/*
 * Shows the rows of a settings change plan and asks whether to go ahead. The constructor builds
 * the widgets once and wires the buttons to accept and reject, so the answer reaches the caller as
 * the dialog's result. show_plan fills those widgets and can be called again, since it replaces
 * the earlier rows, heading and left-out text.
 */
#include "settings_plan_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace sorvel {

SettingsPlanDialog::SettingsPlanDialog(QWidget *parent)
    : QDialog(parent), m_head(new QLabel(this)), m_changes(new QTreeWidget(this)),
      m_left_out(new QPlainTextEdit(this)), m_apply(new QPushButton(tr("&Apply"), this)),
      m_cancel(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("m_settings_plan"));
    setWindowTitle(tr("Restore Settings"));
    setAccessibleDescription(
        tr("What the settings file would change on its devices; Apply sends the changes"));
    m_head->setObjectName(QStringLiteral("m_head"));
    m_head->setWordWrap(true);
    m_changes->setObjectName(QStringLiteral("m_changes"));
    m_changes->setAccessibleName(tr("Changes"));
    m_changes->setAccessibleDescription(
        tr("One row per field that would change: device, field, value now, value after"));
    m_changes->setHeaderLabels({tr("Device"), tr("Field"), tr("From"), tr("To")});
    m_changes->setRootIsDecorated(false);
    m_changes->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_left_out->setObjectName(QStringLiteral("m_left_out"));
    m_left_out->setAccessibleName(tr("Devices left out"));
    m_left_out->setAccessibleDescription(
        tr("The devices of the file that are not found or refuse a field, and why"));
    m_left_out->setReadOnly(true);
    m_left_out->setMaximumHeight(120);
    m_apply->setObjectName(QStringLiteral("m_apply"));
    m_apply->setAccessibleDescription(tr("Sends the changes to the devices"));
    m_apply->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("m_cancel"));
    m_cancel->setAccessibleDescription(tr("Closes the plan; nothing is sent"));
    // Buttons in a QDialog are auto-default, so a focused Cancel would otherwise take the default
    // role from Apply.
    m_cancel->setAutoDefault(false);
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_head);
    // The stretch of 1 gives all spare height to the list; the text below it is capped at 120
    // pixels.
    layout->addWidget(m_changes, 1);
    layout->addWidget(m_left_out);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_apply);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    resize(640, 360);
}

void SettingsPlanDialog::show_plan(const std::vector<PlanRow> &rows, const QStringList &left_out)
{
    // Deletes the rows of an earlier plan; the header labels stay.
    m_changes->clear();
    QStringList devices;
    for (const PlanRow &r : rows) {
        // Passing the tree as parent appends the row and gives the tree ownership of it.
        auto *item = new QTreeWidgetItem(m_changes, {r.device, r.field, r.from, r.to});
        item->setToolTip(3, r.to);
        // The heading counts distinct device texts, not rows: rows for A, A and B give 2.
        if (!devices.contains(r.device))
            devices.push_back(r.device);
    }
    m_head->setText(tr("%1 device(s) would change. Apply the changes?").arg(devices.size()));
    m_left_out->setPlainText(left_out.join(QLatin1Char('\n')));
    m_left_out->setVisible(!left_out.isEmpty());
}

} // namespace sorvel
