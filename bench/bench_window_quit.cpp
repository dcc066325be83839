// How long the window takes to quit: Exit (Ctrl+Q) until the window's close
// has returned and the window is destroyed, over the real device library,
// right after the start, after a broadcast search that found nothing, and
// with a search still running. Prints one line per case with the figures of
// several runs. Offscreen; run it in a network namespace of its own
// (unshare -n), where the broadcast reaches no device.
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "device_api.h"
#include "dslist.h"
#include "main_window.h"
#include "message_box.h"
#include "search_dialog.h"

using namespace sorvel;

namespace {

enum class Before { nothing, search_done, search_running };

double quit_ms(Before before)
{
    QTemporaryDir config;
    SettingsStore(config.path()).save_search_options(SearchOptions{1, 1000});
    auto list = std::make_unique<TDsList>(vuve_api());
    auto win = std::make_unique<TFMain>(*list, vuve_api(), SettingsStore(config.path()));
    win->show();
    QTest::qWait(50);
    if (before != Before::nothing) {
        QSignalSpy done(win.get(), &TFMain::command_finished);
        win->m_brdc_action->trigger();
        if (before == Before::search_done)
            done.wait(10000);
        else
            QTest::qWait(100);   // the search dialog is up, the search runs
    }
    const auto t0 = std::chrono::steady_clock::now();
    win->m_act_exit->trigger();
    win.reset();
    list.reset();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    set_message_hook([](const ShownMessage &) {});
    const struct {
        const char *name;
        Before before;
    } cases[] = {{"after start", Before::nothing},
                 {"after an empty search", Before::search_done},
                 {"while a search runs", Before::search_running}};
    for (const auto &c : cases) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i)
            ms.push_back(quit_ms(c.before));
        std::sort(ms.begin(), ms.end());
        std::printf("quit %-24s median %7.1f ms  min %7.1f  max %7.1f\n", c.name, ms[2], ms[0],
                    ms[4]);
    }
    set_message_hook({});
    return 0;
}
