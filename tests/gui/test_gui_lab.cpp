// A broadcast search from the window inside network namespaces that the test
// creates: the window and the library in a "host" namespace (192.0.2.1/24 on
// vh0), simulated framed devices in a "device" namespace (192.0.2.10-14 on
// vd0) sharing one socket per port, so that all of them hear the broadcast.
// Needs root and `ip netns`; skipped otherwise.
#include <QtTest>
#include <arpa/inet.h>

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

        // A device found by address that answers the next broadcast loses
        // its mark; F, which ignores broadcasts, keeps it.
        QVERIFY(h.search_ip(QStringLiteral("192.0.2.10")));
        QCOMPARE(fixed_marks(h), (QStringList{"Fixed", "Fixed", "", "", ""}));
        // The shown list still holds C and D: every search warns, once.
        QCOMPARE(h.count_messages(MsgType::warning, kDuplicate), 2);
        QVERIFY(h.broadcast(60000));
        QCOMPARE(fixed_marks(h), (QStringList{"Fixed", "", "", "", ""}));
        QCOMPARE(h.row_count(), 5);
        QCOMPARE(h.count_messages(MsgType::warning, kDuplicate), 3);
        QCOMPARE(h.messages.size(), size_t{3});
        h.win->close();
    }
    sim.stop();
    QVERIFY(lab.leave());
}

QTEST_MAIN(TestGuiLab)
#include "test_gui_lab.moc"
