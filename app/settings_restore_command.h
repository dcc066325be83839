// File > "Restore Settings...": a settings file (as `sorvel backup` and
// Back Up Settings write it) applied on the same run as `sorvel apply`. The
// devices of the file are found by their MAC and planned behind the
// progress dialog; the plan (device, field, from, to, and the devices left
// out) is shown and asked; on Apply the devices to change are backed up
// automatically, the password is asked as Un-Lock asks it, and the run
// applies, verifies and rolls back device after device (Cancel stops before
// the next device). Each device's outcome goes to the Status column and the
// summary; when a device's address may have moved, a broadcast search
// follows, as after Assign IP, so that the list shows where it is now.
#pragma once
#include <QCoreApplication>
#include <QString>
#include <functional>
#include <memory>

#include "window_context.h"

class QWidget;

namespace sorvel {

struct RestoreState;
class SearchCommand;

class SettingsRestoreCommand : public WindowCommand {
    Q_DECLARE_TR_FUNCTIONS(SettingsRestoreCommand)

public:
    SettingsRestoreCommand(WindowContext &win, SearchCommand &search)
        : WindowCommand(win), m_search(search)
    {
    }
    void run();

private:
    void plan(std::shared_ptr<RestoreState> state);
    void show_plan(std::shared_ptr<RestoreState> state);
    void ask_password(std::shared_ptr<RestoreState> state);
    void apply(std::shared_ptr<RestoreState> state);
    void report(const RestoreState &state);

    SearchCommand &m_search;
};

// Asks for the settings file to restore (an empty path: cancelled). Tests
// replace it so that no file dialog blocks them.
using RestoreFileAsk = std::function<QString(QWidget *parent)>;
void set_restore_file_ask(RestoreFileAsk ask);

} // namespace sorvel
