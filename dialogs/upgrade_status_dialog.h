// Tm_status_form: "Upgrade Process", follows every device of an upgrade
// through its steps (log in, identification read, transfer, log out) and
// shows each device's status every 200 ms, and at once when one of its jobs
// finishes. The jobs belong to the upgrade's batch, which the command owns:
// the dialog only reads their state, and when it closes the command ends
// the batch, which releases the jobs and cancels what has not finished; a
// running transfer stops at its next progress callback.
#pragma once
#include <QDialog>
#include <cstdint>
#include <vector>

#include "batch.h"
#include "upgrade_status.h"

class QPushButton;
class QTimer;

namespace sorvel {

class DeviceApi;
class ReportListView;
class TDsList;
struct _CMDOBJ;

constexpr int kUpgradeMaxSteps = 4;
constexpr int kUpgradeStatusColumn = 4;

class Tm_status_form : public QDialog {
    Q_OBJECT
public:
    // batch: the jobs the dialog shows; it outlives the dialog.
    Tm_status_form(TDsList &list, DeviceApi &api, const JobBatch &batch,
                   QWidget *parent = nullptr);
    ~Tm_status_form() override;

    ReportListView *m_dslist;
    QPushButton *m_cancel;
    QTimer *m_status_timer;   // 200 ms, started when the dialog is shown

    std::vector<int32_t> m_device_pos;                 // shown-list positions, in order added
    std::vector<_CMDOBJ *> m_step_jobs[kUpgradeMaxSteps];   // [step][device]; null beyond a
                                                            // device's own step count
    int32_t m_step_count = 0;                          // step count of the latest device

    // Adds a device (its shown-list position) with its count jobs (1 to 4),
    // queued in step order and followed by the batch. A null job counts as
    // a failed step.
    void add_upgrade_device(int32_t pos, _CMDOBJ *const *jobs, int32_t count);

    void FormCreate();
    void FormShow();
    void m_status_timerTimer();
    void m_cancelClick();
    void FormClose();

    // True once every device has finished (the button reads "Close" then).
    bool all_finished() const { return m_all_finished; }

    // A job finished: the statuses are worked out now rather than at the
    // next tick (only while the timer runs).
    void batch_changed();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int r) override;   // FormClose

private:
    TDsList &m_list;
    const JobBatch &m_batch;
    DeviceApi &m_api;
    std::vector<int32_t> m_device_steps;   // each device's own step count
    bool m_all_finished = false;
    bool m_started = false;
};

} // namespace sorvel
