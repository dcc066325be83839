// A broadcast search from the window inside network namespaces that the test
// creates: the window and the library in a "host" namespace (192.0.2.1/24 on
// vh0), simulated framed devices in a "device" namespace (192.0.2.10-14 on
// vd0) sharing one socket per port, so that all of them hear the broadcast.
// Needs root and `ip netns`; skipped otherwise.
#include <QtTest>
#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "demo_set.h"
#include "device_api.h"
#include "devsim.h"
#include "gui_harness.h"
#include "netns_lab.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

devsim::DeviceConfig framed(const char *address, uint32_t id, uint8_t mac_last)
{
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::framed;
    c.address = address;
    c.id = id;
    c.model = 0x0001;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x0C, 0x00, mac_last};
    c.reply_form = 40;
    return c;
}

const QString kDuplicate = QStringLiteral(
    "Duplicate Sorvel IPs detected. Please make sure the Sorvel IP Address is unique.");

// The "Fixed" marks of the Status column. The column also marks devices
// whose configuration could not be read ("Not loaded"), judged on its own.
QStringList fixed_marks(const WindowHarness &h)
{
    QStringList out;
    for (const QString &s : h.column(kColStatus))
        out << (s.startsWith(QLatin1String("Fixed")) ? QStringLiteral("Fixed") : QString());
    return out;
}

} // namespace

class TestGuiLab : public QObject {
    Q_OBJECT
private slots:
    void broadcastKeepsFixedDevicesAndWarnsOnce();
    void demoScriptDevicesFillTheWindow();
};

void TestGuiLab::broadcastKeepsFixedDevicesAndWarnsOnce()
{
    const std::string why = lab::unavailable_reason();
    if (!why.empty())
        QSKIP(why.c_str());
    lab::NetnsLab lab;
    if (!lab.create())
        QSKIP(lab.error().c_str());
    QVERIFY(lab.ip(lab.host, "addr add 192.0.2.1/24 dev vh0"));
    QVERIFY(lab.ip(lab.host, "link set vh0 up"));
    for (const char *a : {"192.0.2.10", "192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14"})
        QVERIFY(lab.ip(lab.dev, std::string("addr add ") + a + "/24 dev vd0"));
    QVERIFY(lab.ip(lab.dev, "link set vd0 up"));

    // The devices: A and B answer everything; F answers only when asked by
    // address; C and D both report the address 192.0.2.13.
    devsim::Options opts;
    opts.mode = devsim::SocketMode::shared;
    devsim::Simulator sim(opts);
    sim.add_device(framed("192.0.2.10", 0x80005101, 0x0A));                    // A
    sim.add_device(framed("192.0.2.11", 0x80005240, 0x0B));                    // B
    const size_t f = sim.add_device(framed("192.0.2.12", 0x80005120, 0x0F));   // F
    sim.add_device(framed("192.0.2.13", 0x80005140, 0x0C));                    // C
    devsim::DeviceConfig d = framed("192.0.2.14", 0x80005140, 0x0D);
    d.ip1_reported = inet_addr("192.0.2.13");
    sim.add_device(d);                                                        // D
    sim.set_reply_hook(f, [](const devsim::RequestRecord &req, const std::vector<uint8_t> &)
                              -> std::optional<std::vector<uint8_t>> {
        if (req.to == 0xFFFFFFFFu)
            return std::vector<uint8_t>{};
        return std::nullopt;
    });
    QVERIFY(lab.enter(lab.dev));
    try {
        sim.start();
    } catch (const std::exception &e) {
        lab.leave();
        QFAIL(e.what());
    }
    QVERIFY(lab.leave());
    QVERIFY(lab.enter(lab.host));

    {
        const SearchOptions quick{2, 400};
        WindowHarness h(vuve_api(), true, &quick);
        QVERIFY(h.search_ip(QStringLiteral("192.0.2.12")));
        QCOMPARE(fixed_marks(h), QStringList{"Fixed"});

        QVERIFY(h.broadcast(60000));
        QCOMPARE(h.column(kColLanIp), (QStringList{"192.0.2.12", "192.0.2.10", "192.0.2.11",
                                                   "192.0.2.13", "192.0.2.13"}));
        QCOMPARE(fixed_marks(h), (QStringList{"Fixed", "", "", "", ""}));
        QCOMPARE(h.column(kColModel), (QStringList{"Sorvel 5120", "Sorvel 5101", "Sorvel 7320",
                                                   "Sorvel 7310", "Sorvel 7310"}));
        QCOMPARE(h.status(), QStringLiteral("Search Result - 5 Sorvel(s), last search found 4"));
        QCOMPARE(h.count_messages(MsgType::warning, kDuplicate), 1);
        QCOMPARE(h.messages.size(), size_t{1});
        // Every device on the host's own subnet loads its configuration over
        // plain ARP (no static entry with its simulated MAC may stand in the
        // way); only D, which claims C's address, cannot be read there.
        QCOMPARE(h.column(kColStatus).filter(QStringLiteral("Not loaded")).size(), 1);

        // A device found by address that answers the next broadcast keeps
        // its mark (it stays remembered), as F, which ignores broadcasts, does.
        QVERIFY(h.search_ip(QStringLiteral("192.0.2.10")));
        QCOMPARE(fixed_marks(h), (QStringList{"Fixed", "Fixed", "", "", ""}));
        // The shown list still holds C and D: every search warns, once.
        QCOMPARE(h.count_messages(MsgType::warning, kDuplicate), 2);
        QVERIFY(h.broadcast(60000));
        QCOMPARE(fixed_marks(h), (QStringList{"Fixed", "Fixed", "", "", ""}));
        QCOMPARE(h.row_count(), 5);
        QCOMPARE(h.count_messages(MsgType::warning, kDuplicate), 3);
        QCOMPARE(h.messages.size(), size_t{3});
        h.win->close();
    }
    sim.stop();
    QVERIFY(lab.leave());
}

// scripts/demo.sh with the lab's host namespace standing in for the host: the
// window's Search lists every demonstration device with its model, MAC and
// lock state and loads every configuration. Writes the screenshot of the
// README (demo-search.png in the build folder).
void TestGuiLab::demoScriptDevicesFillTheWindow()
{
    const std::string why = lab::unavailable_reason();
    if (!why.empty())
        QSKIP(why.c_str());
    lab::NetnsLab lab;
    if (!lab.create())
        QSKIP(lab.error().c_str());
    constexpr int kDevices = 12;
    const std::vector<devsim::DemoDevice> set = devsim::demo_devices(kDevices);
    const std::string ns = lab.host.substr(0, lab.host.size() - 1) + "demo";
    const std::string log = "/tmp/" + ns + ".log";
    // The script runs until its stand-in for the window (cat) reads the end
    // of its input, when the pipe is closed.
    // Closed (and waited for) on every way out of the test.
    auto close_pipe = [](FILE *f) { pclose(f); };
    std::unique_ptr<FILE, decltype(close_pipe)> demo(popen(("ip netns exec " + lab.host + " env SORVEL_DEMO_NS=" + ns +
                        " SORVEL_DEMO_LOG=" + log + " SORVEL_BIN=" SORVEL_BIN_DIR
                        " bash " SORVEL_DEMO_SCRIPT " " + std::to_string(kDevices) +
                        " -- cat >/dev/null")
                           .c_str(),
                       "w"), close_pipe);
    QVERIFY(demo != nullptr);
    auto log_text = [&log] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    for (int i = 0; i < 100 && log_text().find("device(s) running") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QVERIFY2(log_text().find("12 device(s) running") != std::string::npos, log_text().c_str());
    QVERIFY(lab.enter(lab.host));

    QStringList models, macs, addresses;
    for (const devsim::DemoDevice &d : set) {
        models << QString::fromStdString(d.model_name);
        macs << QString::fromStdString(devsim::mac_text(devsim::search_mac(d.config)));
        addresses << QString::fromStdString(d.config.address);
    }
    {
        const SearchOptions quick{2, 400};
        WindowHarness h(vuve_api(), true, &quick);
        QVERIFY(h.broadcast(60000));
        h.win->m_ListView_searchColumnClick(h.win->m_ListView_search, kColLanIp);
        QCOMPARE(h.column(kColLanIp), addresses);
        QCOMPARE(h.column(kColModel), models);
        QCOMPARE(h.column(kColMac), macs);
        QVERIFY2(h.messages.empty(), h.messages.empty() ? "" : qPrintable(h.messages[0].text));
        // Every configuration was loaded: the lock image tells the locked devices.
        QCOMPARE(h.column(kColStatus).filter(QStringLiteral("Not loaded")), QStringList{});
        for (int r = 0; r < h.row_count(); ++r) {
            const bool locked = !set[static_cast<size_t>(r)].config.password.empty();
            QCOMPARE(h.rows()->topLevelItem(r)->data(kColNo, kStateImageRole).toInt(),
                     locked ? 1 : 0);
        }
        QCOMPARE(h.status(), QStringLiteral("Search Result - 12 Sorvel(s)"));

        h.win->resize(980, 470);
        h.rows()->topLevelItem(2)->setSelected(true);
        QApplication::processEvents();
        QVERIFY(h.win->grab().save(QStringLiteral(SORVEL_DEMO_SCREENSHOT)));
        qInfo("screenshot: %s", SORVEL_DEMO_SCREENSHOT);
        h.win->close();
    }
    QVERIFY(lab.leave());
    QCOMPARE(pclose(demo.release()), 0);
    std::remove(log.c_str());
    QVERIFY(!lab::run("ip netns list | grep -qF " + ns));
}

QTEST_MAIN(TestGuiLab)
#include "test_gui_lab.moc"
