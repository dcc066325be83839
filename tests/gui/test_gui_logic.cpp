// The plain rules behind the window: enable rules, settings store, the
// options check and the search countdown.
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "action_state.h"
#include "device_text.h"
#include "option_dialog.h"
#include "search_dialog.h"
#include "settings_store.h"
#include "vuve_defs.h"

using namespace sorvel;

Q_DECLARE_METATYPE(sorvel::SelectionInfo)
Q_DECLARE_METATYPE(sorvel::ActionState)

namespace {

SelectionInfo devices(std::initializer_list<SelectedDevice> list,
                      DisplayMode mode = DisplayMode::search)
{
    SelectionInfo s;
    s.mode = mode;
    s.devices = list;
    return s;
}


// Compact form of the states that depend on the selection, for comparing.
QString states(const ActionState &s)
{
    QString out;
    auto put = [&](const char *name, bool on) {
        if (on)
            out += QString::fromLatin1(name) + QLatin1Char(' ');
    };
    put("locate", s.locate);
    put("http", s.http);
    put("telnet", s.telnet);
    put("telnet_wan", s.telnet_wan);
    put("https", s.https);
    put("https_menu", s.https_menu);
    put("https_popup", s.https_popup);
    put("assignip", s.assignip);
    put("unlock", s.unlock);
    put("upgrade", s.upgrade);
    put("setaccess", s.setaccess);
    return out.trimmed();
}

} // namespace

class TestGuiLogic : public QObject {
    Q_OBJECT
private slots:
    void enableRules_data();
    void enableRules();
    void reportListenerRules();

    void settingsFirstRun();
    void settingsStoredPort_data();
    void settingsStoredPort();
    void settingsPerVersion();
    void settingsKeyWithoutValues();
    void settingsSavePortOutOfRange();

    void optionCheck_data();
    void optionCheck();

    void countdown();

    void statusBarText_data();
    void statusBarText();
};

void TestGuiLogic::enableRules_data()
{
    QTest::addColumn<SelectionInfo>("sel");
    QTest::addColumn<QString>("expected");

    SelectionInfo report_one;
    report_one.mode = DisplayMode::ip_report;
    report_one.report_rows = 1;
    SelectionInfo report_two = report_one;
    report_two.report_rows = 2;

    QTest::newRow("nothing selected") << devices({}) << QString();
    QTest::newRow("one plain device")
        << devices({{0, false}}) << "locate http telnet telnet_wan assignip upgrade setaccess";
    QTest::newRow("one https device")
        << devices({{VUVE_FEATURE_HTTPS, false}})
        << "locate http telnet telnet_wan https https_menu https_popup assignip upgrade setaccess";
    // Two devices: the one-row commands go off; https follows the first
    // device for the action, its items need exactly one row.
    QTest::newRow("two, first https") << devices({{VUVE_FEATURE_HTTPS, false}, {0, false}})
                                      << "https assignip upgrade setaccess";
    QTest::newRow("two, second https") << devices({{0, false}, {VUVE_FEATURE_HTTPS, false}})
                                       << "assignip upgrade setaccess";
    // VUVE_FEATURE_NO_CONFIG on the first device only disables upgrade and unlock.
    QTest::newRow("first no-config, second plain")
        << devices({{VUVE_FEATURE_NO_CONFIG, true}, {0, false}}) << "assignip setaccess";
    QTest::newRow("every device no-config")
        << devices({{VUVE_FEATURE_NO_CONFIG, false}, {VUVE_FEATURE_NO_CONFIG, false}}) << QString();
    QTest::newRow("first plain, second no-config")
        << devices({{0, false}, {VUVE_FEATURE_NO_CONFIG, false}}) << "assignip upgrade setaccess";
    QTest::newRow("locked first device") << devices({{0, true}, {0, false}})
                                         << "assignip unlock upgrade setaccess";
    QTest::newRow("locked second device only")
        << devices({{0, false}, {0, true}}) << "assignip upgrade setaccess";
    QTest::newRow("locked no-config device")
        << devices({{VUVE_FEATURE_NO_CONFIG, true}}) << "locate http telnet telnet_wan";
    QTest::newRow("no access list") << devices({{VUVE_FEATURE_NO_ACL, false}})
                                    << "locate http telnet telnet_wan assignip upgrade";
    QTest::newRow("access list on second device")
        << devices({{VUVE_FEATURE_NO_ACL, false}, {0, false}}) << "assignip upgrade setaccess";
    // In IP Address Report mode web and telnet follow the report rows.
    QTest::newRow("report mode, one row") << report_one << "http telnet telnet_wan";
    QTest::newRow("report mode, two rows") << report_two << QString();
}

void TestGuiLogic::enableRules()
{
    QFETCH(SelectionInfo, sel);
    QFETCH(QString, expected);
    QCOMPARE(states(ActionState::compute(sel)), expected);
}

void TestGuiLogic::reportListenerRules()
{
    SelectionInfo sel;
    ActionState stopped = ActionState::compute(sel);
    QVERIFY(stopped.report_go && stopped.report_settings && !stopped.report_stop);
    sel.report_running = true;
    ActionState running = ActionState::compute(sel);
    QVERIFY(!running.report_go && !running.report_settings && running.report_stop);
}

void TestGuiLogic::settingsFirstRun()
{
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    const SearchOptions o = store.load_search_options();
    QCOMPARE(o.retry_count, 5);
    QCOMPARE(o.retry_timeout, 1000);
    QCOMPARE(store.load_report_port(), 63100);
    // Loading creates nothing.
    QVERIFY(!QFile::exists(store.user_file()));
    QVERIFY(!QFile::exists(store.machine_file()));

    int port = 63100;
    store.save_report_port(port);
    QVERIFY(QFile::exists(store.machine_file()));
    QVERIFY(!QFile::exists(store.user_file()));
    QSettings s(store.machine_file(), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("SoftWare/VELK/SorvelSearch/AutoIpReport")).toInt(), 63100);
}

void TestGuiLogic::settingsStoredPort_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("loaded");
    QTest::newRow("valid") << "4000" << 4000;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("zero") << "0" << 63100;
    QTest::newRow("negative") << "-7" << 63100;
    QTest::newRow("above 65535") << "65536" << 63100;
    QTest::newRow("not a number") << "port" << 63100;
}

void TestGuiLogic::settingsStoredPort()
{
    QFETCH(QString, stored);
    QFETCH(int, loaded);
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    {
        QSettings s(store.machine_file(), QSettings::IniFormat);
        s.setValue(QStringLiteral("SoftWare/VELK/SorvelSearch/AutoIpReport"), stored);
    }
    QCOMPARE(store.load_report_port(), loaded);
}

void TestGuiLogic::settingsPerVersion()
{
    QTemporaryDir dir;
    SettingsStore v1(dir.path(), QStringLiteral("1.14 Build 13070914"));
    v1.save_search_options(SearchOptions{9, 25000});
    QCOMPARE(v1.load_search_options().retry_count, 9);
    QCOMPARE(v1.load_search_options().retry_timeout, 25000);
    QSettings s(v1.user_file(), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("SoftWare/VELK/SorvelSearch/1.14 Build 13070914/SerCnt")).toInt(),
             9);

    // Another version reads its own key: the defaults.
    SettingsStore v2(dir.path(), QStringLiteral("1.15 Build 14010101"));
    QCOMPARE(v2.load_search_options().retry_count, 5);
    QCOMPARE(v2.load_search_options().retry_timeout, 1000);
    // The report port is shared by all versions.
    int port = 5000;
    v1.save_report_port(port);
    QCOMPARE(v2.load_report_port(), 5000);
    // Stored search options are used as stored, without a range test.
    v2.save_search_options(SearchOptions{99, -3});
    QCOMPARE(v2.load_search_options().retry_count, 99);
    QCOMPARE(v2.load_search_options().retry_timeout, -3);
}

void TestGuiLogic::settingsKeyWithoutValues()
{
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    {
        QSettings s(store.user_file(), QSettings::IniFormat);
        s.setValue(store.user_key() + QStringLiteral("/Other"), 1);
        s.setValue(store.user_key() + QStringLiteral("/SerTim"), 300);
    }
    const SearchOptions o = store.load_search_options();
    QCOMPARE(o.retry_count, 5);   // missing value: default
    QCOMPARE(o.retry_timeout, 300);
}

void TestGuiLogic::settingsSavePortOutOfRange()
{
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    int port = 70000;
    store.save_report_port(port);
    QCOMPARE(port, 63100);
    QCOMPARE(store.load_report_port(), 63100);
}

void TestGuiLogic::optionCheck_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<bool>("valid");
    QTest::newRow("defaults") << "5" << "1000" << true;
    QTest::newRow("upper bounds") << "10" << "30000" << true;
    QTest::newRow("lower bounds") << "0" << "0" << true;
    QTest::newRow("count 11") << "11" << "1000" << false;
    QTest::newRow("timeout 30001") << "5" << "30001" << false;
    QTest::newRow("negative count") << "-1" << "1000" << false;
    QTest::newRow("count not a number") << "a" << "1000" << false;
    QTest::newRow("timeout empty") << "5" << "" << false;
}

void TestGuiLogic::optionCheck()
{
    QFETCH(QString, count);
    QFETCH(QString, timeout);
    QFETCH(bool, valid);
    const OptionCheck c = check_search_options(count, timeout);
    QCOMPARE(c.valid, valid);
    if (valid) {
        QCOMPARE(c.retry_count, count.toInt());
        QCOMPARE(c.retry_timeout, timeout.toInt());
    }
}

void TestGuiLogic::countdown()
{
    SearchCountdown c;
    c.restart(5, 1000, 0xFFFFF000u);   // the tick wraps during the count
    QCOMPARE(c.remaining(0xFFFFF000u), 5);
    QCOMPARE(c.remaining(0xFFFFF000u + 999u), 5);
    QCOMPARE(c.remaining(0xFFFFF000u + 1000u), 4);
    QCOMPARE(c.remaining(0xFFFFF000u + 4999u), 1);
    QCOMPARE(c.remaining(0x00002000u), 0);   // after the wrap, 8192 ms later
    QCOMPARE(c.remaining(0xFFFFF000u + 60000u), 0);

    c.restart(0, 1000, 100);
    QCOMPARE(c.remaining(100), 0);
    c.restart(3, 1500, 100);   // 4.5 s: the fraction is dropped
    QCOMPARE(c.remaining(100), 4);
}

void TestGuiLogic::statusBarText_data()
{
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("hidden");
    QTest::addColumn<int>("unknown");
    QTest::addColumn<QString>("text");
    QTest::newRow("at start") << 0 << 0 << 0 << 0 << "Search Result - 0 Sorvel(s)";
    QTest::newRow("all found listed") << 3 << 3 << 0 << 0 << "Search Result - 3 Sorvel(s)";
    QTest::newRow("devices kept by address")
        << 3 << 1 << 0 << 0 << "Search Result - 3 Sorvel(s), last search found 1";
    QTest::newRow("empty search, kept devices")
        << 2 << 0 << 0 << 0 << "Search Result - 2 Sorvel(s), last search found 0";
    QTest::newRow("filter hides found devices")
        << 1 << 3 << 2 << 0
        << "Search Result - 1 Sorvel(s), last search found 3, 2 hidden by the filter";
    QTest::newRow("filter hides kept devices")
        << 0 << 1 << 3 << 0
        << "Search Result - 0 Sorvel(s), last search found 1, 3 hidden by the filter";
    QTest::newRow("unknown models")
        << 1 << 1 << 0 << 2 << "Search Result - 1 Sorvel(s), 2 of unknown models not listed";
    QTest::newRow("negative counts as 0")
        << -2 << -1 << -4 << -1 << "Search Result - 0 Sorvel(s)";
}

void TestGuiLogic::statusBarText()
{
    QFETCH(int, listed);
    QFETCH(int, found);
    QFETCH(int, hidden);
    QFETCH(int, unknown);
    QFETCH(QString, text);
    QCOMPARE(status_bar_text(listed, found, hidden, unknown), text);
}

QTEST_GUILESS_MAIN(TestGuiLogic)
#include "test_gui_logic.moc"
