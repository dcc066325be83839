/*
 * Two threads share one typed password here through m_state and m_password, both guarded by
 * m_lock. The worker thread blocks in get, which queues the dialog to the window's thread; the
 * window's thread instead passes ask_then a continuation. Either way the dialog's end leads to
 * answer, which stores the result and wakes the waiting thread.
 */
#include "settings_restore_password.h"

#include <QLineEdit>
#include <QMetaObject>
#include <algorithm>
#include <chrono>

#include "pass_dialog.h"

namespace sorvel {

RestorePassword::~RestorePassword() { std::fill(m_password.begin(), m_password.end(), '\0'); }

const std::string *RestorePassword::get(const StopCheck &stop)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (m_state == State::unknown) {
        m_state = State::asking;
        // The queued call may run after the last owner has let go, so it holds a weak pointer and
        // then opens nothing.
        std::weak_ptr<RestorePassword> self = weak_from_this();
        QMetaObject::invokeMethod(
            m_parent,
            [self] {
                if (auto p = self.lock())
                    p->open_dialog({});
            },
            Qt::QueuedConnection);
    }
    while (m_state == State::asking) {
        // A stop does not signal m_answered, so the wait is cut into 50 ms slices to notice it.
        if (stop && stop() != nullptr)
            return nullptr;
        m_answered.wait_for(g, std::chrono::milliseconds(50));
    }
    return m_state == State::known ? &m_password : nullptr;
}

void RestorePassword::ask_then(std::function<void(bool known)> then)
{
    State state;
    {
        std::lock_guard<std::mutex> g(m_lock);
        state = m_state;
        if (state == State::unknown)
            m_state = State::asking;
    }
    // Already settled: then runs before this call returns, with m_lock released.
    if (state == State::known || state == State::refused) {
        then(state == State::known);
        return;
    }
    open_dialog(std::move(then));
}

void RestorePassword::open_dialog(std::function<void(bool known)> then)
{
    auto *dlg = new Tm_pass_form(m_parent);
    std::weak_ptr<RestorePassword> self = weak_from_this();
    QObject::connect(dlg, &QDialog::finished, m_parent, [self, dlg, then](int r) {
        QByteArray text = dlg->m_pass->text().toUtf8();
        dlg->m_pass->clear();
        // Deletion is deferred because this handler runs inside the dialog's own signal.
        dlg->deleteLater();
        const bool given = r == QDialog::Accepted;
        if (auto p = self.lock())
            p->answer(given, given ? std::string(text.constData(), static_cast<size_t>(text.size()))
                                   : std::string());
        text.fill('\0');
        if (then)
            then(given);
    });
    dlg->open();
}

void RestorePassword::answer(bool given, std::string password)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_password = std::move(password);
        m_state = given ? State::known : State::refused;
    }
    m_answered.notify_all();
}

} // namespace sorvel
