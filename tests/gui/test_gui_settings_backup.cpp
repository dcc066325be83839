// File > "Back Up Settings..." over the real device library and simulated
// devices on 127.0.27.x: the selected devices' settings are read and written
// as the settings file `sorvel backup` writes (mode 0600, no password), and a
// device that cannot be read leaves no file behind and is told.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <cstring>
#include <sys/stat.h>

#include "devsim.h"
#include "gui_harness.h"
#include "loopback_api.h"
#include "settings_backup_command.h"
#include "settings_document.h"
#include "sim_bench.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

devsim::DeviceConfig with_settings(devsim::DeviceConfig c, const char *gateway)
{
    // The firmware it runs: the list's Firmware column stays hidden, so only
    // the backup's own read can know it.
    c.firmware_info[0] = 1;
    std::memcpy(c.firmware_info.data() + 4, "fw-27", 5);
    std::memcpy(c.firmware_info.data() + 36, "V1.27", 5);
    c.netmask = inet_addr("255.255.255.0");
    c.gateway = inet_addr(gateway);
    c.ip_settings.push_back({1, 0, inet_addr(c.address.c_str()), c.netmask, c.gateway});
    c.acl_enabled = true;
    c.acl[0] = {1, inet_addr("192.0.2.0"), inet_addr("255.255.255.0")};
    c.acl[1] = {0, inet_addr("198.51.100.9"), 0xFFFFFFFFu};
    return c;
}

struct Bench {
    devsim::Simulator sim;
    LoopbackApi api{vuve_api()};
    std::unique_ptr<WindowHarness> h;
    QTemporaryDir out;

    Bench()
    {
        sim.add_device(with_settings(framed_device("127.0.27.2", 0x80005112, 0x0001, 0x27, 0x02),
                                     "127.0.27.1"));
        devsim::DeviceConfig locked =
            with_settings(framed_device("127.0.27.3", 0x80005150, 0x0004, 0x27, 0x03), "127.0.27.254");
        locked.password = "secret-27";
        sim.add_device(locked);
        // A device that reports no IP settings (and no firmware).
        sim.add_device(framed_device("127.0.27.4", 0x80005112, 0x0001, 0x27, 0x04));
        for (const char *t : {"127.0.27.2", "127.0.27.3", "127.0.27.4"})
            api.broadcast_targets.push_back(inet_addr(t));
    }
    ~Bench()
    {
        set_settings_file_ask({});
        h.reset();
        sim.stop();
    }
    // Searches, selects every row and runs the command to its end with path
    // as the chosen file.
    bool back_up(const QString &path)
    {
        const SearchOptions quick{2, 300};
        h = std::make_unique<WindowHarness>(api, true, &quick);
        if (!h->broadcast())
            return false;
        settle_dialogs();
        h->rows()->selectAll();
        set_settings_file_ask([path](QWidget *) { return path; });
        QSignalSpy done(h->win.get(), &TFMain::command_finished);
        h->win->findChild<QAction *>(QStringLiteral("m_menu_backup_settings"))->trigger();
        const bool finished = done.count() > 0 || done.wait(30000);
        settle_dialogs();
        return finished;
    }
};

} // namespace

class TestSettingsBackup : public QObject {
    Q_OBJECT
private slots:
    void writesTheSelectedDevicesSettings();
    void aDeviceThatCannotBeReadLeavesNoFile();
    void aDeviceSilentOnItsFirmwareIsBackedUpWithoutIt();
};

void TestSettingsBackup::writesTheSelectedDevicesSettings()
{
    Bench b;
    START_SIM(b.sim);
    const QString path = b.out.filePath(QStringLiteral("site.json"));
    QVERIFY(b.back_up(path));
    QCOMPARE(b.h->row_count(), 3);
    QFile f(path);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray text = f.readAll();
    QVERIFY(!text.contains("secret-27"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    SettingsDocument doc;
    std::string error;
    QVERIFY2(read_settings(text.toStdString(), doc, error), error.c_str());
    QCOMPARE(write_settings(doc).substr(write_settings(doc).find("\"devices\"")),
             text.toStdString().substr(text.toStdString().find("\"devices\"")));
    QCOMPARE(doc.devices.size(), size_t{3});
    QCOMPARE(doc.devices[0].mac, std::string("02:5E:7A:27:00:02"));
    QCOMPARE(doc.devices[1].mac, std::string("02:5E:7A:27:00:03"));
    const DeviceSettings &a = doc.devices[0].settings;
    QCOMPARE(*a.address, nlohmann::json("127.0.27.2"));
    QCOMPARE(*a.netmask, nlohmann::json("255.255.255.0"));
    QCOMPARE(*a.gateway, nlohmann::json("127.0.27.1"));
    QCOMPARE(*a.acl_enabled, nlohmann::json(true));
    QCOMPARE(*a.acl_rules, nlohmann::json::array({"192.0.2.0/255.255.255.0", "198.51.100.9/32@0"}));
    QCOMPARE(*doc.devices[1].settings.gateway, nlohmann::json("127.0.27.254"));
    QCOMPARE(*doc.devices[1].identity.model, nlohmann::json("Sorvel 6104"));
    // The firmware as `sorvel backup` reads it, not as the list holds it.
    for (size_t i : {0, 1}) {
        QCOMPARE(*doc.devices[i].identity.firmware_name, nlohmann::json("fw-27"));
        QCOMPARE(*doc.devices[i].identity.firmware_version, nlohmann::json("V1.27"));
    }
    // No IP settings reported: no netmask and no gateway, never 0.0.0.0.
    const DeviceEntry &bare = doc.devices[2];
    QCOMPARE(bare.mac, std::string("02:5E:7A:27:00:04"));
    QCOMPARE(*bare.settings.address, nlohmann::json("127.0.27.4"));
    QVERIFY(bare.settings.netmask->is_null());
    QVERIFY(bare.settings.gateway->is_null());
    QVERIFY(bare.identity.firmware_name->is_null());
    QVERIFY(!text.contains("0.0.0.0"));
    QCOMPARE(b.h->count_messages(MsgType::information,
                                 QStringLiteral("The settings of 3 device(s) were saved to %1.")
                                     .arg(path)),
             1);
}

void TestSettingsBackup::aDeviceThatCannotBeReadLeavesNoFile()
{
    Bench b;
    START_SIM(b.sim);
    // The second device answers the search, then nothing more.
    b.sim.set_reply_hook(1, [](const devsim::RequestRecord &r, const std::vector<uint8_t> &)
                                -> std::optional<std::vector<uint8_t>> {
        if (r.command == 1)
            return std::nullopt;
        return std::vector<uint8_t>{};
    });
    const QString path = b.out.filePath(QStringLiteral("site.json"));
    QVERIFY(b.back_up(path));
    QCOMPARE(b.h->row_count(), 3);
    QVERIFY(!QFile::exists(path));
    bool told = false;
    for (const ShownMessage &m : b.h->messages)
        told = told || (m.type == MsgType::error &&
                        m.text.startsWith(QStringLiteral("The settings were not saved")) &&
                        m.text.contains(QStringLiteral("127.0.27.3")));
    QVERIFY2(told, "the failure is not told with the device");
}

// The firmware information is the one step a device may fail: the file is
// written with that device's firmware null, its settings and list read.
void TestSettingsBackup::aDeviceSilentOnItsFirmwareIsBackedUpWithoutIt()
{
    Bench b;
    START_SIM(b.sim);
    b.sim.set_reply_hook(0, [](const devsim::RequestRecord &r, const std::vector<uint8_t> &)
                                -> std::optional<std::vector<uint8_t>> {
        if (r.command == 17 && !r.tcp)   // the firmware information
            return std::vector<uint8_t>{};
        return std::nullopt;
    });
    const QString path = b.out.filePath(QStringLiteral("site.json"));
    QVERIFY(b.back_up(path));
    QFile f(path);
    QVERIFY2(f.open(QIODevice::ReadOnly), "no file was written");
    SettingsDocument doc;
    std::string error;
    QVERIFY2(read_settings(f.readAll().toStdString(), doc, error), error.c_str());
    QCOMPARE(doc.devices.size(), size_t{3});
    QCOMPARE(doc.devices[0].mac, std::string("02:5E:7A:27:00:02"));
    QVERIFY(doc.devices[0].identity.firmware_name->is_null());
    QCOMPARE(*doc.devices[0].settings.acl_rules,
             nlohmann::json::array({"192.0.2.0/255.255.255.0", "198.51.100.9/32@0"}));
    QCOMPARE(*doc.devices[1].identity.firmware_name, nlohmann::json("fw-27"));
}

QTEST_MAIN(TestSettingsBackup)
#include "test_gui_settings_backup.moc"
