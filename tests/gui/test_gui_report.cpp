// The IP Address Report mode over the real library's report socket on
// loopback: simulated devices on 127.0.30.x send their reports to the
// configured port, which the window's listener binds, and the report list
// shows them.
#include <QLineEdit>
#include <QPushButton>
#include <QClipboard>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devsim.h"
#include "fake_api.h"
#include "gui_harness.h"
#include "help_window.h"
#include "iploc_form.h"
#include "report_command.h"
#include "report_rows.h"
#include "report_sender.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Drives the report mode and its port dialog through the window's own actions and clicks, then
// checks the list, title, status bar and messages. QtTest calls init before each test, so the
// model table starts fresh. A test that listens builds a local window harness, sets the port and
// triggers Go through go(). Datagrams then come from a plain Udp socket or from the simulator's
// ReportSender, and the checks wait with QTRY_COMPARE because the listener takes reports while the
// event loop runs. The model id below is shared by the table, the simulated devices and the
// hand-written datagram.
constexpr uint32_t kModelId = 0x80005100;

// A UDP socket bound to (address, port); port 0 picks a free one.
struct Udp {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The struct owns its descriptor, so the port is released at the end of the scope. Do not copy
    // a Udp: both copies would close the same descriptor.
    ~Udp()
    {
        if (fd >= 0)
            close(fd);
    }
    // No address reuse option is set, so the bind fails while another socket holds the port on the
    // same address or on the wildcard address. The tests use that failure to see whether a port is
    // held.
    bool bind_to(const char *address, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(address);
        a.sin_port = htons(port);
        return ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    // Asks the kernel for the port it picked after a bind to port 0. If the call fails, the zeroed
    // address makes the result 0.
    uint16_t port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool send_to(const std::vector<uint8_t> &bytes, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        a.sin_port = htons(port);
        return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a),
                      sizeof a) == static_cast<ssize_t>(bytes.size());
    }
};

// A port that was free a moment ago.
uint16_t free_port()
{
    Udp probe;
    // Probing the wildcard address finds a port that is free on the local IPv4 addresses together,
    // not just on one of them. The caller must check for 0, which means that no port was found.
    if (!probe.bind_to("0.0.0.0", 0))
        return 0;
    return probe.port();
}

// The two MACs differ in their fifth byte, so a row shows which one was reported: for mac_last
// 0x03 the list is expected to hold mac1, 02:5E:7A:30:00:03. The model argument is the sub-id that
// selects the name registered in init.
devsim::DeviceConfig device(const char *address, uint16_t model, uint8_t mac_last)
{
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::framed;
    c.address = address;
    c.id = kModelId;
    c.model = model;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x30, 0x00, mac_last};
    c.mac2 = {0x02, 0x5E, 0x7A, 0x30, 0x01, mac_last};
    c.reply_form = 40;
    return c;
}

// Gives the cells as text in column order. The row must exist, since topLevelItem returns null
// outside the list. Callers compare the first nine cells and so leave out the times, which differ
// from run to run.
QStringList row_texts(QTreeWidget *list, int row)
{
    QStringList out;
    for (int c = 0; c < list->columnCount(); ++c)
        out << list->topLevelItem(row)->text(c);
    return out;
}

} // namespace

class TestGuiReport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settingsPort_data();
    void settingsPort();
    void settingsCommandStoresThePort();
    void exampleDatagramAddsRowOne();
    void simulatedDevicesReport();
    void goOnABusyPortFails();

private:
    // Not a slot, so QtTest does not run it as a test of its own.
    void go(WindowHarness &h, uint16_t configured);
    std::unique_ptr<FakeApi> api_;
};

void TestGuiReport::init()
{
    api_ = std::make_unique<FakeApi>();
    ModelInfo m;
    m.name = "Sorvel 5101";
    api_->add_model(0x0001, m, kModelId);
    // The id stays the same and just the sub-id changes, so a name can be found only from the pair
    // of both.
    m.name = "Sorvel 5102";
    api_->add_model(0x0002, m, kModelId);
}

// QtTest pairs this with settingsPort by the _data suffix and runs that test once for each row. In
// the refused rows the port column is a filler that is not compared.
void TestGuiReport::settingsPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("port");
    QTest::newRow("number") << "5000" << true << 5000;
    QTest::newRow("lowest") << "1" << true << 1;
    QTest::newRow("highest") << "65535" << true << 65535;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    // A number followed by other characters must be refused as a whole, not read as 80.
    QTest::newRow("number and letters") << "80x" << false << 0;
    QTest::newRow("zero") << "0" << false << 0;
    QTest::newRow("above 65535") << "70000" << false << 0;
    QTest::newRow("negative") << "-5" << false << 0;
}

void TestGuiReport::settingsPort()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, port);
    std::vector<ShownMessage> messages;
    set_message_hook([&](const ShownMessage &m) { messages.push_back(m); });
    Tm_iploc_form dlg;
    // Differs from the port in each data row, so a refused entry that was stored anyway would
    // show.
    dlg.port = 63100;
    // No uint16_t converts to -1, so this value left in place proves that on_accept was not
    // called.
    int handed = -1;
    dlg.on_accept = [&](uint16_t p) { handed = p; };
    dlg.show();
    QCOMPARE(dlg.m_iploc_port->text(), QStringLiteral("63100"));
    dlg.m_iploc_port->setText(text);
    QTest::mouseClick(dlg.m_okbtn, Qt::LeftButton);
    if (accepted) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(int(dlg.port), port);
        QCOMPARE(handed, port);
        QVERIFY(messages.empty());
    } else {
        QVERIFY(dlg.isVisible());
        QCOMPARE(handed, -1);
        QCOMPARE(messages.size(), size_t{1});
        QCOMPARE(messages[0].type, MsgType::error);
        QCOMPARE(messages[0].text,
                 QStringLiteral("Port number is invalid. Enter a number from 1 to 65535."));
        QCOMPARE(dlg.port, uint16_t{63100});
    }
    set_message_hook({});
}

void TestGuiReport::settingsCommandStoresThePort()
{
    WindowHarness h(*api_);
    h.win->TreeView1->setCurrentItem(h.win->TreeView1->topLevelItem(1));
    h.win->TreeView1Click();
    QCOMPARE(h.win->display_mode(), DisplayMode::ip_report);
    // The dialog runs its own event loop inside trigger(), so the steps that work on it must be
    // queued beforehand. They run once that loop starts, and trigger() returns after the OK click
    // has closed the dialog.
    QTimer::singleShot(0, [&] {
        auto *dlg = h.win->findChild<Tm_iploc_form *>();
        QVERIFY(dlg != nullptr);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Auto IP Report Settings"));
        QCOMPARE(dlg->m_iploc_port->text(), QStringLiteral("63100"));
        // F1 opens the dialog's help topic.
        QVERIFY(h.win->m_help != nullptr);
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg));
        QTest::keyClick(dlg->m_iploc_port, Qt::Key_F1);
        QVERIFY(h.win->m_help->isVisible());
        QCOMPARE(h.win->m_help->current_anchor(), QStringLiteral("2005"));
        dlg->m_iploc_port->setText(QStringLiteral("5555"));
        QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    });
    h.win->m_Settings_action->trigger();
    // The accepted port has to reach three places: the window's current value, the title and the
    // stored settings.
    QCOMPARE(h.win->ip_report_port, 5555);
    QCOMPARE(h.win->p_title_item->text(), QStringLiteral("IP Address Report - Stopped - Port:5555"));
    QCOMPARE(h.win->settings().load_report_port(), 5555);
    QVERIFY(h.messages.empty());
}

void TestGuiReport::go(WindowHarness &h, uint16_t configured)
{
    // Sets the port directly, without the dialog and its range check. Callers look at the running
    // state right after this returns, so Go must have finished starting or failing by then.
    h.win->ip_report_port = configured;
    h.win->m_Go_action->trigger();
}

void TestGuiReport::exampleDatagramAddsRowOne()
{
    WindowHarness h(*api_);
    h.win->TreeView1->setCurrentItem(h.win->TreeView1->topLevelItem(1));
    h.win->TreeView1Click();
    const uint16_t bound = free_port();
    QVERIFY(bound != 0);
    go(h, bound);
    QVERIFY(h.messages.empty());
    QVERIFY(h.win->report_running());
    QCOMPARE(h.win->p_title_item->text(),
             QStringLiteral("IP Address Report - Running - Port:%1").arg(bound));
    // Go and Settings are off while the listener runs, so the port cannot be changed under an open
    // socket.
    QVERIFY(!h.win->m_Go_action->isEnabled());
    QVERIFY(!h.win->m_Settings_action->isEnabled());
    QVERIFY(h.win->m_Stop_action->isEnabled());
    // The listener holds the configured port itself.
    {
        Udp probe;
        QVERIFY(!probe.bind_to("127.0.30.9", bound));
    }

    Udp dev;
    QVERIFY(dev.bind_to("127.0.30.2", 0));
    // Signature, model id, MAC, a three-letter name, signal 2.
    const std::vector<uint8_t> example = {'V', 'E', 'L', 'K', 9, 4, 0x80, 0x00, 0x51, 0x00,
                                          3, 6, 0x02, 0x5E, 0x7A, 0x30, 0x00, 0x02,
                                          1, 3, 'A', 'B', 'C', 11, 1, 2};
    // Another signature changes nothing; then the example adds row 1.
    std::vector<uint8_t> other = example;
    other[0] = 'X';
    QVERIFY(dev.send_to(other, bound));
    QVERIFY(dev.send_to(example, bound));
    QTRY_COMPARE(h.win->m_ListView_ip->topLevelItemCount(), 1);
    QCOMPARE(h.list->ds_report_count(), 1);
    QTreeWidget *list = h.win->m_ListView_ip;
    const QStringList cells = row_texts(list, 0);
    // The datagram has no sub-id, so the model is unknown even though its id is registered. It has
    // no LAN address either, and that cell stays empty rather than taking the sender's 127.0.30.2.
    // The missing RSSI shows as 0.
    QCOMPARE(cells.mid(0, 9), (QStringList{"1", "Unknown model", "02:5E:7A:30:00:02", "", "",
                                           "ABC", "2", "0", "1"}));
    QVERIFY(!cells[kRepPrevTime].isEmpty());
    // A first report has no predecessor, so both times are the same.
    QCOMPARE(cells[kRepPrevTime], cells[kRepLastTime]);
    // The status bar counts the report rows in this mode, the device rows
    // again in Search mode.
    QCOMPARE(h.win->m_stat_bar->text(), QStringLiteral("IP Address Report - 1 Sorvel(s)"));
    h.win->TreeView1->setCurrentItem(h.win->TreeView1->topLevelItem(0));
    h.win->TreeView1Click();
    QCOMPARE(h.win->m_stat_bar->text(), QStringLiteral("Search Result - 0 Sorvel(s)"));
    h.win->TreeView1->setCurrentItem(h.win->TreeView1->topLevelItem(1));
    h.win->TreeView1Click();
    // Ctrl+C copies the selected report row.
    list->topLevelItem(0)->setSelected(true);
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    list->setFocus();
    // Emptied first, so text left from an earlier copy cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied =
        QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(copied.size(), 2);
    QVERIFY2(copied[1].contains(QStringLiteral("02:5E:7A:30:00:02")), qPrintable(copied[1]));

    // The same device again: its row is updated in place.
    const double last = h.list->ds_report_at(0)->last_time;
    QVERIFY(dev.send_to(example, bound));
    QTRY_COMPARE(list->topLevelItem(0)->text(kRepCount), QStringLiteral("2"));
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(h.list->ds_report_at(0)->prev_time, last);
    QCOMPARE(list->topLevelItem(0)->text(kRepPrevTime), cells[kRepLastTime]);

    // Clear, then the next report is row 1 with count 1 again.
    h.win->m_Clear_action->trigger();
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(h.list->ds_report_count(), 0);
    QVERIFY(dev.send_to(example, bound));
    QTRY_COMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(kRepNo), QStringLiteral("1"));
    QCOMPARE(list->topLevelItem(0)->text(kRepCount), QStringLiteral("1"));

    h.win->m_Stop_action->trigger();
    QVERIFY(!h.win->report_running());
    QCOMPARE(h.win->report_command().m_report_socket, -1);
    QVERIFY(h.win->m_Go_action->isEnabled());
    QCOMPARE(h.win->p_title_item->text(),
             QStringLiteral("IP Address Report - Stopped - Port:%1").arg(bound));
    Udp again;   // the socket was closed
    // A wildcard bind would fail if any socket still held this port.
    QVERIFY(again.bind_to("0.0.0.0", bound));
}

void TestGuiReport::simulatedDevicesReport()
{
    devsim::Simulator sim;
    sim.add_device(device("127.0.30.3", 0x0001, 0x03));
    sim.add_device(device("127.0.30.4", 0x0002, 0x04));
    try {
        sim.start();
    } catch (const std::exception &e) {
        // Where the simulator cannot start, the test is skipped rather than failed.
        QSKIP(e.what());
    }
    WindowHarness h(*api_);
    const uint16_t bound = free_port();
    QVERIFY(bound != 0);
    go(h, bound);
    QVERIFY(h.win->report_running());
    // The listener runs on in Search mode: the hidden report list fills.
    QCOMPARE(h.win->display_mode(), DisplayMode::search);

    devsim::ReportSender sender(sim, inet_addr("127.0.0.1"), bound);
    devsim::ReportContent content;
    content.name = "gate-3";
    content.signal = 7;    // out of range: shown as 0
    content.rssi = 45;     // out of range: shown as 0
    content.wan_ip = inet_addr("198.51.100.3");
    // Index 0 is the first device added to the simulator. The content holds the name, signal, RSSI
    // and WAN address, while the model, MAC and LAN address in the row match the device's
    // configuration.
    sender.set_content(0, content);
    devsim::ReportContent spec4;
    spec4.name = "gate-4";
    spec4.signal = 3;
    spec4.rssi = 31;
    spec4.wan_ip = inet_addr("203.0.113.4");
    sender.set_content(1, spec4);
    QVERIFY(sender.send_once(0));
    QTreeWidget *list = h.win->m_ListView_ip;
    // Waiting for the first row before the second device sends fixes the row order that the checks
    // below rely on.
    QTRY_COMPARE(list->topLevelItemCount(), 1);
    QVERIFY(sender.send_once(1));
    QTRY_COMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(row_texts(list, 0).mid(0, 9),
             (QStringList{"1", "Sorvel 5101", "02:5E:7A:30:00:03", "127.0.30.3", "198.51.100.3",
                          "gate-3", "0", "0", "1"}));
    QCOMPARE(row_texts(list, 1).mid(0, 9),
             (QStringList{"2", "Sorvel 5102", "02:5E:7A:30:00:04", "127.0.30.4", "203.0.113.4",
                          "gate-4", "3", "31", "1"}));

    // A changed model sub-id is another entry: a third row.
    sim.configure(0, [](devsim::DeviceConfig &c) { c.model = 0x0002; });
    QVERIFY(sender.send_once(0));
    QTRY_COMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(2)->text(kRepNo), QStringLiteral("3"));
    QCOMPARE(list->topLevelItem(2)->text(kRepModel), QStringLiteral("Sorvel 5102"));
    QCOMPARE(list->topLevelItem(0)->text(kRepCount), QStringLiteral("1"));

    // Reports wait in the socket and are taken one per tick: a burst of
    // five from the first device all count.
    sim.configure(0, [](devsim::DeviceConfig &c) { c.model = 0x0001; });
    for (int i = 0; i < 5; ++i)
        QVERIFY(sender.send_once(0));
    QTRY_COMPARE(list->topLevelItem(0)->text(kRepCount), QStringLiteral("6"));
    QCOMPARE(list->topLevelItemCount(), 3);

    // Sorting by a column header orders the rows by that column's values.
    h.win->m_ListView_searchColumnClick(h.win->m_ListView_ip, kRepLanIp);
    h.win->m_ListView_searchColumnClick(h.win->m_ListView_ip, kRepLanIp);
    const int tag = h.win->m_ListView_ip->sort_tag(kRepLanIp);
    QStringList lan;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        lan << list->topLevelItem(r)->text(kRepLanIp);
    if (tag == kSortAscending)
        QCOMPARE(lan, (QStringList{"127.0.30.3", "127.0.30.3", "127.0.30.4"}));
    else
        QCOMPARE(lan, (QStringList{"127.0.30.4", "127.0.30.3", "127.0.30.3"}));
    // A report after sorting still finds its row by its data.
    QVERIFY(sender.send_once(1));
    // The row is looked up by address, since sorting may have moved it. An update leaves the LAN
    // address alone, so the index stays valid while waiting for the count to go from 1 to 2.
    int row4 = -1;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        if (list->topLevelItem(r)->text(kRepLanIp) == QStringLiteral("127.0.30.4"))
            row4 = r;
    QVERIFY(row4 >= 0);
    QTRY_COMPARE(list->topLevelItem(row4)->text(kRepCount), QStringLiteral("2"));
    // A new device's row takes its place in that order.
    sim.add_device(device("127.0.30.5", 0x0001, 0x05));
    // Index 2 is the device just added to the running simulator. It sends without a set_content
    // call, as only its address matters here: last when ascending, first when descending.
    QVERIFY(sender.send_once(2));
    QTRY_COMPARE(list->topLevelItemCount(), 4);
    lan.clear();
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        lan << list->topLevelItem(r)->text(kRepLanIp);
    if (tag == kSortAscending)
        QCOMPARE(lan, (QStringList{"127.0.30.3", "127.0.30.3", "127.0.30.4", "127.0.30.5"}));
    else
        QCOMPARE(lan, (QStringList{"127.0.30.5", "127.0.30.4", "127.0.30.3", "127.0.30.3"}));

    h.win->m_Stop_action->trigger();
    QVERIFY(h.messages.empty());
}

void TestGuiReport::goOnABusyPortFails()
{
    WindowHarness h(*api_);
    h.win->TreeView1->setCurrentItem(h.win->TreeView1->topLevelItem(1));
    h.win->TreeView1Click();
    Udp holder;   // another program holds the configured port
    QVERIFY(holder.bind_to("0.0.0.0", 0));
    // The holder stays open until the test ends, so the listener's bind must fail.
    go(h, holder.port());
    QCOMPARE(h.messages.size(), size_t{1});
    QCOMPARE(h.messages[0].type, MsgType::error);
    QCOMPARE(h.messages[0].text,
             QStringLiteral("The IP Address Report can not go. The UDP port might be opened by "
                            "another application."));
    QVERIFY(!h.win->report_running());
    QCOMPARE(h.win->report_command().m_report_socket, -1);
    QVERIFY(h.win->m_Go_action->isEnabled());
    // The toolbar button is checked apart from the menu action, as a failed start must leave both
    // ready for another try.
    QVERIFY(h.win->item(QStringLiteral("m_tool_bar_Go"))->isEnabled());
    QVERIFY(!h.win->m_Stop_action->isEnabled());
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestGuiReport)
#include "test_gui_report.moc"
