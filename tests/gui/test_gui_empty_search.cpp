// The empty search in the window over the real device library: a broadcast
// search that finds no device shows, over the empty list, the local addresses
// it was sent from with their interfaces and the reply ports; its Search IP
// button runs Search IP, and the device that answers takes the text away.
// A host without a usable IPv4 address is told so instead. The window with
// the explanation is the screenshot docs/empty-search.png.
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <arpa/inet.h>

#include "devsim.h"
#include "ds_text.h"
#include "empty_search_view.h"
#include "gui_harness.h"
#include "loopback_api.h"
#include "sim_bench.h"

#ifndef SORVEL_EMPTY_SCREENSHOT
#define SORVEL_EMPTY_SCREENSHOT "empty-search.png"
#endif

using namespace sorvel;
using namespace sorvel::test;

namespace {

// A host without any local IPv4 address.
class NoAddressApi : public LoopbackApi {
public:
    using LoopbackApi::LoopbackApi;
    std::vector<uint32_t> local_addresses() override { return {}; }
};

EmptySearchView *view(WindowHarness &h)
{
    return h.win->m_ListView_search->viewport()->findChild<EmptySearchView *>();
}

} // namespace

class TestEmptySearch : public QObject {
    Q_OBJECT
private slots:
    void explainsAndSearchIpFromItsButton();
    void noUsableAddress();
};

void TestEmptySearch::explainsAndSearchIpFromItsButton()
{
    devsim::Simulator sim;
    sim.add_device(framed_device("127.0.19.21", 0x80005101, 0x0001, 0x19, 0x21));
    START_SIM(sim);
    LoopbackApi api(vuve_api());
    api.broadcast_targets = {inet_addr("127.0.19.20")};   // nobody there
    const SearchOptions quick{2, 300};
    WindowHarness h(api, true, &quick);
    h.win->resize(900, 560);

    EmptySearchView *v = view(h);
    QVERIFY(v != nullptr);
    QVERIFY(!v->isVisible());
    QVERIFY(h.broadcast());
    settle_dialogs();
    QCOMPARE(h.row_count(), 0);
    QVERIFY(v->isVisible());
    QCOMPARE(v->geometry(), h.win->m_ListView_search->viewport()->rect());
    const QString text = v->m_text->text();
    const std::vector<uint32_t> local = api.local_addresses();
    QVERIFY(!local.empty());
    for (const SearchedAddress &a : searched_addresses(local)) {
        const QString line = QString::fromStdString(
            a.interface.empty() ? a.address : a.address + " on " + a.interface);
        QVERIFY2(text.contains(line), qPrintable(text));
    }
    for (const char *part : {"UDP port 4800", "UDP port 1028", "firewall", "does not cross routers"})
        QVERIFY2(text.contains(QLatin1String(part)), part);
    QVERIFY(h.messages.empty());
    QVERIFY(h.win->grab().save(QStringLiteral(SORVEL_EMPTY_SCREENSHOT)));

    // The button runs Search IP: its dialog asks the address.
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    QVERIFY(v->m_search_ip->isVisible());
    QTest::mouseClick(v->m_search_ip, Qt::LeftButton);
    TFAddip *ask = h.win->findChild<TFAddip *>();
    QVERIFY(ask != nullptr && ask->isVisible());
    ask->m_newip->setText(QStringLiteral("127.0.19.21"));
    QTest::mouseClick(ask->m_btn_ok, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(20000));
    QCOMPARE(h.row_count(), 1);
    QCOMPARE(h.cell(0, kColLanIp), QStringLiteral("127.0.19.21"));
    QVERIFY(!v->isVisible());

    // A later empty broadcast leaves the listed device alone: no text over it.
    QVERIFY(h.broadcast());
    settle_dialogs();
    QCOMPARE(h.row_count(), 1);
    QVERIFY(!v->isVisible());
    sim.stop();
}

void TestEmptySearch::noUsableAddress()
{
    NoAddressApi api(vuve_api());
    api.broadcast_targets = {inet_addr("127.0.19.20")};
    const SearchOptions quick{1, 200};
    WindowHarness h(api, true, &quick);
    QVERIFY(h.broadcast());
    settle_dialogs();
    EmptySearchView *v = view(h);
    QVERIFY(v != nullptr && v->isVisible());
    QVERIFY2(v->m_text->text().contains(QLatin1String("no usable IPv4 address")),
             qPrintable(v->m_text->text()));
    QVERIFY(!v->m_text->text().contains(QLatin1String("UDP port")));
    QVERIFY(!v->m_search_ip->isVisible());
}

QTEST_MAIN(TestEmptySearch)
#include "test_gui_empty_search.moc"
