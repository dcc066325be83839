/*
 * Shows the progress of a run that lives elsewhere and talks to it through signals. Showing the
 * dialog emits shown and starts the timer; each timeout emits ticked, and the owner answers with
 * show_tick. Closing, Escape and an ended tick all pass through done, which emits ending before
 * the dialog finishes.
 */
#include "load_stat_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvel {

TFLoadStat::TFLoadStat(QWidget *parent)
    : QDialog(parent), m_step(new QLabel(tr("count: 100/100"), this)),
      m_load_step(new QProgressBar(this)), m_cancel(new QPushButton(tr("Cancel"), this)),
      m_load_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("FLoadStat"));
    setWindowTitle(tr("Processing"));
    setAccessibleDescription(
        tr("Follows the steps sent to the devices; Cancel stops those not run yet"));
    m_step->setObjectName(QStringLiteral("m_step"));
    m_load_step->setObjectName(QStringLiteral("m_load_step"));
    m_load_step->setRange(0, 100);
    m_load_step->setValue(0);
    m_cancel->setObjectName(QStringLiteral("m_cancel"));
    m_cancel->setAutoDefault(false);
    m_cancel->setToolTip(tr("Stop the steps that have not run yet"));
    m_load_timer->setObjectName(QStringLiteral("m_load_timer"));
    m_load_timer->setInterval(50);

    connect(m_load_timer, &QTimer::timeout, this, &TFLoadStat::m_load_timerTimer);
    connect(m_cancel, &QPushButton::clicked, this, &TFLoadStat::m_cancelClick);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Please wait ..."), this));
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
    // A window can be shown more than once, for example after being hidden; the flag keeps the run
    // from being started again. It is not reset, so each run needs a new dialog.
    if (!m_started) {
        m_started = true;
        FormShow();
    }
}

void TFLoadStat::FormShow()
{
    emit shown();
    m_load_timer->start();
}

void TFLoadStat::show_text(const QString &text)
{
    m_step->setText(text);
}

void TFLoadStat::m_load_timerTimer()
{
    emit ticked();
}

void TFLoadStat::show_tick(const LoadTick &t)
{
    // The update comes before the end, so a last tick that carries both still shows its text.
    // repaint() draws at once instead of waiting for the event loop.
    if (t.updated) {
        m_step->setText(QString::fromStdString(t.text));
        m_load_step->setValue(t.percent);
        repaint();
    }
    if (t.ended)
        done(t.outcome);
}

// Does not close the dialog: the receiver has to end it, through show_tick or done.
void TFLoadStat::m_cancelClick()
{
    emit cancel_clicked();
}

void TFLoadStat::reject()
{
    done(kOutcomeAborted);
}

void TFLoadStat::done(int r)
{
    // Stopped first, so that no tick reaches a run that is being wound up.
    m_load_timer->stop();
    emit ending(r);
    QDialog::done(r);
}

} // namespace sorvel
