// Remembered devices: the settings round trip (a file edited by hand with bad
// values included), and the window over the real device library with
// simulated devices on 127.0.19.x: a device found by Search IP is stored, the
// stored devices are searched by address at start, a silent one stays listed
// grey and unselectable, "Forget Device" removes it, and Options can turn the
// search at start off.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QtTest>
#include <arpa/inet.h>
#include <mutex>

#include "devsim.h"
#include "empty_search_view.h"
#include "gui_harness.h"
#include "loopback_api.h"
#include "option_dialog.h"
#include "remembered_devices.h"
#include "sim_bench.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Records the addresses searched one by one.
class CountingApi : public LoopbackApi {
public:
    using LoopbackApi::LoopbackApi;
    int32_t search(uint32_t ip, vuve_search_cb cb, int stop_fd) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            searched.push_back(ip);
        }
        return LoopbackApi::search(ip, cb, stop_fd);
    }
    std::vector<uint32_t> searched_ips()
    {
        std::lock_guard<std::mutex> g(lock);
        return searched;
    }
    std::mutex lock;
    std::vector<uint32_t> searched;
};

RememberedDevice dev(const char *ip, const char *mac, const char *model)
{
    return RememberedDevice{inet_addr(ip), mac, model};
}

QString describe(const std::vector<RememberedDevice> &list)
{
    QStringList out;
    for (const RememberedDevice &d : list)
        out << QString::fromStdString(ip_text(d.address, false) + "/" + d.mac + "/" + d.model);
    return out.join(QLatin1Char(';'));
}

QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool write_text(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

const char *const kSilentMac = "02:5E:7A:19:00:32";

} // namespace

class TestRemembered : public QObject {
    Q_OBJECT
private slots:
    void settingsRoundTrip();
    void handEditedSettings();
    void searchIpIsRemembered();
    void searchedAtStartSilentOneGreyAndForgotten();
    void optionTurnsTheStartSearchOff();
    void broadcastFoundDeviceStaysFixedAndIsForgotten();
};

void TestRemembered::settingsRoundTrip()
{
    QTemporaryDir dir;
    SettingsStore s(dir.path());
    QVERIFY(s.load_remembered_devices().empty());
    QVERIFY(s.load_search_remembered());
    const std::vector<RememberedDevice> list = {
        dev("192.0.2.7", "02:5E:7A:19:00:07", "Sorvel 5101"),
        dev("198.51.100.20", "", "80005999,1"),
        dev("203.0.113.5", "02:5E:7A:19:00:05", "Ger\xC3\xA4t, \"S\xC3\xBC" "d\""),
    };
    s.save_remembered_devices(list);
    QCOMPARE(describe(SettingsStore(dir.path()).load_remembered_devices()), describe(list));
    s.save_search_remembered(false);
    QVERIFY(!SettingsStore(dir.path()).load_search_remembered());
    s.save_search_remembered(true);
    QVERIFY(SettingsStore(dir.path()).load_search_remembered());
    // A shorter list replaces the longer one entirely.
    s.save_remembered_devices({list[1]});
    QCOMPARE(describe(SettingsStore(dir.path()).load_remembered_devices()), describe({list[1]}));
    s.save_remembered_devices({});
    QVERIFY(SettingsStore(dir.path()).load_remembered_devices().empty());
}

// A settings file edited by hand: bad addresses are skipped, a bad MAC text is
// dropped, nonsense lines and values are no error, and neither reading nor the
// next save loses the other settings.
void TestRemembered::handEditedSettings()
{
    QTemporaryDir dir;
    SettingsStore s(dir.path());
    s.save_search_options(SearchOptions{3, 700});
    int port = 61234;
    s.save_report_port(port);
    s.save_remembered_devices({dev("192.0.2.7", "02:5E:7A:19:00:07", "Sorvel 5101"),
                               dev("192.0.2.8", "02:5E:7A:19:00:08", "Sorvel 5240"),
                               dev("192.0.2.9", "02:5E:7A:19:00:09", "Sorvel 6104"),
                               dev("192.0.2.10", "02:5E:7A:19:00:10", "Sorvel 7320")});
    QString text = read_text(s.user_file());
    QVERIFY(text.contains(QLatin1String("=192.0.2.8")));
    text.replace(QLatin1String("=192.0.2.8"), QLatin1String("=192.0.2.888"));
    text.replace(QLatin1String("=192.0.2.9"), QLatin1String("=printer"));
    text.replace(QLatin1String("=02:5E:7A:19:00:10"), QLatin1String("=not a mac"));
    text.replace(QLatin1String("size=4"), QLatin1String("size=6"));   // two entries missing
    text.replace(QLatin1String("SearchAtStart=true"), QLatin1String("SearchAtStart=maybe"));
    text += QStringLiteral("\nthis line is no setting\n[broken\n");
    QVERIFY(write_text(s.user_file(), text));

    const SettingsStore edited(dir.path());
    QCOMPARE(describe(edited.load_remembered_devices()),
             QStringLiteral("192.0.2.7/02:5E:7A:19:00:07/Sorvel 5101;192.0.2.10//Sorvel 7320"));
    QVERIFY(edited.load_search_remembered());   // not "false": on
    SearchOptions o = edited.load_search_options();
    QCOMPARE(o.retry_count, 3);
    QCOMPARE(o.retry_timeout, 700);
    QCOMPARE(edited.load_report_port(), 61234);

    // A nonsense count reads as no device, without touching the rest.
    QString bad_count = read_text(s.user_file());
    bad_count.replace(QLatin1String("size=6"), QLatin1String("size=lots"));
    QVERIFY(write_text(s.user_file(), bad_count));
    QVERIFY(SettingsStore(dir.path()).load_remembered_devices().empty());

    SettingsStore(dir.path()).save_remembered_devices({dev("192.0.2.11", "", "Sorvel 5101")});
    const SettingsStore after(dir.path());
    QCOMPARE(describe(after.load_remembered_devices()), QStringLiteral("192.0.2.11//Sorvel 5101"));
    o = after.load_search_options();
    QCOMPARE(o.retry_count, 3);
    QCOMPARE(o.retry_timeout, 700);
    QCOMPARE(after.load_report_port(), 61234);
}

void TestRemembered::searchIpIsRemembered()
{
    devsim::Simulator sim;
    sim.add_device(framed_device("127.0.19.31", 0x80005101, 0x0001, 0x19, 0x31));
    START_SIM(sim);
    CountingApi api(vuve_api());
    const SearchOptions quick{2, 300};
    WindowHarness h(api, true, &quick);
    QVERIFY(h.search_ip(QStringLiteral("127.0.19.31")));
    QCOMPARE(h.row_count(), 1);
    QCOMPARE(describe(SettingsStore(h.config.path()).load_remembered_devices()),
             QStringLiteral("127.0.19.31/02:5E:7A:19:00:31/") + h.cell(0, kColModel));
    sim.stop();
}

void TestRemembered::searchedAtStartSilentOneGreyAndForgotten()
{
    devsim::Simulator sim;
    sim.add_device(framed_device("127.0.19.31", 0x80005101, 0x0001, 0x19, 0x31));
    START_SIM(sim);
    CountingApi api(vuve_api());
    const SearchOptions quick{2, 300};
    const std::vector<RememberedDevice> stored = {
        dev("127.0.19.31", "02:5E:7A:19:00:31", "Sorvel 5101"),
        dev("127.0.19.32", kSilentMac, "Sorvel 5240"),
    };
    WindowHarness h(api, true, &quick,
                    [&](SettingsStore &s) { s.save_remembered_devices(stored); });
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    QVERIFY(done.wait(20000));
    settle_dialogs();

    const std::vector<uint32_t> searched = api.searched_ips();
    QCOMPARE(searched, (std::vector<uint32_t>{inet_addr("127.0.19.31"), inet_addr("127.0.19.32")}));
    QCOMPARE(h.row_count(), 2);
    QTreeWidgetItem *answering = nullptr;
    QTreeWidgetItem *silent = nullptr;
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem *row = h.rows()->topLevelItem(i);
        (row->text(kColLanIp) == QLatin1String("127.0.19.32") ? silent : answering) = row;
    }
    QVERIFY(answering != nullptr && silent != nullptr);
    QCOMPARE(answering->text(kColStatus), QStringLiteral("Fixed"));
    QVERIFY(silent->text(kColStatus).contains(QLatin1String("not answering")));
    QCOMPARE(silent->text(kColMac), QString::fromLatin1(kSilentMac));
    QCOMPARE(silent->text(kColModel), QStringLiteral("Sorvel 5240"));
    QVERIFY(silent->foreground(kColLanIp).color() != answering->foreground(kColLanIp).color());
    QVERIFY(h.messages.empty());
    // The grey row is no listed device.
    QVERIFY2(h.status().startsWith(QStringLiteral("Search Result - 1 Sorvel(s)")),
             qPrintable(h.status()));

    // No command can take the grey row: Ctrl+A selects the answering one only,
    // and the commands see one device.
    h.rows()->setFocus();
    QTest::keyClick(h.rows(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(answering->isSelected());
    QVERIFY(!silent->isSelected());
    QCOMPARE(h.win->selected_positions().size(), size_t{1});
    // A click on it selects nothing.
    h.rows()->clearSelection();
    QTest::mouseClick(h.rows()->viewport(), Qt::LeftButton, {},
                      h.rows()->visualItemRect(silent).center());
    QVERIFY(!silent->isSelected());
    QVERIFY(h.win->selected_positions().empty());

    // A rebuild (the next search) keeps the grey row.
    h.win->rebuild_device_rows();
    QCOMPARE(h.row_count(), 2);

    // Forget Device on the grey row: gone from the list and the settings.
    auto *remembered = h.win->findChild<RememberedDevices *>();
    QVERIFY(remembered != nullptr);
    h.rows()->clearSelection();
    for (int i = 0; i < h.row_count(); ++i) {
        if (h.cell(i, kColLanIp) == QLatin1String("127.0.19.32"))
            h.rows()->setCurrentItem(h.rows()->topLevelItem(i));
    }
    emit h.win->m_pop_menu->aboutToShow();
    QAction *forget = h.win->item(QStringLiteral("m_pop_menu_forget"));
    QVERIFY(forget != nullptr && forget->isEnabled());
    forget->trigger();
    QCOMPARE(h.row_count(), 1);
    QCOMPARE(h.cell(0, kColLanIp), QStringLiteral("127.0.19.31"));
    QCOMPARE(describe(SettingsStore(h.config.path()).load_remembered_devices()),
             describe({stored[0]}));

    // And on the answering Fixed device.
    h.rows()->clearSelection();
    h.rows()->topLevelItem(0)->setSelected(true);
    h.rows()->setCurrentItem(h.rows()->topLevelItem(0));
    emit h.win->m_pop_menu->aboutToShow();
    QVERIFY(forget->isEnabled());
    forget->trigger();
    QCOMPARE(h.row_count(), 0);
    QVERIFY(SettingsStore(h.config.path()).load_remembered_devices().empty());
    QVERIFY(h.win->devices().ds_show_count() == 0);

    // A later search at its address lists it again (and remembers it again).
    QVERIFY(h.search_ip(QStringLiteral("127.0.19.31")));
    QCOMPARE(h.row_count(), 1);
    QCOMPARE(SettingsStore(h.config.path()).load_remembered_devices().size(), size_t{1});
    sim.stop();
}

void TestRemembered::optionTurnsTheStartSearchOff()
{
    CountingApi api(vuve_api());
    const SearchOptions quick{2, 300};
    const std::vector<RememberedDevice> stored = {dev("127.0.19.33", "", "Sorvel 5101")};
    WindowHarness h(api, true, &quick, [&](SettingsStore &s) {
        s.save_remembered_devices(stored);
        s.save_search_remembered(false);
    });
    QCoreApplication::processEvents();   // the start-up search would begin here
    QVERIFY(!h.win->command_running());
    QVERIFY(api.searched_ips().empty());
    QCOMPARE(h.row_count(), 0);

    // The Options dialog shows the setting and stores a change.
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    h.win->m_options_actionExecute();
    TFOption *dlg = h.win->findChild<TFOption *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    QVERIFY(!dlg->m_search_remembered->isChecked());
    dlg->m_search_remembered->setChecked(true);
    // The devices at once: the default shown, a change stored and in force.
    QCOMPARE(dlg->m_parallel->text(), QStringLiteral("64"));
    QCOMPARE(h.win->devices().dispatcher().devices_in_flight(), 64u);
    dlg->m_parallel->setText(QStringLiteral("8"));
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(5000));
    QVERIFY(SettingsStore(h.config.path()).load_search_remembered());
    QCOMPARE(SettingsStore(h.config.path()).load_devices_at_once(), 8);
    QCOMPARE(h.win->devices().dispatcher().devices_in_flight(), 8u);
    // The stored devices are untouched by the option.
    QCOMPARE(describe(SettingsStore(h.config.path()).load_remembered_devices()), describe(stored));
}

// Two remembered devices, one answering at 127.0.19.34, one silent: the
// start-up search lists the answering one and the grey row; a broadcast that
// reaches nobody shows the empty search's explanation below the grey row; a
// broadcast that finds the remembered device keeps it "Fixed", and Forget
// Device takes it out of the settings while it stays listed.
void TestRemembered::broadcastFoundDeviceStaysFixedAndIsForgotten()
{
    devsim::Simulator sim;
    sim.add_device(framed_device("127.0.19.34", 0x80005101, 0x0001, 0x19, 0x34));
    START_SIM(sim);
    CountingApi api(vuve_api());
    const SearchOptions quick{2, 300};
    const std::vector<RememberedDevice> stored = {
        dev("127.0.19.34", "02:5E:7A:19:00:34", "Sorvel 5101"),
        dev("127.0.19.35", "02:5E:7A:19:00:35", "Sorvel 5240"),
    };
    {
        WindowHarness h(api, true, &quick, [&](SettingsStore &s) {
            s.save_remembered_devices({stored[1]});   // the silent one only
        });
        QSignalSpy done(h.win.get(), &TFMain::command_finished);
        QVERIFY(done.wait(20000));
        settle_dialogs();
        QCOMPARE(h.row_count(), 1);   // the grey row alone

        // An empty broadcast: only the grey row is listed, so the
        // explanation shows, below the grey row.
        api.broadcast_targets = {inet_addr("127.0.19.36")};   // nobody there
        QVERIFY(h.broadcast());
        settle_dialogs();
        QCOMPARE(h.row_count(), 1);
        auto *view = h.rows()->viewport()->findChild<EmptySearchView *>();
        QVERIFY(view != nullptr);
        QVERIFY(view->isVisible());
        QVERIFY(!view->m_text->text().isEmpty());
        QVERIFY(view->geometry().top() >=
                h.rows()->visualItemRect(h.rows()->topLevelItem(0)).bottom());
    }

    // Both remembered from an earlier run, no search at start: a broadcast
    // finds the answering one, and its row says "Fixed".
    WindowHarness h(api, true, &quick, [&](SettingsStore &s) {
        s.save_remembered_devices(stored);
        s.save_search_remembered(false);
    });
    api.broadcast_targets = {inet_addr("127.0.19.34")};
    QVERIFY(h.broadcast());
    settle_dialogs();
    auto row_at = [&](const char *address) -> QTreeWidgetItem * {
        for (int i = 0; i < h.row_count(); ++i) {
            if (h.cell(i, kColLanIp) == QLatin1String(address))
                return h.rows()->topLevelItem(i);
        }
        return nullptr;
    };
    QTreeWidgetItem *found = row_at("127.0.19.34");
    QVERIFY(found != nullptr);
    QCOMPARE(found->text(kColStatus), QStringLiteral("Fixed"));

    // Forget Device is offered for it and takes it out of the settings; it
    // answered the broadcast, so it stays listed, no longer Fixed.
    h.rows()->clearSelection();
    found->setSelected(true);
    h.rows()->setCurrentItem(found);
    emit h.win->m_pop_menu->aboutToShow();
    QAction *forget = h.win->item(QStringLiteral("m_pop_menu_forget"));
    QVERIFY(forget != nullptr && forget->isEnabled());
    forget->trigger();
    QCOMPARE(describe(SettingsStore(h.config.path()).load_remembered_devices()),
             describe({stored[1]}));
    found = row_at("127.0.19.34");
    QVERIFY(found != nullptr);
    QCOMPARE(found->text(kColStatus), QString());
    QVERIFY(h.messages.empty());
    sim.stop();
}

QTEST_MAIN(TestRemembered)
#include "test_gui_remembered.moc"
