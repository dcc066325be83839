// Firmware upgrade: the status texts over a table of job states, the file
// dialog, and the Upgrade command in the window over the real device
// library and simulated framed devices on 127.0.12.x.
//
// The device interface of the window tests forwards to the library but
// wraps each handle's progress callback, so that a test can hold a transfer
// at a chosen point (after the record has taken the callback's values) and
// look at the status dialog there, without depending on how fast a transfer
// runs. It also leaves out the pauses of the restart check after a
// successful upgrade (a simulated device answers at once), and
// keeps a broadcast search on this host (the listed loopback addresses).
#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "app_strings.h"
#include "assignip_dialog.h"
#include "device_api.h"
#include "devsim.h"
#include "ds_strings.h"
#include "fake_api.h"
#include "forwarding_api.h"
#include "ds_text.h"
#include "op_log.h"
#include "frm_image.h"
#include "gui_harness.h"
#include "loopback_api.h"
#include "message_box.h"
#include "sim_bench.h"
#include "tcp_device.h"
#include "upgrade_command.h"
#include "upgrade_file_dialog.h"
#include "upgrade_status.h"
#include "upgrade_status_dialog.h"
#include "vuve_defs.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

constexpr uint32_t kPlainModel = 0x80005112u;   // sends the plain file
constexpr uint32_t kImageModel = 0x80005101u;   // reads step 17 and sends the image
constexpr int kHoldLimitMs = 20000;

// Where a transfer is held: the first callback with this code and phase and
// at least this percentage; with same_device, only one of the device the
// previous hold released (the other devices run on meanwhile and may pass the
// same point first).
struct HoldPoint {
    int32_t code;
    int32_t phase;
    int32_t min_percent;
    bool same_device = false;
};

class GateApi : public LoopbackApi {
public:
    explicit GateApi(DeviceApi &real) : LoopbackApi(real) {}

    // Holds are taken in order, each once.
    void set_holds(std::vector<HoldPoint> holds)
    {
        std::lock_guard<std::mutex> g(m);
        pending_holds = std::move(holds);
    }
    // Waits until a transfer is held; returns the held device's record.
    _DSONEINFO *wait_held()
    {
        (void)QTest::qWaitFor([this] { return held_device() != nullptr; }, kHoldLimitMs);
        return held_device();
    }
    _DSONEINFO *held_device()
    {
        std::lock_guard<std::mutex> g(m);
        return held;
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        last_released = held;
        held = nullptr;
        released = true;
        cv.notify_all();
    }
    // Callback results for device d after its latest release.
    std::vector<int32_t> results_after_release(const _DSONEINFO *d)
    {
        std::lock_guard<std::mutex> g(m);
        return d == last_released ? after_release : std::vector<int32_t>{};
    }

    int32_t set_callback(int32_t h, vuve_progress_cb p, void *c) override
    {
        std::lock_guard<std::mutex> g(m);
        Hook &hook = hooks[h];
        hook = Hook{this, p, c};
        return r.set_callback(h, trampoline, &hook);
    }
    // The pauses of the restart check after an upgrade: a device of the
    // simulator answers at once.
    void sleep_ms(uint32_t) override {}
    // A flash wait shorter than the model table's (0: the table's).
    uint32_t model_flash_wait(uint32_t id, uint16_t sub_id) override
    {
        return flash_wait_ms != 0 ? flash_wait_ms.load() : r.model_flash_wait(id, sub_id);
    }
    std::atomic<uint32_t> flash_wait_ms{0};

private:
    struct Hook {
        GateApi *self = nullptr;
        vuve_progress_cb real = nullptr;
        void *context = nullptr;
    };

    static int32_t trampoline(int32_t code, int32_t a, int32_t b, void *context)
    {
        const Hook &hook = *static_cast<Hook *>(context);
        const int32_t result = hook.real != nullptr ? hook.real(code, a, b, hook.context) : 1;
        return hook.self->after_callback(static_cast<_DSONEINFO *>(hook.context), code, a, b,
                                         result);
    }

    int32_t after_callback(_DSONEINFO *d, int32_t code, int32_t phase, int32_t percent,
                           int32_t result)
    {
        std::unique_lock<std::mutex> g(m);
        if (d == last_released)
            after_release.push_back(result);
        if (!pending_holds.empty() && held == nullptr) {
            const HoldPoint &p = pending_holds.front();
            if (code == p.code && phase == p.phase && percent >= p.min_percent &&
                (!p.same_device || d == last_released)) {
                pending_holds.erase(pending_holds.begin());
                held = d;
                released = false;
                after_release.clear();
                cv.wait_for(g, std::chrono::milliseconds(kHoldLimitMs), [this] { return released; });
            }
        }
        return result;
    }

    std::mutex m;
    std::condition_variable cv;
    std::map<int32_t, Hook> hooks;   // node-based: the addresses handed out stay valid
    std::vector<HoldPoint> pending_holds;
    _DSONEINFO *held = nullptr;
    _DSONEINFO *last_released = nullptr;
    bool released = false;
    std::vector<int32_t> after_release;
};

devsim::DeviceConfig framed(const char *address, uint32_t id, uint16_t model, uint8_t mac_last)
{
    return framed_device(address, id, model, 0x12, mac_last);
}

// Firmware identification naming the running firmware.
void set_firmware(devsim::DeviceConfig &c, const std::string &name, const std::string &version)
{
    c.firmware_info[0] = 1;
    std::memcpy(c.firmware_info.data() + 4, name.data(), name.size());
    std::memcpy(c.firmware_info.data() + 36, version.data(), version.size());
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 131u + seed + i / 251u);
    return out;
}

bool write_file(const QString &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path.toStdString(), std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

size_t tcp_requests(const devsim::DeviceState &st)
{
    size_t n = 0;
    for (const devsim::RequestRecord &rec : st.log)
        n += rec.tcp;
    return n;
}

// Simulated devices, the window over them, and the upgrade's file.
struct Bench {
    devsim::Simulator sim;
    std::shared_ptr<devsim::TcpDevices> tcp = devsim::TcpDevices::attach(sim);
    GateApi api{vuve_api()};
    std::unique_ptr<WindowHarness> h;
    QTemporaryDir dir;

    size_t add(const devsim::DeviceConfig &c) { return sim.add_device(c); }
    // Starts keeping every transfer's bytes, then finds each address by IP;
    // the rows follow the order given.
    bool open_window(const std::vector<const char *> &addresses)
    {
        devsim::BulkSettings keep;
        keep.keep_data = true;
        for (size_t i = 0; i < sim.device_count(); ++i)
            tcp->set_bulk(i, keep);
        const SearchOptions quick{2, 300};
        h = std::make_unique<WindowHarness>(api, true, &quick);
        return search_each(*h, addresses);
    }
    static void settle() { settle_dialogs(); }
    void select(std::initializer_list<int> rows)
    {
        h->rows()->clearSelection();
        for (int r : rows)
            h->rows()->topLevelItem(r)->setSelected(true);
    }
    void select_all()
    {
        for (int i = 0; i < h->row_count(); ++i)
            h->rows()->topLevelItem(i)->setSelected(true);
    }
    // Runs Upgrade up to its status dialog, choosing path in the file
    // dialog; nullptr when a step on the way did not happen.
    Tm_status_form *start_upgrade(const QString &path)
    {
        settle();
        h->win->m_upgrade_action->trigger();
        auto *ask = h->win->findChild<TFUpgrade *>();
        if (ask == nullptr || !ask->isVisible())
            return nullptr;
        ask->m_prompt = [path](QWidget *, const QString &, const QString &, const QString &) {
            return path;
        };
        QTest::mouseClick(ask->m_browserbtn, Qt::LeftButton);
        if (!ask->m_okbtn->isEnabled())
            return nullptr;
        QTest::mouseClick(ask->m_okbtn, Qt::LeftButton);
        auto *status = h->win->findChild<Tm_status_form *>();
        return status != nullptr && status->isVisible() ? status : nullptr;
    }
    // The status dialog's row of the device record d.
    static int row_of(const Tm_status_form &status, const _DSONEINFO &d)
    {
        char ip[INET_ADDRSTRLEN] = {};
        const _DSDEVICE info = ds_info(d);
        inet_ntop(AF_INET, &info.ip1, ip, sizeof ip);
        for (int r = 0; r < status.m_dslist->topLevelItemCount(); ++r) {
            if (status.m_dslist->topLevelItem(r)->text(3) == QLatin1String(ip))
                return r;
        }
        return -1;
    }
    static QString status_text(const Tm_status_form &status, int row)
    {
        const QTreeWidgetItem *item = status.m_dslist->topLevelItem(row);
        return item != nullptr ? item->text(kUpgradeStatusColumn) : QStringLiteral("<no row>");
    }
    static QStringList status_column(const Tm_status_form &status)
    {
        QStringList out;
        for (int r = 0; r < status.m_dslist->topLevelItemCount(); ++r)
            out << status_text(status, r);
        return out;
    }
    ~Bench()
    {
        api.set_holds({});
        api.release();
        h.reset();
        sim.stop();
    }
};

} // namespace

class TestUpgrade : public QObject {
    Q_OBJECT
private slots:
    void statusTexts_data();
    void statusTexts();
    void fileDialogEnablesOkAndKeepsChoice();
    void statusDialogFollowsEachDevicesOwnSteps();
    void upgradesThreeDevices_data();
    void upgradesThreeDevices();
    void restartCheckAfterTheWrite();
    void loginTimeoutShowsOnItsRowOnly();
    void closingMidTransferStopsIt();
    void upgradeAfterAssignIpShowsProgressAndCancels();
    void cancelAfterTheFirstPartNamesTheWrittenDevice();
    void cancelInTheRestartWaitCountsTheWrite();
    void closingTheWindowDuringAnUpgrade();
    void refusals_data();
    void refusals();
    void fileDialogSaysWhyTheDevicesWouldRefuseTheFile();
};

// Steps are written as a list: a number is a step done with that result,
// "-" a step not done yet.
void TestUpgrade::statusTexts_data()
{
    const int fw = VUVE_PROGRESS_FIRMWARE;
    const int web = VUVE_PROGRESS_WEB_PART;
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("finished");

    QTest::newRow("all four done") << "1 1 1 1" << 0 << 0 << 0 << "OK" << true;
    QTest::newRow("all three done") << "1 1 1" << fw << 40 << 100 << "OK" << true;
    QTest::newRow("login timeout") << "-2 - - -" << 0 << 0 << 0 << "Timeout Error" << true;
    QTest::newRow("format") << "1 1 -9 -" << 0 << 0 << 0 << "File Format Error" << true;
    QTest::newRow("length") << "1 -7 - -" << 0 << 0 << 0 << "File Length Error" << true;
    QTest::newRow("open file") << "1 -6 -" << 0 << 0 << 0 << "Open File Error" << true;
    QTest::newRow("user break") << "1 -4 -4" << fw << 20 << 30 << "User Break" << true;
    QTest::newRow("connection") << "1 1 -3 1" << 0 << 0 << 0 << "Connection Fail" << true;
    QTest::newRow("written, not back")
        << "1 " + QString::number(kFirmwareNotBack) + " 1" << 0 << 0 << 0
        << "Written, Not Answering Yet" << true;
    QTest::newRow("written, not back, logout running")
        << "1 " + QString::number(kFirmwareNotBack) + " -" << 0 << 0 << 0
        << "Written, Not Answering Yet" << true;
    QTest::newRow("other failure") << "1 -1 -" << 0 << 0 << 0 << "" << true;
    QTest::newRow("param failure") << "-5 -4 -4" << 0 << 0 << 0 << "" << true;
    QTest::newRow("failed logout") << "1 1 -2" << 0 << 0 << 0 << "Timeout Error" << true;
    QTest::newRow("waiting") << "- - -" << 0 << 0 << 0 << "Waiting" << false;
    QTest::newRow("transmit") << "1 - -" << fw << 20 << 37 << "Transmit - 37%" << false;
    QTest::newRow("flash") << "1 1 - -" << fw << 40 << 80 << "Write Flash - 80%" << false;
    QTest::newRow("other phase") << "1 -" << fw << 30 << 10 << "Processing.." << false;
    QTest::newRow("web part") << "1 1 - -" << web << 20 << 50 << "Transmit - 50%(web)"
                              << false;
    QTest::newRow("web flash") << "1 1 - -" << web << 40 << 0 << "Write Flash - 0%(web)"
                               << false;
    QTest::newRow("web waiting") << "1 1 - -" << web << 0 << 0 << "Waiting(web)" << false;
    QTest::newRow("other code") << "1 - -" << static_cast<int>(0x80000008u) << 20 << 10
                                << "Transmit - 10%" << false;
    QTest::newRow("no steps") << "" << 0 << 0 << 0 << "" << true;
}

void TestUpgrade::statusTexts()
{
    QFETCH(QString, steps);
    QFETCH(int, code);
    QFETCH(int, phase);
    QFETCH(int, percent);
    QFETCH(QString, text);
    QFETCH(bool, finished);
    std::vector<UpgradeStepState> states;
    for (const QString &s : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        states.push_back(s == QLatin1String("-") ? UpgradeStepState{false, 0}
                                                 : UpgradeStepState{true, s.toInt()});
    const UpgradeRowStatus got = upgrade_row_status(states, UpgradeProgress{code, phase, percent});
    QCOMPARE(QString::fromStdString(got.text), text);
    QCOMPARE(got.finished, finished);
}

void TestUpgrade::fileDialogEnablesOkAndKeepsChoice()
{
    QTemporaryDir dir;
    auto make = [&](const char *name, qint64 bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(bytes, 'x'));
        return path;
    };
    const QString image = make("gateway-1.0.8.frm", 33981234 / 1000);
    const QString empty = make("empty.rom", 0);
    std::vector<ShownMessage> shown;
    set_message_hook([&](const ShownMessage &m) { shown.push_back(m); });

    TFUpgrade dlg;
    QString answer;
    QStringList asked;
    dlg.m_prompt = [&](QWidget *, const QString &title, const QString &folder,
                       const QString &filter) {
        asked = {title, folder, filter};
        return answer;
    };
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Upgrade file"));
    QCOMPARE(dlg.m_browserbtn->text(), QStringLiteral("Browse"));
    QVERIFY(!dlg.m_okbtn->isEnabled());

    // Cancelled before any choice: still nothing to confirm. One filter takes
    // both kinds of firmware, the other any file.
    QTest::mouseClick(dlg.m_browserbtn, Qt::LeftButton);
    QCOMPARE(asked.value(0), QStringLiteral("Select file"));
    QCOMPARE(asked.value(1), QStringLiteral("."));
    QCOMPARE(asked.value(2), QStringLiteral("Firmware (*.rom *.frm);;All files (*)"));
    QVERIFY(dlg.m_file_path.isEmpty());
    QVERIFY(!dlg.m_okbtn->isEnabled());

    // Typed paths that cannot be used are refused with the reason, and the
    // dialog stays open.
    struct Refused {
        QString path;
        QString reason;
    };
    const Refused refused[] = {
        {dir.filePath(QStringLiteral("missing.rom")),
         QStringLiteral("There is no file %1.").arg(dir.filePath(QStringLiteral("missing.rom")))},
        {dir.path(), QStringLiteral("%1 is not a file (a folder or a device).").arg(dir.path())},
        {empty, QStringLiteral("%1 is empty: it holds no firmware.").arg(empty)},
    };
    for (const Refused &r : refused) {
        dlg.firmname->clear();
        QTest::keyClicks(dlg.firmname, r.path);
        QVERIFY(dlg.m_okbtn->isEnabled());
        QCOMPARE(dlg.m_file_info->text(), r.reason);
        shown.clear();
        QTest::mouseClick(dlg.m_okbtn, Qt::LeftButton);
        QCOMPARE(shown.size(), size_t{1});
        QCOMPARE(shown[0].text, r.reason);
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.m_file_path.isEmpty());
    }

    // Browse fills the path; the size and date show in full.
    answer = image;
    QTest::mouseClick(dlg.m_browserbtn, Qt::LeftButton);
    QCOMPARE(dlg.firmname->text(), image);
    QVERIFY(dlg.m_okbtn->isEnabled());
    QVERIFY2(dlg.m_file_info->text().startsWith(QStringLiteral("Size: 33,981 bytes (33.2 KiB); changed ")),
             qPrintable(dlg.m_file_info->text()));
    // Cancelling the prompt again keeps the earlier choice.
    answer.clear();
    QTest::mouseClick(dlg.m_browserbtn, Qt::LeftButton);
    QCOMPARE(dlg.firmname->text(), image);

    // A pasted path with spaces around it is taken as the file.
    dlg.firmname->clear();
    dlg.firmname->insert(QStringLiteral("  ") + image + QStringLiteral(" "));
    shown.clear();
    QTest::mouseClick(dlg.m_okbtn, Qt::LeftButton);
    QVERIFY(shown.empty());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_file_path, image);
    set_message_hook({});
}

// Devices of one model id may differ in sub-id and so in their step count:
// each device is judged by its own steps, whichever was added last.
void TestUpgrade::statusDialogFollowsEachDevicesOwnSteps()
{
    FakeApi api;
    DsOptions no_threads;
    no_threads.start_threads = false;
    TDsList list(api, no_threads);
    _CMDOBJ four[4];
    _CMDOBJ three[3];
    auto finish = [](_CMDOBJ &job, int32_t result) {
        job.result.store(result);
        job.done.store(1);
    };
    for (int i = 0; i < 3; ++i) {
        finish(four[i], VUVE_OK);
        finish(three[i], VUVE_OK);
    }
    {
        auto *run = new UpgradeRun(list, api);
        const std::unique_ptr<Tm_status_form> view(run->view());
        Tm_status_form &status = *view;
        _CMDOBJ *a[] = {&four[0], &four[1], &four[2], &four[3]};
        _CMDOBJ *b[] = {&three[0], &three[1], &three[2]};
        run->add_device(0, a, 4);
        run->add_device(1, b, 3);
        QCOMPARE(status.m_step_count, 3);
        status.show();
        QVERIFY(QTest::qWaitForWindowExposed(&status));
        QCOMPARE(status.m_dslist->topLevelItemCount(), 2);
        QVERIFY(status.m_status_timer->isActive());
        QCOMPARE(status.m_status_timer->interval(), 200);

        status.m_status_timerTimer();
        QCOMPARE(Bench::status_column(status), (QStringList{"Waiting", "OK"}));
        QCOMPARE(status.m_cancel->text(), QStringLiteral("Cancel"));

        finish(four[3], VUVE_OK);
        status.m_status_timerTimer();
        QCOMPARE(Bench::status_column(status), (QStringList{"OK", "OK"}));
        QCOMPARE(status.m_cancel->text(), QStringLiteral("Close"));
        QVERIFY(!status.m_status_timer->isActive());
        QVERIFY(status.isVisible());   // stays until closed

        QTest::mouseClick(status.m_cancel, Qt::LeftButton);
        QVERIFY(!status.isVisible());
        QVERIFY(status.m_device_pos.empty());
    }
    // Closing handed every job to the dispatcher to free.
    for (const _CMDOBJ &j : four)
        QCOMPARE(int(j.auto_free.load()), 1);
    for (const _CMDOBJ &j : three)
        QCOMPARE(int(j.auto_free.load()), 1);
    list.ds_release_all();
}

void TestUpgrade::upgradesThreeDevices_data()
{
    QTest::addColumn<bool>("image");
    QTest::newRow("plain file") << false;
    QTest::newRow("two-part image") << true;
}

// After the write each device is asked again until it answers: one that
// restarts slowly is OK with the firmware it runs now in its record, one
// that never comes back within the flash wait says so.
void TestUpgrade::restartCheckAfterTheWrite()
{
    Bench b;
    b.api.flash_wait_ms = 2500;
    const char *addresses[] = {"127.0.12.30", "127.0.12.31"};
    std::array<uint8_t, 48> after{};
    after[0] = 1;
    std::memcpy(after.data() + 4, "GW-4G", 5);
    std::memcpy(after.data() + 36, "1.0.8", 5);
    for (uint8_t i = 0; i < 2; ++i) {
        devsim::DeviceConfig c = framed(addresses[i], kPlainModel, 0x0001,
                                        static_cast<uint8_t>(0x30 + i));
        set_firmware(c, "GW-4G", "1.0.7");
        c.firmware_after_write = after;
        if (i == 0)
            c.faults.restart_ms = 400;
        else
            c.faults.never_back = true;
        b.add(c);
    }
    START_SIM(b.sim);
    const QString path = b.dir.filePath("new.rom");
    QVERIFY(write_file(path, pattern(8 * 1024, 9)));
    QVERIFY(b.open_window({addresses[0], addresses[1]}));
    b.select_all();
    Tm_status_form *status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    auto *wait = status->findChild<QLabel *>(QStringLiteral("m_wait_text"));
    QVERIFY(wait != nullptr);
    QCOMPARE(wait->text(), QStringLiteral("Processing, please wait."));
    QVERIFY(wait->isVisible());   // while the devices work
    QTRY_COMPARE_WITH_TIMEOUT(Bench::status_column(*status),
                              (QStringList{"OK", "Written, Not Answering Yet"}), 30000);
    QTRY_COMPARE(status->m_cancel->text(), QStringLiteral("Close"));
    QVERIFY(!wait->isVisible());  // every device is done
    for (size_t i = 0; i < 2; ++i) {
        QCOMPARE(b.sim.state(i).firmware_writes, 1u);
        size_t dropped = 0, answered_after = 0, firmware_reads = 0;
        for (const devsim::RequestRecord &rec : b.sim.state(i).log) {
            if (rec.tcp)
                continue;
            if (rec.outcome == devsim::Outcome::dropped)
                ++dropped;
            else if (dropped > 0 && rec.command == 22)
                ++answered_after;
            else if (dropped > 0 && rec.command == 17)
                ++firmware_reads;
        }
        QVERIFY2(dropped > 0, addresses[i]);
        QCOMPARE(answered_after, i == 0 ? size_t{1} : size_t{0});
        QCOMPARE(firmware_reads, i == 0 ? size_t{1} : size_t{0});
    }
    const _DSONEINFO *slow = b.h->list->ds_device_at(0);
    QVERIFY(slow != nullptr);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(slow->fw_info + 36)), QByteArray("1.0.8"));
    status->m_cancel->click();
}

void TestUpgrade::upgradesThreeDevices()
{
    QFETCH(bool, image);
    Bench b;
    const char *addresses[] = {"127.0.12.2", "127.0.12.3", "127.0.12.4"};
    const char *image_addresses[] = {"127.0.12.12", "127.0.12.13", "127.0.12.14"};
    for (uint8_t i = 0; i < 3; ++i) {
        devsim::DeviceConfig c = image ? framed(image_addresses[i], kImageModel, 0x0001,
                                                static_cast<uint8_t>(0x12 + i))
                                       : framed(addresses[i], kPlainModel, 0x0001,
                                                static_cast<uint8_t>(0x02 + i));
        set_firmware(c, "GW-4G", "1.0.7");
        b.add(c);
    }
    START_SIM(b.sim);

    // The file: 64 KiB sent as it is, or an image whose parts are both sent
    // (its version differs from the running one).
    const std::vector<uint8_t> plain = pattern(64 * 1024, 7);
    const std::vector<uint8_t> part_a = pattern(20000, 51);
    const std::vector<uint8_t> part_b = pattern(30000, 52);
    QString path;
    if (image) {
        QVERIFY(write_file(b.dir.filePath("a.bin"), part_a));
        QVERIFY(write_file(b.dir.filePath("b.bin"), part_b));
        frmtool::BuildRequest req;
        req.a = {b.dir.filePath("a.bin").toStdString(), 1};
        req.b = {b.dir.filePath("b.bin").toStdString(), 2};
        req.name = "GW-4G";
        req.version = "1.0.8";
        path = b.dir.filePath("new.frm");
        req.output = path.toStdString();
        std::string error;
        QVERIFY2(frmtool::build_image(req, error), error.c_str());
        b.api.set_holds({{VUVE_PROGRESS_WEB_PART, 20, 50}});
    } else {
        path = b.dir.filePath("new.rom");
        QVERIFY(write_file(path, plain));
        b.api.set_holds({{VUVE_PROGRESS_FIRMWARE, 20, 50}, {VUVE_PROGRESS_FIRMWARE, 40, 0, true}});
    }

    QVERIFY(b.open_window(image ? std::vector<const char *>(image_addresses, image_addresses + 3)
                                : std::vector<const char *>(addresses, addresses + 3)));
    b.select_all();
    QSignalSpy done(b.h->win.get(), &TFMain::command_finished);
    Tm_status_form *status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    QCOMPARE(status->windowTitle(), QStringLiteral("Upgrade Process"));
    QCOMPARE(status->m_dslist->topLevelItemCount(), 3);
    QCOMPARE(status->m_dslist->headerItem()->text(kUpgradeStatusColumn), QStringLiteral("Status"));
    QCOMPARE(status->m_step_count, image ? 4 : 3);
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(status->m_dslist->topLevelItem(r)->text(0), QString::number(r + 1));
        QCOMPARE(status->m_dslist->topLevelItem(r)->text(3),
                 QLatin1String(image ? image_addresses[r] : addresses[r]));
        QCOMPARE(status->m_dslist->topLevelItem(r)->text(1),
                 QLatin1String(image ? "Sorvel 5101" : "Sorvel 5112"));
    }

    // The held device's row shows where its transfer is.
    _DSONEINFO *held = b.api.wait_held();
    QVERIFY(held != nullptr);
    const int row = Bench::row_of(*status, *held);
    QVERIFY(row >= 0);
    if (image) {
        QTRY_COMPARE(Bench::status_text(*status, row), QStringLiteral("Transmit - 50%(web)"));
    } else {
        QTRY_COMPARE(Bench::status_text(*status, row), QStringLiteral("Transmit - 50%"));
        QCOMPARE(status->m_cancel->text(), QStringLiteral("Cancel"));
        b.api.release();
        held = b.api.wait_held();
        QVERIFY(held != nullptr);
        QTRY_COMPARE(Bench::status_text(*status, Bench::row_of(*status, *held)),
                     QStringLiteral("Write Flash - 0%"));
    }
    b.api.release();

    QTRY_COMPARE_WITH_TIMEOUT(Bench::status_column(*status), (QStringList{"OK", "OK", "OK"}),
                              20000);
    QTRY_COMPARE(status->m_cancel->text(), QStringLiteral("Close"));
    QVERIFY(b.h->messages.empty());
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<devsim::BulkRecord> recs = b.tcp->bulk_records(i);
        if (image) {
            QCOMPARE(recs.size(), size_t{2});
            QCOMPARE(recs[0].command, uint8_t{5});
            QCOMPARE(recs[0].data.size(), size_t{44} + part_a.size());
            QCOMPARE(std::memcmp(recs[0].data.data(), "GW-4G", 5), 0);
            QVERIFY(std::equal(part_a.begin(), part_a.end(), recs[0].data.begin() + 44));
            QCOMPARE(recs[1].command, uint8_t{6});
            QVERIFY(recs[1].data == part_b);
        } else {
            QCOMPARE(recs.size(), size_t{1});
            QCOMPARE(recs[0].command, uint8_t{5});
            QVERIFY(recs[0].data == plain);
        }
        // Logged out: the device sees its connection closed.
        QTRY_COMPARE(b.tcp->connections(i), size_t{0});
    }

    // The dialog stays until it is closed.
    QVERIFY(status->isVisible());
    QTest::mouseClick(status->m_cancel, Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(5000));
    QVERIFY(!b.h->win->command_running());
}

void TestUpgrade::loginTimeoutShowsOnItsRowOnly()
{
    Bench b;
    const char *addresses[] = {"127.0.12.22", "127.0.12.23", "127.0.12.24"};
    for (uint8_t i = 0; i < 3; ++i)
        b.add(framed(addresses[i], kPlainModel, 0x0001, static_cast<uint8_t>(0x22 + i)));
    START_SIM(b.sim);
    devsim::TcpFaults silent;
    silent.silent = true;
    b.tcp->set_faults(1, silent);
    const QString path = b.dir.filePath("fw.rom");
    const std::vector<uint8_t> content = pattern(8192, 3);
    QVERIFY(write_file(path, content));
    QVERIFY(b.open_window({addresses[0], addresses[1], addresses[2]}));
    b.select_all();

    Tm_status_form *status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(Bench::status_column(*status),
                              (QStringList{"OK", "Timeout Error", "OK"}), 30000);
    QTRY_COMPARE(status->m_cancel->text(), QStringLiteral("Close"));
    QVERIFY(b.tcp->bulk_records(1).empty());
    for (size_t i : {size_t{0}, size_t{2}}) {
        const std::vector<devsim::BulkRecord> recs = b.tcp->bulk_records(i);
        QCOMPARE(recs.size(), size_t{1});
        QVERIFY(recs[0].data == content);
    }
    QVERIFY(b.h->messages.empty());
    QSignalSpy done(b.h->win.get(), &TFMain::command_finished);
    status->reject();   // the window frame's close
    QVERIFY(done.count() == 1 || done.wait(5000));
}

void TestUpgrade::closingMidTransferStopsIt()
{
    Bench b;
    const char *addresses[] = {"127.0.12.32", "127.0.12.33"};
    for (uint8_t i = 0; i < 2; ++i)
        b.add(framed(addresses[i], kPlainModel, 0x0001, static_cast<uint8_t>(0x32 + i)));
    START_SIM(b.sim);
    const QString path = b.dir.filePath("fw.rom");
    const std::vector<uint8_t> content = pattern(64 * 1024, 9);
    QVERIFY(write_file(path, content));
    QVERIFY(b.open_window({addresses[0], addresses[1]}));
    b.select_all();
    b.api.set_holds({{VUVE_PROGRESS_FIRMWARE, 20, 50}});

    QSignalSpy done(b.h->win.get(), &TFMain::command_finished);
    Tm_status_form *status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    _DSONEINFO *held = b.api.wait_held();
    QVERIFY(held != nullptr);
    const size_t held_dev = ds_info(*held).ip1 == inet_addr(addresses[0]) ? 0 : 1;
    QCOMPARE(status->m_cancel->text(), QStringLiteral("Cancel"));
    // The command ends once the held transfer is back from the close.
    QTest::mouseClick(status->m_cancel, Qt::LeftButton);
    b.api.release();
    QVERIFY(done.count() == 1 || done.wait(5000));
    QVERIFY(!b.h->win->command_running());

    // The held transfer stops at the first callback after the close, and
    // the dispatcher frees every job once its worker is through.
    Tdscfgthread &jobs = b.h->list->dispatcher();
    QTRY_VERIFY_WITH_TIMEOUT(jobs.pending_count() == 0 && jobs.active_count() == 0, 20000);
    QCOMPARE(b.api.results_after_release(held), (std::vector<int32_t>{0}));
    const std::vector<devsim::BulkRecord> recs = b.tcp->bulk_records(held_dev);
    QVERIFY(recs.empty() || recs[0].received < content.size());
    // The broken-off connection is closed and the record logged out, so
    // that the next command logs in afresh.
    QTRY_COMPARE(b.tcp->connections(held_dev), size_t{0});
    QVERIFY(!ds_has_flags(*held, DSF_LOGGED_IN));

    // The window goes on: the same upgrade again completes on both devices.
    b.select_all();
    status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(Bench::status_column(*status), (QStringList{"OK", "OK"}), 20000);
    const std::vector<devsim::BulkRecord> again = b.tcp->bulk_records(held_dev);
    QVERIFY(!again.empty());
    QVERIFY(again.back().data == content);
    QTest::mouseClick(status->m_cancel, Qt::LeftButton);
    QVERIFY(done.count() == 2 || done.wait(5000));
}

// Assign IP closes the device's handle when it is through; the Upgrade that
// follows in the same window opens it again. That handle, too, must report
// the transfer's progress and stop it on Cancel: otherwise the row stays at
// "Waiting" and a cancelled image is written all the same.
void TestUpgrade::upgradeAfterAssignIpShowsProgressAndCancels()
{
    Bench b;
    const char *address = "127.0.12.50";
    devsim::DeviceConfig c = framed(address, kImageModel, 0x0001, 0x50);
    set_firmware(c, "GW-4G", "1.0.7");
    b.add(c);
    START_SIM(b.sim);
    b.api.broadcast_targets = {inet_addr(address)};
    QVERIFY(write_file(b.dir.filePath("a.bin"), pattern(40000, 61)));
    QVERIFY(write_file(b.dir.filePath("b.bin"), pattern(30000, 62)));
    frmtool::BuildRequest req;
    req.a = {b.dir.filePath("a.bin").toStdString(), 1};
    req.b = {b.dir.filePath("b.bin").toStdString(), 2};
    req.name = "GW-4G";
    req.version = "1.0.8";
    const QString path = b.dir.filePath("new.frm");
    req.output = path.toStdString();
    std::string error;
    QVERIFY2(frmtool::build_image(req, error), error.c_str());

    QVERIFY(b.open_window({address}));
    // A message box runs a nested event loop while it is shown; the
    // recorded one spins one as well.
    set_message_hook([h = b.h.get()](const ShownMessage &m) {
        h->messages.push_back(m);
        QEventLoop nested;
        QTimer::singleShot(0, &nested, &QEventLoop::quit);
        nested.exec();
    });

    // Assign IP: DHCP, then the broadcast search that follows it.
    b.select({0});
    QSignalSpy done(b.h->win.get(), &TFMain::command_finished);
    b.h->win->m_assignip_action->trigger();
    auto *assign = b.h->win->findChild<Tm_assign_ip *>();
    QVERIFY(assign != nullptr && assign->isVisible());
    assign->m_dynamic_ip->click();
    QTest::mouseClick(assign->m_okbtn, Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(40000));
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].text, app_text(sid::config_applied));
    QCOMPARE(int(b.sim.state(0).config.ip_mode), 1);
    QCOMPARE(b.sim.state(0).restarts, 1u);
    QCOMPARE(b.h->row_count(), 1);

    // Upgrade of the same device: the first part is held half sent.
    b.api.set_holds({{VUVE_PROGRESS_FIRMWARE, 20, 50}});
    b.select({0});
    Tm_status_form *status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    _DSONEINFO *held = b.api.wait_held();
    QVERIFY2(held != nullptr, "the transfer reported no progress");
    const int percent = held->progress_percent.load();
    QVERIFY(percent >= 50 && percent < 100);
    QTRY_COMPARE(Bench::status_text(*status, 0), QStringLiteral("Transmit - %1%").arg(percent));

    // Cancel: the transfer stops at its next callback, and the second part
    // is never started; the command ends once the transfer is back.
    QTest::mouseClick(status->m_cancel, Qt::LeftButton);
    b.api.release();
    QVERIFY(done.count() == 2 || done.wait(5000));
    Tdscfgthread &jobs = b.h->list->dispatcher();
    QTRY_VERIFY_WITH_TIMEOUT(jobs.pending_count() == 0 && jobs.active_count() == 0, 20000);
    QCOMPARE(b.api.results_after_release(held), (std::vector<int32_t>{0}));
    const std::vector<devsim::BulkRecord> recs = b.tcp->bulk_records(0);
    QVERIFY(recs.size() <= 1);
    for (const devsim::BulkRecord &r : recs) {
        QCOMPARE(r.command, uint8_t{5});
        QVERIFY(!r.complete);
        QVERIFY(r.received < r.announced);
    }
    QTRY_COMPARE(b.tcp->connections(0), size_t{0});
}

// Cancel while one device's image is in its second part, after the other
// device finished: the summary names both, the cut one with its first part
// written; the Status column and the operation log say the same, and
// "Select Failed Devices" selects only the cut one.
void TestUpgrade::cancelAfterTheFirstPartNamesTheWrittenDevice()
{
    Bench b;
    const char *addresses[] = {"127.0.12.60", "127.0.12.61"};
    for (uint8_t i = 0; i < 2; ++i) {
        devsim::DeviceConfig c = framed(addresses[i], kImageModel, 0x0001, static_cast<uint8_t>(0x60 + i));
        set_firmware(c, "GW-4G", "1.0.7");
        b.add(c);
    }
    START_SIM(b.sim);
    QVERIFY(write_file(b.dir.filePath("a.bin"), pattern(20000, 71)));
    QVERIFY(write_file(b.dir.filePath("b.bin"), pattern(30000, 72)));
    frmtool::BuildRequest req;
    req.a = {b.dir.filePath("a.bin").toStdString(), 1};
    req.b = {b.dir.filePath("b.bin").toStdString(), 2};
    req.name = "GW-4G";
    req.version = "1.0.8";
    const QString path = b.dir.filePath("new.frm");
    req.output = path.toStdString();
    std::string error;
    QVERIFY2(frmtool::build_image(req, error), error.c_str());
    b.api.set_holds({{VUVE_PROGRESS_WEB_PART, 20, 50}});

    QVERIFY(b.open_window({addresses[0], addresses[1]}));
    set_message_hook([h = b.h.get()](const ShownMessage &m) {
        h->messages.push_back(m);
        QEventLoop nested;
        QTimer::singleShot(0, &nested, &QEventLoop::quit);
        nested.exec();
    });
    set_ask_answer(true);
    const uint64_t log_start = op_log().since(0).empty() ? 0 : op_log().since(0).back().seq;
    b.select_all();
    QSignalSpy done(b.h->win.get(), &TFMain::command_finished);
    Tm_status_form *status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    _DSONEINFO *held = b.api.wait_held();
    QVERIFY(held != nullptr);
    const int held_row = Bench::row_of(*status, *held);
    QVERIFY(held_row >= 0);
    const int other_row = 1 - held_row;
    QTRY_COMPARE_WITH_TIMEOUT(Bench::status_text(*status, other_row), QStringLiteral("OK"), 20000);

    // The command tells the outcomes once the held transfer has come back
    // from the cancel.
    QTest::mouseClick(status->m_cancel, Qt::LeftButton);
    b.api.release();
    QVERIFY(done.count() == 1 || done.wait(5000));

    const QString cut = QStringLiteral("Interrupted: first part written; the second part was cut short");
    const QString held_mac = QString::fromStdString(mac_text(ds_info(*held).mac1));
    const int held_list_row = static_cast<int>(b.h->column(kColMac).indexOf(held_mac));
    QVERIFY(held_list_row >= 0);
    const int other_list_row = 1 - held_list_row;
    const QString other_mac = b.h->cell(other_list_row, kColMac);
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::information);
    QCOMPARE(b.h->messages[0].action, QStringLiteral("Select Failed Devices"));
    const QStringList lines = b.h->messages[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), app_text(sid::process_abort));
    QVERIFY2(lines.contains(QStringLiteral("%1 (%2): %3")
                                .arg(b.h->cell(held_list_row, kColLanIp), held_mac, cut)),
             qPrintable(b.h->messages[0].text));
    QVERIFY2(lines.contains(QStringLiteral("%1 (%2): Done")
                                .arg(b.h->cell(other_list_row, kColLanIp), other_mac)),
             qPrintable(b.h->messages[0].text));

    // The list: each device's outcome, and only the cut one selected.
    QCOMPARE(b.h->cell(held_list_row, kColStatus), QStringLiteral("Fixed, ") + cut);
    QCOMPARE(b.h->cell(other_list_row, kColStatus), QStringLiteral("Fixed, Done"));
    QVERIFY(b.h->rows()->topLevelItem(held_list_row)->isSelected());
    QVERIFY(!b.h->rows()->topLevelItem(other_list_row)->isSelected());

    // The operation log: one outcome entry per device, in the same words.
    std::map<std::string, std::string> logged;
    for (const OpEntry &e : op_log().since(log_start)) {
        if (e.step == OpLog::kOutcomeStep)
            logged[e.mac] = e.result;
    }
    QCOMPARE(logged.size(), size_t{2});
    QCOMPARE(QString::fromStdString(logged[held_mac.toStdString()]),
             QStringLiteral("interrupted: first part written; the second part was cut short"));
    QCOMPARE(QString::fromStdString(logged[other_mac.toStdString()]), QStringLiteral("done"));
    set_ask_answer(false);
}

// Cancel while the window waits for a written device to come back: the
// firmware went through, so the device ends done with that note, and
// nothing is offered to select.
void TestUpgrade::cancelInTheRestartWaitCountsTheWrite()
{
    Bench b;
    b.api.flash_wait_ms = 30000;
    devsim::DeviceConfig c = framed("127.0.12.70", kPlainModel, 0x0001, 0x70);
    set_firmware(c, "GW-4G", "1.0.7");
    c.faults.never_back = true;
    b.add(c);
    START_SIM(b.sim);
    const QString path = b.dir.filePath("new.rom");
    QVERIFY(write_file(path, pattern(8 * 1024, 11)));
    QVERIFY(b.open_window({"127.0.12.70"}));
    b.select_all();
    QSignalSpy done(b.h->win.get(), &TFMain::command_finished);
    Tm_status_form *status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.state(0).firmware_writes, 1u, 20000);
    // The device took the write; the cancel must come once the program has
    // its answer too, i.e. when the restart check's first status read (which
    // the silent device drops) has reached the simulator.
    const auto restart_poll_seen = [&] {
        for (const devsim::RequestRecord &r : b.sim.requests(0)) {
            if (!r.tcp && r.outcome == devsim::Outcome::dropped)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(restart_poll_seen(), 20000);
    QTest::mouseClick(status->m_cancel, Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(15000));

    const QString written = QStringLiteral("Done: firmware written; restart wait cut short");
    QCOMPARE(b.h->messages.size(), size_t{1});
    QCOMPARE(b.h->messages[0].type, MsgType::information);
    QCOMPARE(b.h->messages[0].text, QStringLiteral("127.0.12.70 (02:5E:7A:12:00:70): ") + written);
    QVERIFY(b.h->messages[0].action.isEmpty());
    QCOMPARE(b.h->cell(0, kColStatus), QStringLiteral("Fixed, ") + written);
}

// Program end while the status dialog is open: the device list frees every
// job, and the dialog, closed afterwards with the window, touches none of them.
void TestUpgrade::closingTheWindowDuringAnUpgrade()
{
    Bench b;
    b.add(framed("127.0.12.36", kPlainModel, 0x0001, 0x36));
    START_SIM(b.sim);
    const QString path = b.dir.filePath("fw.rom");
    QVERIFY(write_file(path, pattern(64 * 1024, 11)));
    QVERIFY(b.open_window({"127.0.12.36"}));
    b.select_all();
    b.api.set_holds({{VUVE_PROGRESS_FIRMWARE, 20, 50}});
    QPointer<Tm_status_form> status = b.start_upgrade(path);
    QVERIFY(status != nullptr);
    QVERIFY(b.api.wait_held() != nullptr);
    b.api.release();
    b.h->win->close();
    QVERIFY(b.h->list->dispatcher().stopped());
    QCOMPARE(b.h->list->dispatcher().pending_count() + b.h->list->dispatcher().active_count(),
             size_t{0});
    QTest::qWait(250);   // a status tick after the release must find nothing to read
    b.h->win.reset();
    QVERIFY(status.isNull());
}

void TestUpgrade::refusals_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("message");   // 0: none, the file dialog opens
    // Rows: 0 plain model, 1 plain model with a password (locked), 2 the
    // image model, 3 and 4 one model id with two sub-ids.
    QTest::newRow("locked second") << QList<int>{0, 1} << sid::protected_unlock_first;
    QTest::newRow("other model") << QList<int>{0, 2} << sid::same_model;
    QTest::newRow("locked before model") << QList<int>{2, 1} << sid::protected_unlock_first;
    QTest::newRow("sub-id not compared") << QList<int>{3, 4} << 0;
}

void TestUpgrade::refusals()
{
    QFETCH(QList<int>, rows);
    QFETCH(int, message);
    Bench b;
    b.add(framed("127.0.12.40", kPlainModel, 0x0001, 0x40));
    devsim::DeviceConfig locked = framed("127.0.12.41", kPlainModel, 0x0001, 0x41);
    locked.password = "secret";
    b.add(locked);
    b.add(framed("127.0.12.42", kImageModel, 0x0001, 0x42));
    b.add(framed("127.0.12.43", 0x80005150u, 0x0001, 0x43));
    b.add(framed("127.0.12.44", 0x80005150u, 0x0004, 0x44));
    START_SIM(b.sim);
    QVERIFY(b.open_window({"127.0.12.40", "127.0.12.41", "127.0.12.42", "127.0.12.43",
                           "127.0.12.44"}));
    std::vector<size_t> before;
    for (size_t i = 0; i < b.sim.device_count(); ++i)
        before.push_back(tcp_requests(b.sim.state(i)));

    b.h->rows()->clearSelection();
    for (int r : rows)
        b.h->rows()->topLevelItem(r)->setSelected(true);
    QSignalSpy done(b.h->win.get(), &TFMain::command_finished);
    b.h->win->m_upgrade_actionExecute();
    auto *ask = b.h->win->findChild<TFUpgrade *>();
    if (message != 0) {
        QCOMPARE(b.h->messages.size(), size_t{1});
        QCOMPARE(b.h->messages[0].type, MsgType::error);
        QCOMPARE(b.h->messages[0].text, app_text(message));
        QVERIFY(ask == nullptr);
    } else {
        QVERIFY(b.h->messages.empty());
        QVERIFY(ask != nullptr && ask->isVisible());
        ask->reject();
        QVERIFY(done.count() == 1 || done.wait(5000));
    }
    QVERIFY(!b.h->win->command_running());
    QVERIFY(b.h->win->findChild<Tm_status_form *>() == nullptr);
    for (size_t i = 0; i < b.sim.device_count(); ++i)
        QCOMPARE(tcp_requests(b.sim.state(i)), before[i]);
}

// The file dialog says before OK why the selected devices would refuse a
// file, from what the window knows of them: a model that takes images gets
// no plain file and no image cut short; an image for another firmware is
// refused once the devices' firmware information has been read (the
// Firmware column makes the load read it). A model that takes the plain
// file gets any readable file. Nothing is sent to a device.
void TestUpgrade::fileDialogSaysWhyTheDevicesWouldRefuseTheFile()
{
    Bench b;
    devsim::DeviceConfig image_dev = framed("127.0.12.80", kImageModel, 0x0001, 0x80);
    set_firmware(image_dev, "GW-4G", "1.0.7");
    b.add(image_dev);
    b.add(framed("127.0.12.81", kPlainModel, 0x0001, 0x81));
    START_SIM(b.sim);
    QVERIFY(write_file(b.dir.filePath("a.bin"), pattern(20000, 81)));
    QVERIFY(write_file(b.dir.filePath("b.bin"), pattern(30000, 82)));
    auto build = [&](const char *name, const char *firmware) {
        frmtool::BuildRequest req;
        req.a = {b.dir.filePath("a.bin").toStdString(), 1};
        req.b = {b.dir.filePath("b.bin").toStdString(), 2};
        req.name = firmware;
        req.version = "1.0.8";
        const QString path = b.dir.filePath(QString::fromLatin1(name));
        req.output = path.toStdString();
        std::string error;
        return frmtool::build_image(req, error) ? path : QString();
    };
    const QString good = build("gw-4g.frm", "GW-4G");
    const QString other = build("gw-3g.frm", "GW-3G");
    QVERIFY(!good.isEmpty() && !other.isEmpty());
    std::vector<uint8_t> whole;
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        whole.assign(bytes.begin(), bytes.end());
    }
    const QString cut = b.dir.filePath(QStringLiteral("cut.frm"));
    QVERIFY(write_file(cut, std::vector<uint8_t>(whole.begin(), whole.end() - 1000)));
    const QString plain = b.dir.filePath(QStringLiteral("plain.rom"));
    QVERIFY(write_file(plain, pattern(64 * 1024, 83)));
    QVERIFY(b.open_window({"127.0.12.80", "127.0.12.81"}));
    const QString image_model = b.h->cell(0, kColModel);
    std::vector<size_t> before;
    for (size_t i = 0; i < b.sim.device_count(); ++i)
        before.push_back(tcp_requests(b.sim.state(i)));

    const QString not_image =
        QStringLiteral("%1 is not an image for this model: the %2 takes a two-part firmware image.");
    const QString wrong_size =
        QStringLiteral("%1 has the wrong size: the parts its image header names reach past its end "
                       "(%2).");
    const QString other_firmware =
        QStringLiteral("%1 is not an image for this model: it is made for another firmware than "
                       "the selected devices run.");
    struct Case {
        int row;              // the selected device
        bool firmware_read;   // its firmware information was read by the load
        QString path;
        QString reason;       // empty: taken
    };
    const QString cut_size = QString::fromStdString(file_size_text(whole.size() - 1000));
    const Case cases[] = {
        {0, false, plain, not_image.arg(plain, image_model)},
        {0, false, cut, wrong_size.arg(cut, cut_size)},
        {0, false, other, {}},   // the running firmware is not known yet
        {0, false, good, {}},
        {1, false, plain, {}},
        {1, false, cut, {}},     // sent unchanged: nothing known to check
        {0, true, other, other_firmware.arg(other)},
        {0, true, good, {}},
        {0, true, plain, not_image.arg(plain, image_model)},
    };
    for (const Case &c : cases) {
        qInfo("%s, row %d, firmware read %d", qPrintable(c.path), c.row, c.firmware_read);
        if (c.firmware_read &&
            b.h->rows()->header()->isSectionHidden(kColFirmware)) {
            auto *column = b.h->rows()->header()->findChild<QAction *>(
                QStringLiteral("column_%1").arg(kColFirmware));
            QVERIFY(column != nullptr);
            column->trigger();
            QVERIFY(search_each(*b.h, {"127.0.12.80", "127.0.12.81"}));
            for (size_t i = 0; i < b.sim.device_count(); ++i)
                before[i] = tcp_requests(b.sim.state(i));
        }
        b.select({c.row});
        b.h->messages.clear();
        QSignalSpy done(b.h->win.get(), &TFMain::command_finished);
        b.h->win->m_upgrade_actionExecute();
        auto *ask = b.h->win->findChild<TFUpgrade *>();
        QVERIFY(ask != nullptr && ask->isVisible());
        ask->firmname->setText(c.path);
        if (c.reason.isEmpty()) {
            QVERIFY2(ask->m_file_info->text().startsWith(QStringLiteral("Size: ")),
                     qPrintable(ask->m_file_info->text()));
        } else {
            QCOMPARE(ask->m_file_info->text(), c.reason);
            const QString shots = qEnvironmentVariable("SORVEL_SHOTS");
            if (!shots.isEmpty())
                ask->grab().save(QDir(shots).filePath(
                    QStringLiteral("upgrade-file-refused-%1.png").arg(QFileInfo(c.path).baseName())));
            QTest::mouseClick(ask->m_okbtn, Qt::LeftButton);
            QCOMPARE(b.h->messages.size(), size_t{1});
            QCOMPARE(b.h->messages[0].text, c.reason);
            QVERIFY(ask->isVisible());
        }
        ask->reject();
        QVERIFY(done.count() == 1 || done.wait(5000));
        QTRY_VERIFY(b.h->win->findChild<TFUpgrade *>() == nullptr);
        for (size_t i = 0; i < b.sim.device_count(); ++i)
            QCOMPARE(tcp_requests(b.sim.state(i)), before[i]);
    }
}

QTEST_MAIN(TestUpgrade)
#include "test_gui_upgrade.moc"
