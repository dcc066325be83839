// The window over the real device library and simulated devices on loopback
// (127.8.0.x, framed devices): searches by IP address fill the list with the
// devices' model, addresses and lock state; and a screenshot of the window
// after the search is written to the build folder.
#include <QLabel>
#include <QtTest>
#include <arpa/inet.h>

#include "device_api.h"
#include "devsim.h"
#include "gui_harness.h"
#include "sim_bench.h"

#ifndef SORVEL_SCREENSHOT
#define SORVEL_SCREENSHOT "sorvel-search-window.png"
#endif

using namespace sorvel;
using namespace sorvel::test;

namespace {

devsim::DeviceConfig framed(const char *address, uint32_t id, uint16_t model, uint8_t mac_last)
{
    return framed_device(address, id, model, 0x08, mac_last);
}

} // namespace

class TestGuiSim : public QObject {
    Q_OBJECT
private slots:
    void searchIpFillsTheList();
};

void TestGuiSim::searchIpFillsTheList()
{
    devsim::Simulator sim;
    devsim::DeviceConfig a = framed("127.8.0.2", 0x80005101, 0x0001, 0x02);
    a.ip2 = inet_addr("198.51.100.2");
    devsim::DeviceConfig b = framed("127.8.0.3", 0x80005240, 0x0001, 0x03);
    b.password = "secret";   // reports a password: the lock image
    b.ip2 = inet_addr("203.0.113.30");
    devsim::DeviceConfig c = framed("127.8.0.4", 0x80005150, 0x0004, 0x04);
    devsim::DeviceConfig d = framed("127.8.0.10", 0x80005120, 0x0001, 0x10);
    for (const auto &cfg : {a, b, c, d})
        sim.add_device(cfg);
    try {
        sim.start();
    } catch (const std::exception &e) {
        QSKIP(e.what());
    }

    WindowHarness h(vuve_api(), true);
    QVERIFY(h.messages.empty());
    for (const char *addr : {"127.8.0.10", "127.8.0.4", "127.8.0.3", "127.8.0.2"})
        QVERIFY2(h.search_ip(QString::fromLatin1(addr)), addr);
    QVERIFY2(h.messages.empty(), h.messages.empty() ? "" : qPrintable(h.messages[0].text));

    QCOMPARE(h.row_count(), 4);
    QCOMPARE(h.column(kColModel),
             (QStringList{"Sorvel 5120", "Sorvel 6104", "Sorvel 7320", "Sorvel 5101"}));
    QCOMPARE(h.column(kColLanIp),
             (QStringList{"127.8.0.10", "127.8.0.4", "127.8.0.3", "127.8.0.2"}));
    QCOMPARE(h.column(kColMac), (QStringList{"02:5E:7A:08:00:10", "02:5E:7A:08:00:04",
                                             "02:5E:7A:08:00:03", "02:5E:7A:08:00:02"}));
    QCOMPARE(h.column(kColWanIp), (QStringList{"---", "---", "203.0.113.30", "198.51.100.2"}));
    QCOMPARE(h.column(kColStatus), (QStringList{"Fixed", "Fixed", "Fixed", "Fixed"}));
    // Four listed; the last search by address found one.
    QCOMPARE(h.status(), QStringLiteral("Search Result - 4 Sorvel(s), last search found 1"));
    // The configuration was loaded: the protected device shows the lock.
    QCOMPARE(h.rows()->topLevelItem(2)->data(kColNo, kStateImageRole).toInt(), 1);
    QCOMPARE(h.rows()->topLevelItem(0)->data(kColNo, kStateImageRole).toInt(), 0);
    // Every device was asked its status (step 22) over UDP.
    for (size_t i = 0; i < sim.device_count(); ++i) {
        bool asked = false;
        for (const devsim::RequestRecord &r : sim.requests(i))
            asked = asked || r.command == 22;
        QVERIFY2(asked, qPrintable(QString::number(i)));
    }

    // Sorted by LAN IP, one device selected: the picture of the window.
    h.win->m_ListView_searchColumnClick(h.win->m_ListView_search, kColLanIp);
    QCOMPARE(h.column(kColLanIp),
             (QStringList{"127.8.0.2", "127.8.0.3", "127.8.0.4", "127.8.0.10"}));
    h.rows()->topLevelItem(1)->setSelected(true);
    QApplication::processEvents();
    const QPixmap shot = h.win->grab();
    QVERIFY(shot.save(QStringLiteral(SORVEL_SCREENSHOT)));
    qInfo("screenshot: %s", SORVEL_SCREENSHOT);

    h.win->close();
    sim.stop();
}

QTEST_MAIN(TestGuiSim)
#include "test_gui_sim.moc"
