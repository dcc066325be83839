// The plain rules behind the window: settings store, the options check, the
// search countdown and the status bar text. The enable rules are app logic
// without Qt (tests/unit/test_action_state.cpp).
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "app_strings.h"
#include "batch_report.h"
#include "device_text.h"
#include "ds_strings.h"
#include "ds_types.h"
#include "option_dialog.h"
#include "search_dialog.h"
#include "settings_store.h"
#include "ds_text.h"
#include "vuve_defs.h"

using namespace sorvel;

// Checks the non-widget logic of the window by calling it directly and comparing results, with no
// window and no device. Each slot is a test of its own. Where a slot has a partner ending in
// _data, Qt Test runs the partner first and then calls the slot once per row, handing the columns
// over by name through QFETCH. The settings tests each work in a fresh temporary directory, so
// nothing stored by one reaches another and the user's real settings stay untouched.
class TestGuiLogic : public QObject {
    Q_OBJECT
private slots:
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

    void outcomeStatusText_data();
    void outcomeStatusText();
};

// With no files present the load functions fall back to defaults. The report port goes to the
// machine file and must leave the user file uncreated.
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
    // Reading the file through QSettings, not through the store, pins the file format and key
    // path. A missing key would read as 0 here, so a fallback default cannot hide a failed save.
    QSettings s(store.machine_file(), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("SoftWare/VELK/SorvelSearch/AutoIpReport")).toInt(), 63100);
}

void TestGuiLogic::settingsStoredPort_data()
{
    // The stored value is text so that a row can hold something that is no number, as a damaged
    // file might.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("loaded");
    QTest::newRow("valid") << "4000" << 4000;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    // Valid ports run from 1 to 65535. From here on each row is just outside that range or not
    // numeric, and loads as the default 63100.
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
        // The inner scope ends the QSettings object, whose destructor writes pending changes, so
        // the file holds the value before the store loads it.
        QSettings s(store.machine_file(), QSettings::IniFormat);
        s.setValue(QStringLiteral("SoftWare/VELK/SorvelSearch/AutoIpReport"), stored);
    }
    QCOMPARE(store.load_report_port(), loaded);
}

void TestGuiLogic::settingsPerVersion()
{
    QTemporaryDir dir;
    // The version text becomes part of the key for the search options, which is why the literal
    // key checked below contains it.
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
        // SerTim is present and SerCnt is not. Each value must fall back on its own: a group that
        // exists but is incomplete gives 5 for the count and still keeps the stored 300.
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
    // The port is passed by reference, and saving corrects the caller's variable too: 70000 comes
    // back as 63100. That is checked separately because loading also turns an out-of-range value
    // into 63100.
    int port = 70000;
    store.save_report_port(port);
    QCOMPARE(port, 63100);
    QCOMPARE(store.load_report_port(), 63100);
}

void TestGuiLogic::optionCheck_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("at_once");
    QTest::addColumn<bool>("valid");
    // Accepted ranges, ends included: count 0 to 10, timeout 0 to 30000, devices at once 1 to
    // 1024. Each rejected row has exactly one bad field, so a failure points to the rule
    // concerned.
    QTest::newRow("defaults") << "5" << "1000" << "64" << true;
    QTest::newRow("upper bounds") << "10" << "30000" << "1024" << true;
    QTest::newRow("lower bounds") << "0" << "0" << "1" << true;
    QTest::newRow("count 11") << "11" << "1000" << "64" << false;
    QTest::newRow("timeout 30001") << "5" << "30001" << "64" << false;
    QTest::newRow("negative count") << "-1" << "1000" << "64" << false;
    QTest::newRow("count not a number") << "a" << "1000" << "64" << false;
    QTest::newRow("timeout empty") << "5" << "" << "64" << false;
    QTest::newRow("no device at once") << "5" << "1000" << "0" << false;
    QTest::newRow("devices at once 1025") << "5" << "1000" << "1025" << false;
    QTest::newRow("devices at once empty") << "5" << "1000" << "" << false;
}

void TestGuiLogic::optionCheck()
{
    QFETCH(QString, count);
    QFETCH(QString, timeout);
    QFETCH(QString, at_once);
    QFETCH(bool, valid);
    const OptionCheck c = check_search_options(count, timeout, at_once);
    QCOMPARE(c.valid, valid);
    // The parsed numbers are compared for accepted input only; this test sets no rule for what
    // they hold after a rejection.
    if (valid) {
        QCOMPARE(c.retry_count, count.toInt());
        QCOMPARE(c.retry_timeout, timeout.toInt());
        QCOMPARE(c.devices_at_once, at_once.toInt());
    }
}

void TestGuiLogic::countdown()
{
    SearchCountdown c;
    // The start lies 4096 ms before the 32-bit tick wraps to 0. The count is the total seconds
    // less the whole seconds elapsed: 5 at 999 ms, 4 at 1000 ms. At 4999 ms the tick has already
    // wrapped to 903 and 1 must remain, which needs unsigned subtraction, not a comparison of
    // ticks.
    c.restart(5, 1000, 0xFFFFF000u);   // the tick wraps during the count
    QCOMPARE(c.remaining(0xFFFFF000u), 5);
    QCOMPARE(c.remaining(0xFFFFF000u + 999u), 5);
    QCOMPARE(c.remaining(0xFFFFF000u + 1000u), 4);
    QCOMPARE(c.remaining(0xFFFFF000u + 4999u), 1);
    QCOMPARE(c.remaining(0x00002000u), 0);   // after the wrap, 8192 ms later
    // Long after the end the result stays at 0 and does not turn negative.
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
    // The "last search found" part appears only when the found count differs from the listed
    // count.
    QTest::newRow("all found listed") << 3 << 3 << 0 << 0 << "Search Result - 3 Sorvel(s)";
    QTest::newRow("devices kept by address")
        << 3 << 1 << 0 << 0 << "Search Result - 3 Sorvel(s), last search found 1";
    QTest::newRow("empty search, kept devices")
        << 2 << 0 << 0 << 0 << "Search Result - 2 Sorvel(s), last search found 0";
    // Listed and hidden add up to found here (1 + 2 = 3), yet the found part still appears, since
    // it is compared with the listed count alone.
    QTest::newRow("filter hides found devices")
        << 1 << 3 << 2 << 0
        << "Search Result - 1 Sorvel(s), last search found 3, 2 hidden by the filter";
    QTest::newRow("filter hides kept devices")
        << 0 << 1 << 3 << 0
        << "Search Result - 0 Sorvel(s), last search found 1, 3 hidden by the filter";
    QTest::newRow("unknown models")
        << 1 << 1 << 0 << 2 << "Search Result - 1 Sorvel(s), 2 of unknown models not listed";
    // The listed count -2 and found count -1 differ, but both become 0 before they are compared,
    // so no extra part appears.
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

// The Status column's words for a device's outcome: the window's own
// message for a refusal it has one for, the note after the outcome.
void TestGuiLogic::outcomeStatusText_data()
{
    QTest::addColumn<int>("refusal");   // a Refusal; none: the steps below decide
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QString>("text");
    QTest::newRow("window message") << int(Refusal::unknown_model) << QList<int>{}
                                    << QStringLiteral("Refused here: ") + app_text(sid::unsupported);
    // Without a window message the text comes from Refused::text(). The name "the device" must
    // match the one used in the test body, or the expected text differs.
    QTest::newRow("no message of its own")
        << int(Refusal::not_an_image) << QList<int>{}
        << QStringLiteral("Refused here: ") +
               QString::fromStdString(Refused{Refusal::not_an_image, "the device"}.text());
    QTest::newRow("done") << int(Refusal::none) << QList<int>{VUVE_OK, VUVE_OK, VUVE_OK}
                          << QStringLiteral("Done");
    // A cancelled log-out after a successful firmware step still counts as done; only the note
    // mentions it.
    QTest::newRow("written, log-out cut")
        << int(Refusal::none) << QList<int>{VUVE_OK, VUVE_OK, VUVE_ERR_CANCELLED}
        << QStringLiteral("Done: firmware written; restart wait cut short");
    // The login succeeded and the transfer failed on the network, so the device's state is
    // uncertain and the text names the failing step with its result.
    QTest::newRow("cut off after the login")
        << int(Refusal::none) << QList<int>{VUVE_OK, VUVE_ERR_NETWORK, 0}
        << QStringLiteral("Interrupted: logged in; a change was cut short and may have reached the device (firmware transfer: %1)")
               .arg(QString::fromStdString(ds_result_text(VUVE_ERR_NETWORK)));
}

void TestGuiLogic::outcomeStatusText()
{
    QFETCH(int, refusal);
    QFETCH(QList<int>, results);
    QFETCH(QString, text);
    DeviceSteps steps;
    if (refusal != int(Refusal::none)) {
        steps = refused_device(0, Refused{static_cast<Refusal>(refusal), "the device"});
    } else {
        // Results pair with these codes by position, so each row without a refusal must supply
        // three values: login, firmware, log-out.
        steps.codes = {DS_STEP_LOGIN, DS_STEP_UPGRADE_FIRMWARE, DS_STEP_LOGOUT};
        steps.results.assign(results.begin(), results.end());
    }
    QCOMPARE(outcome_status_text(device_outcome(steps)), text);
}

// The guiless main creates no GUI application object, so the test runs without a display, but no
// widget may be created in it.
QTEST_GUILESS_MAIN(TestGuiLogic)
#include "test_gui_logic.moc"
