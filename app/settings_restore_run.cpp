/*
 * Runs a job on its own thread while a progress dialog polls how far it is. The dialog's signals
 * drive it: shown starts the thread, ticked reads the counters under m_lock, and finished begins a
 * timed wait for the thread to end. The job's listener calls write those counters from the other
 * thread, while m_done and m_stop are atomics read without the lock.
 */
#include "settings_restore_run.h"

#include <QCoreApplication>
#include <QTimer>

#include "load_stat_dialog.h"

namespace sorvel {

namespace {
constexpr int kWaitPollMs = 20;
}

SettingsRestoreRun::SettingsRestoreRun(QString first_text, size_t total, QWidget *parent)
    : m_view(new TFLoadStat(parent)), m_first_text(std::move(first_text)), m_total(total)
{
    setParent(m_view);
}

SettingsRestoreRun::~SettingsRestoreRun()
{
    // The stop is set before the join, so a job that polls stop_check ends early; the destructor
    // still blocks until it returns.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

StopCheck SettingsRestoreRun::stop_check()
{
    return [this]() -> const char * {
        return m_stop ? "cancelled before this device" : nullptr;
    };
}

void SettingsRestoreRun::note(const std::string &mac, bool ended)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_mac = mac;
    if (ended)
        ++m_ended;
}

void SettingsRestoreRun::planned(const PlannedDevice &p) { note(p.want->mac, true); }
void SettingsRestoreRun::applying(const PlannedDevice &p) { note(p.want->mac, false); }
void SettingsRestoreRun::applied(const PlannedDevice &p, const AppliedDevice &) { note(p.want->mac, true); }

void SettingsRestoreRun::tick()
{
    LoadTick t;
    if (m_done) {
        t.ended = true;
        t.outcome = m_stop ? kOutcomeAborted : kOutcomeAllDone;
        m_view->show_tick(t);
        return;
    }
    std::lock_guard<std::mutex> g(m_lock);
    // With 2 of 5 devices ended this shows device 3 and 40 percent. After the last one, the
    // minimum holds the number at 5 instead of 6.
    const size_t shown = std::min(m_ended + 1, std::max<size_t>(m_total, 1));
    t.updated = true;
    t.text = QCoreApplication::translate("SettingsRestoreRun", "Device %1 of %2 %3")
                 .arg(shown)
                 .arg(m_total)
                 .arg(QString::fromStdString(m_mac))
                 .toStdString();
    t.percent = m_total == 0 ? 0 : static_cast<int32_t>(m_ended * 100 / m_total);
    m_view->show_tick(t);
}

void SettingsRestoreRun::open(std::function<void()> job, std::function<void(bool cancelled)> then)
{
    connect(m_view, &TFLoadStat::shown, this, [this, job] {
        m_view->show_text(m_first_text);
        m_thread = std::thread([this, job] {
            job();
            m_done = true;
        });
    });
    connect(m_view, &TFLoadStat::ticked, this, [this] { tick(); });
    // Cancel stops the run before its next device; the dialog ends once the
    // device it is at has ended.
    connect(m_view, &TFLoadStat::cancel_clicked, this, [this] { m_stop = true; });
    connect(m_view, &TFLoadStat::ending, this, [this](int outcome) {
        if (outcome == kOutcomeAborted)
            m_stop = true;
    });
    connect(m_view, &QDialog::finished, this, [this, then = std::move(then)](int) {
        // The run outlives its dialog until its thread has ended.
        setParent(m_view->parentWidget());
        m_view->deleteLater();
        m_wait = new QTimer(this);
        connect(m_wait, &QTimer::timeout, this, [this, then] {
            // The window's thread polls instead of joining at once, which would freeze it while a
            // device finishes. A dialog that ended before it was shown has no thread to join, so
            // the wait is over at the first timeout.
            if (!m_done && m_thread.joinable())
                return;
            m_wait->stop();
            if (m_thread.joinable())
                m_thread.join();
            if (then)
                then(m_stop);
            deleteLater();
        });
        m_wait->start(kWaitPollMs);
    });
    m_view->open();
}

} // namespace sorvel
