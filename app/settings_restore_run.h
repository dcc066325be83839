// One part of Restore Settings, the plan or the apply, run by the settings
// run (settings/settings_run.h) on a thread of its own behind the progress
// dialog, so that the window goes on. The dialog shows which device of how
// many the run is at; Cancel (or closing the dialog) asks the run to stop
// before the next device, and the command's continuation runs once the
// thread has ended.
#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "settings_run.h"

class QTimer;
class QWidget;

namespace sorvel {

class TFLoadStat;

class SettingsRestoreRun : public QObject, public SettingsRunListener {
public:
    // total: the devices the run goes through (for the progress).
    SettingsRestoreRun(QString first_text, size_t total, QWidget *parent);
    ~SettingsRestoreRun() override;

    // The stop check of the settings run: the user's Cancel.
    StopCheck stop_check();

    // Runs job on the run's thread once the dialog is shown; then gets
    // whether the user cancelled, on the window's thread, after the job
    // has returned. The run deletes itself afterwards.
    void open(std::function<void()> job, std::function<void(bool cancelled)> then);

    // SettingsRunListener, on the run's thread.
    void planned(const PlannedDevice &p) override;
    void applying(const PlannedDevice &p) override;
    void applied(const PlannedDevice &p, const AppliedDevice &a) override;

private:
    void tick();
    void note(const std::string &mac, bool ended);

    TFLoadStat *m_view;
    QTimer *m_wait = nullptr;
    QString m_first_text;
    size_t m_total;
    std::thread m_thread;
    std::atomic<bool> m_done{false}, m_stop{false};
    std::mutex m_lock;   // guards the progress below
    size_t m_ended = 0;
    std::string m_mac;
};

} // namespace sorvel
