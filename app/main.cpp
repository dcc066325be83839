// sorvel-search: the window program. Without a display it says so and runs
// the command-line search (`sorvel search`, with any arguments given here)
// instead.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

#include "app_strings.h"
#include "device_api.h"
#include "dslist.h"
#include "main_window.h"
#include "op_log.h"
#include "secret_buffer.h"
#include "settings_store.h"
#include "theme.h"
#include "translation.h"

namespace {

bool has_display()
{
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *v = std::getenv(name);
        if (v != nullptr && *v != '\0')
            return true;
    }
    return false;
}

// Replaces this process by `sorvel search ARGS...`: the program beside this
// one first, then the one found in PATH. Returns only when neither starts.
int run_command_line_search(int argc, char **argv)
{
    std::fprintf(stderr, "sorvel-search: no display found (DISPLAY and WAYLAND_DISPLAY are not "
                         "set); running `sorvel search` instead.\n");
    std::fflush(stderr);
    std::vector<char *> args = {const_cast<char *>("sorvel"), const_cast<char *>("search")};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir.erase(dir.rfind('/') + 1);
        const std::string beside = dir + "sorvel";
        execv(beside.c_str(), args.data());
    }
    execvp("sorvel", args.data());
    std::perror("sorvel-search: cannot start sorvel");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The window keeps device passwords for the whole run: no core file
    // may carry them.
    sorvel::forbid_core_dumps();
    if (!has_display())
        return run_command_line_search(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sorvel-search"));
    sorvel::install_translation(app);
    sorvel::apply_theme(sorvel::load_theme(sorvel::SettingsStore()));
    QApplication::setApplicationDisplayName(sorvel::app_text(sorvel::sid::app_title));

    // Every step sent to a device is written to the state folder's log file.
    sorvel::op_log().open_file(sorvel::op_log_path());

    // The device list lives for the whole run and is built before the window.
    sorvel::TDsList devices(sorvel::vuve_api());
    int rc = 0;
    try {
        sorvel::TFMain window(devices, sorvel::vuve_api());
        window.show();
        rc = QApplication::exec();
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                              QString::fromLocal8Bit(e.what()));
    }
    return rc;
}
