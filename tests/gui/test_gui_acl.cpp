// Configure ACL in the window over the real device library and simulated
// devices on 127.0.13.x: the list read, edited in TVkACLForm and written back
// in flag mode (a framed gateway, key-81 requests over TCP after a log-in) and
// in port mode (a legacy 4-port device server, its UDP table, then a search
// that stays on this host), a legacy gateway's whole table of up to 40 rules,
// and the refusals of the dialog and the command.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <arpa/inet.h>
#include <cstring>

#include "acl_dialog.h"
#include "acl_list.h"
#include "acl_rule_dialog.h"
#include "app_strings.h"
#include "devsim.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "gui_harness.h"
#include "list_view.h"
#include "load_stat_dialog.h"
#include "sim_bench.h"
#include "sim_window.h"
#include "loopback_api.h"
#include "tcp_device.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

uint32_t addr(const char *text) { return inet_addr(text); }

_DSACLITEM item(uint32_t active, const char *ip, const char *mask)
{
    return _DSACLITEM{active, addr(ip), addr(mask)};
}

bool same(const _DSACLITEM &a, const _DSACLITEM &b)
{
    return a.active == b.active && a.ip == b.ip && a.netmask == b.netmask;
}

devsim::DeviceConfig framed(const char *address, uint8_t mac_last)
{
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::framed;
    c.address = address;
    c.id = 0x80005101;   // "Sorvel 5101": flag mode, logs in
    c.model = 0x0001;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x13, 0x00, mac_last};
    c.reply_form = 40;
    return c;
}

devsim::DeviceConfig legacy_server(const char *address)
{
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::legacy;
    c.address = address;
    c.id = 0x0A0B0C0Du;   // the first challenge
    c.model = 0x0503;     // "Sorvel 1504": 4 ports, rules per port, no log-in
    c.serial = 0x0A13;
    return c;
}

devsim::DeviceConfig legacy_gateway(const char *address, uint16_t serial)
{
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::legacy;
    c.address = address;
    c.id = 0x1A2B3C4Du;   // the first challenge
    c.model = 0x0101;     // "Sorvel 1101": flag mode, logs in
    c.serial = serial;
    c.reply_form = 0x81;
    return c;
}

// Rule n of a legacy table: 198.51.100.n/32, applied.
devsim::LegacyAclEntry legacy_rule(int n)
{
    const std::string a = "198.51.100." + std::to_string(n);
    return {addr(a.c_str()), addr("255.255.255.255"), 1};
}

// The used entries of a legacy device's table, in order.
std::vector<devsim::LegacyAclEntry> legacy_table(const devsim::Simulator &sim, size_t device)
{
    std::vector<devsim::LegacyAclEntry> out;
    for (const devsim::LegacyAclEntry &e : sim.state(device).config.legacy_acl) {
        if (e.active != 0 || e.ip != 0)
            out.push_back(e);
    }
    return out;
}

bool same_entry(const devsim::LegacyAclEntry &a, const devsim::LegacyAclEntry &b)
{
    return a.ip == b.ip && a.netmask == b.netmask && a.active == b.active;
}

// The key-81 write requests a device received over TCP.
std::vector<devsim::RequestRecord> acl_writes(const devsim::Simulator &sim, size_t device)
{
    std::vector<devsim::RequestRecord> out;
    for (const devsim::RequestRecord &r : sim.requests(device)) {
        if (r.tcp && r.command == 81)
            out.push_back(r);
    }
    return out;
}

QStringList row(const QTreeWidget *list, int i)
{
    QStringList out;
    for (int c = 0; c < list->columnCount(); ++c)
        out << list->topLevelItem(i)->text(c);
    return out;
}

struct Bench : SimWindow {
    static void settle() { settle_dialogs(); }
    TFMain &win() { return *h->win; }
    void select_only(int r)
    {
        h->rows()->clearSelection();
        h->rows()->topLevelItem(r)->setSelected(true);
    }
    // Runs Configure ACL up to its dialog (after the read), or nullptr.
    TVkACLForm *open_acl()
    {
        settle();
        win().m_act_setaccess->trigger();
        TVkACLForm *form = nullptr;
        for (int i = 0; i < 400 && form == nullptr; ++i) {
            form = win().findChild<TVkACLForm *>();
            if (form == nullptr || !form->isVisible()) {
                form = nullptr;
                QTest::qWait(50);
            }
            if (!win().command_running())
                break;
        }
        return form;
    }
    ~Bench()
    {
        h.reset();
        set_host_address_source({});
    }
};

// Adds a rule through "Add Rule" with the typed texts; flag sets m_isenabled
// in flag mode; untick lists port lines to clear in port mode.
void add_rule(TVkACLForm &form, const QString &ip, const QString &mask, bool flag = true,
              const std::vector<int> &untick = {})
{
    QTest::mouseClick(form.m_add_btn, Qt::LeftButton);
    TACLRuleForm *rule = form.rule_form();
    QVERIFY(rule != nullptr && rule->isVisible());
    rule->m_ip->setText(ip);
    rule->m_mask->setText(mask);
    if (!rule->port_mode)
        rule->m_isenabled->setChecked(flag);
    for (int line : untick)
        rule->m_port_list->topLevelItem(line)->setCheckState(0, Qt::Unchecked);
    QTest::mouseClick(rule->m_ok, Qt::LeftButton);
    QVERIFY(form.rule_form() == nullptr);
}

} // namespace

class TestAcl : public QObject {
    Q_OBJECT
private slots:
    void ruleEditorByMode_data();
    void ruleEditorByMode();
    void ruleEditorRefusesNonContiguousNetmask();
    void flagModeReadEditWrite();
    void portModeWritesLegacyTableAndSearchesAgain();
    void fullListLockedDeviceAndCancel();
    void failedReadOrWriteIsProcessFail();
    void lateCancelSaysTheListWasWritten();
    void ruleEditorRefusesWhatALegacyTableCannotHold();
    void legacyListOfTwentyKeepsEveryRule();
    void legacyTableTakesFortyRulesAndNoMore();
};

void TestAcl::ruleEditorByMode_data()
{
    QTest::addColumn<bool>("port_mode");
    QTest::addColumn<uint>("value");
    QTest::addColumn<bool>("view_only");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("typed_mask");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint>("value_after");
    QTest::newRow("flag-on") << false << 1u << false << "10.13.9.1" << "255.255.255.255" << true << 1u;
    QTest::newRow("flag-off") << false << 0u << false << "10.13.9.1" << "255.255.255.255" << true << 0u;
    QTest::newRow("ports-1-and-3") << true << 5u << false << "10.13.9.1" << "255.255.255.255" << true << 5u;
    QTest::newRow("zero-address") << false << 1u << false << "0.0.0.0" << "255.255.255.0" << false << 1u;
    QTest::newRow("last-byte-255") << true << 15u << false << "10.13.9.255" << "255.255.255.0" << false << 15u;
    QTest::newRow("no-address") << false << 1u << false << "host" << "255.255.255.0" << false << 1u;
    QTest::newRow("network-address") << false << 1u << false << "10.13.9.0" << "255.255.255.0" << true << 1u;
    // A network rule in its network form only: the command layer's rule.
    QTest::newRow("host-bits-set") << false << 1u << false << "10.13.9.1" << "255.255.255.0" << false << 1u;
    QTest::newRow("multicast") << false << 1u << false << "224.0.0.1" << "255.255.255.255" << false << 1u;
    QTest::newRow("view-only") << true << 6u << true << "10.13.9.1" << "255.255.255.255" << true << 6u;
}

// The rule editor alone: what it shows in each mode, and the address check
// that says "Invalid IP Address." and keeps the editor open with the text.
void TestAcl::ruleEditorByMode()
{
    QFETCH(bool, port_mode);
    QFETCH(uint, value);
    QFETCH(bool, view_only);
    QFETCH(QString, typed);
    QFETCH(QString, typed_mask);
    QFETCH(bool, accepted);
    QFETCH(uint, value_after);

    std::vector<ShownMessage> messages;
    set_message_hook([&](const ShownMessage &m) { messages.push_back(m); });
    TACLRuleForm form;
    form.address = kAclNoAddress;
    form.netmask = addr("255.255.255.0");
    form.value = value;
    form.port_count = 4;
    form.port_mode = port_mode;
    form.view_only = view_only;
    QSignalSpy finished(&form, &QDialog::finished);
    form.open();
    QCOMPARE(form.windowTitle(), QStringLiteral("ACL Rule"));
    QCOMPARE(form.m_ip->text(), QString());   // 255.255.255.255 shows empty
    QCOMPARE(form.m_mask->text(), QStringLiteral("255.255.255.0"));
    QCOMPARE(form.m_port_list->isVisible(), port_mode);
    QCOMPARE(form.m_isenabled->isVisible(), !port_mode);
    QCOMPARE(form.m_ip->isEnabled(), !view_only);
    QCOMPARE(form.m_mask->isEnabled(), !view_only);
    QCOMPARE(form.BitBtn2->isVisible(), !view_only);
    QCOMPARE(form.m_port_list->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const QTreeWidgetItem *line = form.m_port_list->topLevelItem(i);
        QCOMPARE(line->text(0), QString::number(i + 1));
        QCOMPARE(line->text(1), QStringLiteral("Port%1").arg(i + 1));
        const bool ticked = !port_mode || (value & (1u << i)) != 0;
        QCOMPARE(line->checkState(0) == Qt::Checked, ticked);
    }
    if (!port_mode)
        QCOMPARE(form.m_isenabled->isChecked(), value != 0);

    form.m_ip->setText(typed);   // a view-only editor keeps its text; set it directly
    form.m_mask->setText(typed_mask);
    QTest::mouseClick(form.m_ok, Qt::LeftButton);
    QCOMPARE(form.value, value_after);
    if (accepted) {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QVERIFY(messages.empty());
        QCOMPARE(form.address, addr(typed.toLatin1().constData()));
    } else {
        QCOMPARE(finished.count(), 0);
        QVERIFY(form.isVisible());
        QCOMPARE(form.m_ip->text(), typed);
        QCOMPARE(messages.size(), size_t{1});
        QCOMPARE(messages[0].type, MsgType::error);
        QCOMPARE(messages[0].text, QStringLiteral("Invalid IP Address."));
        QCOMPARE(form.address, kAclNoAddress);
        form.reject();
    }
    set_message_hook({});
}

// A netmask whose one bits are not contiguous matches no network: the
// editor refuses it with its own message and keeps the typed texts.
void TestAcl::ruleEditorRefusesNonContiguousNetmask()
{
    struct Case {
        const char *ip, *mask;
        bool accepted;
    };
    const Case cases[] = {
        {"192.0.2.7", "255.255.0.255", false},
        {"198.51.100.0", "255.0.255.0", false},
        {"198.51.100.0", "255.255.255.0", true},
        {"192.0.2.7", "255.255.255.255", true},
        {"203.0.113.0", "255.255.255.128", true},
    };
    for (const Case &c : cases) {
        std::vector<ShownMessage> messages;
        set_message_hook([&](const ShownMessage &m) { messages.push_back(m); });
        TACLRuleForm form;
        form.address = kAclNoAddress;
        form.netmask = addr("255.255.255.0");
        form.value = 1;
        form.port_count = 1;
        QSignalSpy finished(&form, &QDialog::finished);
        form.open();
        form.m_ip->setText(QString::fromLatin1(c.ip));
        form.m_mask->setText(QString::fromLatin1(c.mask));
        QTest::mouseClick(form.m_ok, Qt::LeftButton);
        if (c.accepted) {
            QCOMPARE(finished.count(), 1);
            QVERIFY2(messages.empty(), c.mask);
            QCOMPARE(form.netmask, addr(c.mask));
        } else {
            QCOMPARE(finished.count(), 0);
            QVERIFY(form.isVisible());
            QCOMPARE(messages.size(), size_t{1});
            QCOMPARE(messages[0].type, MsgType::error);
            QCOMPARE(messages[0].text, app_text(sid::invalid_netmask));
            QCOMPARE(form.m_mask->text(), QString::fromLatin1(c.mask));
            QCOMPARE(form.netmask, addr("255.255.255.0"));   // unchanged
            form.reject();
        }
        set_message_hook({});
    }
}

void TestAcl::flagModeReadEditWrite()
{
    Bench b;
    devsim::DeviceConfig c = framed("127.0.13.2", 0x02);
    c.acl[0] = item(1, "10.13.10.0", "255.255.255.0");
    c.acl[3] = item(1, "10.12.0.0", "255.255.0.0");
    c.acl[5] = item(0, "10.11.0.0", "255.255.0.0");   // flag 0: a disabled rule
    c.acl_enabled = true;
    b.sim.add_device(c);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.13.2"}));
    b.select_only(0);

    TVkACLForm *form = b.open_acl();
    QVERIFY(form != nullptr);
    QVERIFY(b.h->messages.empty());
    QCOMPARE(form->windowTitle(),
             QStringLiteral("Access Control List (ACL) / Accessible IP Setting"));
    QCOMPARE(form->m_model_str->text(), QStringLiteral("Sorvel 5101"));
    QCOMPARE(form->m_ip_str->text(), QStringLiteral("127.0.13.2"));
    QTreeWidgetItem *head = form->m_rule_list->headerItem();
    QCOMPARE(head->text(3), QStringLiteral("Enabled"));
    // The address columns fit their widest value.
    const QFontMetrics fm(form->m_rule_list->font());
    for (int column : {1, 2})
        QVERIFY(form->m_rule_list->header()->sectionSize(column) >
                fm.horizontalAdvance(widest_text(fm, QLatin1String(kWidestIp))));
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 3);
    QCOMPARE(row(form->m_rule_list, 0),
             (QStringList{"1", "10.13.10.0", "255.255.255.0", "Enabled"}));
    QCOMPARE(row(form->m_rule_list, 1), (QStringList{"2", "10.12.0.0", "255.255.0.0", "Enabled"}));
    QCOMPARE(row(form->m_rule_list, 2), (QStringList{"3", "10.11.0.0", "255.255.0.0", "Disabled"}));
    QVERIFY(form->m_isfilter->isVisible());
    QVERIFY(form->m_isfilter->isChecked());
    QVERIFY(!form->m_view_btn->isVisible());
    QVERIFY(!form->m_modify_action->isEnabled());   // nothing selected yet

    // A disabled rule, a subnet by its network address, then a copy of
    // rule 1, which is refused.
    add_rule(*form, "10.13.0.3", "255.255.255.255", false);
    QCOMPARE(row(form->m_rule_list, 3),
             (QStringList{"4", "10.13.0.3", "255.255.255.255", "Disabled"}));
    add_rule(*form, "198.51.100.0", "255.255.255.0", true);
    QCOMPARE(row(form->m_rule_list, 4),
             (QStringList{"5", "198.51.100.0", "255.255.255.0", "Enabled"}));
    add_rule(*form, "10.13.10.0", "255.255.255.0", true);
    QCOMPARE(b.h->count_messages(MsgType::error, app_text(sid::acl_duplicated)), 1);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 5);

    // Editing rule 2 into a copy of rule 1 is allowed.
    form->m_rule_list->topLevelItem(1)->setSelected(true);
    QVERIFY(form->m_modify_action->isEnabled());
    QVERIFY(form->m_edit_btn->isEnabled());
    QTest::mouseClick(form->m_edit_btn, Qt::LeftButton);
    TACLRuleForm *rule = form->rule_form();
    QVERIFY(rule != nullptr);
    QCOMPARE(rule->m_ip->text(), QStringLiteral("10.12.0.0"));
    rule->m_ip->setText(QStringLiteral("10.13.10.0"));
    rule->m_mask->setText(QStringLiteral("255.255.255.0"));
    QTest::mouseClick(rule->m_ok, Qt::LeftButton);
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(row(form->m_rule_list, 1),
             (QStringList{"2", "10.13.10.0", "255.255.255.0", "Enabled"}));

    // A double click on rule 5 opens it in the editor; Cancel changes nothing.
    QTreeWidgetItem *fifth = form->m_rule_list->topLevelItem(4);
    const QRect cell = form->m_rule_list->visualItemRect(fifth);
    QTest::mouseClick(form->m_rule_list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(form->m_rule_list->viewport(), Qt::LeftButton, {}, cell.center());
    rule = form->rule_form();
    QVERIFY(rule != nullptr && rule->isVisible());
    QCOMPARE(rule->m_ip->text(), QStringLiteral("198.51.100.0"));
    rule->reject();
    QTRY_VERIFY(form->rule_form() == nullptr);
    QCOMPARE(row(form->m_rule_list, 4),
             (QStringList{"5", "198.51.100.0", "255.255.255.0", "Enabled"}));
    QCOMPARE(b.h->messages.size(), size_t{1});

    // The list goes out switched off.
    form->m_isfilter->setChecked(false);
    QSignalSpy done(&b.win(), &TFMain::command_finished);
    QTest::mouseClick(form->m_ok, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(30000));
    QCOMPARE(b.h->messages.size(), size_t{2});
    QCOMPARE(b.h->messages.back().type, MsgType::information);
    QCOMPARE(b.h->messages.back().text, app_text(sid::config_applied));
    QCOMPARE(b.api.broadcasts.load(), 0);   // flag mode: no search afterwards

    // 16 writes with flag 1, one per slot, then slot 0 again carrying the
    // enable value as its flag.
    const _DSACLITEM expect[] = {item(1, "10.13.10.0", "255.255.255.0"),
                                 item(1, "10.13.10.0", "255.255.255.0"),
                                 item(0, "10.11.0.0", "255.255.0.0"),
                                 item(0, "10.13.0.3", "255.255.255.255"),
                                 item(1, "198.51.100.0", "255.255.255.0")};
    const std::vector<devsim::RequestRecord> writes = acl_writes(b.sim, 0);
    QCOMPARE(writes.size(), size_t{17});
    for (size_t i = 0; i < writes.size(); ++i) {
        const std::vector<uint8_t> &w = writes[i].bytes;
        QVERIFY(w.size() >= 20);
        const size_t slot = i < 16 ? i : 0;
        QCOMPARE(int(w[4]), i < 16 ? 1 : 0);
        QCOMPARE(size_t(w[5]), slot);
        _DSACLITEM sent;
        std::memcpy(&sent, w.data() + 8, sizeof sent);
        QVERIFY2(same(sent, slot < 5 ? expect[slot] : _DSACLITEM{0, 0, 0}),
                 qPrintable(QStringLiteral("request %1").arg(i)));
    }
    const devsim::DeviceState st = b.sim.state(0);
    QVERIFY(!st.config.acl_enabled);
    QCOMPARE(st.restarts, 1u);

    // Read back, the disabled rules and the subnet are all there, so the
    // next write keeps them; Cancel writes nothing.
    b.settle();
    form = b.open_acl();
    QVERIFY(form != nullptr);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 5);
    QCOMPARE(row(form->m_rule_list, 2), (QStringList{"3", "10.11.0.0", "255.255.0.0", "Disabled"}));
    QCOMPARE(row(form->m_rule_list, 3),
             (QStringList{"4", "10.13.0.3", "255.255.255.255", "Disabled"}));
    QCOMPARE(row(form->m_rule_list, 4),
             (QStringList{"5", "198.51.100.0", "255.255.255.0", "Enabled"}));
    QVERIFY(!form->m_isfilter->isChecked());
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    QVERIFY(done.count() >= 2 || done.wait(10000));
    QCOMPARE(acl_writes(b.sim, 0).size(), size_t{17});
    QCOMPARE(b.sim.state(0).restarts, 1u);
}

void TestAcl::portModeWritesLegacyTableAndSearchesAgain()
{
    Bench b;
    devsim::DeviceConfig c = legacy_server("127.0.13.10");
    c.legacy_acl[0] = {addr("10.13.1.0"), addr("255.255.255.0"), 0x5};
    c.legacy_acl[2] = {addr("10.13.1.2"), addr("255.255.255.255"), 0x2};
    b.sim.add_device(c);
    START_SIM(b.sim);
    b.api.broadcast_targets = {addr("127.0.13.10")};
    QVERIFY(b.open_window({"127.0.13.10"}));
    QCOMPARE(b.h->row_count(), 1);
    b.select_only(0);
    set_host_address_source([] {
        return std::vector<uint32_t>{addr("192.0.2.13"), addr("10.13.1.2")};
    });

    TVkACLForm *form = b.open_acl();
    QVERIFY(form != nullptr);
    QVERIFY(form->port_mode());
    QCOMPARE(form->all_ports_mask(), uint16_t{15});
    QCOMPARE(form->m_model_str->text(), QStringLiteral("Sorvel 1504"));
    QCOMPARE(form->m_rule_list->headerItem()->text(3), QStringLiteral("Port mask"));
    QVERIFY(!form->m_isfilter->isVisible());
    QVERIFY(form->m_view_btn->isVisible());
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 2);
    QCOMPARE(row(form->m_rule_list, 1),
             (QStringList{"2", "10.13.1.2", "255.255.255.255", "2"}));
    QCOMPARE(row(form->m_rule_list, 0).value(3), QStringLiteral("1, 3"));

    // View: the ports of rule 1, nothing changes even if the ticks do.
    form->m_rule_list->topLevelItem(0)->setSelected(true);
    QVERIFY(form->m_view_action->isEnabled());
    QTest::mouseClick(form->m_view_btn, Qt::LeftButton);
    TACLRuleForm *rule = form->rule_form();
    QVERIFY(rule != nullptr && rule->view_only);
    QCOMPARE(rule->m_port_list->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(rule->m_port_list->topLevelItem(1)->checkState(0), Qt::Unchecked);
    QCOMPARE(rule->m_port_list->topLevelItem(2)->checkState(0), Qt::Checked);
    rule->m_port_list->topLevelItem(1)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(rule->m_ok, Qt::LeftButton);
    QCOMPARE(form->list().rules()[0].active, 5u);

    // A new rule starts with all four ports; port 2 is taken off.
    QTest::mouseClick(form->m_add_btn, Qt::LeftButton);
    rule = form->rule_form();
    QVERIFY(rule != nullptr);
    QCOMPARE(rule->value, 15u);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rule->m_port_list->topLevelItem(i)->checkState(0), Qt::Checked);
    QTest::mouseClick(rule->BitBtn2, Qt::LeftButton);
    add_rule(*form, "10.13.3.0", "255.255.255.0", true, {1});

    // This host: one address is new; the other duplicates nothing, since
    // its rule would carry all ports, so both are added.
    QTest::mouseClick(form->m_add_local, Qt::LeftButton);
    QVERIFY(b.h->messages.empty());
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 5);

    QSignalSpy done(&b.win(), &TFMain::command_finished);
    QTest::mouseClick(form->m_ok, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(40000));
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].text, app_text(sid::config_applied));
    QCOMPARE(b.api.broadcasts.load(), 1);   // the search after the write, kept on loopback
    QCOMPARE(b.h->row_count(), 1);
    for (const devsim::RequestRecord &r : b.sim.requests(0))
        QVERIFY(!r.tcp);   // these models are configured without a TCP log-in

    const devsim::LegacyAclEntry expect[] = {
        {addr("10.13.1.0"), addr("255.255.255.0"), 0x5},
        {addr("10.13.1.2"), addr("255.255.255.255"), 0x2},
        {addr("10.13.3.0"), addr("255.255.255.0"), 0xD},
        {addr("192.0.2.13"), addr("255.255.255.255"), 0xF},
        {addr("10.13.1.2"), addr("255.255.255.255"), 0xF},
    };
    const devsim::DeviceState st = b.sim.state(0);
    for (size_t i = 0; i < devsim::kLegacyAclEntries; ++i) {
        const devsim::LegacyAclEntry &e = st.config.legacy_acl[i];
        if (i < 5) {
            QCOMPARE(e.ip, expect[i].ip);
            QCOMPARE(e.netmask, expect[i].netmask);
            QCOMPARE(e.active, expect[i].active);
        } else {
            QCOMPARE(e.active, uint16_t{0});
        }
    }
}

void TestAcl::fullListLockedDeviceAndCancel()
{
    Bench b;
    devsim::DeviceConfig c = framed("127.0.13.20", 0x20);
    for (int i = 0; i < 15; ++i) {
        const std::string a = "10.13.2." + std::to_string(i + 1);
        c.acl[static_cast<size_t>(i)] = item(1, a.c_str(), "255.255.255.255");
    }
    b.sim.add_device(c);
    devsim::DeviceConfig locked = framed("127.0.13.21", 0x21);
    locked.password = "pw";
    b.sim.add_device(locked);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.13.20", "127.0.13.21"}));
    QCOMPARE(b.h->row_count(), 2);

    // A locked device is refused before anything is read.
    b.select_only(1);
    b.win().m_act_setaccess->trigger();
    QCOMPARE(b.h->count_messages(MsgType::error, app_text(sid::protected_unlock_first)), 1);
    QVERIFY(b.win().findChild<TVkACLForm *>() == nullptr);
    QVERIFY(!b.win().command_running());

    // Two local addresses and 15 rules: one is added, and the list is full.
    b.h->messages.clear();
    set_host_address_source([] {
        return std::vector<uint32_t>{addr("192.0.2.20"), addr("192.0.2.21")};
    });
    b.select_only(0);
    TVkACLForm *form = b.open_acl();
    QVERIFY(form != nullptr);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 15);
    QTest::mouseClick(form->m_add_local, Qt::LeftButton);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 16);
    QCOMPARE(form->m_rule_list->topLevelItem(15)->text(1), QStringLiteral("192.0.2.20"));
    QCOMPARE(b.h->count_messages(MsgType::information, app_text(sid::acl_full)), 1);

    // Full: Add Rule and Add This Host say so and open nothing.
    QTest::mouseClick(form->m_add_btn, Qt::LeftButton);
    QVERIFY(form->rule_form() == nullptr);
    QTest::mouseClick(form->m_add_local, Qt::LeftButton);
    QCOMPARE(b.h->count_messages(MsgType::information, app_text(sid::acl_full)), 3);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 16);

    // Remove and Remove All act on the working list only; Cancel sends nothing.
    form->m_rule_list->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(form->m_del_btn, Qt::LeftButton);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 15);
    QCOMPARE(form->m_rule_list->topLevelItem(0)->text(1), QStringLiteral("10.13.2.2"));
    QTest::mouseClick(form->m_del_all, Qt::LeftButton);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 0);
    QSignalSpy done(&b.win(), &TFMain::command_finished);
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(10000));
    QVERIFY(acl_writes(b.sim, 0).empty());
    QCOMPARE(b.sim.state(0).restarts, 0u);
    QCOMPARE(b.sim.state(0).config.acl[14].ip, addr("10.13.2.15"));
}

// A read that fails opens no dialog; a write that fails part-way is not
// saved: the device is not restarted, and the log-in is still closed.
void TestAcl::failedReadOrWriteIsProcessFail()
{
    Bench b;
    devsim::DeviceConfig c = framed("127.0.13.30", 0x30);
    c.acl[0] = item(1, "10.13.3.1", "255.255.255.0");
    b.sim.add_device(c);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.13.30"}));
    b.select_only(0);
    auto failed = [](const char *outcome) {
        return app_text(sid::process_fail) + QStringLiteral("\n\n127.0.13.30 (02:5E:7A:13:00:30): ") +
               QString::fromUtf8(outcome);
    };

    devsim::TcpFaults no_tcp;
    no_tcp.refuse = true;   // the log-in cannot connect
    b.tcp->set_faults(0, no_tcp);
    QSignalSpy done(&b.win(), &TFMain::command_finished);
    b.win().m_act_setaccess->trigger();
    QVERIFY(done.count() > 0 || done.wait(30000));
    QVERIFY(b.win().findChild<TVkACLForm *>() == nullptr);
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::error);
    // The message names the device and how it ended: the refused
    // connection ends as a timeout of the log-in.
    QCOMPARE(b.h->messages[0].text, failed("No answer: login"));

    devsim::TcpFaults refuse_acl;
    refuse_acl.status[81] = devsim::kTcpStatusRefused;
    b.tcp->set_faults(0, refuse_acl);
    b.h->messages.clear();
    TVkACLForm *form = b.open_acl();
    QVERIFY(form != nullptr);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 1);
    QTest::mouseClick(form->m_ok, Qt::LeftButton);
    QVERIFY(done.count() >= 2 || done.wait(30000));
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::error);
    QCOMPARE(b.h->messages[0].text, failed("Refused by the device: write accessible IP list"));
    QCOMPARE(acl_writes(b.sim, 0).size(), size_t{1});   // the first refusal ends the write
    QCOMPARE(b.sim.state(0).restarts, 0u);
    QCOMPARE(b.tcp->logged_in(0), size_t{0});
    QCOMPARE(b.api.broadcasts.load(), 0);
}

// Cancel once the device has taken the list and its save, while the window
// waits for its restart: the change went through, and the summary says so
// rather than "Process Abort.".
void TestAcl::lateCancelSaysTheListWasWritten()
{
    Bench b;
    devsim::DeviceConfig c = framed("127.0.13.40", 0x40);
    c.acl[0] = item(1, "10.13.4.1", "255.255.255.0");
    b.sim.add_device(c);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.13.40"}));
    b.select_only(0);
    QSignalSpy done(&b.win(), &TFMain::command_finished);
    TVkACLForm *form = b.open_acl();
    QVERIFY(form != nullptr);
    QTest::mouseClick(form->m_ok, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.state(0).restarts, 1u, 20000);
    auto *progress = b.win().findChild<TFLoadStat *>();
    QVERIFY(progress != nullptr && progress->isVisible());
    QTest::mouseClick(progress->m_cancel, Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(10000));

    const QString written = QStringLiteral("Done: list written; the device restarts");
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::information);
    QCOMPARE(b.h->messages[0].text, app_text(sid::config_applied) +
                                        QStringLiteral("\n\n127.0.13.40 (02:5E:7A:13:00:40): ") +
                                        written);
    QVERIFY(b.h->messages[0].action.isEmpty());   // nothing failed: nothing to select
    QCOMPARE(b.h->cell(0, kColStatus), QStringLiteral("Fixed, ") + written);
}

// The rule editor for a legacy device's table: a rule that does not apply
// (flag 0, or no port ticked) is refused with why, and the editor stays
// open; the same rule for a framed device is taken as before.
void TestAcl::ruleEditorRefusesWhatALegacyTableCannotHold()
{
    const QString no_flag = QStringLiteral(
        "The device cannot hold this rule. A legacy device keeps only enabled rules: tick Enabled.");
    const QString no_port = QStringLiteral(
        "The device cannot hold this rule. A legacy device keeps only rules that apply to a port: "
        "tick at least one port.");
    struct Case {
        const char *name;
        bool legacy, port_mode, ticked;
        QString refusal;   // empty: taken
    };
    const Case cases[] = {
        {"legacy, enabled", true, false, true, {}},
        {"legacy, disabled", true, false, false, no_flag},
        {"legacy, ports", true, true, true, {}},
        {"legacy, no port", true, true, false, no_port},
        {"framed, disabled", false, false, false, {}},
        {"framed, no port", false, true, false, {}},
    };
    for (const Case &c : cases) {
        std::vector<ShownMessage> messages;
        set_message_hook([&](const ShownMessage &m) { messages.push_back(m); });
        TACLRuleForm form;
        form.address = kAclNoAddress;
        form.netmask = addr("255.255.255.255");
        form.value = c.port_mode ? 15u : 1u;
        form.port_count = 4;
        form.port_mode = c.port_mode;
        form.legacy = c.legacy;
        QSignalSpy finished(&form, &QDialog::finished);
        form.open();
        form.m_ip->setText(QStringLiteral("192.0.2.7"));
        if (c.port_mode) {
            for (int i = 0; i < 4; ++i)
                form.m_port_list->topLevelItem(i)->setCheckState(0, c.ticked ? Qt::Checked
                                                                             : Qt::Unchecked);
        } else {
            form.m_isenabled->setChecked(c.ticked);
        }
        QTest::mouseClick(form.m_ok, Qt::LeftButton);
        if (c.refusal.isEmpty()) {
            QVERIFY2(messages.empty(), c.name);
            QCOMPARE(finished.count(), 1);
            QCOMPARE(form.address, addr("192.0.2.7"));
            QCOMPARE(form.value, c.ticked ? (c.port_mode ? 15u : 1u) : 0u);
        } else {
            QCOMPARE(finished.count(), 0);
            QVERIFY2(form.isVisible(), c.name);
            QCOMPARE(messages.size(), size_t{1});
            QCOMPARE(messages[0].type, MsgType::error);
            QCOMPARE(messages[0].text, c.refusal);
            QCOMPARE(form.address, kAclNoAddress);   // nothing taken
            QCOMPARE(form.m_ip->text(), QStringLiteral("192.0.2.7"));
            form.reject();
        }
        set_message_hook({});
    }
}

// A legacy gateway with 20 rules: all 20 are shown, one is changed, and OK
// writes the whole table back in one request, the 19 others unchanged. The
// list has no switch: it shows on, and cannot be turned off.
void TestAcl::legacyListOfTwentyKeepsEveryRule()
{
    Bench b;
    devsim::DeviceConfig c = legacy_gateway("127.0.13.50", 0x0D50);
    for (int i = 0; i < 20; ++i)
        c.legacy_acl[static_cast<size_t>(i)] = legacy_rule(i + 1);
    b.sim.add_device(c);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.13.50"}));
    QCOMPARE(b.h->row_count(), 1);
    b.select_only(0);

    TVkACLForm *form = b.open_acl();
    QVERIFY(form != nullptr);
    QVERIFY(b.h->messages.empty());
    QVERIFY(form->legacy());
    QVERIFY(!form->port_mode());
    QCOMPARE(form->m_model_str->text(), QStringLiteral("Sorvel 1101"));
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 20);
    QCOMPARE(row(form->m_rule_list, 0),
             (QStringList{"1", "198.51.100.1", "255.255.255.255", "Enabled"}));
    QCOMPARE(row(form->m_rule_list, 19),
             (QStringList{"20", "198.51.100.20", "255.255.255.255", "Enabled"}));
    QVERIFY(form->m_isfilter->isVisible());
    QVERIFY(form->m_isfilter->isChecked());
    QVERIFY(!form->m_isfilter->isEnabled());

    // Rule 18 becomes a subnet.
    form->m_rule_list->topLevelItem(17)->setSelected(true);
    QTest::mouseClick(form->m_edit_btn, Qt::LeftButton);
    TACLRuleForm *rule = form->rule_form();
    QVERIFY(rule != nullptr && rule->legacy);
    QCOMPARE(rule->m_ip->text(), QStringLiteral("198.51.100.18"));
    rule->m_ip->setText(QStringLiteral("203.0.113.0"));
    rule->m_mask->setText(QStringLiteral("255.255.255.0"));
    QTest::mouseClick(rule->m_ok, Qt::LeftButton);
    QVERIFY(form->rule_form() == nullptr);
    QCOMPARE(row(form->m_rule_list, 17),
             (QStringList{"18", "203.0.113.0", "255.255.255.0", "Enabled"}));

    const size_t requests_before = b.sim.requests(0).size();
    QSignalSpy done(&b.win(), &TFMain::command_finished);
    QTest::mouseClick(form->m_ok, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(40000));
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::information);
    QCOMPARE(b.h->messages[0].text, app_text(sid::config_applied));

    const std::vector<devsim::LegacyAclEntry> table = legacy_table(b.sim, 0);
    QCOMPARE(table.size(), size_t{20});
    for (int i = 0; i < 20; ++i) {
        const devsim::LegacyAclEntry want =
            i == 17 ? devsim::LegacyAclEntry{addr("203.0.113.0"), addr("255.255.255.0"), 1}
                    : legacy_rule(i + 1);
        QVERIFY2(same_entry(table[static_cast<size_t>(i)], want),
                 qPrintable(QStringLiteral("entry %1").arg(i + 1)));
    }
    QCOMPARE(b.sim.state(0).restarts, 1u);
    // The whole table went out in one write request of 432 bytes.
    size_t writes = 0;
    const std::vector<devsim::RequestRecord> all = b.sim.requests(0);
    for (size_t i = requests_before; i < all.size(); ++i) {
        if (!all[i].tcp && all[i].bytes.size() == 432)
            ++writes;
    }
    QCOMPARE(writes, size_t{1});

    // Read back, the changed table is what the device holds. Should the
    // switch still come back off (the box is disabled; a program may set
    // it), the table is not written at all and the message says why.
    b.settle();
    form = b.open_acl();
    QVERIFY(form != nullptr);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 20);
    QCOMPARE(row(form->m_rule_list, 17),
             (QStringList{"18", "203.0.113.0", "255.255.255.0", "Enabled"}));
    form->m_isfilter->setChecked(false);
    QTest::mouseClick(form->m_ok, Qt::LeftButton);
    QVERIFY(done.count() >= 2 || done.wait(10000));
    QCOMPARE(b.h->messages.size(), size_t{2});
    QCOMPARE(b.h->messages[1].type, MsgType::error);
    QVERIFY2(b.h->messages[1].text.startsWith(QStringLiteral("Nothing was written: ")) &&
                 b.h->messages[1].text.contains(QStringLiteral("cannot be switched off")),
             qPrintable(b.h->messages[1].text));
    QCOMPARE(b.sim.state(0).restarts, 1u);
    QCOMPARE(legacy_table(b.sim, 0).size(), size_t{20});
}

// A legacy table of 39 rules: a disabled rule is refused, an enabled one
// makes 40, and then the list is full for Add Rule and Add This Host alike
// (a 41st rule is never taken); the device holds the 40.
void TestAcl::legacyTableTakesFortyRulesAndNoMore()
{
    Bench b;
    devsim::DeviceConfig c = legacy_gateway("127.0.13.51", 0x0D51);
    for (int i = 0; i < 39; ++i)
        c.legacy_acl[static_cast<size_t>(i)] = legacy_rule(i + 1);
    b.sim.add_device(c);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.13.51"}));
    b.select_only(0);
    set_host_address_source([] { return std::vector<uint32_t>{addr("192.0.2.51")}; });

    TVkACLForm *form = b.open_acl();
    QVERIFY(form != nullptr);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 39);

    QTest::mouseClick(form->m_add_btn, Qt::LeftButton);
    TACLRuleForm *rule = form->rule_form();
    QVERIFY(rule != nullptr);
    rule->m_ip->setText(QStringLiteral("192.0.2.40"));
    rule->m_mask->setText(QStringLiteral("255.255.255.255"));
    rule->m_isenabled->setChecked(false);
    QTest::mouseClick(rule->m_ok, Qt::LeftButton);
    QCOMPARE(b.h->messages.size(), size_t{1});
    QVERIFY(b.h->messages[0].text.startsWith(QStringLiteral("The device cannot hold this rule.")));
    QVERIFY(form->rule_form() == rule && rule->isVisible());
    rule->m_isenabled->setChecked(true);
    QTest::mouseClick(rule->m_ok, Qt::LeftButton);
    QVERIFY(form->rule_form() == nullptr);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 40);
    QCOMPARE(row(form->m_rule_list, 39),
             (QStringList{"40", "192.0.2.40", "255.255.255.255", "Enabled"}));

    QTest::mouseClick(form->m_add_btn, Qt::LeftButton);
    QVERIFY(form->rule_form() == nullptr);
    QTest::mouseClick(form->m_add_local, Qt::LeftButton);
    QCOMPARE(b.h->count_messages(MsgType::information, app_text(sid::acl_full)), 2);
    QCOMPARE(form->m_rule_list->topLevelItemCount(), 40);

    QSignalSpy done(&b.win(), &TFMain::command_finished);
    QTest::mouseClick(form->m_ok, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(40000));
    QCOMPARE(b.h->messages.back().text, app_text(sid::config_applied));
    const std::vector<devsim::LegacyAclEntry> table = legacy_table(b.sim, 0);
    QCOMPARE(table.size(), size_t{40});
    QVERIFY(same_entry(table[38], legacy_rule(39)));
    QVERIFY(same_entry(table[39], {addr("192.0.2.40"), addr("255.255.255.255"), 1}));
}

QTEST_MAIN(TestAcl)
#include "test_gui_acl.moc"
