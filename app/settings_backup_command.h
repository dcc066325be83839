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

#include "settings_read.h"
#include "window_context.h"

class QWidget;

namespace sorvel {

class SettingsBackupCommand : public WindowCommand {
    Q_DECLARE_TR_FUNCTIONS(SettingsBackupCommand)

public:
    using WindowCommand::WindowCommand;
    void run();

    // One selected device: its table index, the descriptor it is listed
    // with, its read steps and whether its firmware information was read.
    struct BackedUpDevice {
        int32_t index = -1;
        _DSDEVICE found{};
        SettingsReadPlan plan;
        bool firmware_read = false;
    };

private:
    void write(const std::vector<BackedUpDevice> &devices, const QString &path);
};

// Asks for the file to write (an empty path: cancelled). Tests replace it so
// that no file dialog blocks them.
using SettingsFileAsk = std::function<QString(QWidget *parent)>;
void set_settings_file_ask(SettingsFileAsk ask);

// Writes text to path through a temporary file renamed over it, mode 0600;
// false with the reason.
bool save_settings_file(const QString &path, const std::string &text, QString &why);

} // namespace sorvel
