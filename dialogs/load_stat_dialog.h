// TFLoadStat: the progress dialog of the device jobs. A command adds devices
// and steps, opens it, and reads its outcome when it closes: 2 every step
// succeeded (or was cancelled), 1 at least one failed, 3 the user aborted.
// The passes live in LoadStatLogic (devices/load_stat.h); the dialog shows
// their text and percentage every 50 ms.
//
// Cancel, closing the dialog through its window frame and Escape are a user
// abort and end it with outcome 3; it never reads as success. However it
// ends, the dialog's unfinished steps are cancelled before its finished
// signal is emitted, so no step runs on while the command shows its outcome.
#pragma once
#include <QDialog>
#include <cstdint>
#include <memory>

#include "load_stat.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace sorvel {

class TDsList;

class TFLoadStat : public QDialog {
    Q_OBJECT
public:
    // mode: kLoadConcurrent (1) or kLoadSequential (0).
    TFLoadStat(TDsList &list, int32_t mode, QWidget *parent = nullptr);
    // Deleting the dialog releases its unfinished jobs and cancels its devices.
    ~TFLoadStat() override;

    void add_device(int32_t index) { m_logic.add_device(index); }
    bool add_step(int32_t index, int32_t code, bool skip_on_failure, uint32_t step_data = 0,
                  uint32_t step_param = 0, JobArgs args = {})
    {
        return m_logic.add_step(index, code, skip_on_failure, step_data, step_param,
                                std::move(args));
    }
    int32_t device_result(int32_t index) const { return m_logic.device_result(index); }
    // One line per device whose step failed: its address, MAC address and
    // the library's result in words. Empty when nothing failed.
    QString failure_text() const;
    int32_t outcome() const { return result(); }

    QLabel *m_step;
    QProgressBar *m_load_step;
    QPushButton *m_cancel;   // aborts, as closing the dialog does
    QTimer *m_load_timer;

    void FormShow();
    void m_load_timerTimer();
    void m_cancelClick();

public slots:
    void reject() override;   // window frame or Escape: user abort

protected:
    void showEvent(QShowEvent *event) override;
    void done(int r) override;   // FormClose

private:
    TDsList &m_list;
    LoadStatLogic m_logic;
    bool m_started = false;
};

// The message of string_id followed by the dialog's failure lines.
QString with_failures(int string_id, const TFLoadStat &dialog);

} // namespace sorvel
