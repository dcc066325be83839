// File > "Back Up Settings...": the settings of the selected devices
// (address, netmask, gateway, accessible-IP list; never a password) read
// through the engine's steps in a progress dialog and written to the same
// settings file as `sorvel backup` writes, atomically and readable by its
// owner only. Nothing is written when a device cannot be read.
#pragma once
#include <QCoreApplication>
#include <QString>
#include <functional>
#include <string>

#include "window_context.h"

class QWidget;

namespace sorvel {

class SettingsBackupCommand : public WindowCommand {
    Q_DECLARE_TR_FUNCTIONS(SettingsBackupCommand)

public:
    using WindowCommand::WindowCommand;
    void run();

private:
    void write(const std::vector<int32_t> &indexes, const std::vector<_DSDEVICE> &found,
               const QString &path);
};

// Asks for the file to write (an empty path: cancelled). Tests replace it so
// that no file dialog blocks them.
using SettingsFileAsk = std::function<QString(QWidget *parent)>;
void set_settings_file_ask(SettingsFileAsk ask);

// Writes text to path through a temporary file renamed over it, mode 0600;
// false with the reason.
bool save_settings_file(const QString &path, const std::string &text, QString &why);

} // namespace sorvel
