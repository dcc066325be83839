// The password of one Restore Settings, asked once with the Un-Lock password
// dialog when a step first needs it: from the window (before the apply) or
// from the run's thread (a legacy device's list is read in a login), which
// waits for the answer while the window goes on. A password that was not
// given is not asked again.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "settings_run.h"

class QWidget;

namespace sorvel {

class RestorePassword : public std::enable_shared_from_this<RestorePassword> {
public:
    explicit RestorePassword(QWidget *parent) : m_parent(parent) {}
    ~RestorePassword();

    // On the run's thread: the password, asked on the window's thread when
    // first needed; nullptr when it was not given or the run stops first.
    const std::string *get(const StopCheck &stop);

    // On the window's thread: asks unless it is known or was refused, then
    // calls then with whether a password is known.
    void ask_then(std::function<void(bool known)> then);

private:
    enum class State { unknown, asking, known, refused };
    // On the window's thread.
    void open_dialog(std::function<void(bool known)> then);
    void answer(bool given, std::string password);

    QWidget *m_parent;
    std::mutex m_lock;
    std::condition_variable m_answered;
    State m_state = State::unknown;
    std::string m_password;
};

} // namespace sorvel
