// Aborts, stops and failures in the window over the real device library and
// simulated framed devices on 127.0.16.x. Message boxes here spin an event
// loop of their own for a while, as a real modal box does while it waits for
// OK, so that whatever a command leaves running shows in the devices'
// request logs: an aborted progress dialog lets no configuring request
// through, Stop ends a search once, a failure names the device and the
// reason, a row whose configuration could not be read is marked, and the
// password field takes exactly what can be sent.
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "addip_dialog.h"
#include "app_strings.h"
#include "assignip_dialog.h"
#include "devsim.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "gui_harness.h"
#include "load_stat_dialog.h"
#include "loopback_api.h"
#include "pass_dialog.h"
#include "search_dialog.h"
#include "sim_bench.h"
#include "tcp_device.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

devsim::DeviceConfig framed(const char *address, uint8_t mac_last)
{
    return framed_device(address, 0x80005101, 0x0001, 0x16, mac_last);
}

uint32_t addr(const char *text) { return inet_addr(text); }

// Runs act from the event loop that the caller's next wait spins: what it
// leaves for later (deleteLater) is then, as in the running program, not
// done by the nested loop of a message box it opens.
void from_event_loop(std::function<void()> act)
{
    QTimer::singleShot(0, qApp, std::move(act));
}

// Types text key by key (QTest::keyClicks takes Latin-1 only).
void type(QWidget *field, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
    }
}

// A request of the TCP session that changes the device: IP configuration,
// address, netmask, gateway, accessible-IP list, save and restart.
bool configuring(const devsim::RequestRecord &r)
{
    if (!r.tcp)
        return false;
    switch (r.command) {
    case 0x02:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x51:
        return true;
    default:
        return false;
    }
}

// The library, with log-ins that take a while to begin: a command aborted
// while one waits here still has that log-in ahead of it.
class SlowLoginApi : public LoopbackApi {
public:
    using LoopbackApi::LoopbackApi;
    std::atomic<int> logins{0};
    std::atomic<int> login_delay_ms{0};
    int32_t login(int32_t h, const char *password) override
    {
        ++logins;
        std::this_thread::sleep_for(std::chrono::milliseconds(login_delay_ms.load()));
        return LoopbackApi::login(h, password);
    }
};

struct Bench {
    devsim::Simulator sim;
    std::shared_ptr<devsim::TcpDevices> tcp = devsim::TcpDevices::attach(sim);
    SlowLoginApi api{vuve_api()};
    std::unique_ptr<WindowHarness> h;

    void add(const devsim::DeviceConfig &c) { sim.add_device(c); }
    bool open_window(const std::vector<const char *> &addresses,
                     SearchOptions options = SearchOptions{2, 300})
    {
        h = std::make_unique<WindowHarness>(api, true, &options);
        return search_each(*h, addresses);
    }
    // From now on every message box stays up for ms, running the window's
    // events meanwhile.
    void modal_messages(int ms)
    {
        set_message_hook([this, ms](const ShownMessage &m) {
            h->messages.push_back(m);
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        });
    }
    void select_all()
    {
        for (int i = 0; i < h->row_count(); ++i)
            h->rows()->topLevelItem(i)->setSelected(true);
    }
    TFMain &win() { return *h->win; }
    ~Bench()
    {
        h.reset();
        sim.stop();
    }
};

} // namespace

class TestAborts : public QObject {
    Q_OBJECT
private slots:
    void abortedAssignSendsNoConfiguration_data();
    void abortedAssignSendsNoConfiguration();
    void stopEndsTheSearchOnce();
    void unlockFailureNamesTheDevice();
    void passwordFieldTakesSixteenBytes_data();
    void passwordFieldTakesSixteenBytes();
    void unlockWithMultibytePassword();
    void rowWithUnreadConfigurationIsMarked();
};

void TestAborts::abortedAssignSendsNoConfiguration_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << QStringLiteral("cancel");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("window frame") << QStringLiteral("close");
}

void TestAborts::abortedAssignSendsNoConfiguration()
{
    QFETCH(QString, how);
    Bench b;
    b.add(framed("127.0.16.2", 0x02));
    b.add(framed("127.0.16.3", 0x03));
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.16.2", "127.0.16.3"}));
    // The log-in that opens the assignment of each device is still running
    // when the dialog is aborted.
    b.api.login_delay_ms = 500;
    b.select_all();
    b.modal_messages(2500);
    TFMain &w = b.win();

    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_assignip_action->trigger();
    auto *dlg = w.findChild<Tm_assign_ip *>();
    QVERIFY(dlg != nullptr);
    dlg->set_cell(kAsIp, 1, QStringLiteral("127.0.16.12"));
    dlg->set_cell(kAsIp, 2, QStringLiteral("127.0.16.13"));
    QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
    auto *progress = w.findChild<TFLoadStat *>();
    QVERIFY(progress != nullptr && progress->isVisible());
    QVERIFY(progress->m_cancel->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(b.api.logins.load() > 0, 5000);
    // The abort comes from the window's event loop, as a user's does.
    from_event_loop([&] {
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(progress->m_cancel, Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(progress, Qt::Key_Escape);
        else
            progress->close();
    });
    QVERIFY(done.count() > 0 || done.wait(20000));
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::information);
    // The abort, then each device: its log-in came back or never went, and
    // nothing was changed on either.
    const QStringList lines = b.h->messages[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), app_text(sid::process_abort));
    const char *who[] = {"127.0.16.2 (02:5E:7A:16:00:02): ", "127.0.16.3 (02:5E:7A:16:00:03): "};
    if (lines.size() > 1) {
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 2; ++i) {
            const QString line = lines.value(2 + i);
            QVERIFY2(line == QLatin1String(who[i]) + QStringLiteral("Not sent") ||
                         line == QLatin1String(who[i]) +
                                     QStringLiteral("Interrupted: logged in; nothing changed") ||
                         line.startsWith(QLatin1String(who[i]) +
                                         QStringLiteral("Interrupted: logged in; a change was cut "
                                                        "short and may have reached the device")),
                     qPrintable(line));
        }
    }

    for (size_t i = 0; i < 2; ++i) {
        for (const devsim::RequestRecord &r : b.sim.requests(i))
            QVERIFY2(!configuring(r), qPrintable(QStringLiteral("device %1 got command 0x%2")
                                                     .arg(i)
                                                     .arg(r.command, 0, 16)));
        QCOMPARE(b.sim.state(i).restarts, 0u);
    }
    QCOMPARE(b.sim.state(0).bound, addr("127.0.16.2"));
    QCOMPARE(b.sim.state(1).bound, addr("127.0.16.3"));
}

void TestAborts::stopEndsTheSearchOnce()
{
    Bench b;
    START_SIM(b.sim);
    // Passes of a second: Stop comes while the search waits for answers.
    QVERIFY(b.open_window({}, SearchOptions{5, 1000}));
    b.modal_messages(2500);
    TFMain &w = b.win();

    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_byip_action->trigger();
    auto *ask = w.findChild<TFAddip *>();
    QVERIFY(ask != nullptr);
    ask->m_newip->setText(QStringLiteral("127.0.16.99"));   // nothing answers there
    QTest::mouseClick(ask->m_btn_ok, Qt::LeftButton);
    auto *search = w.findChild<TFSearch *>();
    QVERIFY(search != nullptr && search->isVisible());
    from_event_loop([search] { QTest::mouseClick(search->m_stop_enum, Qt::LeftButton); });
    QVERIFY(done.count() > 0 || done.wait(20000));
    // The stopped search leaves the library at the end of its pass; a dialog
    // that could finish again would do so by then.
    QTRY_VERIFY_WITH_TIMEOUT(b.h->list->ds_search_done(), 10000);
    QTest::qWait(300);
    QCOMPARE(b.h->count_messages(MsgType::information, app_text(sid::not_found)), 1);
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(done.count(), 1);

    // A search right after works as before.
    QVERIFY(b.h->search_ip(QStringLiteral("127.0.16.98")));
    QCOMPARE(b.h->count_messages(MsgType::information, app_text(sid::not_found)), 2);
}

void TestAborts::unlockFailureNamesTheDevice()
{
    Bench b;
    devsim::DeviceConfig right = framed("127.0.16.20", 0x20);
    right.password = "letmein";
    devsim::DeviceConfig other = framed("127.0.16.21", 0x21);
    other.password = "other";
    b.add(right);
    b.add(other);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.16.20", "127.0.16.21"}));
    b.select_all();
    TFMain &w = b.win();
    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_unlock_action->trigger();
    auto *dlg = w.findChild<Tm_pass_form *>();
    QVERIFY(dlg != nullptr);
    QTest::keyClicks(dlg->m_pass, QStringLiteral("letmein"));
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(20000));
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::error);
    // The message of the command, then each device and how it ended: the
    // one that took the password, and the one that refused it.
    QCOMPARE(b.h->messages[0].text,
             app_text(sid::unlock_fail) +
                 QStringLiteral("\n\n127.0.16.20 (02:5E:7A:16:00:20): Done"
                                "\n127.0.16.21 (02:5E:7A:16:00:21): Refused by the device: login"));
    QCOMPARE(b.h->rows()->topLevelItem(0)->data(kColNo, kStateImageRole).toInt(), 2);
    QCOMPARE(b.h->rows()->topLevelItem(1)->data(kColNo, kStateImageRole).toInt(), 1);
}

void TestAborts::passwordFieldTakesSixteenBytes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("17 ASCII") << QStringLiteral("12345678901234567")
                              << QStringLiteral("1234567890123456");
    QTest::newRow("16 two-byte") << QString(16, QChar(0x00E9)) << QString(8, QChar(0x00E9));
    QTest::newRow("three-byte") << QString(6, QChar(0x20AC)) << QString(5, QChar(0x20AC));
    QTest::newRow("mixed") << (QStringLiteral("abcdefghijklmn") + QString(2, QChar(0x00E9)))
                           << (QStringLiteral("abcdefghijklmn") + QChar(0x00E9));
}

void TestAborts::passwordFieldTakesSixteenBytes()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    Tm_pass_form dlg;
    dlg.show();
    type(dlg.m_pass, typed);
    QCOMPARE(dlg.m_pass->text(), kept);
    QVERIFY(dlg.m_pass->text().toUtf8().size() <= kPasswordLen);
    // Pasted text that cannot be sent is refused as a whole.
    dlg.m_pass->clear();
    dlg.m_pass->insert(typed);
    QVERIFY(dlg.m_pass->text().toUtf8().size() <= kPasswordLen);
}

// Sixteen bytes of UTF-8 in eight characters reach the device and unlock it.
void TestAborts::unlockWithMultibytePassword()
{
    Bench b;
    devsim::DeviceConfig c = framed("127.0.16.25", 0x25);
    const QString password(8, QChar(0x00E9));
    c.password = password.toStdString();
    b.add(c);
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.16.25"}));
    b.select_all();
    TFMain &w = b.win();
    QSignalSpy done(&w, &TFMain::command_finished);
    w.m_unlock_action->trigger();
    auto *dlg = w.findChild<Tm_pass_form *>();
    QVERIFY(dlg != nullptr);
    type(dlg->m_pass, password);
    QCOMPARE(dlg->m_pass->text(), password);
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(20000));
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].text, app_text(sid::unlock_ok));
    QCOMPARE(b.h->rows()->topLevelItem(0)->data(kColNo, kStateImageRole).toInt(), 2);
}

void TestAborts::rowWithUnreadConfigurationIsMarked()
{
    Bench b;
    b.add(framed("127.0.16.30", 0x30));
    b.add(framed("127.0.16.31", 0x31));
    // The first device answers searches and nothing else.
    b.sim.set_reply_hook(0, [](const devsim::RequestRecord &req, const std::vector<uint8_t> &)
                                -> std::optional<std::vector<uint8_t>> {
        if (!req.tcp && req.command != 1)
            return std::vector<uint8_t>{};
        return std::nullopt;
    });
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.16.30", "127.0.16.31"}));
    QCOMPARE(b.h->row_count(), 2);
    QCOMPARE(b.h->cell(0, kColStatus), QStringLiteral("Fixed, Not loaded"));
    QCOMPARE(b.h->rows()->topLevelItem(0)->toolTip(kColMac),
             QStringLiteral("The configuration could not be read: ") +
                 QString::fromStdString(ds_result_text(VUVE_ERR_TIMEOUT)));
    QCOMPARE(b.h->cell(1, kColStatus), QStringLiteral("Fixed"));
    QVERIFY(b.h->rows()->topLevelItem(1)->toolTip(kColMac).isEmpty());
}

QTEST_MAIN(TestAborts)
#include "test_gui_aborts.moc"
