// Export and copy in the window over the real device library and simulated
// devices on 127.0.19.x: File > "Export List..." after a search writes the
// rows as the list shows them (CSV and JSON read back equal to the list), a
// write that fails is told and never reported as saved, and the context
// menu's copy items put the selected rows on the clipboard.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "csv_text.h"
#include "report_rows.h"
#include "devsim.h"
#include "list_export_actions.h"
#include "gui_harness.h"
#include "loopback_api.h"
#include "sim_bench.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

struct Bench {
    devsim::Simulator sim;
    LoopbackApi api{vuve_api()};
    std::unique_ptr<WindowHarness> h;
    QTemporaryDir out;
    QString asked_path;

    Bench()
    {
        devsim::DeviceConfig a = framed_device("127.0.19.2", 0x80005101, 0x0001, 0x19, 0x02);
        a.ip2 = inet_addr("198.51.100.2");
        devsim::DeviceConfig b = framed_device("127.0.19.3", 0x80005240, 0x0001, 0x19, 0x03);
        b.password = "secret-19";
        devsim::DeviceConfig c = framed_device("127.0.19.4", 0x80005150, 0x0004, 0x19, 0x04);
        for (const auto &cfg : {a, b, c})
            sim.add_device(cfg);
        for (const char *t : {"127.0.19.2", "127.0.19.3", "127.0.19.4"})
            api.broadcast_targets.push_back(inet_addr(t));
    }
    ~Bench()
    {
        set_save_file_ask({});
        h.reset();
        sim.stop();
    }
    void open()
    {
        const SearchOptions quick{2, 300};
        h = std::make_unique<WindowHarness>(api, true, &quick);
    }
    // Runs File > Export List... with path as the chosen file.
    void export_to(const QString &path, const QString &filter = QString())
    {
        set_save_file_ask([this, path, filter](QWidget *, QString &f) {
            asked_path = path;
            if (!filter.isEmpty())
                f = filter;
            return path;
        });
        h->win->item(QStringLiteral("m_menu_export"))->trigger();
    }
};

QString read_all(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The list's cells of a row under the export's keys.
struct ListedRow {
    QString model, mac, lan_ip, wan_ip;
};

ListedRow listed(const WindowHarness &h, int r)
{
    ListedRow out{h.cell(r, kColModel), h.cell(r, kColMac), h.cell(r, kColLanIp),
                  h.cell(r, kColWanIp)};
    if (out.wan_ip == QLatin1String("---"))
        out.wan_ip.clear();
    return out;
}

} // namespace

class TestExport : public QObject {
    Q_OBJECT
private slots:
    void exportReadsBackEqualToTheList();
    void failedWriteIsToldNotSaved();
    void copyPutsTheSelectionOnTheClipboard();
    void reportModeExportsTheReportRows();
};

void TestExport::exportReadsBackEqualToTheList()
{
    Bench b;
    START_SIM(b.sim);
    b.open();
    QVERIFY(b.h->broadcast());
    settle_dialogs();
    QCOMPARE(b.h->row_count(), 3);
    // Sorted by LAN IP, descending: the export follows the shown order.
    for (int i = 0; i < 2 && b.h->cell(0, kColLanIp) != QLatin1String("127.0.19.4"); ++i)
        b.h->win->m_ListView_searchColumnClick(b.h->win->m_ListView_search, kColLanIp);
    QCOMPARE(b.h->cell(0, kColLanIp), QStringLiteral("127.0.19.4"));

    // CSV, by the file's extension.
    const QString csv_path = b.out.filePath(QStringLiteral("list.csv"));
    b.export_to(csv_path);
    std::string error;
    const auto rows = parse_csv(read_all(csv_path).toStdString(), error);
    QVERIFY2(rows.has_value(), error.c_str());
    QCOMPARE(rows->size(), size_t{4});
    const std::vector<std::string> &keys = (*rows)[0];
    auto at = [&](size_t r, const char *key) {
        const auto it = std::find(keys.begin(), keys.end(), key);
        return it == keys.end() ? QStringLiteral("<no key>")
                                : QString::fromStdString((*rows)[r][size_t(it - keys.begin())]);
    };
    for (int r = 0; r < 3; ++r) {
        const ListedRow l = listed(*b.h, r);
        const size_t cr = size_t(r) + 1;
        QCOMPARE(at(cr, "model"), l.model);
        QCOMPARE(at(cr, "mac"), l.mac);
        QCOMPARE(at(cr, "lan_ip"), l.lan_ip);
        QCOMPARE(at(cr, "wan_ip"), l.wan_ip);
        QCOMPARE(at(cr, "found_by"), QStringLiteral("broadcast"));
        QCOMPARE(at(cr, "generation"), QStringLiteral("framed"));
    }
    // The protected device (127.0.19.3) is locked; its password is nowhere.
    QCOMPARE(at(2, "lock"), QStringLiteral("locked"));
    QCOMPARE(at(1, "lock"), QStringLiteral("open"));
    QVERIFY(!read_all(csv_path).contains(QStringLiteral("secret-19")));

    // JSON, by the chosen filter for a name without an extension.
    b.export_to(b.out.filePath(QStringLiteral("list")), QStringLiteral("JSON files (*.json)"));
    const QString json_path = b.out.filePath(QStringLiteral("list.json"));
    QVERIFY(QFile::exists(json_path));
    const nlohmann::json j = nlohmann::json::parse(read_all(json_path).toStdString());
    QVERIFY(j.is_array());
    QCOMPARE(j.size(), size_t{3});
    for (int r = 0; r < 3; ++r) {
        const ListedRow l = listed(*b.h, r);
        const nlohmann::json &o = j[size_t(r)];
        QCOMPARE(QString::fromStdString(o["model"].get<std::string>()), l.model);
        QCOMPARE(QString::fromStdString(o["mac"].get<std::string>()), l.mac);
        QCOMPARE(QString::fromStdString(o["lan_ip"].get<std::string>()), l.lan_ip);
        if (l.wan_ip.isEmpty())
            QVERIFY(o["wan_ip"].is_null());
        else
            QCOMPARE(QString::fromStdString(o["wan_ip"].get<std::string>()), l.wan_ip);
    }
    QVERIFY(b.h->messages.empty());
}

void TestExport::failedWriteIsToldNotSaved()
{
    Bench b;
    START_SIM(b.sim);
    b.open();
    QVERIFY(b.h->broadcast());
    settle_dialogs();
    // A folder that does not exist, and a file where a folder is expected.
    const QString missing = b.out.filePath(QStringLiteral("no-such-dir/list.csv"));
    QFile blocker(b.out.filePath(QStringLiteral("plain")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString under_file = b.out.filePath(QStringLiteral("plain/list.json"));
    for (const QString &path : {missing, under_file}) {
        b.h->messages.clear();
        b.export_to(path);
        QCOMPARE(b.h->messages.size(), size_t{1});
        QCOMPARE(b.h->messages[0].type, MsgType::error);
        QVERIFY2(b.h->messages[0].text.startsWith(QStringLiteral("The list was not saved to ")),
                 qPrintable(b.h->messages[0].text));
        QVERIFY(b.h->messages[0].text.contains(path));
        QVERIFY(!QFile::exists(path));
    }
    // A FIFO (as /dev/null, a device) is refused and stays what it is: it is
    // never renamed over with a plain file.
    const QString fifo = b.out.filePath(QStringLiteral("list-fifo.csv"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    b.h->messages.clear();
    b.export_to(fifo);
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::error);
    QVERIFY2(b.h->messages[0].text.contains(QStringLiteral("not a regular file")),
             qPrintable(b.h->messages[0].text));
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    // Cancelling the file dialog writes nothing and says nothing.
    b.h->messages.clear();
    b.export_to(QString());
    QVERIFY(b.h->messages.empty());
}

void TestExport::copyPutsTheSelectionOnTheClipboard()
{
    Bench b;
    START_SIM(b.sim);
    b.open();
    QVERIFY(b.h->broadcast());
    settle_dialogs();
    QCOMPARE(b.h->row_count(), 3);
    QTreeWidget *list = b.h->rows();
    list->clearSelection();
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);

    QClipboard *clip = QGuiApplication::clipboard();
    clip->clear();
    b.h->win->item(QStringLiteral("m_pop_menu_copy_ip"))->trigger();
    QCOMPARE(clip->text(), b.h->cell(0, kColLanIp) + "\n" + b.h->cell(2, kColLanIp));
    b.h->win->item(QStringLiteral("m_pop_menu_copy_mac"))->trigger();
    QCOMPARE(clip->text(), b.h->cell(0, kColMac) + "\n" + b.h->cell(2, kColMac));

    b.h->win->item(QStringLiteral("m_pop_menu_copy_rows"))->trigger();
    const QStringList lines = clip->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QStringList header = lines[0].split(QLatin1Char('\t'));
    QVERIFY(header.contains(QStringLiteral("model")));
    for (int i = 1; i < 3; ++i) {
        const QStringList cells = lines[i].split(QLatin1Char('\t'));
        QCOMPARE(cells.size(), header.size());
        const int r = i == 1 ? 0 : 2;
        QCOMPARE(cells[header.indexOf(QStringLiteral("mac"))], b.h->cell(r, kColMac));
        QCOMPARE(cells[header.indexOf(QStringLiteral("model"))], b.h->cell(r, kColModel));
    }

    // Nothing selected: the copy items are disabled when the menu opens.
    list->clearSelection();
    emit b.h->win->m_pop_menu->aboutToShow();
    QVERIFY(!b.h->win->item(QStringLiteral("m_pop_menu_copy_rows"))->isEnabled());
}

// In IP Address Report mode the export holds the report rows, with their
// times in ISO 8601, in the order the list shows them.
void TestExport::reportModeExportsTheReportRows()
{
    Bench b;
    b.open();
    TFMain &w = *b.h->win;
    // Names are UTF-8 text (here a euro sign): the list shows what the export writes.
    const char *names[] = {"Depot, \"east\"", "Pump station 2 \xE2\x82\xAC"};
    for (int i = 0; i < 2; ++i) {
        _IPREPORT r{};
        std::strcpy(r.name, names[i]);
        r.id = 0x80005240;
        r.model = 0x0001;
        r.mac[5] = static_cast<uint8_t>(0x40 + i);
        r.lan_ip = inet_addr(i == 0 ? "192.0.2.40" : "192.0.2.41");
        r.signal = 2;
        const auto merged = w.devices().ds_report_merge(r, 46371.0 + i, 0.25);
        w.show_report_entry(merged.first, merged.second);
    }
    w.TreeView1->setCurrentItem(w.TreeView1->topLevelItem(1));
    w.TreeView1Click();
    QCOMPARE(w.display_mode(), DisplayMode::ip_report);
    QCOMPARE(w.m_ListView_ip->topLevelItemCount(), 2);

    const QString path = b.out.filePath(QStringLiteral("reports.csv"));
    b.export_to(path);
    std::string error;
    const auto rows = parse_csv(read_all(path).toStdString(), error);
    QVERIFY2(rows.has_value(), error.c_str());
    QCOMPARE(rows->size(), size_t{3});
    const std::vector<std::string> &keys = (*rows)[0];
    auto col = [&](const char *key) {
        return size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
    };
    QVERIFY(col("last_time") < keys.size() && col("name") < keys.size());
    for (size_t r = 1; r < 3; ++r) {
        const QTreeWidgetItem *row = w.m_ListView_ip->topLevelItem(int(r) - 1);
        QCOMPARE(QString::fromStdString((*rows)[r][col("mac")]), row->text(kRepMac));
        QCOMPARE(QString::fromStdString((*rows)[r][col("lan_ip")]), row->text(kRepLanIp));
        QCOMPARE(QString::fromStdString((*rows)[r][col("count")]), row->text(kRepCount));
        QCOMPARE(QString::fromStdString((*rows)[r][col("name")]), row->text(kRepName));
        QCOMPARE((*rows)[r][col("name")], std::string(names[r - 1]));
        // 06:00 local time on 2026-12-15 and -16, with the zone.
        const QString last = QString::fromStdString((*rows)[r][col("last_time")]);
        QVERIFY2(last.startsWith(QStringLiteral("2026-12-%1T06:00:00").arg(14 + r)),
                 qPrintable(last));
        QVERIFY2(last.contains(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$"))),
                 qPrintable(last));
    }
}

QTEST_MAIN(TestExport)
#include "test_gui_export.moc"
