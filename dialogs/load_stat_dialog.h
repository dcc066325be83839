// TFLoadStat: the progress dialog of the device jobs. It shows the text and
// percentage of a run (ProgressRun, app/progress_run.h) every 50 ms and
// reports what the user does; the run owns the steps and decides the
// outcome: 2 every step succeeded (or was cancelled), 1 at least one failed,
// 3 the user aborted.
//
// Cancel, closing the dialog through its window frame and Escape are a user
// abort and end it with outcome 3; it never reads as success. However it
// ends, ending is emitted before the finished signal, so that the run's
// owner stops what still runs before the command shows its outcome.
#pragma once
#include <QDialog>
#include <cstdint>

#include "load_stat.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace sorvel {

class TFLoadStat : public QDialog {
    Q_OBJECT
public:
    explicit TFLoadStat(QWidget *parent = nullptr);
    ~TFLoadStat() override;

    int32_t outcome() const { return result(); }
    // The first text, shown when the dialog opens.
    void show_text(const QString &text);
    // What one tick of the run produced; an ended tick closes the dialog
    // with its outcome.
    void show_tick(const LoadTick &tick);

    QLabel *m_step;
    QProgressBar *m_load_step;
    QPushButton *m_cancel;   // aborts, as closing the dialog does
    QTimer *m_load_timer;

    void FormShow();
    void m_load_timerTimer();
    void m_cancelClick();

signals:
    // The dialog is shown: the run starts its steps and gives the first text.
    void shown();
    // Every 50 ms while the dialog is open: the run makes a pass.
    void ticked();
    // The user pressed Cancel: the run ends the dialog with its outcome.
    void cancel_clicked();
    // The dialog ends with outcome (emitted before finished).
    void ending(int outcome);

public slots:
    void reject() override;   // window frame or Escape: user abort
    void done(int r) override;   // FormClose

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_started = false;
};

} // namespace sorvel
