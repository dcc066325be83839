// Assign IP, Locate, Un-Lock and the model filter: their logic over tables
// of cases, and the commands in the window over the real device library and
// simulated framed devices on 127.0.28.x.
//
// The broadcast search that follows a successful assignment must not leave
// this host: the window's device interface here forwards everything to the
// library but turns a search of 255.255.255.255 into searches of the listed
// loopback addresses, one after the other, into the same search.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtTest>
#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <string>

#include "app_strings.h"
#include "assign_ip_command.h"
#include "assign_ip_logic.h"
#include "load_stat_dialog.h"
#include "assignip_dialog.h"
#include "device_api.h"
#include "devsim.h"
#include "tcp_device.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "filter_dialog.h"
#include "gui_harness.h"
#include "sim_bench.h"
#include "locate_dialog.h"
#include "loopback_api.h"
#include "model_filter.h"
#include "op_log.h"
#include "pass_dialog.h"
#include "vuve_defs.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

devsim::DeviceConfig framed(const char *address, uint32_t id, uint16_t model, uint8_t mac_last)
{
    return framed_device(address, id, model, 0x28, mac_last);
}

uint32_t addr(const char *text) { return inet_addr(text); }

_MODELINFO model(uint32_t id, uint16_t sub, const char *text)
{
    return _MODELINFO{id, sub, text};
}

QStringList texts(const std::vector<_MODELINFO> &v)
{
    QStringList out;
    for (const _MODELINFO &m : v)
        out << QString::fromStdString(m.text);
    return out;
}

QStringList lines(const QListWidget *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->item(i)->text();
    return out;
}

// Starts the simulator or skips the test.
} // namespace

class TestDeviceCommands : public QObject {
    Q_OBJECT
private slots:
    void sequentialFillWrapsLastOctet();
    void okCheckMessages_data();
    void okCheckMessages();
    void assignStepsFollowChanges();
    void filterMoves();
    void assignDialogFillEnableAndChecks();
    void assignChangesThreeDevicesAndFindsThem();
    void assignMovesADeviceFoundOnlyByAddress();
    void assignWithARefusingDeviceShowsEachOutcome();
    void assignRefusesLockedDevice();
    void assignRefusesAddressInUseAndBadNetmask();
    void assignRefusesThisComputersLoopback();
    void locateSwitchesSignal();
    void unlockWithWrongAndRightPassword();
    void unlockNamesEachDeviceThatFailed();
    void filterDialogHidesAndCancelKeeps();
};

void TestDeviceCommands::sequentialFillWrapsLastOctet()
{
    std::vector<AssignRow> rows(3);
    rows[0].ip = "192.168.1.254";
    rows[0].netmask = "255.255.255.0";
    rows[0].gateway = "0.0.0.0";
    rows[2].gateway = "10.0.0.1";   // overwritten: the empty column of row 1 wins
    QVERIFY(assign_sequential_fill(rows));
    QCOMPARE(QString::fromStdString(rows[0].ip), QStringLiteral("192.168.1.254"));
    QCOMPARE(QString::fromStdString(rows[1].ip), QStringLiteral("192.168.1.255"));
    QCOMPARE(QString::fromStdString(rows[2].ip), QStringLiteral("192.168.1.0"));
    for (const AssignRow &r : rows) {
        QCOMPARE(QString::fromStdString(r.netmask), QStringLiteral("255.255.255.0"));
        QVERIFY(r.gateway.empty());
    }
    // Row 2 (.255) is the first the OK check refuses, by its number.
    const AssignCheck c = assign_check_rows(rows, false);
    QCOMPARE(c.verdict, AssignCheck::keep_open);
    QCOMPARE(QString::fromStdString(c.message),
             QStringLiteral("Row 2: Invalid IP Address. Address 192.168.1.255 under netmask "
                            "255.255.255.0 is the broadcast address."));
    QCOMPARE(c.check, -1);
    QCOMPARE(c.row, 2);

    // A start that is no host address changes nothing.
    std::vector<AssignRow> bad(2);
    bad[0].ip = "10.0.0.255";
    bad[1].ip = "keep";
    QVERIFY(!assign_sequential_fill(bad));
    QCOMPARE(QString::fromStdString(bad[1].ip), QStringLiteral("keep"));
}

void TestDeviceCommands::okCheckMessages_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<uint>("id");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("check");
    const uint plain = 0x80005101u;
    QTest::newRow("multicast") << "224.1.1.1" << plain << "" << false
                               << int(AssignCheck::keep_open)
                               << " Row 1 is Muticast IP , please assign again" << -1;
    QTest::newRow("multicast-last") << "247.0.0.1" << plain << "" << false
                                    << int(AssignCheck::keep_open)
                                    << " Row 1 is Muticast IP , please assign again" << -1;
    QTest::newRow("reserved") << "250.1.1.1" << plain << "" << false
                              << int(AssignCheck::keep_open)
                              << " Row 1 is Reserved IP , please assign again" << -1;
    QTest::newRow("empty") << "" << plain << "" << false << int(AssignCheck::keep_open)
                           << "Row 1: Invalid IP Address. The address is empty." << -1;
    QTest::newRow("lan-dhcp-5140") << "10.1.1.1" << 0x80005140u << "" << true
                                   << int(AssignCheck::keep_open)
                                   << "Warning: Only static IP address is allowed for LAN IP of "
                                      "Sorvel 7310/7320."
                                   << 0;
    QTest::newRow("lan-gateway-5240") << "10.1.1.1" << 0x80005240u << "10.1.1.254" << false
                                      << int(AssignCheck::keep_open)
                                      << "02:5E:7A:28:00:09 is LAN Interface can't be assigned "
                                         "any value to gateway."
                                      << 0;
    QTest::newRow("lan-static-ok") << "10.1.1.1" << 0x80005240u << "" << false
                                   << int(AssignCheck::pass) << "" << 1;
    QTest::newRow("other-dhcp-ok") << "10.1.1.1" << plain << "10.1.1.254" << true
                                   << int(AssignCheck::pass) << "" << 1;
}

void TestDeviceCommands::okCheckMessages()
{
    QFETCH(QString, ip);
    QFETCH(uint, id);
    QFETCH(QString, gateway);
    QFETCH(bool, dhcp);
    QFETCH(int, verdict);
    QFETCH(QString, message);
    QFETCH(int, check);
    std::vector<AssignRow> rows(1);
    rows[0].mac = "02:5E:7A:28:00:09";
    rows[0].ip = ip.toStdString();
    rows[0].gateway = gateway.toStdString();
    rows[0].id = id;
    const AssignCheck c = assign_check_rows(rows, dhcp);
    QCOMPARE(int(c.verdict), verdict);
    QCOMPARE(QString::fromStdString(c.message), message);
    QCOMPARE(c.check, check);
    QCOMPARE(c.row, verdict == int(AssignCheck::pass) ? 0 : 1);

    // The same row behind a good one: the message names row 2, and the good
    // row has already set the check to 1 when the dialog stays open.
    std::vector<AssignRow> two(2);
    two[0].ip = "10.9.9.9";
    two[1] = rows[0];
    const AssignCheck c2 = assign_check_rows(two, dhcp);
    QCOMPARE(int(c2.verdict), verdict);
    QCOMPARE(QString::fromStdString(c2.message), QString(message).replace("Row 1", "Row 2"));
    QCOMPARE(c2.check, check == -1 ? -1 : 1);
    QCOMPARE(c2.row, verdict == int(AssignCheck::pass) ? 0 : 2);
}

void TestDeviceCommands::assignStepsFollowChanges()
{
    // The grid's rows against the devices' values now (192.0.2.11,
    // 255.255.255.0, 192.0.2.1): only what changed is sent.
    struct Case {
        uint32_t features;
        const char *ip, *mask, *gw;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {0, "192.0.2.11", "255.255.255.0", "192.0.2.1",
         {DS_STEP_LOGIN, DS_STEP_SET_IP_CONFIG, DS_STEP_SAVE_RESTART, DS_STEP_LOGOUT, DS_STEP_CLOSE}},
        {0, "192.0.2.21", "255.255.255.0", "192.0.2.254",
         {DS_STEP_LOGIN, DS_STEP_SET_IP_CONFIG, DS_STEP_SET_IP, DS_STEP_SET_GATEWAY,
          DS_STEP_SAVE_RESTART, DS_STEP_LOGOUT, DS_STEP_CLOSE}},
        {VUVE_FEATURE_DEVICE_SERVER, "192.0.2.21", "255.255.0.0", "192.0.2.254",
         {DS_STEP_SET_IP_CONFIG, DS_STEP_SET_IP, DS_STEP_SET_NETMASK, DS_STEP_SET_GATEWAY,
          DS_STEP_SAVE_RESTART, DS_STEP_CLOSE}},
    };
    for (const Case &k : cases) {
        std::vector<AssignRow> rows(1);
        rows[0].ip = k.ip;
        rows[0].netmask = k.mask;
        rows[0].gateway = k.gw;
        rows[0].id = 0x80005101u;
        rows[0].features = k.features;
        rows[0].current = AddressRequest::Current{addr("192.0.2.11"), addr("255.255.255.0"),
                                                  addr("192.0.2.1")};
        const Plan p = assign_plan(rows, false);
        QCOMPARE(p.devices.size(), size_t{1});
        QVERIFY(!p.devices[0].refused);
        std::vector<int32_t> codes;
        for (const PlanStep &a : p.devices[0].steps) {
            codes.push_back(a.code);
            if (a.code == DS_STEP_SET_IP)
                QCOMPARE(a.data, addr(k.ip));
            if (a.code == DS_STEP_SET_NETMASK)
                QCOMPARE(a.data, addr(k.mask));
            if (a.code == DS_STEP_SET_GATEWAY)
                QCOMPARE(a.data, addr(k.gw));
        }
        QCOMPARE(codes, k.codes);
    }
}

void TestDeviceCommands::filterMoves()
{
    const std::vector<_MODELINFO> all = {model(1, 1, "A"), model(2, 1, "B"), model(3, 1, "C"),
                                         model(4, 1, "D"), model(5, 1, "E")};
    ModelFilter f(all, 5, {}, 0);
    f.add({});   // nothing selected
    QCOMPARE(texts(f.unfiltered()), (QStringList{"A", "B", "C", "D", "E"}));
    QCOMPARE(f.filtered_count(), 0);

    f.add({3, 0, 2});   // selection order does not matter: list order does
    QCOMPARE(texts(f.filtered()), (QStringList{"A", "C", "D"}));
    QCOMPARE(texts(f.unfiltered()), (QStringList{"B", "E"}));
    f.remove({1});   // C goes back, to the end
    QCOMPARE(texts(f.filtered()), (QStringList{"A", "D"}));
    QCOMPARE(texts(f.unfiltered()), (QStringList{"B", "E", "C"}));
    QCOMPARE(f.filtered_count() + f.unfiltered_count(), f.total());
    f.remove({7, -1});   // out of range: nothing
    QCOMPARE(f.filtered_count(), 2);
}

// Three framed devices of plain models and one LAN-only device.
struct Bench {
    devsim::Simulator sim;
    std::shared_ptr<devsim::TcpDevices> tcp = devsim::TcpDevices::attach(sim);
    LoopbackApi api{vuve_api()};
    std::unique_ptr<WindowHarness> h;

    void add(const devsim::DeviceConfig &c) { sim.add_device(c); }
    // Searches each address by IP; the rows follow the order given.
    bool open_window(const std::vector<const char *> &addresses)
    {
        // Short search passes: loopback devices answer at once.
        const SearchOptions quick{2, 300};
        h = std::make_unique<WindowHarness>(api, true, &quick);
        return search_each(*h, addresses);
    }
    static void settle() { settle_dialogs(); }
    void select_all()
    {
        for (int i = 0; i < h->row_count(); ++i)
            h->rows()->topLevelItem(i)->setSelected(true);
    }
    void select_only(int row)
    {
        h->rows()->clearSelection();
        h->rows()->topLevelItem(row)->setSelected(true);
    }
    ~Bench()
    {
        h.reset();
        sim.stop();
    }
};

void TestDeviceCommands::assignDialogFillEnableAndChecks()
{
    Bench b;
    b.add(framed("127.0.28.2", 0x80005101, 0x0001, 0x02));
    b.add(framed("127.0.28.3", 0x80005240, 0x0001, 0x03));   // LAN only
    b.add(framed("127.0.28.4", 0x80005150, 0x0004, 0x04));
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.28.2", "127.0.28.3", "127.0.28.4"}));
    QCOMPARE(b.h->row_count(), 3);
    b.select_all();
    TFMain &w = *b.h->win;

    // The Part's example: .254, .255, .0, and OK refuses row 2.
    w.m_assignip_action->trigger();
    auto *dlg = w.findChild<Tm_assign_ip *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    QCOMPARE(dlg->m_ip_mac->rowCount(), 3);
    QCOMPARE(dlg->cell(kAsMac, 2), QStringLiteral("02:5E:7A:28:00:03"));
    QCOMPARE(dlg->cell(kAsModel, 1), QStringLiteral("Sorvel 5101"));
    QCOMPARE(dlg->cell(kAsIp, 2), QStringLiteral("127.0.28.3"));
    QCOMPARE(dlg->cell(kAsNo, 3), QStringLiteral("3"));
    QVERIFY(dlg->m_static_ip->isChecked());
    // Enable switching of the grid and the fill button.
    QTest::mouseClick(dlg->m_dynamic_ip, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(dlg->m_dynamic_ip->isChecked());
    QVERIFY(!dlg->m_ip_mac->isEnabled());
    QVERIFY(!dlg->m_assign_go->isEnabled());
    QTest::mouseClick(dlg->m_static_ip, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(dlg->m_ip_mac->isEnabled());
    QVERIFY(dlg->m_assign_go->isEnabled());

    dlg->set_cell(kAsIp, 1, QStringLiteral("192.168.1.254"));
    dlg->set_cell(kAsGateway, 1, QString());
    QTest::mouseClick(dlg->m_assign_go, Qt::LeftButton);
    QCOMPARE(dlg->cell(kAsIp, 1), QStringLiteral("192.168.1.254"));
    QCOMPARE(dlg->cell(kAsIp, 2), QStringLiteral("192.168.1.255"));
    QCOMPARE(dlg->cell(kAsIp, 3), QStringLiteral("192.168.1.0"));
    QSignalSpy done(&w, &TFMain::command_finished);
    QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    // The dialog stays open with what was typed, the refused row selected.
    QVERIFY(dlg->isVisible());
    QCOMPARE(done.count(), 0);
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::error);
    QCOMPARE(b.h->messages[0].text,
             QStringLiteral("Row 2: Invalid IP Address. Address 192.168.1.255 is not a host "
                            "address."));
    QCOMPARE(dlg->m_ip_mac->currentRow(), 1);
    QCOMPARE(dlg->m_ip_mac->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(dlg->m_ip_mac->selectionModel()->selectedRows().at(0).row(), 1);
    QCOMPARE(dlg->cell(kAsIp, 3), QStringLiteral("192.168.1.0"));
    QCOMPARE(w.assign_ip_command().m_assign_check, -1);
    for (size_t i = 0; i < b.sim.device_count(); ++i) {
        for (const devsim::RequestRecord &r : b.sim.requests(i))
            QVERIFY(!r.tcp);   // no configuration step ran
    }

    // DHCP with the LAN-only device: message 314, the dialog stays open; a
    // gateway in its row: its MAC and message 315; clearing the cell passes.
    b.h->messages.clear();
    dlg->set_cell(kAsIp, 2, QStringLiteral("127.0.28.3"));
    dlg->set_cell(kAsIp, 3, QStringLiteral("127.0.28.4"));
    dlg->m_dynamic_ip->click();
    QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    QVERIFY(dlg->isVisible());
    QCOMPARE(b.h->messages.back().text, app_text(sid::static_only));
    QCOMPARE(b.h->messages.back().type, MsgType::error);
    dlg->m_static_ip->click();
    dlg->set_cell(kAsGateway, 2, QStringLiteral("127.0.28.1"));
    QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    QVERIFY(dlg->isVisible());
    QCOMPARE(b.h->messages.back().text,
             QStringLiteral("02:5E:7A:28:00:03 is LAN Interface can't be assigned any value to "
                            "gateway."));
    // Row 1 passed before row 2 stopped the check.
    QCOMPARE(w.assign_ip_command().m_assign_check, 1);
    QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(5000));
    QCOMPARE(done.count(), 1);   // one command, one dialog throughout
    QVERIFY(!w.command_running());
}

void TestDeviceCommands::assignChangesThreeDevicesAndFindsThem()
{
    Bench b;
    b.add(framed("127.0.28.12", 0x80005101, 0x0001, 0x12));
    b.add(framed("127.0.28.13", 0x80005101, 0x0001, 0x13));
    b.add(framed("127.0.28.14", 0x80005120, 0x0001, 0x14));
    START_SIM(b.sim);
    b.api.broadcast_targets = {addr("127.0.28.22"), addr("127.0.28.23"), addr("127.0.28.24")};
    QVERIFY(b.open_window({"127.0.28.12", "127.0.28.13", "127.0.28.14"}));
    b.select_all();
    TFMain &w = *b.h->win;

    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_assignip_action->trigger();
    auto *dlg = w.findChild<Tm_assign_ip *>();
    QVERIFY(dlg != nullptr);
    dlg->set_cell(kAsIp, 1, QStringLiteral("127.0.28.22"));
    dlg->set_cell(kAsNetmask, 1, QStringLiteral("255.255.0.0"));
    dlg->set_cell(kAsGateway, 1, QStringLiteral("127.0.28.1"));
    QTest::mouseClick(dlg->m_assign_go, Qt::LeftButton);
    QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    QVERIFY(done.wait(40000));
    QVERIFY(!b.h->messages.empty());
    QCOMPARE(b.h->messages[0].text, app_text(sid::config_applied));
    QCOMPARE(b.h->messages[0].type, MsgType::information);

    const char *now[] = {"127.0.28.22", "127.0.28.23", "127.0.28.24"};
    for (size_t i = 0; i < 3; ++i) {
        const devsim::DeviceState st = b.sim.state(i);
        QCOMPARE(st.bound, addr(now[i]));
        QCOMPARE(st.config.netmask, addr("255.255.0.0"));
        QCOMPARE(st.config.gateway, addr("127.0.28.1"));
        QCOMPARE(st.restarts, 1u);
    }
    // The search after the assignment lists the devices at the new addresses.
    QStringList ips = b.h->column(kColLanIp);
    ips.sort();
    QCOMPARE(ips, (QStringList{"127.0.28.22", "127.0.28.23", "127.0.28.24"}));
}

void TestDeviceCommands::assignMovesADeviceFoundOnlyByAddress()
{
    Bench b;
    b.add(framed("127.0.28.50", 0x80005101, 0x0001, 0x50));
    START_SIM(b.sim);
    b.api.broadcast_targets = {};   // the broadcast afterwards does not reach it
    QVERIFY(b.open_window({"127.0.28.50"}));
    QCOMPARE(b.h->cell(0, kColStatus), QStringLiteral("Fixed"));
    b.select_all();
    TFMain &w = *b.h->win;

    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_assignip_action->trigger();
    auto *dlg = w.findChild<Tm_assign_ip *>();
    QVERIFY(dlg != nullptr);
    dlg->set_cell(kAsIp, 1, QStringLiteral("127.0.28.51"));
    QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    QVERIFY(done.wait(40000));
    QCOMPARE(b.h->messages.at(0).text, app_text(sid::config_applied));
    QCOMPARE(b.sim.state(0).bound, addr("127.0.28.51"));
    // Listed at its new address, still as found by address, with how the
    // command ended for it.
    QCOMPARE(b.h->column(kColLanIp), QStringList{"127.0.28.51"});
    QCOMPARE(b.h->cell(0, kColStatus), QStringLiteral("Fixed, Done"));
    const _DSONEINFO *rec = b.h->list->ds_device_at(0);
    QVERIFY(rec != nullptr);
    QCOMPARE(ds_info(*rec).ip1, addr("127.0.28.51"));
}

// One of two devices refuses its new address: the Status column shows each
// device's outcome, the summary names both and offers "Select Failed
// Devices", which leaves only the refusing device selected; the operation
// log writes the same outcome names. Searching again by IP keeps the
// selection.
void TestDeviceCommands::assignWithARefusingDeviceShowsEachOutcome()
{
    Bench b;
    b.add(framed("127.0.28.70", 0x80005101, 0x0001, 0x70));
    b.add(framed("127.0.28.71", 0x80005101, 0x0001, 0x71));
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.28.70", "127.0.28.71"}));
    devsim::TcpFaults refuse_ip;
    refuse_ip.status[0x21] = devsim::kTcpStatusRefused;   // set IP address
    b.tcp->set_faults(1, refuse_ip);
    set_ask_answer(true);
    const std::vector<OpEntry> before = op_log().since(0);
    const uint64_t log_start = before.empty() ? 0 : before.back().seq;
    b.select_all();
    TFMain &w = *b.h->win;

    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_assignip_action->trigger();
    auto *dlg = w.findChild<Tm_assign_ip *>();
    QVERIFY(dlg != nullptr);
    dlg->set_cell(kAsIp, 1, QStringLiteral("127.0.28.80"));
    dlg->set_cell(kAsIp, 2, QStringLiteral("127.0.28.81"));
    QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    QVERIFY(done.wait(40000));

    const QString refused = QStringLiteral("Refused by the device: set IP address");
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::error);
    QCOMPARE(b.h->messages[0].text,
             app_text(sid::assign_ip_fail) +
                 QStringLiteral("\n\n127.0.28.80 (02:5E:7A:28:00:70): Done"
                                "\n127.0.28.71 (02:5E:7A:28:00:71): ") +
                 refused);
    QCOMPARE(b.h->messages[0].action, QStringLiteral("Select Failed Devices"));
    QCOMPARE(b.sim.state(0).bound, addr("127.0.28.80"));
    QCOMPARE(b.sim.state(0).restarts, 1u);
    // The refused address ends that device's steps: nothing after it is
    // saved, and the device does not restart.
    QCOMPARE(b.sim.state(1).bound, addr("127.0.28.71"));
    QCOMPARE(b.sim.state(1).restarts, 0u);

    QCOMPARE(b.h->column(kColStatus), (QStringList{"Fixed, Done", "Fixed, " + refused}));
    QCOMPARE(w.selected_positions(), std::vector<int>{1});

    std::map<std::string, std::string> logged;
    for (const OpEntry &e : op_log().since(log_start)) {
        if (e.step == OpLog::kOutcomeStep)
            logged[e.mac] = e.result;
    }
    QCOMPARE(logged.size(), size_t{2});
    QCOMPARE(QString::fromStdString(logged["02:5E:7A:28:00:70"]), QStringLiteral("done"));
    QCOMPARE(QString::fromStdString(logged["02:5E:7A:28:00:71"]),
             QStringLiteral("refused_by_device: set IP address"));

    // A search by address is the next command: it ends the outcomes, and
    // the selection stays.
    QVERIFY(b.h->search_ip(QStringLiteral("127.0.28.80")));
    QCOMPARE(b.h->column(kColStatus), (QStringList{"Fixed", "Fixed"}));
    QCOMPARE(w.selected_positions(), std::vector<int>{1});
    set_ask_answer(false);
}

void TestDeviceCommands::assignRefusesLockedDevice()
{
    Bench b;
    devsim::DeviceConfig locked = framed("127.0.28.30", 0x80005101, 0x0001, 0x30);
    locked.password = "pw";
    b.add(locked);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.28.30"}));
    b.select_all();
    b.h->win->m_assignip_action->trigger();
    QVERIFY(b.h->win->findChild<Tm_assign_ip *>() == nullptr);
    QCOMPARE(b.h->count_messages(MsgType::error, app_text(sid::protected_unlock_first)), 1);
    QVERIFY(!b.h->win->command_running());
}

// The faults of the Assign IP grid: an address another listed device holds,
// two rows given one address, and a netmask whose one bits are not
// contiguous were applied. Each is refused now, with the dialog open on the
// row and nothing sent; corrected, the assignment goes through.
void TestDeviceCommands::assignRefusesAddressInUseAndBadNetmask()
{
    Bench b;
    b.add(framed("127.0.28.70", 0x80005101, 0x0001, 0x70));
    b.add(framed("127.0.28.71", 0x80005101, 0x0001, 0x71));
    b.add(framed("127.0.28.72", 0x80005101, 0x0001, 0x72));
    START_SIM(b.sim);
    b.api.broadcast_targets = {addr("127.0.28.70"), addr("127.0.28.73"), addr("127.0.28.72")};
    QVERIFY(b.open_window({"127.0.28.70", "127.0.28.71", "127.0.28.72"}));
    QCOMPARE(b.h->row_count(), 3);
    // Rows 2 and 3: the device at .70 stays listed and unselected.
    b.h->rows()->clearSelection();
    b.h->rows()->topLevelItem(1)->setSelected(true);
    b.h->rows()->topLevelItem(2)->setSelected(true);
    TFMain &w = *b.h->win;
    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_assignip_action->trigger();
    auto *dlg = w.findChild<Tm_assign_ip *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    QCOMPARE(dlg->cell(kAsIp, 1), QStringLiteral("127.0.28.71"));

    struct Case {
        const char *ip1, *mask1, *ip2;
        int row;
        QString message;
    };
    const QString in_use = app_text(sid::duplicate_ip);
    const Case cases[] = {
        // The address of the listed device that is not in the grid.
        {"127.0.28.70", "255.255.255.0", "127.0.28.72", 1,
         "Row 1: " + in_use + " Address 127.0.28.70 is held by another device."},
        // Row 2 keeps its address and row 1 takes it.
        {"127.0.28.72", "255.255.255.0", "127.0.28.72", 1,
         "Row 1: " + in_use + " Address 127.0.28.72 is held by another device."},
        // Both rows given one new address: the second is refused.
        {"127.0.28.73", "255.255.255.0", "127.0.28.73", 2,
         "Row 2: " + in_use + " Address 127.0.28.73 is held by another device."},
        {"127.0.28.73", "255.0.255.0", "127.0.28.74", 1,
         QStringLiteral("Row 1: Invalid Netmask. Netmask 255.0.255.0 is not contiguous (its one "
                        "bits must come first).")},
        // Under its own netmask .127/25 is the broadcast form.
        {"127.0.28.127", "255.255.255.128", "127.0.28.74", 1,
         QStringLiteral("Row 1: Invalid IP Address. Address 127.0.28.127 under netmask "
                        "255.255.255.128 is the broadcast address.")},
    };
    for (const Case &c : cases) {
        b.h->messages.clear();
        dlg->set_cell(kAsIp, 1, QString::fromLatin1(c.ip1));
        dlg->set_cell(kAsNetmask, 1, QString::fromLatin1(c.mask1));
        dlg->set_cell(kAsIp, 2, QString::fromLatin1(c.ip2));
        QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
        QVERIFY2(dlg->isVisible(), c.ip1);
        QCOMPARE(b.h->messages.size(), size_t{1});
        QCOMPARE(b.h->messages[0].type, MsgType::error);
        QCOMPARE(b.h->messages[0].text, c.message);
        QCOMPARE(dlg->m_ip_mac->currentRow(), c.row - 1);
        QCOMPARE(w.assign_ip_command().m_assign_check, -1);
    }
    QCOMPARE(done.count(), 0);
    for (size_t i = 0; i < b.sim.device_count(); ++i) {
        for (const devsim::RequestRecord &r : b.sim.requests(i))
            QVERIFY(!r.tcp);   // no configuration step ran
    }

    // Corrected: the two devices move, the third keeps its address.
    b.h->messages.clear();
    dlg->set_cell(kAsIp, 1, QStringLiteral("127.0.28.73"));
    dlg->set_cell(kAsNetmask, 1, QStringLiteral("255.255.255.0"));
    dlg->set_cell(kAsIp, 2, QStringLiteral("127.0.28.74"));
    b.api.broadcast_targets = {addr("127.0.28.70"), addr("127.0.28.73"), addr("127.0.28.74")};
    QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    QVERIFY(done.wait(40000));
    QCOMPARE(b.h->messages.at(0).text, app_text(sid::config_applied));
    QCOMPARE(b.sim.state(0).bound, addr("127.0.28.70"));
    QCOMPARE(b.sim.state(1).bound, addr("127.0.28.73"));
    QCOMPARE(b.sim.state(2).bound, addr("127.0.28.74"));
    QCOMPARE(b.sim.state(1).config.netmask, addr("255.255.255.0"));
}

// A device reached elsewhere than on this computer's loopback is given no
// loopback address or gateway: the row is refused with the address rule's
// message and reason, the dialog stays open, and nothing is sent.
void TestDeviceCommands::assignRefusesThisComputersLoopback()
{
    Bench b;
    b.add(framed("127.0.28.80", 0x80005101, 0x0001, 0x80));
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.28.80"}));
    QCOMPARE(b.h->row_count(), 1);
    // The list holds the device at a documentation address, as a device on
    // the network would be listed.
    _DSONEINFO *rec = b.h->list->ds_device_at(0);
    QVERIFY(rec != nullptr);
    {
        std::lock_guard<std::mutex> g(rec->lock);
        rec->info.ip1 = rec->info.ip1_reported = addr("192.0.2.80");
    }
    b.select_only(0);
    TFMain &w = *b.h->win;
    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_assignip_action->trigger();
    auto *dlg = w.findChild<Tm_assign_ip *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());

    const QString reason = QStringLiteral(
        " is a loopback address (127.0.0.0/8): it names this computer, and the device could not be "
        "reached there.");
    const struct {
        const char *ip, *gateway;
        QString message;
    } cases[] = {
        {"127.0.28.81", "", "Row 1: " + app_text(sid::invalid_ip) + " Address 127.0.28.81" + reason},
        {"192.0.2.81", "127.0.0.1", "Row 1: " + app_text(sid::invalid_ip) + " Gateway 127.0.0.1" + reason},
    };
    for (const auto &c : cases) {
        b.h->messages.clear();
        dlg->set_cell(kAsIp, 1, QString::fromLatin1(c.ip));
        dlg->set_cell(kAsNetmask, 1, QStringLiteral("255.255.255.0"));
        dlg->set_cell(kAsGateway, 1, QString::fromLatin1(c.gateway));
        QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
        QVERIFY2(dlg->isVisible(), c.ip);
        QCOMPARE(b.h->messages.size(), size_t{1});
        QCOMPARE(b.h->messages[0].type, MsgType::error);
        QCOMPARE(b.h->messages[0].text, c.message);
        QCOMPARE(w.assign_ip_command().m_assign_check, -1);
    }
    QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(5000));
    for (const devsim::RequestRecord &r : b.sim.requests(0))
        QVERIFY(!r.tcp);   // no configuration step ran
}

void TestDeviceCommands::locateSwitchesSignal()
{
    Bench b;
    b.add(framed("127.0.28.40", 0x80005101, 0x0001, 0x40));
    b.add(framed("127.0.28.41", 0x80005150, 0x0004, 0x41));
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.28.40", "127.0.28.41"}));
    TFMain &w = *b.h->win;

    // Two rows (the action is disabled then; the handler still refuses):
    // message 254, nothing sent.
    b.select_all();
    w.m_locate_actionExecute();
    QCOMPARE(b.h->count_messages(MsgType::error, app_text(sid::one_only)), 1);
    QVERIFY(!b.sim.state(0).signalling);

    b.select_only(1);
    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_locate_action->trigger();
    // The window keeps working during the grace period: the dialog appears
    // through the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(w.findChild<TFLocate *>() != nullptr, 5000);
    auto *dlg = w.findChild<TFLocate *>();
    QTRY_VERIFY_WITH_TIMEOUT(dlg->isVisible(), 5000);
    QVERIFY(b.sim.state(1).signalling);
    QVERIFY(!b.sim.state(0).signalling);
    QCOMPARE(dlg->m_ip->text(), QStringLiteral("127.0.28.41"));
    QCOMPARE(dlg->m_mac->text(), QStringLiteral("02:5E:7A:28:00:41"));
    QCOMPARE(dlg->m_model->text(), b.h->cell(1, kColModel));
    // The located device's row says the signal went on; the other is untouched.
    QCOMPARE(b.h->cell(1, kColStatus), QStringLiteral("Fixed, Done"));
    QCOMPARE(b.h->cell(0, kColStatus), QStringLiteral("Fixed"));
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    QVERIFY(done.wait(5000));
    QVERIFY(!b.sim.state(1).signalling);
}

void TestDeviceCommands::unlockWithWrongAndRightPassword()
{
    Bench b;
    devsim::DeviceConfig c = framed("127.0.28.50", 0x80005101, 0x0001, 0x50);
    c.password = "letmein";
    b.add(c);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.28.50"}));
    TFMain &w = *b.h->win;
    auto lock_image = [&] { return b.h->rows()->topLevelItem(0)->data(kColNo, kStateImageRole).toInt(); };
    QCOMPARE(lock_image(), 1);

    auto unlock = [&](const QString &password, bool cancel = false) {
        b.settle();
        b.select_only(0);
        QSignalSpy done(&w, &TFMain::command_finished);
        w.m_unlock_action->trigger();
        auto *dlg = w.findChild<Tm_pass_form *>();
        if (dlg == nullptr || !dlg->isVisible())
            return false;
        if (!dlg->m_pass->text().isEmpty())   // always empty when shown
            return false;
        QTest::keyClicks(dlg->m_pass, password);
        QTest::mouseClick(cancel ? dlg->BitBtn2 : dlg->BitBtn1, Qt::LeftButton);
        return done.count() > 0 || done.wait(20000);
    };

    // 17 characters cannot be typed.
    b.select_only(0);
    w.m_unlock_action->trigger();
    auto *probe = w.findChild<Tm_pass_form *>();
    QVERIFY(probe != nullptr);
    QTest::keyClicks(probe->m_pass, QStringLiteral("12345678901234567"));
    QCOMPARE(probe->m_pass->text().size(), 16);
    QCOMPARE(probe->m_pass->echoMode(), QLineEdit::Password);
    {
        QSignalSpy done(&w, &TFMain::command_finished);
        QTest::mouseClick(probe->BitBtn2, Qt::LeftButton);
        QVERIFY(done.count() > 0 || done.wait(5000));
    }
    QVERIFY(b.h->messages.empty());
    QTest::qWait(0);

    QVERIFY(unlock(QStringLiteral("wrong")));
    QCOMPARE(b.h->messages.back().text,
             app_text(sid::unlock_fail) +
                 QStringLiteral("\n\n127.0.28.50 (02:5E:7A:28:00:50): Refused by the device: login"));
    QCOMPARE(b.h->messages.back().type, MsgType::error);
    QCOMPARE(lock_image(), 1);

    QTest::qWait(0);
    QVERIFY(unlock(QStringLiteral("letmein")));
    QCOMPARE(b.h->messages.back().text, app_text(sid::unlock_ok));
    QCOMPARE(b.h->messages.back().type, MsgType::information);
    QCOMPARE(lock_image(), 2);
}

// Two devices take the same password; the second cannot be reached for the
// login. The failure names that device with its reason (and only it), the
// first is unlocked all the same.
void TestDeviceCommands::unlockNamesEachDeviceThatFailed()
{
    Bench b;
    for (uint8_t last : {uint8_t{0x52}, uint8_t{0x53}}) {
        devsim::DeviceConfig c =
            framed(last == 0x52 ? "127.0.28.52" : "127.0.28.53", 0x80005101, 0x0001, last);
        c.password = "letmein";
        b.add(c);
    }
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.28.52", "127.0.28.53"}));
    devsim::TcpFaults refuse;
    refuse.refuse = true;
    b.tcp->set_faults(1, refuse);
    TFMain &w = *b.h->win;
    auto lock_image = [&](int row) {
        return b.h->rows()->topLevelItem(row)->data(kColNo, kStateImageRole).toInt();
    };
    QCOMPARE(lock_image(0), 1);
    QCOMPARE(lock_image(1), 1);

    b.settle();
    b.select_all();
    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_unlock_action->trigger();
    auto *dlg = w.findChild<Tm_pass_form *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    QTest::keyClicks(dlg->m_pass, QStringLiteral("letmein"));
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(30000));
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::error);
    // Both devices are named with what became of them.
    QCOMPARE(b.h->messages[0].text,
             app_text(sid::unlock_fail) +
                 QStringLiteral("\n\n127.0.28.52 (02:5E:7A:28:00:52): Done"
                                "\n127.0.28.53 (02:5E:7A:28:00:53): No answer: login"));
    QCOMPARE(lock_image(0), 2);
    QCOMPARE(lock_image(1), 1);
    // The rows were rebuilt with their new lock images; the selection stayed.
    QCOMPARE(w.selected_positions(), (std::vector<int>{0, 1}));
    QCOMPARE(b.h->column(kColStatus),
             (QStringList{"Fixed, Done", "Fixed, No answer: login"}));
}

void TestDeviceCommands::filterDialogHidesAndCancelKeeps()
{
    Bench b;
    b.add(framed("127.0.28.60", 0x80005101, 0x0001, 0x60));
    b.add(framed("127.0.28.61", 0x80005150, 0x0004, 0x61));
    b.add(framed("127.0.28.62", 0x80005120, 0x0001, 0x62));
    b.add(framed("127.0.28.63", 0x80005101, 0x0001, 0x63));
    START_SIM(b.sim);
    b.api.broadcast_targets = {addr("127.0.28.60"), addr("127.0.28.61"), addr("127.0.28.62"),
                               addr("127.0.28.63")};
    QVERIFY(b.open_window({}));
    QVERIFY(b.h->broadcast());
    b.settle();
    TFMain &w = *b.h->win;
    QCOMPARE(b.h->row_count(), 4);
    const QStringList models = {"Sorvel 5101", "Sorvel 6104", "Sorvel 5120"};

    auto open = [&]() -> TFFilter * {
        w.m_filter_action->trigger();
        auto *dlg = w.findChild<TFFilter *>();
        return dlg != nullptr && dlg->isVisible() ? dlg : nullptr;
    };
    auto select = [](QListWidget *box, std::initializer_list<int> rows) {
        for (int r : rows)
            box->item(r)->setSelected(true);
    };

    // Cancel after moves: the list and the filter state stay as they were.
    TFFilter *dlg = open();
    QVERIFY(dlg != nullptr);
    QCOMPARE(lines(dlg->m_unfilter_listbox), models);
    QTest::mouseClick(dlg->m_add, Qt::LeftButton);   // nothing selected
    QCOMPARE(lines(dlg->m_unfilter_listbox), models);
    select(dlg->m_unfilter_listbox, {0, 1, 2});
    QTest::mouseClick(dlg->m_add, Qt::LeftButton);
    QCOMPARE(lines(dlg->m_filter_listbox), models);
    QSignalSpy done(&w, &TFMain::command_finished);
    QTest::mouseClick(dlg->m_cancel, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(5000));
    QCOMPARE(b.h->row_count(), 4);
    QCOMPARE(w.m_filtered_count, 0);
    QTest::qWait(0);

    // Three models to the filtered side, one back: it comes last.
    dlg = open();
    QVERIFY(dlg != nullptr);
    select(dlg->m_unfilter_listbox, {0, 1, 2});
    QTest::mouseClick(dlg->m_add, Qt::LeftButton);
    select(dlg->m_filter_listbox, {1});
    QTest::mouseClick(dlg->m_remove, Qt::LeftButton);
    QCOMPARE(lines(dlg->m_filter_listbox), (QStringList{"Sorvel 5101", "Sorvel 5120"}));
    QCOMPARE(lines(dlg->m_unfilter_listbox), (QStringList{"Sorvel 6104"}));
    QTest::mouseClick(dlg->m_ok, Qt::LeftButton);
    QVERIFY(done.wait(5000) || done.count() >= 2);
    QCOMPARE(w.m_filtered_count, 2);
    QCOMPARE(b.h->column(kColModel), (QStringList{"Sorvel 6104"}));
    QCOMPARE(w.m_hidden_count, 3);

    // A new search makes every model unfiltered again.
    QVERIFY(b.h->broadcast());
    QCOMPARE(w.m_filtered_count, 0);
    QCOMPARE(w.m_model_count, 3);
    QCOMPARE(b.h->row_count(), 4);
}

QTEST_MAIN(TestDeviceCommands)
#include "test_gui_device_commands.moc"
