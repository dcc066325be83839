#include "load_stat_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app_strings.h"
#include "ds_text.h"
#include "dslist.h"

namespace sorvel {

TFLoadStat::TFLoadStat(TDsList &list, int32_t mode, QWidget *parent)
    : QDialog(parent), m_step(new QLabel(QStringLiteral("count: 100/100"), this)),
      m_load_step(new QProgressBar(this)), m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_load_timer(new QTimer(this)), m_list(list), m_logic(list, mode)
{
    setObjectName(QStringLiteral("FLoadStat"));
    setWindowTitle(QStringLiteral("Processing"));
    m_step->setObjectName(QStringLiteral("m_step"));
    m_load_step->setObjectName(QStringLiteral("m_load_step"));
    m_load_step->setRange(0, 100);
    m_load_step->setValue(0);
    m_cancel->setObjectName(QStringLiteral("m_cancel"));
    m_cancel->setAutoDefault(false);
    m_cancel->setToolTip(QStringLiteral("Stop the steps that have not run yet"));
    m_load_timer->setObjectName(QStringLiteral("m_load_timer"));
    m_load_timer->setInterval(50);

    connect(m_load_timer, &QTimer::timeout, this, &TFLoadStat::m_load_timerTimer);
    connect(m_cancel, &QPushButton::clicked, this, &TFLoadStat::m_cancelClick);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Please wait ..."), this));
    layout->addWidget(m_step);
    layout->addWidget(m_load_step);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    resize(320, 120);
}

TFLoadStat::~TFLoadStat() = default;

void TFLoadStat::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_started) {
        m_started = true;
        FormShow();
    }
}

void TFLoadStat::FormShow()
{
    m_step->setText(QString::fromStdString(m_logic.show()));
    m_load_timer->start();
}

void TFLoadStat::m_load_timerTimer()
{
    const LoadTick t = m_logic.tick();
    if (t.updated) {
        m_step->setText(QString::fromStdString(t.text));
        m_load_step->setValue(t.percent);
        repaint();
    }
    if (t.ended)
        done(t.outcome);
}

void TFLoadStat::m_cancelClick()
{
    done(m_logic.cancel_clicked());
}

void TFLoadStat::reject()
{
    done(kOutcomeAborted);
}

void TFLoadStat::done(int r)
{
    m_load_timer->stop();
    // Before finished is emitted: the command's continuation may open a
    // modal box, and nothing of this dialog may run on behind it.
    m_logic.end();
    QDialog::done(r);
}

QString TFLoadStat::failure_text() const
{
    QStringList lines;
    for (const LoadFailure &f : m_logic.failures()) {
        QString who;
        if (const _DSONEINFO *d = m_list.ds_table_at(f.index)) {
            const _DSDEVICE info = ds_info(*d);
            who = QStringLiteral("%1 (%2)")
                      .arg(QString::fromStdString(ip_text(info.ip1, false)),
                           QString::fromStdString(mac_text(info.mac1)));
        }
        lines << QStringLiteral("%1: %2").arg(who, QString::fromStdString(ds_result_text(f.result)));
    }
    return lines.join(QLatin1Char('\n'));
}

QString with_failures(int string_id, const TFLoadStat &dialog)
{
    const QString details = dialog.failure_text();
    if (details.isEmpty())
        return app_text(string_id);
    return app_text(string_id) + QStringLiteral("\n\n") + details;
}

} // namespace sorvel
