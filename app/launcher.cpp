/*
 * Carries out launches on the desktop: URLs go to the desktop's handler, telnet runs inside a
 * terminal program found in PATH, and the reach calls are passed on to the device library. A
 * telnet start returns a code and a program name, which telnet_failure_text() turns into advice
 * for the user.
 */
#include "launcher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "device_api.h"

namespace sorvel {

namespace {

enum class Found { missing, denied, ok };

// Looks a program up in PATH: the first file of that name decides.
Found find_program(const QString &name, QString *path)
{
    // Empty PATH entries are dropped, not read as the current directory the way a shell does.
    const QStringList dirs =
        QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dir : dirs) {
        const QFileInfo fi(QDir(dir).filePath(name));
        if (!fi.exists() || fi.isDir())
            continue;
        // The search stops here even if a later folder holds a file that can run, so the user
        // hears about the permissions.
        if (!fi.isExecutable())
            return Found::denied;
        *path = fi.absoluteFilePath();
        return Found::ok;
    }
    return Found::missing;
}

class SystemLauncher : public Launcher {
public:
    bool open_url(const QString &url) override { return QDesktopServices::openUrl(QUrl(url)); }

    TelnetStart start_telnet(const QString &address) override
    {
        const QString telnet_name = QString::fromLatin1(kTelnetProgram);
        QString telnet;
        // Telnet is checked before any terminal: a terminal would start and count as success even
        // with no telnet to run in it.
        const Found t = find_program(telnet_name, &telnet);
        if (t == Found::missing)
            return {kLaunchNotFound, telnet_name};
        if (t == Found::denied)
            return {kLaunchDenied, telnet_name};
        bool denied = false;
        for (const char *terminal : {"x-terminal-emulator", "xterm"}) {
            QString path;
            const Found f = find_program(QString::fromLatin1(terminal), &path);
            if (f == Found::denied)
                denied = true;
            if (f != Found::ok)
                continue;
            // The arguments go as a list, so no shell interprets the address.
            if (QProcess::startDetached(path, {QStringLiteral("-e"), telnet, address}))
                return {kLaunchOk, {}};
            // A terminal that was found but did not start ends the loop; the next one is not
            // tried. Code 0 selects the general failure text.
            return {0, QString::fromLatin1(terminal)};
        }
        // A denied terminal outweighs a missing one: x-terminal-emulator denied and xterm absent
        // gives kLaunchDenied.
        return {denied ? kLaunchDenied : kLaunchNotFound, QString::fromLatin1(kTerminalPrograms)};
    }

    void reach(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) override
    {
        vuve_api().reach_hold(ip, mac, local_ip);
    }

    uint32_t local_address_for(uint32_t source) override
    {
        return vuve_api().local_address_for(source);
    }
};

} // namespace

QString telnet_failure_text(const TelnetStart &start)
{
    const bool telnet = start.program == QLatin1String(kTelnetProgram);
    switch (start.code) {
    case kLaunchNotFound:
        if (telnet) {
            return QCoreApplication::translate("Launcher", "The program telnet is not found. Install the package telnet "
                                  "(sudo apt install telnet).");
        }
        return QCoreApplication::translate("Launcher", "No terminal program (%1) is found. Install the package xterm "
                              "(sudo apt install xterm).")
            .arg(start.program);
    case kLaunchDenied:
        return QCoreApplication::translate("Launcher", "Telnet process failed: %1 may not be executed here. Check its "
                              "permissions, or see FAQ to solve this problem.")
            .arg(start.program);
    default:
        return QCoreApplication::translate("Launcher", "Telnet process failed: %1 could not be started (ret:%2).")
            .arg(start.program.isEmpty() ? QCoreApplication::translate("Launcher", "the terminal") : start.program)
            .arg(start.code);
    }
}

Launcher &system_launcher()
{
    // Built on the first call and shared by all callers; it has no state of its own.
    static SystemLauncher launcher;
    return launcher;
}

} // namespace sorvel
