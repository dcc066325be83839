#include "launcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "vksock/iphelp.h"

namespace sorvel {

namespace {

enum class Found { missing, denied, ok };

// Looks a program up in PATH: the first file of that name decides.
Found find_program(const QString &name, QString *path)
{
    const QStringList dirs =
        QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dir : dirs) {
        const QFileInfo fi(QDir(dir).filePath(name));
        if (!fi.exists() || fi.isDir())
            continue;
        if (!fi.isExecutable())
            return Found::denied;
        *path = fi.absoluteFilePath();
        return Found::ok;
    }
    return Found::missing;
}

class SystemLauncher : public Launcher {
public:
    void open_url(const QString &url) override { QDesktopServices::openUrl(QUrl(url)); }

    int start_telnet(const QString &address) override
    {
        QString telnet;
        const Found t = find_program(QStringLiteral("telnet"), &telnet);
        if (t == Found::missing)
            return kLaunchNotFound;
        if (t == Found::denied)
            return kLaunchDenied;
        bool denied = false;
        for (const char *terminal : {"x-terminal-emulator", "xterm"}) {
            QString path;
            const Found f = find_program(QString::fromLatin1(terminal), &path);
            if (f == Found::denied)
                denied = true;
            if (f != Found::ok)
                continue;
            if (QProcess::startDetached(path, {QStringLiteral("-e"), telnet, address}))
                return kLaunchOk;
            return 0;
        }
        return denied ? kLaunchDenied : kLaunchNotFound;
    }

    void reach(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) override
    {
        vuve::reach_hold(ip, mac, local_ip);
    }

    uint32_t local_address_for(uint32_t source) override
    {
        return vuve::local_address_for(source);
    }
};

} // namespace

Launcher &system_launcher()
{
    static SystemLauncher launcher;
    return launcher;
}

} // namespace sorvel
