// The web console and telnet commands with the launch layer captured: the
// URL or telnet address each command hands over, the reachability entries it
// writes first, and its messages.
#include <QClipboard>
#include <QtTest>
#include <arpa/inet.h>

#include "fake_api.h"
#include "gui_harness.h"
#include "report_rows.h"
#include "vuve_defs.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

constexpr uint32_t kModelId = 0x80005100;
constexpr uint16_t kPlain = 0x0001;
constexpr uint16_t kTelnetModel = 0x0003;   // a device server: telnet console
constexpr uint16_t kHttpsModel = 0x0002;

_DSDEVICE dev(const char *addr, uint8_t mac_last, uint16_t model, const char *wan)
{
    _DSDEVICE d = make_dev(addr, mac_last, model, kModelId);
    d.local_ip = ip("10.0.0.1");
    d.ip2 = wan != nullptr ? ip(wan) : 0x0000FFFFu;   // 0x0000FFFF: no second address, "---"
    return d;
}

// A double click on a row as the mouse gives it: a press, then the double click.
void double_click(QTreeWidget *list, int row)
{
    const QPoint p = list->visualItemRect(list->topLevelItem(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
}

void select_rows(QTreeWidget *list, std::initializer_list<int> rows)
{
    list->clearSelection();
    for (int r : rows)
        list->topLevelItem(r)->setSelected(true);
}

_IPREPORT report(const char *lan, const char *wan, uint8_t mac_last)
{
    _IPREPORT r{};
    r.id = kModelId;
    r.model = kPlain;
    const uint8_t mac[6] = {0x02, 0x5E, 0x7A, 0x30, 0x00, mac_last};
    std::memcpy(r.mac, mac, 6);
    r.lan_ip = lan != nullptr ? ip(lan) : 0;
    r.wan_ip = wan != nullptr ? ip(wan) : 0;
    return r;
}

} // namespace

class TestGuiLaunch : public QObject {
    Q_OBJECT
private slots:
    void init();
    void webConsoleOfADeviceRow();
    void webCommandSelectionMessages();
    void telnetLanAndWanByTheMark();
    void telnetFailures_data();
    void telnetFailures();
    void noBrowserOffersToCopyTheAddress();
    void deviceFoundByAddressGetsNoTables();
    void reportRows();
    void systemTelnetLookup_data();
    void systemTelnetLookup();

private:
    // A window with the three devices found by broadcast.
    std::unique_ptr<WindowHarness> searched();
    std::unique_ptr<FakeApi> api_;
};

void TestGuiLaunch::init()
{
    api_ = std::make_unique<FakeApi>();
    ModelInfo plain;
    plain.name = "Sorvel 5101";
    api_->add_model(kPlain, plain, kModelId);
    ModelInfo https;
    https.name = "Sorvel 7320";
    https.features = VUVE_FEATURE_HTTPS;
    api_->add_model(kHttpsModel, https, kModelId);
    ModelInfo telnet;
    telnet.name = "Sorvel 8000";
    telnet.features = VUVE_FEATURE_DEVICE_SERVER;
    api_->add_model(kTelnetModel, telnet, kModelId);
    api_->answers = {dev("10.0.0.9", 1, kPlain, "198.51.100.9"),
                     dev("10.0.0.12", 2, kTelnetModel, nullptr),
                     dev("10.0.0.100", 3, kHttpsModel, "203.0.113.100")};
}

std::unique_ptr<WindowHarness> TestGuiLaunch::searched()
{
    auto h = std::make_unique<WindowHarness>(*api_);
    if (!h->broadcast() || h->row_count() != 3)
        return nullptr;
    return h;
}

void TestGuiLaunch::webConsoleOfADeviceRow()
{
    auto h = searched();
    QVERIFY(h);
    CaptureLauncher &l = h->launcher;
    const QStringList reach9 = {"reach 10.0.0.9 00:1A:2B:00:00:01 10.0.0.1"};

    select_rows(h->rows(), {0});
    h->win->update_actions();
    h->win->m_http_action->trigger();
    QCOMPARE(l.urls, QStringList{"http://10.0.0.9"});
    QCOMPARE(l.tables, reach9);
    QVERIFY(l.telnets.isEmpty());

    // The double click opens the same console.
    l.clear();
    double_click(h->rows(), 0);
    QCOMPARE(l.urls, QStringList{"http://10.0.0.9"});
    QCOMPARE(l.tables, reach9);

    // The web command has a key of its own, shown in its menu item; Ctrl+C
    // copies the selected row and opens nothing.
    l.clear();
    h->win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h->win.get()));
    h->rows()->setFocus();
    QVERIFY(h->win->item(QStringLiteral("http1"))->text().endsWith(
        QLatin1Char('\t') + TFMain::kWebKey.toString(QKeySequence::NativeText)));
    QTest::keySequence(h->rows(), TFMain::kWebKey);
    QCOMPARE(l.urls, QStringList{"http://10.0.0.9"});
    l.clear();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(h->rows(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(l.urls.isEmpty());
    QVERIFY(l.telnets.isEmpty());
    const QStringList copied =
        QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(copied.size(), 2);   // the header line and the one selected row
    QVERIFY2(copied[1].contains(QStringLiteral("10.0.0.9")), qPrintable(copied[1]));

    // A telnet-console model starts telnet from the web command.
    l.clear();
    select_rows(h->rows(), {1});
    h->win->update_actions();
    h->win->m_http_action->trigger();
    QVERIFY(l.urls.isEmpty());
    QCOMPARE(l.telnets, QStringList{"10.0.0.12"});
    QCOMPARE(l.tables.size(), 1);

    // HTTPS for the model that has it.
    l.clear();
    select_rows(h->rows(), {2});
    h->win->update_actions();
    QVERIFY(h->win->m_https_action->isEnabled());
    h->win->m_https_action->trigger();
    QCOMPARE(l.urls, QStringList{"https://10.0.0.100"});
    QCOMPARE(l.tables, (QStringList{"reach 10.0.0.100 00:1A:2B:00:00:03 10.0.0.1"}));
    QVERIFY(h->messages.empty());
}

void TestGuiLaunch::webCommandSelectionMessages()
{
    auto h = searched();
    QVERIFY(h);
    // Called directly: the enable rules keep the command from these
    // selections, the handler answers them itself.
    h->rows()->clearSelection();
    h->win->m_http_actionExecute();
    select_rows(h->rows(), {0, 2});
    h->win->m_http_actionExecute();
    QCOMPARE(h->messages.size(), size_t{2});
    QCOMPARE(h->messages[0].type, MsgType::warning);
    QCOMPARE(h->messages[0].text, QStringLiteral("Your Selection is fail."));
    QCOMPARE(h->messages[1].type, MsgType::error);
    QCOMPARE(h->messages[1].text,
             QStringLiteral("This function only supports one Sorvel selected each time."));
    // HTTPS with nothing selected does nothing.
    h->rows()->clearSelection();
    h->win->m_https_actionExecute();
    QCOMPARE(h->messages.size(), size_t{2});
    QVERIFY(h->launcher.empty());
}

void TestGuiLaunch::telnetLanAndWanByTheMark()
{
    auto h = searched();
    QVERIFY(h);
    CaptureLauncher &l = h->launcher;
    TFMain &w = *h->win;
    select_rows(h->rows(), {0});
    w.update_actions();
    QVERIFY(w.lan_ip->isChecked() && !w.wan_ip->isChecked());

    w.item(QStringLiteral("m_tool_bar_Telnet"))->trigger();
    QCOMPARE(l.telnets, QStringList{"10.0.0.9"});
    QCOMPARE(l.tables.size(), 1);   // LAN telnet makes the device reachable

    // The WAN item of the drop-down marks it and starts the WAN telnet at once.
    l.clear();
    w.wan_ip->trigger();
    QVERIFY(w.wan_ip->isChecked() && !w.lan_ip->isChecked());
    QCOMPARE(l.telnets, QStringList{"198.51.100.9"});
    QVERIFY(l.tables.isEmpty());    // WAN telnet leaves routing alone

    // With WAN marked, the tool button and the LAN command start the WAN telnet.
    l.clear();
    w.item(QStringLiteral("m_tool_bar_Telnet"))->trigger();
    w.m_telnet_action->trigger();
    QCOMPARE(l.telnets, (QStringList{"198.51.100.9", "198.51.100.9"}));

    // The LAN item marks LAN again.
    l.clear();
    w.lan_ip->trigger();
    QVERIFY(w.lan_ip->isChecked() && !w.wan_ip->isChecked());
    QCOMPARE(l.telnets, QStringList{"10.0.0.9"});

    // A WAN IP cell showing "---" gives message 276, nothing is started.
    l.clear();
    select_rows(h->rows(), {1});
    w.update_actions();
    QCOMPARE(h->cell(1, kColWanIp), QStringLiteral("---"));
    w.m_telnet_wan_action->trigger();
    QVERIFY(l.empty());
    QCOMPARE(h->messages.size(), size_t{1});
    QCOMPARE(h->messages[0].type, MsgType::error);
    QCOMPARE(h->messages[0].text, QStringLiteral("The WAN IP field is empty or invalid."));
}

void TestGuiLaunch::telnetFailures_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("message");
    QTest::newRow("no telnet")
        << 2 << "telnet"
        << "The program telnet is not found. Install the package telnet (sudo apt install "
           "telnet).";
    QTest::newRow("no terminal")
        << 2 << "x-terminal-emulator or xterm"
        << "No terminal program (x-terminal-emulator or xterm) is found. Install the package "
           "xterm (sudo apt install xterm).";
    QTest::newRow("denied")
        << 5 << "telnet"
        << "Telnet process failed: telnet may not be executed here. Check its permissions, or "
           "see FAQ to solve this problem.";
    QTest::newRow("other") << 0 << "xterm"
                           << "Telnet process failed: xterm could not be started (ret:0).";
    QTest::newRow("success") << 42 << "" << "";
}

void TestGuiLaunch::telnetFailures()
{
    QFETCH(int, result);
    QFETCH(QString, program);
    QFETCH(QString, message);
    auto h = searched();
    QVERIFY(h);
    h->launcher.telnet_result = TelnetStart{result, program};
    select_rows(h->rows(), {0});
    h->win->update_actions();
    h->win->m_telnet_action->trigger();
    // The web command of a telnet-console model reports the same way.
    select_rows(h->rows(), {1});
    h->win->update_actions();
    h->win->m_http_action->trigger();
    QCOMPARE(h->launcher.telnets, (QStringList{"10.0.0.9", "10.0.0.12"}));
    if (message.isEmpty()) {
        QVERIFY(h->messages.empty());
        return;
    }
    QCOMPARE(h->messages.size(), size_t{2});
    for (const ShownMessage &m : h->messages) {
        QCOMPARE(m.type, MsgType::error);
        QCOMPARE(m.text, message);
    }
}

void TestGuiLaunch::noBrowserOffersToCopyTheAddress()
{
    auto h = searched();
    QVERIFY(h);
    h->launcher.browser = false;
    QGuiApplication::clipboard()->clear();
    const QString said = QStringLiteral(
        "No web browser could be opened for %1. Install a web browser, or set one as the "
        "desktop's default (xdg-settings set default-web-browser).");

    // Declined: nothing is copied.
    select_rows(h->rows(), {0});
    h->win->update_actions();
    h->win->m_http_action->trigger();
    QCOMPARE(h->messages.size(), size_t{1});
    QCOMPARE(h->messages[0].type, MsgType::warning);
    QCOMPARE(h->messages[0].text, said.arg(QStringLiteral("http://10.0.0.9")));
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());

    // Taken: the address is on the clipboard; Console (SSL) offers the same.
    set_ask_answer(true);
    select_rows(h->rows(), {2});
    h->win->update_actions();
    h->win->m_https_action->trigger();
    QCOMPARE(h->messages.size(), size_t{2});
    QCOMPARE(h->messages[1].text, said.arg(QStringLiteral("https://10.0.0.100")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://10.0.0.100"));

    // The tool tips name the product.
    QCOMPARE(h->win->m_unlock_action->toolTip(),
             QStringLiteral("Input Password to un-lock Sorvel."));
    QCOMPARE(h->win->item(QStringLiteral("m_menu_locate"))->toolTip(),
             QStringLiteral("Locate Sorvel"));
}

void TestGuiLaunch::deviceFoundByAddressGetsNoTables()
{
    WindowHarness h(*api_);
    api_->answers = {dev("10.0.0.9", 1, kPlain, "198.51.100.9")};
    QVERIFY(h.search_ip(QStringLiteral("10.0.0.9")));
    QCOMPARE(h.row_count(), 1);
    QCOMPARE(h.cell(0, kColStatus), QStringLiteral("Fixed"));
    select_rows(h.rows(), {0});
    h.win->update_actions();
    h.win->m_http_action->trigger();
    h.win->m_telnet_action->trigger();
    QCOMPARE(h.launcher.urls, QStringList{"http://10.0.0.9"});
    QCOMPARE(h.launcher.telnets, QStringList{"10.0.0.9"});
    QVERIFY(h.launcher.tables.isEmpty());
}

void TestGuiLaunch::reportRows()
{
    WindowHarness h(*api_);
    TFMain &w = *h.win;
    w.TreeView1->setCurrentItem(w.TreeView1->topLevelItem(1));
    w.TreeView1Click();
    QCOMPARE(w.display_mode(), DisplayMode::ip_report);
    for (const _IPREPORT &r : {report("192.0.2.5", "203.0.113.5", 5), report(nullptr, nullptr, 6)}) {
        const auto merged = h.list->ds_report_merge(r);
        w.show_report_entry(merged.first, merged.second);
    }
    QTreeWidget *list = w.m_ListView_ip;
    QCOMPARE(list->topLevelItemCount(), 2);
    CaptureLauncher &l = h.launcher;

    // No network of the host holds the reported addresses: a warning, the
    // console still opens, nothing is written.
    select_rows(list, {0});
    w.update_actions();
    w.m_http_action->trigger();
    QCOMPARE(l.urls, QStringList{"http://192.0.2.5"});
    QVERIFY(l.tables.isEmpty());
    QCOMPARE(h.messages.size(), size_t{1});
    QCOMPARE(h.messages[0].type, MsgType::warning);
    QVERIFY(h.messages[0].text.contains(QStringLiteral("192.0.2.5")));
    h.messages.clear();

    // The listener's link is the one whose subnet holds the WAN address the
    // device reported from.
    l.clear();
    l.subnet = inet_addr("203.0.113.0");
    l.netmask = inet_addr("255.255.255.0");
    l.local = inet_addr("203.0.113.1");
    w.m_http_action->trigger();
    QCOMPARE(l.urls, QStringList{"http://192.0.2.5"});
    QCOMPARE(l.tables, (QStringList{"reach 192.0.2.5 02:5E:7A:30:00:05 203.0.113.1"}));
    // The double click in the report list opens it too.
    l.clear();
    double_click(list, 0);
    QCOMPARE(l.urls, QStringList{"http://192.0.2.5"});

    l.clear();
    w.m_telnet_action->trigger();
    w.m_telnet_wan_action->trigger();
    QCOMPARE(l.telnets, (QStringList{"192.0.2.5", "203.0.113.5"}));
    QCOMPARE(l.tables, (QStringList{"reach 192.0.2.5 02:5E:7A:30:00:05 203.0.113.1",
                                    "reach 203.0.113.5 02:5E:7A:30:00:05 203.0.113.1"}));

    // Empty address cells: nothing is written or launched.
    l.clear();
    select_rows(list, {1});
    w.update_actions();
    w.m_telnet_action->trigger();
    w.m_telnet_wan_action->trigger();
    w.m_http_action->trigger();
    QVERIFY(l.empty());
    QCOMPARE(h.messages.size(), size_t{3});
    QCOMPARE(h.messages[0].text, QStringLiteral("The LAN IP field is empty or invalid."));
    QCOMPARE(h.messages[1].text, QStringLiteral("The WAN IP field is empty or invalid."));
    QCOMPARE(h.messages[2].text, QStringLiteral("The LAN IP field is empty or invalid."));

    // Several report rows: message 254; none: the selection warning.
    h.messages.clear();
    select_rows(list, {0, 1});
    w.m_http_actionExecute();
    list->clearSelection();
    w.m_http_actionExecute();
    QCOMPARE(h.messages.size(), size_t{2});
    QCOMPARE(h.messages[0].text,
             QStringLiteral("This function only supports one Sorvel selected each time."));
    QCOMPARE(h.messages[1].text, QStringLiteral("Your Selection is fail."));
    QVERIFY(l.empty());
}

// The system launch layer's answers when the telnet client or the terminal
// cannot be started; every case fails before anything would be started.
void TestGuiLaunch::systemTelnetLookup_data()
{
    QTest::addColumn<QStringList>("files");   // "name" executable, "name-" not executable
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("program");
    QTest::newRow("nothing in PATH") << QStringList{} << int(kLaunchNotFound) << "telnet";
    QTest::newRow("telnet not executable")
        << QStringList{"telnet-", "xterm"} << int(kLaunchDenied) << "telnet";
    QTest::newRow("no terminal")
        << QStringList{"telnet"} << int(kLaunchNotFound) << "x-terminal-emulator or xterm";
    QTest::newRow("terminals not executable")
        << QStringList{"telnet", "x-terminal-emulator-", "xterm-"} << int(kLaunchDenied)
        << "x-terminal-emulator or xterm";
}

void TestGuiLaunch::systemTelnetLookup()
{
    QFETCH(QStringList, files);
    QFETCH(int, result);
    QFETCH(QString, program);
    QTemporaryDir dir;
    for (QString name : files) {
        const bool exec = !name.endsWith(QLatin1Char('-'));
        if (!exec)
            name.chop(1);
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        f.setPermissions(exec ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                              : QFileDevice::ReadOwner);
    }
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", dir.path().toLocal8Bit());
    const TelnetStart got = system_launcher().start_telnet(QStringLiteral("192.0.2.1"));
    qputenv("PATH", saved);
    QCOMPARE(got.code, result);
    QCOMPARE(got.program, program);
}

QTEST_MAIN(TestGuiLaunch)
#include "test_gui_launch.moc"
