// The Log window over the real library and a simulated framed gateway with a
// password on 127.0.19.x: after a search, Un-Lock and Assign IP the window
// and the log file hold every step that went to the device with its answer,
// the device filter shows that device's steps only, new steps appear while
// the window is open, and the password, its digest and the login challenge
// are nowhere, and Copy takes the selected lines that are shown. Writes the
// screenshot log-window.png into the build folder.
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <arpa/inet.h>

#include "app_strings.h"
#include "assignip_dialog.h"
#include "crypto.h"
#include "device_api.h"
#include "devsim.h"
#include "ds_text.h"
#include "gui_harness.h"
#include "log_window.h"
#include "loopback_api.h"
#include "op_log.h"
#include "pass_dialog.h"
#include "sim_bench.h"
#include "sim_window.h"
#include "tcp_device.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

constexpr char kPassword[] = "Zt9-gate-pw";
constexpr char kMac[] = "02:5E:7A:19:00:10";

uint32_t addr(const char *text) { return inet_addr(text); }

QString hex(const uint8_t *bytes, size_t n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes),
                                          static_cast<qsizetype>(n)).toHex());
}

using Bench = SimWindow;

QStringList row_texts(const QTreeWidgetItem *row)
{
    QStringList out;
    for (int c = 0; c < kLogColumns; ++c)
        out << row->text(c);
    return out;
}

// "step | result" of the rows of one MAC address (all rows for an empty one),
// shown rows only when visible is set.
QStringList steps(const LogWindow &w, const QString &mac, bool visible = false)
{
    QStringList out;
    for (int i = 0; i < w.m_lines->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = w.m_lines->topLevelItem(i);
        if ((mac.isEmpty() || row->text(kLogMac) == mac) && (!visible || !row->isHidden()))
            out << row->text(kLogStep) + QStringLiteral(" | ") + row->text(kLogResult);
    }
    return out;
}

} // namespace

class TestLogWindow : public QObject {
    Q_OBJECT
private slots:
    void assignRunIsLoggedWithoutPassword();
};

void TestLogWindow::assignRunIsLoggedWithoutPassword()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    // The log goes where the window program puts it, in a home of its own.
    qputenv("HOME", state.path().toLocal8Bit());
    qunsetenv("XDG_STATE_HOME");
    const std::string path = op_log_path();
    QCOMPARE(QString::fromStdString(path),
             state.path() + QStringLiteral("/.local/state/sorvel/operations.log"));
    QVERIFY(op_log().open_file(path));

    Bench b;
    devsim::DeviceConfig c = framed_device("127.0.19.10", 0x80005101, 0x0001, 0x19, 0x10);
    c.password = kPassword;
    b.sim.add_device(c);
    START_SIM(b.sim);
    b.api.broadcast_targets = {addr("127.0.19.20")};
    QVERIFY(b.open_window({"127.0.19.10"}));
    TFMain &w = *b.h->win;
    QCOMPARE(b.h->row_count(), 1);

    // Un-Lock with a wrong password, then the right one.
    auto unlock = [&](const char *password) {
        settle_dialogs();
        b.h->rows()->topLevelItem(0)->setSelected(true);
        QSignalSpy done(&w, &TFMain::command_finished);
        w.m_unlock_action->trigger();
        auto *dlg = w.findChild<Tm_pass_form *>();
        if (dlg == nullptr)
            return false;
        QTest::keyClicks(dlg->m_pass, QString::fromLatin1(password));
        QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
        return done.count() > 0 || done.wait(20000);
    };
    QVERIFY(unlock("not-the-pw"));
    QCOMPARE(b.h->messages.back().type, MsgType::error);
    QTest::qWait(0);
    QVERIFY(unlock(kPassword));
    QCOMPARE(b.h->messages.back().text, app_text(sid::unlock_ok));
    settle_dialogs();

    // The Log window, opened from the Help menu before the assignment: the
    // assignment's steps arrive while it is open.
    QAction *item = w.findChild<QAction *>(QStringLiteral("m_log_menu"));
    QVERIFY(item != nullptr);
    QVERIFY(w.m_menu_about->actions().contains(item));
    item->trigger();
    auto *log = w.findChild<LogWindow *>();
    QVERIFY(log != nullptr);
    QVERIFY(log->isVisible());
    QCOMPARE(log->m_file->text(),
             QStringLiteral("Also written to ~/.local/state/sorvel/operations.log"));
    const int before = log->m_lines->topLevelItemCount();
    QVERIFY(before >= 3);

    // Assign IP: a new address, netmask and gateway; the broadcast search
    // afterwards finds the device at its new address.
    b.h->rows()->topLevelItem(0)->setSelected(true);
    {
        QSignalSpy done(&w, &TFMain::command_finished);
        w.m_assignip_action->trigger();
        auto *dlg = w.findChild<Tm_assign_ip *>();
        QVERIFY(dlg != nullptr);
        dlg->set_cell(kAsIp, 1, QStringLiteral("127.0.19.20"));
        dlg->set_cell(kAsNetmask, 1, QStringLiteral("255.255.0.0"));
        dlg->set_cell(kAsGateway, 1, QStringLiteral("127.0.19.1"));
        QTest::mouseClick(dlg->m_okbtn, Qt::LeftButton);
        QVERIFY(done.wait(40000));
    }
    QCOMPARE(b.h->messages.back().text, app_text(sid::config_applied));
    QCOMPARE(b.sim.state(0).bound, addr("127.0.19.20"));

    // The window took the new entries through the event loop alone.
    QTRY_VERIFY_WITH_TIMEOUT(steps(*log, QString()).contains(
                                 QStringLiteral("broadcast search | 1 device answered")),
                             10000);
    QVERIFY(log->m_lines->topLevelItemCount() > before);

    const QStringList expect = {
        QStringLiteral("search by address | answered"),
        QStringLiteral("load configuration | success"),
        QStringLiteral("login | ") + QString::fromStdString(ds_result_text(VUVE_ERR_REFUSED)),
        QStringLiteral("login | success"),
        QStringLiteral("logout | success"),
        QStringLiteral("login | success"),
        QStringLiteral("set IP configuration static | success"),
        QStringLiteral("set IP address 127.0.19.20 | success"),
        QStringLiteral("set netmask 255.255.0.0 | success"),
        QStringLiteral("set gateway 127.0.19.1 | success"),
        QStringLiteral("save and restart | success"),
        QStringLiteral("logout | success"),
        QStringLiteral("broadcast search | answered"),
        QStringLiteral("load configuration | success"),
    };
    QStringList got = steps(*log, QString::fromLatin1(kMac));
    // Whatever else ran (an extra logout, a session check), the steps of
    // the run come in this order.
    int at = 0;
    for (const QString &s : got) {
        if (at < expect.size() && s == expect[at])
            ++at;
    }
    QVERIFY2(at == expect.size(), qPrintable(got.join(QLatin1Char('\n'))));
    for (int i = 0; i < log->m_lines->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = log->m_lines->topLevelItem(i);
        if (row->text(kLogMac) == QLatin1String(kMac))
            QVERIFY(row->text(kLogModel) != QString());
        if (row->text(kLogStep) == QStringLiteral("set IP address 127.0.19.20"))
            QCOMPARE(row->text(kLogIp), QStringLiteral("127.0.19.10"));
    }

    // The device filter: that device's rows only, then all again.
    const int item_index = log->m_device->findData(QString::fromLatin1(kMac));
    QVERIFY(item_index > 0);
    QVERIFY(log->m_device->itemText(item_index).contains(QStringLiteral("127.0.19.20")));
    log->m_device->setCurrentIndex(item_index);
    QCOMPARE(steps(*log, QString(), true), got);
    QVERIFY(!steps(*log, QString(), true).contains(
        QStringLiteral("broadcast search | 1 device answered")));
    log->m_device->setCurrentIndex(0);
    QCOMPARE(steps(*log, QString(), true), steps(*log, QString()));

    // Copy: the selected lines that are shown, tab-separated.
    log->m_device->setCurrentIndex(item_index);
    log->m_lines->clearSelection();
    QStringList picked;
    for (int i = 0; i < log->m_lines->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = log->m_lines->topLevelItem(i);
        if (row->text(kLogStep).startsWith(QStringLiteral("set ")) ||
            row->text(kLogStep) == QStringLiteral("broadcast search")) {
            row->setSelected(true);
            if (!row->isHidden())
                picked << row_texts(row).join(QLatin1Char('\t'));
        }
    }
    QCOMPARE(picked.size(), 5);   // 4 changes and the device's broadcast answer
    log->m_copy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), picked.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    log->m_device->setCurrentIndex(0);

    // The file holds the same entries, one line each.
    op_log().close_file();
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), log->m_lines->topLevelItemCount());
    QVERIFY(text.contains(QStringLiteral("\t127.0.19.10\tset IP address 127.0.19.20\tsuccess\n")));

    // No password, no digest of it, no proof: nothing in the window or the
    // file looks like a digest at all (16 hex digits in a row).
    QString shown;
    for (int i = 0; i < log->m_lines->topLevelItemCount(); ++i)
        shown += row_texts(log->m_lines->topLevelItem(i)).join(QLatin1Char('\t')) +
                 QLatin1Char('\n');
    uint8_t md5[16];
    vuve::md5_digest(reinterpret_cast<const uint8_t *>(kPassword), sizeof kPassword - 1, md5);
    const QRegularExpression digest_like(QStringLiteral("[0-9A-Fa-f]{16}"));
    for (const QString &all : {text, shown}) {
        QVERIFY(!all.contains(QString::fromLatin1(kPassword)));
        QVERIFY(!all.contains(QStringLiteral("not-the-pw")));
        QVERIFY(!all.contains(hex(md5, sizeof md5), Qt::CaseInsensitive));
        QVERIFY(!all.contains(digest_like));
    }

#ifdef SORVEL_LOG_SCREENSHOT
    log->m_lines->clearSelection();
    log->m_lines->scrollToBottom();
    QVERIFY(log->grab().save(QStringLiteral(SORVEL_LOG_SCREENSHOT)));
    qInfo("screenshot: %s", SORVEL_LOG_SCREENSHOT);
#endif
}

QTEST_MAIN(TestLogWindow)
#include "test_gui_log.moc"
