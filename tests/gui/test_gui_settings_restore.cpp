// File > "Restore Settings..." over the real device library and a simulated
// device on 127.0.26.x: a file that changes the gateway shows that one field
// in the plan and, applied, changes the device (read back) and tells so; a
// plan cancelled sends no configuring request; a file the device already
// holds says that nothing would change; a file that is no settings document
// says why; a legacy device's plan asks the password once; Cancel during the
// apply stops before the next device.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <arpa/inet.h>

#include "devsim.h"
#include "ds_text.h"
#include "gui_harness.h"
#include "loopback_api.h"
#include "pass_dialog.h"
#include "load_stat_dialog.h"
#include "settings_plan_dialog.h"
#include "settings_restore_command.h"
#include "sim_bench.h"
#include "tcp_device.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

constexpr const char *kMac = "02:5E:7A:26:00:02";

// Configuring requests the device received (save and restart, the address,
// netmask, gateway, mode and list writes).
int configuring(const devsim::Simulator &sim)
{
    int n = 0;
    for (const devsim::RequestRecord &r : sim.requests(0))
        n += r.tcp && (r.command == 2 || r.command == 33 || r.command == 34 || r.command == 35 ||
                       r.command == 36 || r.command == 81);
    return n;
}

// Saves a picture of w under $SORVEL_SHOTS, when it is set.
void save_shot(QWidget *w, const char *name)
{
    const QString dir = qEnvironmentVariable("SORVEL_SHOTS");
    if (!dir.isEmpty())
        QVERIFY(w->grab().save(QDir(dir).filePath(QString::fromLatin1(name))));
}

struct Bench {
    devsim::Simulator sim;
    std::shared_ptr<devsim::TcpDevices> tcp = devsim::TcpDevices::attach(sim);
    LoopbackApi api{vuve_api()};
    std::unique_ptr<WindowHarness> h;
    std::unique_ptr<QSignalSpy> done;
    QTemporaryDir dir;
    QTemporaryDir state;

    Bench()
    {
        devsim::DeviceConfig c = framed_device("127.0.26.2", 0x80005112, 0x0001, 0x26, 0x02);
        c.netmask = inet_addr("255.255.255.0");
        c.gateway = inet_addr("127.0.26.1");
        c.ip_settings.push_back({1, 0, inet_addr(c.address.c_str()), c.netmask, c.gateway});
        sim.add_device(c);
        api.broadcast_targets.push_back(inet_addr("127.0.26.2"));
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    }
    ~Bench()
    {
        set_restore_file_ask({});
        h.reset();
        sim.stop();
    }
    QString file(const QByteArray &text)
    {
        const QString path = dir.filePath(QStringLiteral("site.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
        return path;
    }
    QString gateway_file(const char *gateway)
    {
        return file(QByteArray(R"({"format": "sorvel-settings", "version": 1, "devices": [{"mac": ")") +
                    kMac + R"(", "settings": {"gateway": ")" + gateway + R"("}}]})");
    }
    // Starts the command with path as the chosen file (after a search that
    // lists the devices and loads their configuration, when asked).
    void start(const QString &path, bool search_first = false)
    {
        const SearchOptions quick{2, 300};
        h = std::make_unique<WindowHarness>(api, true, &quick);
        if (search_first)
            QVERIFY(h->broadcast());
        done = std::make_unique<QSignalSpy>(h->win.get(), &TFMain::command_finished);
        set_restore_file_ask([path](QWidget *) { return path; });
        h->win->findChild<QAction *>(QStringLiteral("m_menu_restore_settings"))->trigger();
    }
    SettingsPlanDialog *plan_dialog()
    {
        for (SettingsPlanDialog *d : h->win->findChildren<SettingsPlanDialog *>())
            if (d->isVisible())
                return d;
        return nullptr;
    }
    // Answers a shown password dialog with password; counts the dialogs.
    void answer_password()
    {
        for (Tm_pass_form *p : h->win->findChildren<Tm_pass_form *>()) {
            if (p->isVisible()) {
                p->m_pass->setText(QString::fromLatin1(password));
                p->BitBtn1->click();
                ++passwords_asked;
            }
        }
    }
    const char *password = "";
    int passwords_asked = 0;
    // Spins the event loop (the plan and apply run on a thread of their own)
    // until the command ends, answering the password dialog when it comes.
    bool finish()
    {
        QElapsedTimer t;
        t.start();
        while (done->count() == 0 && t.elapsed() < 60000) {
            answer_password();
            QTest::qWait(20);
        }
        settle_dialogs();
        return done->count() > 0;
    }
};

} // namespace

class TestSettingsRestore : public QObject {
    Q_OBJECT
private slots:
    void aPlanShownAndApplied();
    void aCancelledPlanSendsNothing();
    void aListedOpenDeviceIsNotAskedForAPassword();
    void anUnchangedFileSaysNothingWouldChange();
    void aFileThatIsNoDocumentSaysWhy();
    void aLegacyDeviceAsksThePasswordOnce();
    void cancelStopsBeforeTheNextDevice();
    void aMovedDeviceIsListedAtItsNewAddress();
};

void TestSettingsRestore::aPlanShownAndApplied()
{
    Bench b;
    START_SIM(b.sim);
    b.start(b.gateway_file("127.0.26.254"));
    QTRY_VERIFY_WITH_TIMEOUT(b.plan_dialog() != nullptr, 30000);
    SettingsPlanDialog *d = b.plan_dialog();
    QCOMPARE(d->m_changes->topLevelItemCount(), 1);
    const QTreeWidgetItem *row = d->m_changes->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("02:5E:7A:26:00:02 (127.0.26.2)"));
    QCOMPARE(row->text(1), QStringLiteral("gateway"));
    QCOMPARE(row->text(2), QStringLiteral("127.0.26.1"));
    QCOMPARE(row->text(3), QStringLiteral("127.0.26.254"));
    QCOMPARE(configuring(b.sim), 0);
    d->m_apply->click();
    QVERIFY(b.finish());
    QCOMPARE(b.passwords_asked, 1);   // not listed: its lock state is not known
    QCOMPARE(b.sim.state(0).config.gateway, inet_addr("127.0.26.254"));
    QCOMPARE(b.sim.state(0).restarts, 1u);
    bool told = false;
    for (const ShownMessage &m : b.h->messages)
        told = told || (m.type == MsgType::information &&
                        m.text.startsWith(QStringLiteral("The settings were restored.")) &&
                        m.text.contains(QStringLiteral("02:5E:7A:26:00:02 (127.0.26.2): Applied and verified")));
    QVERIFY2(told, "the applied device is not told");
    // The automatic backup holds what the device held before.
    const QDir backups(b.state.filePath(QStringLiteral("sorvel/backups")));
    const QStringList taken = backups.entryList({QStringLiteral("*.json")}, QDir::Files);
    QCOMPARE(taken.size(), 1);
    QFile f(backups.filePath(taken.front()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("\"gateway\": \"127.0.26.1\""));
}

// A device the list shows without a password (its configuration loaded
// after the search) logs in without a question; one not listed is asked for
// (aPlanShownAndApplied).
void TestSettingsRestore::aListedOpenDeviceIsNotAskedForAPassword()
{
    Bench b;
    START_SIM(b.sim);
    b.start(b.gateway_file("127.0.26.254"), true);
    QTRY_VERIFY_WITH_TIMEOUT(b.plan_dialog() != nullptr, 30000);
    b.plan_dialog()->m_apply->click();
    QVERIFY(b.finish());
    QCOMPARE(b.passwords_asked, 0);
    QCOMPARE(b.sim.state(0).config.gateway, inet_addr("127.0.26.254"));
}

void TestSettingsRestore::aCancelledPlanSendsNothing()
{
    Bench b;
    START_SIM(b.sim);
    b.start(b.gateway_file("127.0.26.254"));
    QTRY_VERIFY_WITH_TIMEOUT(b.plan_dialog() != nullptr, 30000);
    b.plan_dialog()->m_cancel->click();
    QVERIFY(b.finish());
    QCOMPARE(configuring(b.sim), 0);
    QCOMPARE(b.sim.state(0).config.gateway, inet_addr("127.0.26.1"));
    QCOMPARE(b.sim.state(0).restarts, 0u);
}

void TestSettingsRestore::anUnchangedFileSaysNothingWouldChange()
{
    Bench b;
    START_SIM(b.sim);
    b.start(b.gateway_file("127.0.26.1"));
    QVERIFY(b.finish());
    QCOMPARE(b.plan_dialog(), nullptr);
    QCOMPARE(configuring(b.sim), 0);
    QCOMPARE(b.h->count_messages(
                 MsgType::information,
                 QStringLiteral("Nothing would change: the devices hold the settings of the file.")),
             1);
}

void TestSettingsRestore::aFileThatIsNoDocumentSaysWhy()
{
    Bench b;
    START_SIM(b.sim);
    const QString path =
        b.file(QByteArray(R"({"format": "sorvel-settings", "version": 1, "devices": [{"mac": ")") + kMac +
               R"(", "settings": {"gatway": "127.0.26.9"}}]})");
    b.start(path);
    bool told = false;
    for (const ShownMessage &m : b.h->messages)
        told = told || (m.type == MsgType::error && m.text.contains(QStringLiteral("gatway")) &&
                        m.text.contains(QString::fromLatin1(kMac)));
    QVERIFY2(told, "the reader's reason is not told");
    QVERIFY(!b.h->win->command_running());
    QCOMPARE(b.sim.requests(0).size(), size_t{0});
}

// A legacy device reads its list in a login: the plan asks the password
// (on the run's thread, the window going on), and the apply takes it
// without asking again.
void TestSettingsRestore::aLegacyDeviceAsksThePasswordOnce()
{
    Bench b;
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::legacy;
    c.address = "127.0.26.3";
    c.id = 0x1A2B3C4Du;   // the first challenge
    c.model = 0x0101;
    c.serial = 1339;
    c.reply_form = 0x81;
    c.password = "legacy-26";
    c.netmask = inet_addr("255.255.255.0");
    c.gateway = inet_addr("127.0.26.1");
    c.ip_settings.push_back({1, 0, inet_addr(c.address.c_str()), c.netmask, c.gateway});
    c.legacy_acl[0] = {inet_addr("192.0.2.0"), inet_addr("255.255.255.0"), 1};
    const std::string mac = mac_text(devsim::search_mac(c).data());
    b.sim.add_device(c);
    b.api.broadcast_targets.push_back(inet_addr("127.0.26.3"));
    b.password = "legacy-26";
    START_SIM(b.sim);
    b.start(b.file(QByteArray(R"({"format": "sorvel-settings", "version": 1, "devices": [{"mac": ")") +
                   mac.c_str() + R"(", "settings": {"gateway": "127.0.26.254"}}]})"));
    QElapsedTimer t;
    t.start();
    while (b.plan_dialog() == nullptr && t.elapsed() < 30000) {
        b.answer_password();
        QTest::qWait(20);
    }
    QVERIFY2(b.plan_dialog() != nullptr, "no plan was shown");
    QCOMPARE(b.passwords_asked, 1);
    QCOMPARE(b.plan_dialog()->m_changes->topLevelItemCount(), 1);
    QCOMPARE(b.plan_dialog()->m_changes->topLevelItem(0)->text(1), QStringLiteral("gateway"));
    b.plan_dialog()->m_apply->click();
    QVERIFY(b.finish());
    QCOMPARE(b.passwords_asked, 1);
    QCOMPARE(b.sim.state(1).config.gateway, inet_addr("127.0.26.254"));
    QCOMPARE(b.sim.state(0).restarts, 0u);   // the framed device of the bench is not in the file
}

// Cancel while the first of two devices restarts slowly: it is applied and
// verified, the second is not touched and says so.
void TestSettingsRestore::cancelStopsBeforeTheNextDevice()
{
    Bench b;
    b.sim.configure(0, [](devsim::DeviceConfig &c) { c.faults.save_restart_ms = 1500; });
    devsim::DeviceConfig second = framed_device("127.0.26.4", 0x80005112, 0x0001, 0x26, 0x04);
    second.netmask = inet_addr("255.255.255.0");
    second.gateway = inet_addr("127.0.26.1");
    second.ip_settings.push_back({1, 0, inet_addr(second.address.c_str()), second.netmask, second.gateway});
    b.sim.add_device(second);
    b.api.broadcast_targets.push_back(inet_addr("127.0.26.4"));
    START_SIM(b.sim);
    b.start(b.file(QByteArray(R"({"format": "sorvel-settings", "version": 1, "devices": [)"
                              R"({"mac": "02:5E:7A:26:00:02", "settings": {"gateway": "127.0.26.254"}},)"
                              R"({"mac": "02:5E:7A:26:00:04", "settings": {"gateway": "127.0.26.254"}}]})")));
    QTRY_VERIFY_WITH_TIMEOUT(b.plan_dialog() != nullptr, 30000);
    QCOMPARE(b.plan_dialog()->m_changes->topLevelItemCount(), 2);
    b.plan_dialog()->m_apply->click();
    // Cancel once the first device has taken its gateway.
    QElapsedTimer t;
    t.start();
    bool cancelled = false;
    while (!cancelled && t.elapsed() < 30000) {
        b.answer_password();
        if (b.sim.state(0).restarts > 0) {
            for (TFLoadStat *p : b.h->win->findChildren<TFLoadStat *>())
                if (p->isVisible()) {
                    p->m_cancel->click();
                    cancelled = true;
                }
        }
        QTest::qWait(10);
    }
    QVERIFY2(cancelled, "the apply's progress was not seen while the first device restarted");
    QVERIFY(b.finish());
    QCOMPARE(b.sim.state(0).config.gateway, inet_addr("127.0.26.254"));
    QCOMPARE(b.sim.state(1).config.gateway, inet_addr("127.0.26.1"));
    QCOMPARE(b.sim.state(1).restarts, 0u);
    bool told = false;
    for (const ShownMessage &m : b.h->messages)
        told = told || (m.text.contains(QStringLiteral("02:5E:7A:26:00:02 (127.0.26.2): Applied and verified")) &&
                        m.text.contains(QStringLiteral("02:5E:7A:26:00:04 (127.0.26.4): Failed: cancelled before this device")));
    QVERIFY2(told, "the summary does not name each device's end");
}

// A file that moves the listed device: once it is applied and verified,
// the window searches again, and the list shows the device where it is now.
void TestSettingsRestore::aMovedDeviceIsListedAtItsNewAddress()
{
    Bench b;
    b.api.broadcast_targets.push_back(inet_addr("127.0.26.5"));
    START_SIM(b.sim);
    b.start(b.file(QByteArray(R"({"format": "sorvel-settings", "version": 1, "devices": [{"mac": ")") +
                   kMac + R"(", "settings": {"address": "127.0.26.5"}}]})"),
            true);
    QTRY_VERIFY_WITH_TIMEOUT(b.plan_dialog() != nullptr, 30000);
    QCOMPARE(b.h->row_count(), 1);
    QCOMPARE(b.h->cell(0, kColLanIp), QStringLiteral("127.0.26.2"));
    b.plan_dialog()->m_apply->click();
    QVERIFY(b.finish());
    QCOMPARE(b.sim.state(0).bound, inet_addr("127.0.26.5"));
    bool told = false;
    for (const ShownMessage &m : b.h->messages)
        told = told || m.text.contains(QStringLiteral("02:5E:7A:26:00:02 (127.0.26.5): Applied and verified"));
    QVERIFY2(told, "the moved device is not told at its new address");
    QCOMPARE(b.h->row_count(), 1);
    QCOMPARE(b.h->cell(0, kColLanIp), QStringLiteral("127.0.26.5"));
    QCOMPARE(b.h->cell(0, kColMac), QString::fromLatin1(kMac));
    save_shot(b.h->win.get(), "main-list-after-restore-move.png");
}

QTEST_MAIN(TestSettingsRestore)
#include "test_gui_settings_restore.moc"
