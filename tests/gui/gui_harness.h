// A main window over a device list for GUI tests: settings in a temporary
// folder, message boxes recorded instead of shown, and helpers that run the
// search commands to their end.
#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "addip_dialog.h"
#include "capture_launcher.h"
#include "device_api.h"
#include "dslist.h"
#include "launch_command.h"
#include "list_view.h"
#include "main_window.h"
#include "message_box.h"

namespace sorvel::test {

struct WindowHarness {
    QTemporaryDir config;
    std::unique_ptr<TDsList> list;
    std::unique_ptr<TFMain> win;
    std::vector<ShownMessage> messages;
    CaptureLauncher launcher;   // nothing is ever launched from a test

    // library: when false the window neither starts nor stops the library
    // (tests over a scripted device interface).
    // options: search options stored before the window starts.
    // prepare: stores further settings before the window starts.
    explicit WindowHarness(DeviceApi &api, bool library = false,
                           const SearchOptions *options = nullptr,
                           const std::function<void(SettingsStore &)> &prepare = {})
    {
        set_message_hook([this](const ShownMessage &m) { messages.push_back(m); });
        if (options != nullptr)
            SettingsStore(config.path()).save_search_options(*options);
        if (prepare) {
            SettingsStore store(config.path());
            prepare(store);
        }
        list = std::make_unique<TDsList>(api);
        LibraryHooks hooks;
        if (!library) {
            hooks.init = [] { return int32_t{VUVE_OK}; };
            hooks.cleanup = [] { return int32_t{VUVE_OK}; };
            // The scripted interface knows its models itself.
            hooks.model_table = [] { return ModelTableStatus{true, {}, {}}; };
        }
        win = std::make_unique<TFMain>(*list, api, SettingsStore(config.path()), hooks);
        win->launch_command().m_launcher = &launcher;
        win->show();
    }
    ~WindowHarness()
    {
        if (win)
            win->close();
        win.reset();
        list.reset();
        set_message_hook({});
    }
    WindowHarness(const WindowHarness &) = delete;
    WindowHarness &operator=(const WindowHarness &) = delete;

    // Runs Search (Ctrl+B) to its end.
    bool broadcast(int timeout_ms = 20000)
    {
        QSignalSpy done(win.get(), &TFMain::command_finished);
        win->m_brdc_action->trigger();
        return done.count() > 0 || done.wait(timeout_ms);
    }

    // Runs Search IP with the typed text to its end.
    bool search_ip(const QString &text, int timeout_ms = 20000)
    {
        QSignalSpy done(win.get(), &TFMain::command_finished);
        win->m_byip_action->trigger();
        TFAddip *ask = win->findChild<TFAddip *>();
        if (ask == nullptr || !ask->isVisible())
            return false;
        ask->m_newip->setText(text);
        QTest::mouseClick(ask->m_btn_ok, Qt::LeftButton);
        return done.count() > 0 || done.wait(timeout_ms);
    }

    QTreeWidget *rows() const { return win->m_ListView_search; }
    int row_count() const { return win->m_ListView_search->topLevelItemCount(); }
    QString cell(int row, int column) const
    {
        return win->m_ListView_search->topLevelItem(row)->text(column);
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < row_count(); ++r)
            out << cell(r, c);
        return out;
    }
    QString status() const { return win->m_stat_bar->text(); }
    int count_messages(MsgType type, const QString &text) const
    {
        int n = 0;
        for (const ShownMessage &m : messages)
            n += m.type == type && m.text == text;
        return n;
    }
};

} // namespace sorvel::test
