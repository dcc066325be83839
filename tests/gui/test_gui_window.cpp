// The main window over a scripted device interface: searches end to end
// (search dialog, configuration loading, merge, rebuild), the list views, the
// mode switch, the enable rules as the widgets show them, settings, help and
// about box.
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <cstring>

#include "about_box.h"
#include "column_menu.h"
#include "assignip_dialog.h"
#include "locate_dialog.h"
#include "fake_api.h"
#include "forwarding_api.h"
#include "list_view.h"
#include "report_rows.h"
#include "filter_dialog.h"
#include "gui_harness.h"
#include "help_window.h"
#include "load_stat_dialog.h"
#include "progress_run.h"
#include "option_dialog.h"
#include "search_command.h"
#include "search_dialog.h"
#include "upgrade_file_dialog.h"
#include "upgrade_status_dialog.h"
#include "vuve_defs.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Both models and the devices built by dev() carry this one value, so the 16-bit model number
// alone decides which registered model a scripted device belongs to.
constexpr uint32_t kModelId = 0x80005100;
constexpr uint16_t kPlain = 0x0001;
constexpr uint16_t kHttpsModel = 0x0002;

// Registers the two models that the tests may expect to see by name. A device with another model
// number, such as 0x0077 in the missing-table test, is counted as unknown and gets no row. The
// first model is left without features on purpose: the enable rules need one device with HTTPS and
// one without.
void add_models(FakeApi &api)
{
    ModelInfo plain;
    plain.name = "Sorvel 5101";
    api.add_model(kPlain, plain, kModelId);
    ModelInfo https;
    https.name = "Sorvel 7320";
    https.features = VUVE_FEATURE_HTTPS;
    api.add_model(kHttpsModel, https, kModelId);
}

_DSDEVICE dev(const char *addr, uint8_t mac_last, uint16_t model = kPlain)
{
    return make_dev(addr, mac_last, model, kModelId);
}

// A search that finds `first`, waits for the gate, then finds `rest`; every
// other call goes to the scripted interface.
class PausedSearchApi : public ForwardingApi {
public:
    using ForwardingApi::ForwardingApi;
    // search() reads both lists without a lock, so fill them before the search is started. The
    // first list is delivered at once, the second only after the gate opens.
    std::vector<_DSDEVICE> first, rest;
    // The test has to open the gate before it waits for the end of the command; until then
    // search() does not return.
    Gate gate;

    // Ignores the address and timing arguments and plays the two lists. It blocks in the middle,
    // so the caller must run it away from the GUI thread: the test looks at the dialog and the
    // status bar while the gate is still shut.
    int32_t search(uint32_t, vuve_search_cb cb, int) override
    {
        // The loop variable is a copy, so the pointer handed to the callback is good only during
        // that call.
        for (_DSDEVICE d : first)
            cb(&d);
        gate.wait();
        for (_DSDEVICE d : rest)
            cb(&d);
        // A null device tells the callback that no more answers follow; it comes after the second
        // list, just before the return.
        cb(nullptr);
        return VUVE_OK;
    }
};

// Saves a picture of w under $SORVEL_SHOTS, when it is set.
void save_shot(QWidget *w, const char *name);

// Clicks a header section of a list.
void click_header(QTreeWidget *list, int column)
{
    // The section functions take the logical column number, so the click hits the right caption
    // even after the user has moved columns. The middle of the section is used because a press
    // near its edge would start a resize instead of a sort.
    QHeaderView *h = list->header();
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    // A header view is a scroll area, so mouse events have to go to its viewport, in viewport
    // coordinates.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
}

// Clicks an entry of the function pane the way a user would, so that the window's own click
// handling runs. The node is a top-level index: 0 is the search entry, 1 the report entry.
void click_node(QTreeWidget *tree, int node, Qt::MouseButton button = Qt::LeftButton)
{
    const QRect r = tree->visualItemRect(tree->topLevelItem(node));
    QTest::mouseClick(tree->viewport(), button, {}, r.center());
    if (button == Qt::RightButton) {
        // QTest::mouseClick sends only press and release. The context menu event that normally
        // follows a right click comes from the platform, so it is sent by hand here.
        QContextMenuEvent ev(QContextMenuEvent::Mouse, r.center(),
                             tree->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(tree->viewport(), &ev);
    }
}

// Makes the selection exactly these rows, dropping what was selected before. The numbers are
// positions in the list as it is shown now, so after a sort they no longer follow the order of the
// scripted answers.
void select_rows(QTreeWidget *list, std::initializer_list<int> rows)
{
    list->clearSelection();
    for (int r : rows)
        list->topLevelItem(r)->setSelected(true);
}

} // namespace

// Qt Test runs each private slot as a test of its own, calling init() before each one and, for
// searchIpRefusals, before each data row that its _data slot supplies. A test builds its window as
// a local object over *api_, so the window is gone before the next init() replaces the interface.
class TestGuiWindow : public QObject {
    Q_OBJECT
private slots:
    void init();

    void firstRunWritesTheMachineKeyOnly();
    void storedSearchOptionsDriveTheSearch();
    void libraryFailureClosesTheWindow();
    void missingModelTableIsSaid();
    void unreadableModelTableIsNamed();

    void broadcastFillsTheList();
    void fixedDevicesSurviveABroadcast();
    void filterOffersEveryListedModel();
    void duplicateWarningOnce();
    void searchIpNotFoundLeavesTheList();
    void searchIpRefusals_data();
    void searchIpRefusals();
    void stopEndsTheSearchAtOnce();
    void statusBarCountsTheSearchItsDialogCounts();

    void optionsDialogRangeLoop();

    void lanIpSortsNumericallyAndReverses();
    void sortDirectionSurvivesARebuild();
    void lockStateImages();
    void columnsFitTheirWidestValueAt11pt();
    void columnWidthsAndOrderAreKept();
    void functionPaneFitsItsEntries();
    void hiddenColumnKeepsItsWidthAcrossARestart();
    void layoutSavedBeforeTheFirmwareColumn();
    void firmwareColumnMakesTheLoadReadFirmware();
    void modelColumnTakesTheSpareWidth();
    void noColumnNarrowerThanItsCaption();
    void filterBoxNarrowsTheRows();

    void modeSwitchDeselectsBothLists();
    void ctrlASelectsEveryRow();
    void enableRulesReachTheItems();
    void upgradeAsksForTheFileFirst();
    void shortcutsRunTheirCommands();
    void keysWorkAfterAMenuWasClosed();
    void mnemonicsAreUniqueInEachMenu();
    void copyTakesTheSelectedRowsOfEitherList();

    void progressDialogOutcomes();

    void helpContexts();
    void missingHelpIsSaidWhenAsked();
    void aboutBox();

private:
    // Owned here and lent by reference to windows and device lists. It must outlive them, which
    // holds because they are locals of the test functions.
    std::unique_ptr<FakeApi> api_;
};

// A fresh interface for each test drops the scripted answers, hooks and call log of the one
// before, so counts such as api_->count("search") start from zero and may be compared with exact
// numbers.
void TestGuiWindow::init()
{
    api_ = std::make_unique<FakeApi>();
    add_models(*api_);
}

void TestGuiWindow::firstRunWritesTheMachineKeyOnly()
{
    // The harness starts with no stored settings, so the three values checked next are the
    // built-in defaults.
    WindowHarness h(*api_);
    QCOMPARE(h.win->m_retry_count, 5);
    QCOMPARE(h.win->m_retry_timeout, 1000);
    QCOMPARE(h.win->ip_report_port, 63100);
    SettingsStore &store = h.win->settings();
    // The machine file must not exist yet: it is closing the window, not starting it, that writes
    // the report port. The user file stays absent after closing too, because no search option was
    // changed.
    QVERIFY(!QFile::exists(store.machine_file()));
    h.win->close();
    QVERIFY(QFile::exists(store.machine_file()));
    QVERIFY(!QFile::exists(store.user_file()));
    // The file is read with a plain QSettings and not through the store, so the key's full path is
    // checked as well as its value. A renamed group would make toInt() return 0 and fail the test.
    QSettings s(store.machine_file(), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("SoftWare/VELK/SorvelSearch/AutoIpReport")).toInt(), 63100);
    QVERIFY(h.messages.empty());
}

void TestGuiWindow::storedSearchOptionsDriveTheSearch()
{
    QTemporaryDir dir;
    // Stored before the window exists, since the window takes its options over when it starts.
    // Both numbers differ from the defaults of 5 and 1000, so a load that fell back to the
    // defaults would show.
    SettingsStore(dir.path()).save_search_options(SearchOptions{3, 250});
    {
        // The inner block matters: QSettings writes its pending changes at the latest when it is
        // destroyed, so the port is in the file before the window reads it.
        QSettings s(SettingsStore(dir.path()).machine_file(), QSettings::IniFormat);
        s.setValue(QStringLiteral("SoftWare/VELK/SorvelSearch/AutoIpReport"), 0);
    }
    TDsList list(*api_);
    LibraryHooks hooks;
    hooks.init = [] { return int32_t{VUVE_OK}; };
    hooks.cleanup = [] { return int32_t{VUVE_OK}; };
    // Without the harness the test sets its own message hook, here one that discards each message,
    // and takes it off again at the end so that the next test starts without it.
    set_message_hook([](const ShownMessage &) {});
    TFMain win(list, *api_, SettingsStore(dir.path()), hooks);
    win.show();
    QCOMPARE(win.m_retry_count, 3);
    QCOMPARE(win.m_retry_timeout, 250);
    QCOMPARE(win.ip_report_port, 63100);   // a stored 0 loads as the default

    // The spy has to be connected before the trigger; a signal emitted earlier than that would be
    // lost.
    QSignalSpy done(&win, &TFMain::command_finished);
    win.m_brdc_action->trigger();
    QVERIFY(done.wait(10000));
    bool timed = false;
    for (const Call &c : api_->log()) {
        if (c.op == "set_search_timing") {
            // The logged call holds the timeout first and the retry count second, the reverse of
            // SearchOptions{3, 250}.
            QCOMPARE(c.a, 250);
            QCOMPARE(c.b, 3);
            timed = true;
        }
    }
    // Guards the loop above: with no set_search_timing call in the log, its comparisons would not
    // run at all and the test would pass without having checked anything.
    QVERIFY(timed);
    win.close();
    set_message_hook({});
}

void TestGuiWindow::libraryFailureClosesTheWindow()
{
    QTemporaryDir dir;
    TDsList list(*api_);
    LibraryHooks hooks;
    int cleanups = 0;
    // The start-up hook fails, and this drives the whole test: one warning, a window that closes
    // by itself, and no call of the cleanup hook.
    hooks.init = [] { return int32_t{VUVE_ERR_NETWORK}; };
    hooks.cleanup = [&] { ++cleanups; return int32_t{VUVE_OK}; };
    std::vector<ShownMessage> shown;
    // The hook keeps a reference to the local vector, so it must be removed before the function
    // ends; the last line does that.
    set_message_hook([&](const ShownMessage &m) { shown.push_back(m); });
    TFMain win(list, *api_, SettingsStore(dir.path()), hooks);
    win.show();
    // Polled, so that the window may also close from the event loop and not only inside show().
    QTRY_VERIFY(!win.isVisible());
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].type, MsgType::warning);
    QCOMPARE(shown[0].text, QStringLiteral("System Sockets Error!"));
    QCOMPARE(cleanups, 0);   // a library that did not start is not stopped
    // Closing still saved the report port.
    QVERIFY(QFile::exists(SettingsStore(dir.path()).machine_file()));
    set_message_hook({});
}

void TestGuiWindow::missingModelTableIsSaid()
{
    QTemporaryDir dir;
    TDsList list(*api_);
    LibraryHooks hooks;
    hooks.init = [] { return int32_t{VUVE_OK}; };
    hooks.cleanup = [] { return int32_t{VUVE_OK}; };
    hooks.model_table = [] {
        // Not loaded, two places searched, and no unreadable file. The empty last member selects
        // the "is missing" wording; with a path in it the text would say that the file could not
        // be read. The places appear in the warning in this order, joined by commas.
        return ModelTableStatus{false, {"/work/a/SorvelID.dat", "/usr/share/x/SorvelID.dat"}, {}};
    };
    std::vector<ShownMessage> shown;
    set_message_hook([&](const ShownMessage &m) { shown.push_back(m); });
    TFMain win(list, *api_, SettingsStore(dir.path()), hooks);
    win.show();
    const QString warning = QStringLiteral(
        "The model table SorvelID.dat is missing. Without it no device can be listed. Looked "
        "for it in: /work/a/SorvelID.dat, /usr/share/x/SorvelID.dat.");
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].type, MsgType::warning);
    QCOMPARE(shown[0].text, warning);

    // A search that lists nothing says it again, with the devices whose
    // models are unknown counted once each.
    api_->answers = {dev("10.0.0.9", 1, 0x0077), dev("10.0.0.10", 2, 0x0078)};
    QSignalSpy done(&win, &TFMain::command_finished);
    win.m_brdc_action->trigger();
    QVERIFY(done.wait(10000));
    QCOMPARE(win.m_ListView_search->topLevelItemCount(), 0);
    QCOMPARE(win.m_stat_bar->text(),
             QStringLiteral("Search Result - 0 Sorvel(s), 2 of unknown models not listed"));
    QCOMPARE(shown.size(), size_t{2});
    QCOMPARE(shown[1].type, MsgType::warning);
    // The second message repeats the start-up warning word for word and adds the count on a new
    // line, so a user who dismissed the first one still learns why the list is empty.
    QCOMPARE(shown[1].text, warning + QStringLiteral("\n2 device(s) answered with a model that "
                                                     "the model table does not know; they are "
                                                     "not listed."));
    win.close();
    set_message_hook({});
}

void TestGuiWindow::unreadableModelTableIsNamed()
{
    // The library found no table: the first place that holds a file is named.
    QTemporaryDir dir;
    // The file exists under the right name but does not hold a table, which is a different case
    // from a missing file and must be reported by its path.
    QFile bad(dir.filePath(QStringLiteral("SorvelID.dat")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a table");
    bad.close();
    const QString before = QDir::currentPath();
    // The current directory is the first place looked in, so the broken file has to lie there. The
    // old directory is restored right after the status is taken and before it is checked, because
    // a failing check returns at once and would leave the process in a directory that is about to
    // be deleted.
    QVERIFY(QDir::setCurrent(dir.path()));
    const ModelTableStatus status = library_model_table_status();
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(!status.loaded);
    // value(0) gives an empty string when the list is empty, so a wrong result fails the
    // comparison instead of reading outside the list.
    QCOMPARE(status.looked_in.value(0), QFileInfo(bad).absoluteFilePath());
    QCOMPARE(status.unreadable, QFileInfo(bad).absoluteFilePath());
    QVERIFY(model_table_warning(status).startsWith(
        QStringLiteral("The model table %1 could not be read").arg(status.unreadable)));
    // A loaded table is not mentioned; unknown models still are.
    QVERIFY(model_table_warning(ModelTableStatus{true, {}, {}}).isEmpty());
    // With a loaded table the note depends on the unknown devices alone: none gives no text, one
    // gives the sentence about unlisted devices without the warning about the table.
    QCOMPARE(empty_search_note(ModelTableStatus{true, {}, {}}, 0), QString());
    QCOMPARE(empty_search_note(ModelTableStatus{true, {}, {}}, 1),
             QStringLiteral("1 device(s) answered with a model that the model table does not "
                            "know; they are not listed."));
}

void TestGuiWindow::broadcastFillsTheList()
{
    // The three addresses sort differently as text and as numbers, yet the rows are expected in
    // the order of the answers: before any header click the list keeps the order of arrival.
    api_->answers = {dev("10.0.0.9", 1), dev("10.0.0.10", 2), dev("10.0.0.100", 3, kHttpsModel)};
    api_->answers[0].ip2 = ip("198.51.100.7");
    api_->answers[1].ip2 = 0xFFFFFFFFu;   // shown as an empty cell
    api_->answers[2].ip2 = 0x0000FFFFu;   // no second address: "---"
    WindowHarness h(*api_);
    // The count is shown from the start, before any search has run.
    QCOMPARE(h.status(), QStringLiteral("Search Result - 0 Sorvel(s)"));
    QVERIFY(h.broadcast());

    QCOMPARE(h.row_count(), 3);
    QCOMPARE(h.column(kColNo), (QStringList{"1", "2", "3"}));
    QCOMPARE(h.column(kColModel), (QStringList{"Sorvel 5101", "Sorvel 5101", "Sorvel 7320"}));
    QCOMPARE(h.column(kColMac),
             (QStringList{"00:1A:2B:00:00:01", "00:1A:2B:00:00:02", "00:1A:2B:00:00:03"}));
    QCOMPARE(h.column(kColLanIp), (QStringList{"10.0.0.9", "10.0.0.10", "10.0.0.100"}));
    QCOMPARE(h.column(kColWanIp), (QStringList{"198.51.100.7", "", "---"}));
    QCOMPARE(h.column(kColStatus), (QStringList{"", "", ""}));
    QCOMPARE(h.status(), QStringLiteral("Search Result - 3 Sorvel(s)"));
    QCOMPARE(h.rows()->headerItem()->text(kColLanIp), QStringLiteral("LAN IP"));

    // A broadcast search, then the configuration of every found device.
    QCOMPARE(api_->count("search"), 1);
    // The log may hold many kinds of calls, so the loop picks out the searches; each must have
    // asked for the broadcast address, 255.255.255.255.
    for (const Call &c : api_->log()) {
        if (c.op == "search")
            QCOMPARE(static_cast<uint32_t>(c.a), 0xFFFFFFFFu);
    }
    QTRY_COMPARE(api_->count("get_status"), 3);
    // The model summary lists the two models once each.
    QCOMPARE(h.win->m_model_count, 2);
    // Three devices give two entries, because the two of model 5101 share one. The filter dialog
    // offers these entries, as filterOffersEveryListedModel shows.
    QCOMPARE(h.win->m_models[0].text, std::string("Sorvel 5101"));
    QCOMPARE(h.win->m_models[1].text, std::string("Sorvel 7320"));
    QVERIFY(h.messages.empty());
}

void TestGuiWindow::fixedDevicesSurviveABroadcast()
{
    // One device is found by address and then taken through broadcasts that miss it, reach it and
    // find nothing. The status text follows a simple rule throughout: the "last search found" part
    // appears only when that number differs from the number of rows.
    WindowHarness h(*api_);
    api_->answers = {dev("10.0.0.9", 1)};
    QVERIFY(h.search_ip(QStringLiteral("10.0.0.9")));
    QCOMPARE(h.row_count(), 1);
    QCOMPARE(h.cell(0, kColStatus), QStringLiteral("Fixed"));
    QCOMPARE(h.status(), QStringLiteral("Search Result - 1 Sorvel(s)"));

    // A broadcast that does not reach it keeps it, marked.
    api_->answers = {dev("10.0.0.20", 2)};
    QVERIFY(h.broadcast());
    // The remembered device comes first and the newly found one after it. Two rows against one
    // found explains the longer status text below.
    QCOMPARE(h.column(kColLanIp), (QStringList{"10.0.0.9", "10.0.0.20"}));
    QCOMPARE(h.column(kColStatus), (QStringList{"Fixed", ""}));
    QCOMPARE(h.status(), QStringLiteral("Search Result - 2 Sorvel(s), last search found 1"));

    // A broadcast it answers lists it once, and it keeps the mark: it is
    // still remembered (and searched at the next start).
    api_->answers = {dev("10.0.0.20", 2), dev("10.0.0.9", 1)};
    QVERIFY(h.broadcast());
    QCOMPARE(h.column(kColLanIp), (QStringList{"10.0.0.9", "10.0.0.20"}));
    QCOMPARE(h.column(kColStatus), (QStringList{"Fixed", ""}));
    QCOMPARE(h.status(), QStringLiteral("Search Result - 2 Sorvel(s)"));

    // A broadcast that finds nothing keeps only the devices found by address.
    api_->answers = {dev("10.0.0.9", 1)};
    QVERIFY(h.search_ip(QStringLiteral("10.0.0.9")));
    api_->answers.clear();
    QVERIFY(h.broadcast());
    QCOMPARE(h.column(kColLanIp), (QStringList{"10.0.0.9"}));
    QCOMPARE(h.status(), QStringLiteral("Search Result - 1 Sorvel(s), last search found 0"));
    QVERIFY(h.messages.empty());
}

void TestGuiWindow::filterOffersEveryListedModel()
{
    // The list is built from two searches on purpose: one 5101 kept from the search by address and
    // two 7320 from the broadcast. If only the last search were counted, the first model would be
    // absent from the filter.
    WindowHarness h(*api_);
    api_->answers = {dev("10.0.0.9", 1)};
    QVERIFY(h.search_ip(QStringLiteral("10.0.0.9")));
    api_->answers = {dev("10.0.0.20", 2, kHttpsModel), dev("10.0.0.21", 3, kHttpsModel)};
    QVERIFY(h.broadcast());
    QCOMPARE(h.row_count(), 3);
    // The model of the device kept from the search by address is offered too.
    QCOMPARE(h.win->m_model_count, 2);
    QCOMPARE(h.win->m_models[0].text, std::string("Sorvel 5101"));
    QCOMPARE(h.win->m_models[1].text, std::string("Sorvel 7320"));

    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    // The dialog is opened without blocking, so the test goes on at once and finds it as a child
    // of the window.
    h.win->m_filter_action->trigger();
    auto *dlg = h.win->findChild<TFFilter *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    QCOMPARE(dlg->m_unfilter_listbox->count(), 2);
    dlg->m_unfilter_listbox->item(0)->setSelected(true);
    QTest::mouseClick(dlg->m_add, Qt::LeftButton);
    QTest::mouseClick(dlg->m_ok, Qt::LeftButton);
    // QSignalSpy::wait() waits for a further emission and ignores those already recorded. The
    // count is therefore looked at first, or a command that had already finished would run into
    // the timeout.
    QVERIFY(done.count() > 0 || done.wait(5000));
    QCOMPARE(h.column(kColLanIp), (QStringList{"10.0.0.20", "10.0.0.21"}));
    // Hiding a device that the last search did not find never makes the
    // count negative or smaller than the list.
    QCOMPARE(h.status(), QStringLiteral("Search Result - 2 Sorvel(s), 1 hidden by the filter"));
    QVERIFY(h.messages.empty());
}

void TestGuiWindow::duplicateWarningOnce()
{
    WindowHarness h(*api_);
    const QString warning = QStringLiteral(
        "Duplicate Sorvel IPs detected. Please make sure the Sorvel IP Address is unique.");
    api_->answers = {dev("10.0.0.5", 1), dev("10.0.0.6", 2), dev("10.0.0.5", 3),
                     dev("10.0.0.5", 4), dev("10.0.0.6", 5)};
    QVERIFY(h.broadcast());
    QCOMPARE(h.row_count(), 5);
    QCOMPARE(h.messages.size(), size_t{1});
    QCOMPARE(h.count_messages(MsgType::warning, warning), 1);

    // No duplicate, no warning.
    api_->answers = {dev("10.0.0.5", 1), dev("10.0.0.6", 2)};
    QVERIFY(h.broadcast());
    QCOMPARE(h.messages.size(), size_t{1});
}

void TestGuiWindow::searchIpNotFoundLeavesTheList()
{
    // A first broadcast fills the list, so the failed search by address has something that it
    // could wrongly remove or recount.
    WindowHarness h(*api_);
    api_->answers = {dev("10.0.0.9", 1)};
    QVERIFY(h.broadcast());
    QCOMPARE(h.status(), QStringLiteral("Search Result - 1 Sorvel(s)"));

    api_->answers.clear();
    QVERIFY(h.search_ip(QStringLiteral("192.0.2.77")));
    QCOMPARE(h.count_messages(MsgType::information, QStringLiteral("Specified Sorvel not Found.")),
             1);
    QCOMPARE(h.messages.size(), size_t{1});
    QCOMPARE(h.column(kColLanIp), (QStringList{"10.0.0.9"}));
    QCOMPARE(h.status(), QStringLiteral("Search Result - 1 Sorvel(s)"));
    // The search asked the typed address, and no configuration was loaded.
    const std::vector<Call> log = api_->log();
    // Searched from the end, because the log also holds the earlier broadcast, whose address was
    // 0xFFFFFFFF. The newest search is the one that has to carry the typed address.
    QCOMPARE(static_cast<uint32_t>(std::find_if(log.rbegin(), log.rend(), [](const Call &c) {
                                       return c.op == "search";
                                   })->a),
             ip("192.0.2.77"));
}

void TestGuiWindow::searchIpRefusals_data()
{
    // The column names must match the QFETCH names in searchIpRefusals(), which Qt Test looks up
    // by text at run time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason");   // after "Invalid IP Address. "
    // The two accepted rows come first, one of them with blanks around the address, which must not
    // count as part of it. The refused rows go through the limits of the first and last number and
    // then text that is no address; each has its own reason, so a check made in another order
    // would show up as a different sentence.
    QTest::newRow("host address") << "192.168.127.254" << true << "";
    QTest::newRow("spaces around") << " 192.0.2.10 " << true << "";
    QTest::newRow("zero") << "0.0.0.0" << false
                          << "0.0.0.0 starts with 0: no device has such an address.";
    QTest::newRow("all ones") << "255.255.255.255" << false
                              << "255.255.255.255 starts with 255: no device has such an address.";
    QTest::newRow("network address") << "192.168.1.0" << false
                                     << "192.168.1.0 ends in 0: that is a network's own address, "
                                        "not a device's.";
    QTest::newRow("broadcast address") << "192.168.1.255" << false
                                       << "192.168.1.255 ends in 255: that is a broadcast "
                                          "address, not a device's.";
    QTest::newRow("first octet zero") << "0.1.2.3" << false
                                      << "0.1.2.3 starts with 0: no device has such an address.";
    QTest::newRow("octet over 255") << "192.0.2.300" << false
                                    << "192.0.2.300 is not an IPv4 address: four numbers from 0 "
                                       "to 255, such as 192.0.2.10.";
    QTest::newRow("not an address") << "gateway" << false
                                    << "gateway is not an IPv4 address: four numbers from 0 to "
                                       "255, such as 192.0.2.10.";
    QTest::newRow("empty") << "" << false << "No address was typed.";
}

// Runs once for each data row. An accepted address must lead to exactly one search; a refused one
// must give one error, keep the dialog open for another try, and leave the command unfinished
// until Cancel.
void TestGuiWindow::searchIpRefusals()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);
    WindowHarness h(*api_);
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    h.win->m_byip_action->trigger();
    TFAddip *ask = h.win->findChild<TFAddip *>();
    QVERIFY(ask != nullptr && ask->isVisible());
    QCOMPARE(ask->windowTitle(), QStringLiteral("Add Sorvel"));
    ask->m_newip->setText(text);
    QTest::mouseClick(ask->m_btn_ok, Qt::LeftButton);
    // An accepted row ends here after its search. No device is scripted to answer, so the outcome
    // of that search is of no interest, only that it was made.
    if (accepted) {
        QVERIFY(done.wait(10000));
        QCOMPARE(api_->count("search"), 1);
        return;
    }
    QCOMPARE(h.messages.size(), size_t{1});
    QCOMPARE(h.messages[0].type, MsgType::error);
    QCOMPARE(h.messages[0].text, QStringLiteral("Invalid IP Address. ") + reason);
    // Still open and not finished: the error message does not end the command, so the user can
    // correct the text in place.
    QVERIFY(ask->isVisible());
    QCOMPARE(done.count(), 0);
    // Cancel ends the command without a search.
    QTest::mouseClick(ask->m_btn_cancel, Qt::LeftButton);
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(api_->count("search"), 0);
}

void TestGuiWindow::stopEndsTheSearchAtOnce()
{
    // Declared before the window so that it is destroyed after it: the search hook holds a
    // reference to the gate and may still be waiting there while the window shuts down.
    Gate gate;
    // Holds the library call before any device has answered, so Stop is pressed while the search
    // is certainly still running.
    api_->hook("search", [&](const Call &) {
        gate.wait();
        return 0;
    });
    api_->answers = {dev("10.0.0.9", 1)};
    WindowHarness h(*api_);
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    h.win->m_brdc_action->trigger();
    TFSearch *dlg = h.win->findChild<TFSearch *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Searching"));
    // The countdown starts at 5 seconds, in line with the default of 5 retries at 1000 ms each.
    QCOMPARE(dlg->m_enum_msg->text(), QStringLiteral("Found 0 Sorvel(s), 5 second(s) left."));
    QTest::mouseClick(dlg->m_stop_enum, Qt::LeftButton);
    // Checked while the gate is still shut, which proves that the dialog does not wait for the
    // library call to return.
    QVERIFY(!dlg->isVisible());
    // The device answering after Stop is not taken.
    gate.open();
    QVERIFY(done.count() == 1 || done.wait(10000));
    QTRY_VERIFY(h.list->ds_search_done());
    QCOMPARE(h.list->ds_found_count(), 0);
    QCOMPARE(h.row_count(), 0);
    // One answer was delivered after Stop, and the callback returned 0 for it. Together with the
    // found count of 0 and the empty list, this shows that the late device was turned away at the
    // callback and not removed afterwards.
    QCOMPARE(api_->answer_results, (std::vector<int32_t>{0}));
}

// While a search runs, the status bar says how many it found so far, the
// dialog's count, whatever redraws it meanwhile (a report arriving, a column
// shown); it never passes a running search off as the last one. Once it
// has ended, both say the count the list shows.
void TestGuiWindow::statusBarCountsTheSearchItsDialogCounts()
{
    // Both objects are locals, and the window must be destroyed first, so the interface it uses is
    // declared before it.
    PausedSearchApi paused(*api_);
    paused.first = {dev("10.0.0.1", 1), dev("10.0.0.2", 2), dev("10.0.0.3", 3)};
    paused.rest = {dev("10.0.0.4", 4), dev("10.0.0.5", 5)};
    WindowHarness h(paused);
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    h.win->m_brdc_action->trigger();
    TFSearch *dlg = h.win->findChild<TFSearch *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    // Three is a stable state here: the first list has been delivered and the gate holds back the
    // rest, so the texts can be compared without racing the search.
    QTRY_COMPARE(dlg->m_rows_shown, 3);
    QVERIFY2(dlg->m_enum_msg->text().startsWith(QStringLiteral("Found 3 Sorvel(s)")),
             qPrintable(dlg->m_enum_msg->text()));
    // The row count is still 0, because found devices enter the list only when the search is over;
    // the second half of the text carries the running count.
    const QString during = QStringLiteral("Search Result - 0 Sorvel(s), searching: 3 found so far");
    QCOMPARE(h.status(), during);
    // Asks for a redraw directly, through the interface that other parts of the program would use,
    // and expects the same text again.
    static_cast<WindowContext &>(*h.win).update_status_text();
    QCOMPARE(h.status(), during);
    save_shot(h.win.get(), "main-status-during-search.png");

    QString last_shown;
    // The text is taken inside the finished signal because the dialog may be deleted once the
    // command ends; reading it after the wait could touch a dead object.
    connect(dlg, &QDialog::finished, h.win.get(), [&] { last_shown = dlg->m_enum_msg->text(); });
    paused.gate.open();
    QVERIFY(done.count() == 1 || done.wait(10000));
    QVERIFY2(last_shown.startsWith(QStringLiteral("Found 5 Sorvel(s)")), qPrintable(last_shown));
    QCOMPARE(h.row_count(), 5);
    QCOMPARE(h.status(), QStringLiteral("Search Result - 5 Sorvel(s)"));
}

void TestGuiWindow::optionsDialogRangeLoop()
{
    WindowHarness h(*api_);
    // One spy serves the whole test, so its count is a running total: 0 while input is refused, 1
    // after the accepted change, then 2 and 3 after the two ways of cancelling.
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    h.win->item(QStringLiteral("m_menu_options"))->trigger();
    TFOption *dlg = h.win->findChild<TFOption *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Search Option"));
    QCOMPARE(dlg->m_retrycnt->text(), QStringLiteral("5"));
    QCOMPARE(dlg->m_retrytim->text(), QStringLiteral("1000"));
    QCOMPARE(dlg->m_retrycnt->maxLength(), 2);
    QCOMPARE(dlg->m_retrytim->maxLength(), 5);

    // Refused input brings the dialog back with the refused field in focus;
    // the message names the field and its range; the settings stay.
    struct Refused {
        // The texts typed into the three fields. Each case sets all of them, so nothing is left
        // over from the case before.
        const char *count, *timeout, *at_once;
        const char *reason;
        // A pointer to a member lets the table name the field that must get the focus before any
        // dialog exists; it is resolved with dlg->*r.field in the loop.
        QLineEdit *TFOption::*field;
    };
    // The values lie just outside the limits: 11 over a maximum of 10, 30001 over 30000, and 0
    // under a minimum of 1. In the last case all three fields are wrong, and only the first may be
    // reported.
    const Refused refused[] = {
        {"11", "1000", "64", "Retry count takes a whole number from 0 to 10.", &TFOption::m_retrycnt},
        {"5", "30001", "64", "Timeout for each retry (ms) takes a whole number from 0 to 30000.",
         &TFOption::m_retrytim},
        {"x", "1000", "64", "Retry count takes a whole number from 0 to 10.", &TFOption::m_retrycnt},
        {"5", "0", "0", "Devices at once takes a whole number from 1 to 1024.", &TFOption::m_parallel},
        // The first wrong field is named.
        {"-1", "x", "0", "Retry count takes a whole number from 0 to 10.", &TFOption::m_retrycnt},
    };
    for (const Refused &r : refused) {
        dlg->m_retrycnt->setText(QString::fromLatin1(r.count));
        dlg->m_retrytim->setText(QString::fromLatin1(r.timeout));
        dlg->m_parallel->setText(QString::fromLatin1(r.at_once));
        // Focus on another field, as after typing there.
        (r.field == &TFOption::m_retrycnt ? dlg->m_retrytim : dlg->m_retrycnt)->setFocus();
        // Cleared for each case, because several of them expect the same sentence and the count
        // has to be 1 each time.
        h.messages.clear();
        QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
        QCOMPARE(h.count_messages(MsgType::warning, QStringLiteral("Invalid Number. ") +
                                                        QString::fromLatin1(r.reason)),
                 1);
        // Polled along with the focus below, since the dialog may come back only after the event
        // loop has run. The command must still be open at that point, and the window's retry count
        // must still be 5.
        QTRY_VERIFY(dlg->isVisible());
        QTRY_VERIFY2((dlg->*r.field)->hasFocus(), r.reason);
        QCOMPARE(done.count(), 0);
        QCOMPARE(h.win->m_retry_count, 5);
    }
    // The last refused case left 0 in this field, which would also refuse the good values entered
    // next.
    dlg->m_parallel->setText(QStringLiteral("64"));
    QVERIFY(!QFile::exists(h.win->settings().user_file()));

    // Both values are the highest allowed, so the limits themselves are shown to be accepted. They
    // are checked twice, in the window and as read back from the settings.
    dlg->m_retrycnt->setText(QStringLiteral("10"));
    dlg->m_retrytim->setText(QStringLiteral("30000"));
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(h.win->m_retry_count, 10);
    QCOMPARE(h.win->m_retry_timeout, 30000);
    const SearchOptions saved = h.win->settings().load_search_options();
    QCOMPARE(saved.retry_count, 10);
    QCOMPARE(saved.retry_timeout, 30000);

    // Cancel, and closing the window frame, change nothing.
    for (int way = 0; way < 2; ++way) {
        h.win->item(QStringLiteral("m_menu_options"))->trigger();
        // The pointer is fetched again in each round because every run of the command makes a new
        // dialog. The loop ends by waiting until the old one is gone; otherwise findChild() could
        // return the dialog that has just been closed.
        QTRY_VERIFY((dlg = h.win->findChild<TFOption *>()) != nullptr && dlg->isVisible());
        QCOMPARE(dlg->m_retrycnt->text(), QStringLiteral("10"));
        dlg->m_retrycnt->setText(QStringLiteral("2"));
        dlg->m_retrytim->setText(QStringLiteral("200"));
        if (way == 0)
            QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton);
        else
            dlg->close();
        // The running total is 2 after the Cancel button (way 0) and 3 after closing the frame
        // (way 1): both count as the end of the command.
        QTRY_COMPARE(done.count(), 2 + way);
        QCOMPARE(h.win->m_retry_count, 10);
        QCOMPARE(h.win->settings().load_search_options().retry_count, 10);
        QCOMPARE(h.win->search_command().m_option_result, int{kOptionCancelled});
        QTRY_VERIFY(h.win->findChild<TFOption *>() == nullptr);
    }
}

void TestGuiWindow::lanIpSortsNumericallyAndReverses()
{
    api_->answers = {dev("10.0.0.10", 1), dev("10.0.0.9", 2), dev("10.0.0.100", 3),
                     dev("10.0.0.9", 4)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    QTreeWidget *list = h.rows();
    QCOMPARE(list->header()->sortIndicatorSection(), int{kColNo});
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);

    // The first click on a column sorts it ascending, each further click on the same column turns
    // the order round. The sort tag, the header arrow and the row order are separate pieces of
    // state, and all three have to agree.
    click_header(list, kColLanIp);
    QCOMPARE(h.win->m_sort_column, int{kColLanIp});
    QCOMPARE(h.column(kColLanIp),
             (QStringList{"10.0.0.9", "10.0.0.9", "10.0.0.10", "10.0.0.100"}));
    QCOMPARE(list->header()->sortIndicatorSection(), int{kColLanIp});
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(h.win->m_ListView_search->sort_tag(kColLanIp), kSortAscending);
    QCOMPARE(h.win->m_ListView_search->sort_tag(kColNo), kSortNone);
    // Equal addresses compare as equal.
    QCOMPARE(h.win->m_ListView_searchCompare(*list->topLevelItem(0), *list->topLevelItem(1),
                                             kColLanIp),
             0);

    click_header(list, kColLanIp);
    QCOMPARE(h.column(kColLanIp),
             (QStringList{"10.0.0.100", "10.0.0.10", "10.0.0.9", "10.0.0.9"}));
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(h.win->m_ListView_search->sort_tag(kColLanIp), kSortDescending);
    click_header(list, kColLanIp);
    QCOMPARE(h.win->m_ListView_search->sort_tag(kColLanIp), kSortAscending);

    // Another column starts ascending; "No" gives the list order back.
    click_header(list, kColMac);
    QCOMPARE(h.column(kColMac), (QStringList{"00:1A:2B:00:00:01", "00:1A:2B:00:00:02",
                                             "00:1A:2B:00:00:03", "00:1A:2B:00:00:04"}));
    QCOMPARE(h.win->m_ListView_search->sort_tag(kColLanIp), kSortNone);
    click_header(list, kColMac);
    QCOMPARE(h.cell(0, kColMac), QStringLiteral("00:1A:2B:00:00:04"));
    click_header(list, kColNo);
    QCOMPARE(h.column(kColNo), (QStringList{"1", "2", "3", "4"}));
    click_header(list, kColNo);
    QCOMPARE(h.column(kColNo), (QStringList{"4", "3", "2", "1"}));
}

void TestGuiWindow::sortDirectionSurvivesARebuild()
{
    api_->answers = {dev("10.0.0.10", 1), dev("10.0.0.9", 2), dev("10.0.0.100", 3)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    // Two clicks: the first makes the column ascending, the second descending.
    click_header(h.rows(), kColLanIp);
    click_header(h.rows(), kColLanIp);   // descending
    // The second broadcast rebuilds the rows with one more device. Its address belongs between
    // .100 and .10, so the result shows that the new row was sorted in and not just appended.
    api_->answers.push_back(dev("10.0.0.50", 4));
    QVERIFY(h.broadcast());
    QCOMPARE(h.column(kColLanIp),
             (QStringList{"10.0.0.100", "10.0.0.50", "10.0.0.10", "10.0.0.9"}));
    QCOMPARE(h.rows()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

void TestGuiWindow::lockStateImages()
{
    // Set before the search, because the lock state comes from the status that is read from each
    // device when its configuration is loaded.
    api_->status.flags = 1;   // every device reports a password
    api_->answers = {dev("10.0.0.1", 1), dev("10.0.0.2", 2)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    QCOMPARE(h.rows()->topLevelItem(0)->data(kColNo, kStateImageRole).toInt(), 1);
    QCOMPARE(h.rows()->topLevelItem(1)->data(kColNo, kStateImageRole).toInt(), 1);
    QVERIFY(!h.rows()->topLevelItem(0)->icon(kColNo).isNull());

    // The unlock rule follows: the first selected device is locked.
    select_rows(h.rows(), {0});
    QVERIFY(h.win->item(QStringLiteral("UnLock1"))->isEnabled());
    QVERIFY(h.win->m_unlock_action->isEnabled());

    // After its password is accepted and the rows are rebuilt: image 2.
    ds_set_flags(*h.list->ds_device_at(0), DSF_PW_ACCEPTED);
    h.win->rebuild_device_rows();
    QCOMPARE(h.rows()->topLevelItem(0)->data(kColNo, kStateImageRole).toInt(), 2);
    QCOMPARE(h.rows()->topLevelItem(1)->data(kColNo, kStateImageRole).toInt(), 1);
    // The rows were rebuilt, so the row is selected anew before the unlock rule is looked at. With
    // the password accepted there is nothing left to unlock.
    select_rows(h.rows(), {0});
    QVERIFY(!h.win->item(QStringLiteral("UnLock1"))->isEnabled());
    // A device without a password: image 0.
    ds_clear_flags(*h.list->ds_device_at(1), DSF_PROTECTED);
    h.win->rebuild_device_rows();
    QCOMPARE(h.rows()->topLevelItem(1)->data(kColNo, kStateImageRole).toInt(), 0);
    // The four combinations in full: no flag gives 0, protected gives 1, protected with an
    // accepted password gives 2. An accepted password on a device without protection counts as
    // unprotected, so protection is the flag that decides first.
    QCOMPARE(TFMain::lock_state(0), 0);
    QCOMPARE(TFMain::lock_state(DSF_PROTECTED), 1);
    QCOMPARE(TFMain::lock_state(DSF_PROTECTED | DSF_PW_ACCEPTED), 2);
    QCOMPARE(TFMain::lock_state(DSF_PW_ACCEPTED), 0);
}

namespace {

// Every text of a pattern in which 'x' stands for one digit, the same digit
// throughout: which digit is widest depends on the font.
QStringList digit_variants(const QString &pattern, const QString &digits)
{
    // The pattern is copied for each digit, since replace() changes the string it is called on.
    // For "xx:xx:xx:xx:xx:xx" and the digit 0 the result is "00:00:00:00:00:00".
    QStringList out;
    for (QChar d : digits)
        out << QString(pattern).replace(QLatin1Char('x'), d);
    return out;
}

const QStringList &mac_texts()
{
    // Built on the first call and kept, as several checks use the list: 16 texts, one for each
    // hexadecimal digit.
    static const QStringList t =
        digit_variants(QStringLiteral("xx:xx:xx:xx:xx:xx"), QStringLiteral("0123456789ABCDEF"));
    return t;
}

const QStringList &ip_texts()
{
    static const QStringList t =
        digit_variants(QStringLiteral("xxx.xxx.xxx.xxx"), QStringLiteral("0123456789"));
    return t;
}

// The room a column's cells ask for (public through the base class only).
int hint(const QAbstractItemView *view, int column)
{
    return view->sizeHintForColumn(column);
}

// A list's row with these texts in these columns does not need more room
// than the column has.
void verify_list_fits(QTreeWidget *list, const QList<int> &columns, const QStringList &texts)
{
    // Each text is measured in a row of its own that is removed again, because a column's size
    // hint is the widest of the cells looked at: a wide text left behind would be blamed on the
    // ones after it.
    for (const QString &text : texts) {
        auto *row = new ListRow;
        for (int c : columns)
            row->setText(c, text);
        list->addTopLevelItem(row);
        for (int c : columns)
            QVERIFY2(hint(list, c) <= list->columnWidth(c),
                     qPrintable(QStringLiteral("%1 column %2: %3 > %4")
                                    .arg(list->objectName(), QString::number(c), text)
                                    .arg(hint(list, c))
                                    .arg(list->columnWidth(c))));
        // Deleting an item also takes it out of its list, so no separate removal is needed.
        delete row;
    }
}

void save_shot(QWidget *w, const char *name)
{
    // Without the variable the function does nothing, so a normal run writes no files. When it is
    // set, a picture that cannot be saved fails the test; the directory must exist already.
    const QString dir = qEnvironmentVariable("SORVEL_SHOTS");
    if (!dir.isEmpty())
        QVERIFY(w->grab().save(QDir(dir).filePath(QString::fromLatin1(name))));
}

} // namespace

void TestGuiWindow::columnsFitTheirWidestValueAt11pt()
{
    const QFont saved = QApplication::font();
    QFont big = saved;
    big.setPointSize(11);
    QApplication::setFont(big);
    // Puts the application font back when the function is left, also when a failed check returns
    // early, so a large font cannot leak into later tests. It is declared before the window and
    // therefore runs after the window is gone.
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{saved};

    api_->answers = {dev("192.168.100.200", 1), dev("10.0.0.10", 2, kHttpsModel)};
    api_->answers[0].ip2 = ip("198.51.100.254");
    WindowHarness h(*api_);
    // The font was set before the window was built, and this confirms that the list took it over;
    // the width checks would mean little with the normal font.
    QCOMPARE(h.rows()->font().pointSize(), 11);
    QVERIFY(h.broadcast());
    save_shot(h.win.get(), "main-list-11pt.png");
    verify_list_fits(h.rows(), {kColMac}, mac_texts());
    verify_list_fits(h.rows(), {kColLanIp, kColWanIp}, ip_texts());
    // The last column takes the rest of the list.
    QVERIFY(h.rows()->header()->stretchLastSection());

    ReportListView *report = h.win->m_ListView_ip;
    verify_list_fits(report, {kRepMac}, mac_texts());
    verify_list_fits(report, {kRepLanIp, kRepWanIp}, ip_texts());
    QVERIFY(report->header()->stretchLastSection());

    // The Assign IP grid, with its Model column.
    select_rows(h.rows(), {0, 1});
    // The enable rules are brought up to date explicitly, because triggering a disabled action
    // does nothing and the dialog would not open.
    h.win->update_actions();
    h.win->m_assignip_action->trigger();
    auto *assign = h.win->findChild<Tm_assign_ip *>();
    QVERIFY(assign != nullptr && assign->isVisible());
    QTableWidget *grid = assign->m_ip_mac;
    QCOMPARE(grid->horizontalHeaderItem(kAsModel)->text(), QStringLiteral("Model"));
    // Rows of this grid count from 1 here: row 2 is the second selected device, the 7320. The loop
    // below writes its test texts over row 1.
    QCOMPARE(assign->cell(kAsModel, 2), QStringLiteral("Sorvel 7320"));
    save_shot(assign, "assign-ip-11pt.png");
    // Pairs each group of columns with the texts that may appear in it: the MAC column with the
    // MAC patterns, the address, netmask and gateway columns with the IP patterns.
    for (const auto &[columns, texts] :
         {std::pair{QList<int>{kAsMac}, mac_texts()},
          std::pair{QList<int>{kAsIp, kAsNetmask, kAsGateway}, ip_texts()}}) {
        for (const QString &text : texts) {
            for (int c : columns) {
                assign->set_cell(c, 1, text);
                QVERIFY2(hint(grid, c) <= grid->columnWidth(c),
                         qPrintable(QStringLiteral("column %1: %2").arg(c).arg(text)));
            }
        }
    }
    QVERIFY(grid->horizontalHeader()->stretchLastSection());
    // Leaves the dialog by its cancel path, so the patterns typed into the grid are not sent to
    // any device.
    assign->reject();

    // The report list as it shows a report, for the picture.
    h.win->TreeView1->setCurrentItem(h.win->TreeView1->topLevelItem(1));
    h.win->TreeView1Click();
    auto *row = new ListRow;
    const QStringList cells = {"1", "Sorvel 5101", "02:5E:7A:30:00:02", "192.168.100.200",
                               "198.51.100.254", "gate-3", "2", "31", "12",
                               report_time_text(0.5), report_time_text(0.75)};
    for (int c = 0; c < cells.size(); ++c)
        row->setText(c, cells[c]);
    // The list owns the row from here on and deletes it with the window.
    report->addTopLevelItem(row);
    save_shot(h.win.get(), "report-list-11pt.png");
}

void TestGuiWindow::functionPaneFitsItsEntries()
{
    const QFont saved = QApplication::font();
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{saved};
    // A window is built anew for each size, so the pane's width is worked out from that font and
    // not carried over. The entry must fit the viewport, meaning the width that is left inside the
    // frame.
    for (int points : {9, 11, 16}) {
        QFont font = saved;
        font.setPointSize(points);
        QApplication::setFont(font);
        WindowHarness h(*api_);
        QTreeWidget *tree = h.win->TreeView1;
        QVERIFY2(hint(tree, 0) <= tree->viewport()->width(),
                 qPrintable(QStringLiteral("%1 pt: %2 > %3")
                                .arg(points)
                                .arg(hint(tree, 0))
                                .arg(tree->viewport()->width())));
    }
}

void TestGuiWindow::columnWidthsAndOrderAreKept()
{
    WindowHarness h(*api_);
    QHeaderView *head = h.rows()->header();
    head->resizeSection(kColModel, 211);
    // moveSection() counts in visual positions, while kColLanIp is a logical column, hence the
    // conversion. After the move the LAN IP column is the leftmost.
    head->moveSection(head->visualIndex(kColLanIp), 0);
    h.win->m_ListView_ip->header()->resizeSection(kRepName, 177);
    h.win->close();

    // The next start over the same settings shows the same layout.
    TDsList list(*api_);
    LibraryHooks hooks;
    hooks.init = [] { return int32_t{VUVE_OK}; };
    hooks.cleanup = [] { return int32_t{VUVE_OK}; };
    // Reports a loaded model table, so that the second start has no reason to show the model table
    // warning.
    hooks.model_table = [] { return ModelTableStatus{true, {}, {}}; };
    TFMain again(list, *api_, SettingsStore(h.config.path()), hooks);
    again.show();
    head = again.m_ListView_search->header();
    QCOMPARE(head->sectionSize(kColModel), 211);
    QCOMPARE(head->visualIndex(kColLanIp), 0);
    QCOMPARE(again.m_ListView_ip->header()->sectionSize(kRepName), 177);
    again.close();
    QVERIFY(h.messages.empty());
}

namespace {

// Finds the menu entry that shows or hides a column. The entries follow the logical column order,
// so the column number is the index; a missing menu or a column past its end gives a null pointer.
QAction *column_item(QTreeWidget *list, int column)
{
    QMenu *menu = column_menu(list);
    return menu != nullptr && column < menu->actions().size() ? menu->actions()[column] : nullptr;
}

} // namespace

void TestGuiWindow::hiddenColumnKeepsItsWidthAcrossARestart()
{
    WindowHarness h(*api_);
    {
        QHeaderView *head = h.rows()->header();
        // Firmware is offered, hidden; every other column is shown.
        QAction *firmware = column_item(h.rows(), kColFirmware);
        QVERIFY(firmware != nullptr);
        QCOMPARE(firmware->text(), QStringLiteral("Firmware"));
        QVERIFY(!firmware->isChecked());
        QVERIFY(head->isSectionHidden(kColFirmware));
        QVERIFY(column_item(h.rows(), kColMac)->isChecked());

        // The width is changed before the column is hidden, because a hidden section reports a
        // size of 0. The 223 must therefore be remembered apart from the current size and survive
        // both the hiding and the restart.
        head->resizeSection(kColMac, 223);
        column_item(h.rows(), kColMac)->trigger();   // hidden from the menu
        QVERIFY(head->isSectionHidden(kColMac));
        column_item(h.rows(), kColFirmware)->trigger();   // shown
        QVERIFY(!head->isSectionHidden(kColFirmware));
        h.win->close();
    }
    // The next start: still hidden; shown again, it has its width back.
    TDsList list(*api_);
    LibraryHooks hooks;
    hooks.init = [] { return int32_t{VUVE_OK}; };
    hooks.cleanup = [] { return int32_t{VUVE_OK}; };
    hooks.model_table = [] { return ModelTableStatus{true, {}, {}}; };
    TFMain again(list, *api_, SettingsStore(h.config.path()), hooks);
    again.show();
    QHeaderView *head = again.m_ListView_search->header();
    QVERIFY(head->isSectionHidden(kColMac));
    QVERIFY(!head->isSectionHidden(kColFirmware));   // shown stays shown
    QAction *mac = column_item(again.m_ListView_search, kColMac);
    QVERIFY(!mac->isChecked());
    // Shown again through the same menu entry that hid it in the first window; the width that
    // comes back is the one set before the restart.
    mac->trigger();
    QVERIFY(!head->isSectionHidden(kColMac));
    QCOMPARE(head->sectionSize(kColMac), 223);

    // The last visible column cannot be hidden.
    for (int c = 0; c < head->count(); ++c) {
        if (!head->isSectionHidden(c) && c != kColLanIp)
            column_item(again.m_ListView_search, c)->trigger();
    }
    // One column is left. Its entry is disabled, and triggering a disabled action does nothing, so
    // the list cannot end up without columns.
    QCOMPARE(head->hiddenSectionCount(), head->count() - 1);
    QAction *last = column_item(again.m_ListView_search, kColLanIp);
    QVERIFY(!last->isEnabled());
    last->trigger();
    QVERIFY(!head->isSectionHidden(kColLanIp));
    again.close();
    QVERIFY(h.messages.empty());
}

// A layout saved by an earlier version, whose list had six columns: its
// widths come back, and the Firmware column is there, hidden.
void TestGuiWindow::layoutSavedBeforeTheFirmwareColumn()
{
    QTemporaryDir dir;
    {
        // A plain list with six columns yields a header state with six sections, which is what
        // such an older layout holds. It is stored under the object name of the device list, the
        // key under which the window looks it up.
        ReportListView six;
        six.setColumnCount(6);
        six.header()->resizeSection(kColModel, 211);
        six.header()->resizeSection(kColMac, 133);
        SettingsStore(dir.path()).save_column_state(QStringLiteral("m_ListView_search"),
                                                    six.header()->saveState());
    }
    TDsList list(*api_);
    LibraryHooks hooks;
    hooks.init = [] { return int32_t{VUVE_OK}; };
    hooks.cleanup = [] { return int32_t{VUVE_OK}; };
    hooks.model_table = [] { return ModelTableStatus{true, {}, {}}; };
    set_message_hook([](const ShownMessage &) {});
    TFMain win(list, *api_, SettingsStore(dir.path()), hooks);
    win.show();
    QHeaderView *head = win.m_ListView_search->header();
    // The restored state must not reduce the list to six columns: restoring a header state can
    // change the sections, so the seventh column has to be there afterwards.
    QCOMPARE(head->count(), 7);
    QCOMPARE(head->sectionSize(kColModel), 211);
    QCOMPARE(head->sectionSize(kColMac), 133);
    // kColStatus is the last of the six old columns, so the loop covers exactly those that the old
    // layout knew; none of them may come back hidden.
    for (int c = 0; c <= kColStatus; ++c)
        QVERIFY2(!head->isSectionHidden(c), qPrintable(QString::number(c)));
    QVERIFY(head->isSectionHidden(kColFirmware));
    win.close();
    set_message_hook({});
}

void TestGuiWindow::firmwareColumnMakesTheLoadReadFirmware()
{
    api_->answers = {dev("10.0.0.1", 1), dev("10.0.0.2", 2)};
    // The two texts are put at bytes 4 and 36 of the scripted firmware block, without a
    // terminator. The column joins them with a blank, giving "fw-5101 V2.31".
    std::memcpy(api_->fw + 4, "fw-5101", 7);
    std::memcpy(api_->fw + 36, "V2.31", 5);
    WindowHarness h(*api_);
    // Hidden: the load reads the configuration and nothing more.
    QVERIFY(h.broadcast());
    // One status read for each of the two devices shows that the load did run, so the zero
    // firmware reads below are not just a load that has not happened.
    QTRY_COMPARE(api_->count("get_status"), 2);
    QCOMPARE(api_->count("get_firmware_info"), 0);
    QCOMPARE(h.column(kColFirmware), (QStringList{"", ""}));

    // Shown: the next search's load reads the firmware of every device too.
    column_item(h.rows(), kColFirmware)->trigger();
    QVERIFY(!h.rows()->header()->isSectionHidden(kColFirmware));
    QVERIFY(h.broadcast());
    // Still one read for each device, both from the second search; the first search added none.
    QCOMPARE(api_->count("get_firmware_info"), 2);
    QCOMPARE(h.column(kColFirmware), (QStringList{"fw-5101 V2.31", "fw-5101 V2.31"}));
    QVERIFY(h.messages.empty());

    // Hidden again: no more firmware reads.
    api_->clear_log();
    column_item(h.rows(), kColFirmware)->trigger();
    QVERIFY(h.broadcast());
    QTRY_COMPARE(api_->count("get_status"), 2);
    QCOMPARE(api_->count("get_firmware_info"), 0);
}

void TestGuiWindow::modelColumnTakesTheSpareWidth()
{
    // A name too long for the column at the narrow window size but not at the wide one, which is
    // the difference the cases below look for.
    ModelInfo longer;
    longer.name = "Sorvel 6204, Industrial 4-port Serial Device Server, DIN rail";
    constexpr uint16_t kLong = 0x0003;
    api_->add_model(kLong, longer, kModelId);
    api_->answers = {dev("10.0.0.1", 1, kLong), dev("10.0.0.2", 2)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    // Reached through the base class, where sizeHintForColumn() is public; QTreeView declares its
    // own version protected.
    const QAbstractItemView *cells = h.rows();
    const int wanted = cells->sizeHintForColumn(kColModel);
    QHeaderView *head = h.rows()->header();
    // One step of the sequence: the window width to set, whether the whole model name must be
    // readable at that width, and whether the Status column holds a long text at the time.
    struct Case {
        int width;
        bool fits;
        bool outcome;   // a command's outcome in the Status column
    };
    // Narrow, the other columns keep their room; wide, the name shows whole,
    // also while Status holds a long outcome (Status is cut then, not Model).
    const QString outcome = QStringLiteral(
        "Refused here: the gateway 203.0.113.254 is not inside the subnet 198.51.100.0/24 of the "
        "new address 198.51.100.20");
    // The order of the steps matters: the window goes from narrow to wide and back, with and
    // without a long status, so a column that grows but does not shrink again, or a width computed
    // only once, would show up.
    for (const Case &c : {Case{900, false, false}, Case{1600, true, false}, Case{900, false, false},
                          Case{1600, true, false}, Case{1600, true, true}, Case{900, false, true},
                          Case{1600, true, true}}) {
        // Acts only when the Status column is not yet in the wanted state. In the fifth step it is
        // empty and an outcome is wanted, so the texts are set; in the sixth they are already
        // there and only the width changes.
        if (c.outcome != !h.cell(0, kColStatus).isEmpty()) {
            std::vector<std::pair<std::string, QString>> shown;
            if (c.outcome)
                shown = {{h.cell(0, kColMac).toStdString(), outcome},
                         {h.cell(1, kColMac).toStdString(), QStringLiteral("Done")}};
            // An empty list of outcomes would clear the column. Outcomes are matched to rows by
            // MAC, which is why the texts are paired with the MAC cells and not with row numbers.
            static_cast<WindowContext &>(*h.win).show_device_outcomes(std::move(shown));
            QCOMPARE(h.cell(0, kColStatus), c.outcome ? outcome : QString());
            // The tooltip repeats the text in full, so an outcome that is cut off in a narrow
            // column can still be read.
            QCOMPARE(h.rows()->topLevelItem(0)->toolTip(kColStatus), h.cell(0, kColStatus));
        }
        h.win->resize(c.width, h.win->height());
        QTRY_COMPARE(h.win->width(), c.width);
        // The resize is followed by queued layout work, which has to be done before the column
        // sizes are measured.
        QCoreApplication::processEvents();
        if (c.fits)
            QVERIFY2(head->sectionSize(kColModel) >= wanted,
                     qPrintable(QStringLiteral("%1 < %2").arg(head->sectionSize(kColModel)).arg(wanted)));
        // The last column still shows its caption, and the columns fill the list.
        QVERIFY(head->sectionSize(kColStatus) >= head->sectionSizeHint(kColStatus));
        QVERIFY(columns_width(h.rows(), head) >= h.rows()->viewport()->width());
        if (c.outcome && c.fits)
            save_shot(h.win.get(), "main-list-long-model-outcome.png");
    }
    save_shot(h.win.get(), "main-list-long-model.png");
}

// With the Firmware column shown it is the last one and stretches; Status
// keeps at least its caption's width then, also holding a long outcome, and
// Model still gets the spare width first.
void TestGuiWindow::noColumnNarrowerThanItsCaption()
{
    // Names are short here, so at 1600 pixels the Model column can show them whole beside a
    // Firmware column; the other test uses a long name and leaves Firmware hidden.
    api_->answers = {dev("10.0.0.1", 1), dev("10.0.0.2", 2)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    column_item(h.rows(), kColFirmware)->trigger();
    QHeaderView *head = h.rows()->header();
    QVERIFY(!head->isSectionHidden(kColFirmware));
    const QString outcome = QStringLiteral(
        "Refused here: the gateway 203.0.113.254 is not inside the subnet 198.51.100.0/24 of the "
        "new address 198.51.100.20");
    // Only the first device gets an outcome; one long cell is enough to press on the Status
    // column.
    static_cast<WindowContext &>(*h.win).show_device_outcomes(
        {{h.cell(0, kColMac).toStdString(), outcome}});
    QCOMPARE(h.cell(0, kColStatus), outcome);
    const QAbstractItemView *cells = h.rows();
    // Back to 1600 at the end, to show that a column squeezed at 900 recovers.
    for (int width : {1600, 900, 1600}) {
        h.win->resize(width, h.win->height());
        QTRY_COMPARE(h.win->width(), width);
        QCoreApplication::processEvents();
        for (int c = 0; c < head->count(); ++c)
            QVERIFY2(head->sectionSize(c) >= head->sectionSizeHint(c),
                     qPrintable(QStringLiteral("%1 px: column %2 is %3 < %4")
                                    .arg(width)
                                    .arg(c)
                                    .arg(head->sectionSize(c))
                                    .arg(head->sectionSizeHint(c))));
        if (width == 1600)
            QVERIFY(head->sectionSize(kColModel) >= cells->sizeHintForColumn(kColModel));
        QVERIFY(columns_width(h.rows(), head) >= h.rows()->viewport()->width());
    }
    save_shot(h.win.get(), "main-list-firmware-outcome.png");
}

void TestGuiWindow::filterBoxNarrowsTheRows()
{
    api_->answers = {dev("10.0.0.1", 1), dev("10.0.0.2", 2), dev("10.0.0.3", 3, kHttpsModel)};
    api_->answers[1].ip2 = ip("198.51.100.7");
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    QLineEdit *box = h.win->m_filter_box;
    QVERIFY(box->isVisible());
    // Lists the visible rows only. The filter box hides rows but leaves them in the list, so
    // row_count() stays at 3 and row positions do not move.
    auto shown = [&] {
        QStringList out;
        for (int r = 0; r < h.row_count(); ++r) {
            if (!h.rows()->topLevelItem(r)->isHidden())
                out << h.cell(r, kColLanIp);
        }
        return out;
    };
    struct Case {
        // The typed text, the LAN addresses that must stay visible, and the status text; a null
        // status means that the status bar is not checked for that case.
        const char *text;
        QStringList rows;
        const char *status;
    };
    // The fourth case shows that words are matched one by one: "sorvel" is found in the model name
    // and "10.0.0" in the address, two separate columns of the same row. In the first case one of
    // three rows matches, so the status names 2 that do not; when all match, that part is left
    // out.
    const Case cases[] = {
        {"7320", {"10.0.0.3"}, "Search Result - 3 Sorvel(s), 2 not matching \"7320\""},
        {"00:1a:2b:00:00:02", {"10.0.0.2"}, nullptr},    // a MAC, in lower case
        {"198.51", {"10.0.0.2"}, nullptr},               // the WAN address
        {"sorvel 10.0.0", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, "Search Result - 3 Sorvel(s)"},
        {"nothing-like-it", {}, "Search Result - 3 Sorvel(s), 3 not matching \"nothing-like-it\""},
        {"", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, "Search Result - 3 Sorvel(s)"},
    };
    for (const Case &c : cases) {
        // Typed key by key into an emptied box, so the rows are narrowed as they would be for a
        // user and not in one step by setText().
        box->clear();
        QTest::keyClicks(box, QString::fromLatin1(c.text));
        QVERIFY2(shown() == c.rows, c.text);
        if (c.status != nullptr)
            QCOMPARE(h.status(), QString::fromLatin1(c.status));
    }

    // Rows it hides are no targets: Ctrl+A, the commands and Ctrl+C see the
    // shown ones only; a selected row the filter hides is deselected.
    select_rows(h.rows(), {0});
    // The box is empty after the last case, so its text is now just 5101, which matches the first
    // two devices. Ctrl+A then gives positions 0 and 1 and leaves the hidden row 2 out.
    QTest::keyClicks(box, QStringLiteral("5101"));
    h.rows()->setFocus();
    QTest::keyClick(h.rows(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(h.win->selected_positions(), (std::vector<int>{0, 1}));
    // The text now matches only row 2, so both selected rows are hidden and lose their selection;
    // a command started at this point would have no target.
    box->setText(QStringLiteral("7320"));
    QVERIFY(h.win->selected_positions().empty());
    h.rows()->topLevelItem(2)->setSelected(true);
    QCOMPARE(h.win->selected_positions(), (std::vector<int>{2}));

    // A search keeps the text and applies it to the new rows.
    QVERIFY(h.broadcast());
    QCOMPARE(shown(), QStringList{"10.0.0.3"});
    save_shot(h.win.get(), "main-list-filter.png");

    // Find (Ctrl+F) takes the keyboard to the box.
    h.win->activateWindow();
    // Focus and shortcuts only work in the active window, so the activation is waited for before
    // the key is sent.
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    h.rows()->setFocus();
    QTest::keyClick(h.rows(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(box->hasFocus());
    // The report list has no filter box.
    h.win->TreeView1->setCurrentItem(h.win->TreeView1->topLevelItem(1));
    h.win->TreeView1Click();
    QVERIFY(!box->isVisible());
    QVERIFY(h.messages.empty());
}

void TestGuiWindow::modeSwitchDeselectsBothLists()
{
    api_->answers = {dev("10.0.0.1", 1), dev("10.0.0.2", 2)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    TFMain &w = *h.win;
    // An item that does not exist counts as not visible, so a misspelt name can slip through a
    // negated check; the same names are used in positive checks as well for that reason.
    auto visible = [&](const char *name) {
        QAction *a = w.item(QString::fromLatin1(name));
        return a != nullptr && a->isVisible();
    };
    QVERIFY(visible("m_tool_bar_brdc") && !visible("m_tool_bar_Go") && !visible("ToolButton9"));
    QVERIFY(!visible("m_tool_bar_Stop"));

    select_rows(h.rows(), {0, 1});
    // The constructor adds the row to the report list, which then owns it. No report service is
    // needed: the enable rules read the address from the row's WAN cell, filled in on the next
    // line.
    auto *report_row = new QTreeWidgetItem(w.m_ListView_ip, QStringList{"1"});
    report_row->setText(kRepWanIp, QStringLiteral("198.51.100.7"));
    report_row->setSelected(true);
    QVERIFY(w.item(QStringLiteral("m_menu_locate"))->isEnabled() == false);   // two rows

    // Both lists have a selection at this moment, so the checks that follow cover the one being
    // left as well as the one being entered.
    click_node(w.TreeView1, 1);
    QCOMPARE(w.display_mode(), DisplayMode::ip_report);
    QVERIFY(h.rows()->selectedItems().isEmpty());
    QVERIFY(w.m_ListView_ip->selectedItems().isEmpty());
    QVERIFY(!w.m_ListView_search->isVisible());
    QVERIFY(w.m_ListView_ip->isVisible());
    QCOMPARE(w.p_title_item->text(), QStringLiteral("IP Address Report - Stopped - Port:63100"));
    // The two name lists together describe the tool bar in report mode: the first group, with its
    // separators, belongs to searching and must vanish, the second is what remains or appears.
    for (const char *name : {"m_tool_bar_brdc", "m_tool_bar_byip", "m_tool_bar_loc",
                             "m_tool_bar_assign", "m_tool_bar_unlock", "m_tool_bar_upgrade",
                             "ToolButton1", "ToolButton2", "ToolButton4", "ToolButton5",
                             "ToolButton8"})
        QVERIFY2(!visible(name), name);
    for (const char *name : {"m_tool_bar_Settings", "m_tool_bar_Go", "m_tool_bar_Stop",
                             "m_tool_bar_Clear", "m_tool_bar_http", "m_tool_bar_Telnet",
                             "m_tool_bar_Exit", "ToolButton6", "ToolButton7", "ToolButton9",
                             "ToolButton10"})
        QVERIFY2(visible(name), name);
    // The report is not running yet, so Go is offered and Stop is not; further down, after
    // set_report_running(true), Stop is on and the settings item is off.
    QVERIFY(!w.item(QStringLiteral("m_tool_bar_Stop"))->isEnabled());
    QVERIFY(w.item(QStringLiteral("m_tool_bar_Go"))->isEnabled());
    // Web and telnet follow the report list now.
    QVERIFY(!w.m_http_action->isEnabled());
    // The switch removed the selection made earlier, so the row is selected again. Web and telnet
    // follow it although the device list has nothing selected, and the SSL console stays off.
    report_row->setSelected(true);
    QVERIFY(w.m_http_action->isEnabled());
    QVERIFY(w.item(QStringLiteral("TelnetWAN1"))->isEnabled());
    QVERIFY(!w.item(QStringLiteral("ConsoleSSL1"))->isEnabled());
    // The menus keep their items.
    QVERIFY(visible("m_menu_brdc"));

    // A right click on "Search" switches back, and deselects again.
    select_rows(h.rows(), {0});
    click_node(w.TreeView1, 0, Qt::RightButton);
    QCOMPARE(w.display_mode(), DisplayMode::search);
    QVERIFY(h.rows()->selectedItems().isEmpty());
    QVERIFY(w.m_ListView_ip->selectedItems().isEmpty());
    QVERIFY(w.m_ListView_search->isVisible());
    QVERIFY(!w.m_ListView_ip->isVisible());
    QCOMPARE(w.p_title_item->text(), QStringLiteral("Items"));
    QVERIFY(visible("m_tool_bar_brdc") && !visible("m_tool_bar_Clear"));

    // Right-clicking "IP Address Report" switches as a left click does.
    click_node(w.TreeView1, 1, Qt::RightButton);
    QCOMPARE(w.display_mode(), DisplayMode::ip_report);
    // The running state is set by hand, without a report service; the title and the items have to
    // follow that state alone.
    w.set_report_running(true);
    QCOMPARE(w.p_title_item->text(), QStringLiteral("IP Address Report - Running - Port:63100"));
    QVERIFY(w.item(QStringLiteral("m_tool_bar_Stop"))->isEnabled());
    QVERIFY(!w.item(QStringLiteral("Settings6"))->isEnabled());

    // A search run from the menu in this mode shows its result in Search mode.
    QVERIFY(h.broadcast());
    QCOMPARE(w.display_mode(), DisplayMode::search);
    QVERIFY(w.m_ListView_search->isVisible());
}

void TestGuiWindow::ctrlASelectsEveryRow()
{
    api_->answers = {dev("10.0.0.1", 1), dev("10.0.0.2", 2), dev("10.0.0.3", 3)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    // The key goes to the list itself, so it needs the focus. The selection is compared both as
    // rows and as the positions that the commands work on.
    h.rows()->setFocus();
    QTest::keyClick(h.rows(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(h.rows()->selectedItems().size(), 3);
    QCOMPARE(h.win->selected_positions(), (std::vector<int>{0, 1, 2}));
}

void TestGuiWindow::enableRulesReachTheItems()
{
    api_->answers = {dev("10.0.0.1", 1, kHttpsModel), dev("10.0.0.2", 2)};
    // Only the first device has a WAN address, which the Telnet (WAN) items need; the last check
    // uses the second device to see them go off.
    api_->answers[0].ip2 = ip("198.51.100.1");
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    TFMain &w = *h.win;
    // The looked-up item is used without a null check, so every name in the lists below has to
    // exist in the window.
    auto enabled = [&](const char *name) { return w.item(QString::fromLatin1(name))->isEnabled(); };
    // The same commands as they appear in the menu bar, the context menu and the tool bar. Each
    // place has its own item, and a rule that reached only one of them would fail here.
    const char *one_row[] = {"m_menu_locate", "Locate1",   "m_tool_bar_loc", "http1",
                             "Console1",      "m_tool_bar_http", "TelnetLAN1", "Telnet",
                             "m_tool_bar_Telnet", "Telnet1", "TelnetWAN1"};
    const char *https_items[] = {"WebConsolehttps1", "ConsoleSSL1"};

    // Nothing selected.
    for (const char *n : one_row)
        QVERIFY2(!enabled(n), n);
    for (const char *n : https_items)
        QVERIFY2(!enabled(n), n);
    QVERIFY(enabled("m_menu_brdc") && enabled("m_tool_bar_byip") && enabled("m_menu_options"));
    QVERIFY(!enabled("massignipaction1") && !enabled("FirmwareUpgrade1"));

    // One device with the HTTPS feature.
    select_rows(h.rows(), {0});
    for (const char *n : one_row)
        QVERIFY2(enabled(n), n);
    for (const char *n : https_items)
        QVERIFY2(enabled(n), n);
    QVERIFY(enabled("massignipaction1") && enabled("m_tool_bar_upgrade") &&
            enabled("m_menu_setaccess") && !enabled("UnLock1"));

    // Two devices: the one-row items go off.
    select_rows(h.rows(), {0, 1});
    for (const char *n : one_row)
        QVERIFY2(!enabled(n), n);
    for (const char *n : https_items)
        QVERIFY2(!enabled(n), n);
    // The action and its items differ here: the action stays enabled for two devices as long as
    // the first offers HTTPS, while the two items that show it are off unless a single row is
    // selected.
    QVERIFY(w.m_https_action->isEnabled());   // the first device offers HTTPS
    QVERIFY(enabled("m_pop_menu_assignip"));

    // One device without the feature.
    select_rows(h.rows(), {1});
    QVERIFY(enabled("http1") && !enabled("WebConsolehttps1") && !enabled("ConsoleSSL1"));
    // Without a WAN address there is no Telnet (WAN); Telnet (LAN) stays.
    QVERIFY(enabled("TelnetLAN1") && enabled("Telnet"));
    QVERIFY(!enabled("Telnet1") && !enabled("TelnetWAN1"));
}

void TestGuiWindow::upgradeAsksForTheFileFirst()
{
    api_->answers = {dev("10.0.0.1", 1)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    select_rows(h.rows(), {0});
    // One spy for both parts: the cancelled command counts as 1, and the disabled command at the
    // end must not raise that number.
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    h.win->item(QStringLiteral("FirmwareUpgrade1"))->trigger();
    auto *ask = h.win->findChild<TFUpgrade *>();
    QVERIFY(ask != nullptr && ask->isVisible());
    QCOMPARE(ask->windowTitle(), QStringLiteral("Upgrade file"));
    QVERIFY(!ask->m_okbtn->isEnabled());
    // Cancelled: no message, no status dialog, the command is over.
    QTest::mouseClick(ask->m_cancelbtn, Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(5000));
    QVERIFY(h.messages.empty());
    QVERIFY(h.win->findChild<Tm_status_form *>() == nullptr);
    QVERIFY(!h.win->command_running());
    // A disabled command runs nothing.
    QTest::qWait(0);
    h.rows()->clearSelection();
    // With no row selected the action is disabled, and triggering a disabled action emits nothing;
    // no dialog appears and no command is counted.
    h.win->m_upgrade_action->trigger();
    QTest::qWait(0);
    QVERIFY(h.win->findChild<TFUpgrade *>() == nullptr);
    QCOMPARE(done.count(), 1);
}

void TestGuiWindow::shortcutsRunTheirCommands()
{
    api_->answers = {dev("10.0.0.1", 1), dev("10.0.0.2", 2)};
    WindowHarness h(*api_);
    h.win->activateWindow();
    // Qt delivers shortcuts only to the active window, so each key press in this test is preceded
    // by an activation that is waited for.
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    h.rows()->setFocus();
    // The keys are sent to the list and not to the window, to show that the list does not swallow
    // them before the shortcuts are looked up.
    QTest::keyClick(h.rows(), Qt::Key_B, Qt::ControlModifier);   // Search
    QVERIFY(done.count() == 1 || done.wait(10000));
    QCOMPARE(h.row_count(), 2);

    // With one row selected, the keys of the one-device commands reach them
    // (and the list keeps Ctrl+C from being taken as "copy").
    select_rows(h.rows(), {0});
    // The offscreen platform has no window manager to hand the activation
    // back to the window when the search's dialogs close.
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    // Ctrl+L opens the locate dialog (after the signal step), Ctrl+I the
    // assign-IP dialog.
    QTest::keyClick(h.rows(), Qt::Key_L, Qt::ControlModifier);
    // Polled, because the dialog appears only after the step that signals the device has finished.
    QTRY_VERIFY(h.win->findChild<TFLocate *>() != nullptr);
    h.win->findChild<TFLocate *>()->accept();
    QTRY_COMPARE(done.count(), 2);
    // Gives the closed dialog its chance to be deleted before the main window is made active
    // again.
    QTest::qWait(0);
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    QTest::keyClick(h.rows(), Qt::Key_I, Qt::ControlModifier);
    Tm_assign_ip *assign = h.win->findChild<Tm_assign_ip *>();
    QVERIFY(assign != nullptr && assign->isVisible());
    assign->reject();
    QTRY_COMPARE(done.count(), 3);
    QVERIFY(h.messages.empty());
    QTest::qWait(0);
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    // Ctrl+S opens the search-by-IP dialog.
    QTest::keyClick(h.rows(), Qt::Key_S, Qt::ControlModifier);
    TFAddip *ask = h.win->findChild<TFAddip *>();
    QVERIFY(ask != nullptr && ask->isVisible());
    ask->reject();
    QTRY_COMPARE(done.count(), 4);
    // Ctrl+X is no longer a way out; Ctrl+Q is.
    QTest::qWait(0);
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    QTest::keyClick(h.rows(), Qt::Key_X, Qt::ControlModifier);
    // A short wait gives a wrongly assigned key time to close the window before its visibility is
    // checked.
    QTest::qWait(50);
    QVERIFY(h.win->isVisible());
    QTest::keyClick(h.rows(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!h.win->isVisible());
}

namespace {

// Every menu the window shows: the menu bar's, the context menus and the
// Telnet button's drop-down.
QList<QMenu *> window_menus(TFMain &w)
{
    // Menus are found through the actions of the menu bar, where an entry without a menu is
    // skipped. The other three hang on no menu bar entry and have to be added by name, as would
    // any new context menu.
    QList<QMenu *> menus;
    for (QAction *a : w.menuBar()->actions()) {
        if (a->menu() != nullptr)
            menus << a->menu();
    }
    menus << w.m_pop_menu << w.m_iploc_menu << w.m_telsel_menu;
    return menus;
}

} // namespace

void TestGuiWindow::mnemonicsAreUniqueInEachMenu()
{
    WindowHarness h(*api_);
    // Groups the items by the key that their mnemonic gives, then demands one owner for each key.
    // Two items "&Copy" and "&Close" would both be entered under Alt+C and fail, with both texts
    // in the message. Separators and items without text are passed over.
    auto check = [](const QString &where, const QList<QAction *> &items) {
        QMap<QString, QStringList> owners;
        for (QAction *a : items) {
            if (a->isSeparator() || a->text().isEmpty())
                continue;
            // The letter after the ampersand gives the key, so "E&xit" yields Alt+X; a text
            // without one yields an empty sequence, which is refused below.
            const QKeySequence m = QKeySequence::mnemonic(a->text());
            QVERIFY2(!m.isEmpty(), qPrintable(where + QStringLiteral(": no mnemonic: ") + a->text()));
            owners[m.toString()] << a->text();
        }
        for (auto it = owners.cbegin(); it != owners.cend(); ++it)
            QVERIFY2(it.value().size() == 1,
                     qPrintable(where + QStringLiteral(": ") + it.key() + QStringLiteral(" for ") +
                                it.value().join(QStringLiteral(", "))));
    };
    check(QStringLiteral("menu bar"), h.win->menuBar()->actions());
    for (QMenu *m : window_menus(*h.win))
        check(m->objectName(), m->actions());
    // File: Export takes E, Exit the x.
    QCOMPARE(QKeySequence::mnemonic(h.win->item(QStringLiteral("m_menu_exit"))->text()),
             QKeySequence(Qt::ALT | Qt::Key_X));
}

void TestGuiWindow::keysWorkAfterAMenuWasClosed()
{
    api_->answers = {dev("10.0.0.1", 1)};
    WindowHarness h(*api_);
    // Every key belongs to one action of the window; items only show it.
    QMap<QString, QStringList> owners;
    // findChildren() goes through all levels below the window. Two enabled actions with the same
    // key would make it ambiguous, and Qt then runs neither, so each key may have one owner only.
    for (QAction *a : h.win->findChildren<QAction *>()) {
        for (const QKeySequence &k : a->shortcuts())
            owners[k.toString()] << a->objectName();
    }
    for (auto it = owners.cbegin(); it != owners.cend(); ++it)
        QVERIFY2(it.value().size() == 1,
                 qPrintable(it.key() + QStringLiteral(": ") + it.value().join(QLatin1Char(' '))));
    QCOMPARE(owners.value(QStringLiteral("Ctrl+B")), QStringList{"m_brdc_action"});
    QCOMPARE(owners.value(QStringLiteral("F5")), QStringList{"m_brdc_action"});
    QCOMPARE(owners.value(QStringLiteral("Ctrl+Q")), QStringList{"m_act_exit"});
    QCOMPARE(owners.value(QStringLiteral("Ctrl+C")), QStringList{"m_copy_action"});
    QVERIFY(!owners.contains(QStringLiteral("Ctrl+X")));
    // Text after a tab is drawn in the shortcut column of a menu but registers no key. The items
    // can therefore show Ctrl+B while the action alone owns it; the tool bar item carries no such
    // text.
    QVERIFY(h.win->item(QStringLiteral("m_menu_brdc"))->text().endsWith(QStringLiteral("\tCtrl+B")));
    QVERIFY(h.win->item(QStringLiteral("m_menu_locate"))->text().endsWith(QStringLiteral("\tCtrl+L")));
    QCOMPARE(h.win->item(QStringLiteral("m_tool_bar_brdc"))->text(), QStringLiteral("Search"));

    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    QMenuBar *bar = h.win->menuBar();
    QSignalSpy done(h.win.get(), &TFMain::command_finished);
    // Opens a menu by clicking its title in the menu bar and closes it with Escape, waiting for
    // both, so the key press that follows comes when the menu has really gone.
    auto open_and_escape = [&](QMenu *menu) {
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(menu->menuAction()).center());
        QTRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    };
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        // After the menu closes the focus may be on any widget or on none; the key goes to
        // wherever a real keyboard would send it, or to the window itself.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : h.win.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
    };

    // Function menu, Escape, Ctrl+B: the search runs.
    open_and_escape(h.win->m_menu_function);
    press(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(done.count() == 1 || done.wait(10000));
    QCOMPARE(h.row_count(), 1);

    // The same for Ctrl+S and F5.
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    open_and_escape(h.win->m_menu_function);
    press(Qt::Key_S, Qt::ControlModifier);
    TFAddip *ask = h.win->findChild<TFAddip *>();
    QVERIFY(ask != nullptr && ask->isVisible());
    ask->reject();
    QTRY_COMPARE(done.count(), 2);
    QTest::qWait(0);
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    open_and_escape(h.win->m_menu_file);
    press(Qt::Key_F5, Qt::NoModifier);
    // The third command after Ctrl+B and Ctrl+S. The count is checked first because the search may
    // have ended before the wait begins.
    QVERIFY(done.count() == 3 || done.wait(10000));

    // Ctrl+Q ends the program.
    QTest::qWait(0);
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    press(Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!h.win->isVisible());
    QVERIFY(h.messages.empty());
}

void TestGuiWindow::copyTakesTheSelectedRowsOfEitherList()
{
    api_->answers = {dev("10.0.0.1", 1), dev("10.0.0.2", 2), dev("10.0.0.3", 3)};
    WindowHarness h(*api_);
    QVERIFY(h.broadcast());
    h.win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.win.get()));
    // The clipboard is shared by the whole application, so it is cleared before each case; text
    // from the case before could otherwise pass for a new copy.
    QClipboard *clip = QGuiApplication::clipboard();

    struct Case {
        const char *name;
        QList<int> rows;
        QStringList wanted;   // texts each copied line holds, after the header
    };
    // The second case selects row 2 before row 0 and expects .1 before .3: the copy follows the
    // order of the list and not the order of selection.
    for (const Case &c : {Case{"one row", {1}, {"10.0.0.2"}},
                          Case{"two rows in list order", {2, 0}, {"10.0.0.1", "10.0.0.3"}}}) {
        h.rows()->clearSelection();
        for (int r : c.rows)
            h.rows()->topLevelItem(r)->setSelected(true);
        h.rows()->setFocus();
        clip->clear();
        QTest::keyClick(h.rows(), Qt::Key_C, Qt::ControlModifier);
        const QStringList lines = clip->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One header line and one line for each selected row, so two rows give three lines. Empty
        // pieces are dropped when splitting, which makes a final line break harmless.
        QVERIFY2(lines.size() == c.wanted.size() + 1, c.name);
        QVERIFY2(lines[0].contains(QStringLiteral("mac")), qPrintable(lines[0]));
        for (int i = 0; i < c.wanted.size(); ++i)
            QVERIFY2(lines[i + 1].contains(c.wanted[i]), qPrintable(lines[i + 1]));
    }
    // Nothing selected: the clipboard keeps what it had.
    h.rows()->clearSelection();
    // A known text is put in first, so that an empty copy and no copy at all can be told apart.
    clip->setText(QStringLiteral("kept"));
    QTest::keyClick(h.rows(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clip->text(), QStringLiteral("kept"));
    QVERIFY(h.messages.empty());
}

void TestGuiWindow::progressDialogOutcomes()
{
    // No main window is needed here: the dialog is driven by a ProgressRun over a device list
    // alone. The two values returned by the merge calls identify the devices when steps are added.
    TDsList list(*api_);
    const int32_t a = list.ds_table_merge(dev("10.0.0.1", 1));
    const int32_t b = list.ds_table_merge(dev("10.0.0.2", 2));

    struct Case {
        const char *name;
        // Called before the dialog is opened, to queue devices and their steps.
        std::function<void(ProgressRun &)> fill;
        // Called right after opening, to play the user; left empty in the cases that have to end
        // by themselves.
        std::function<void(TFLoadStat &)> act;
        int outcome;
    };
    Gate gate;
    // The outcomes checked are 2 when all steps succeeded or there were none, 1 when a step
    // failed, and 3 when the user ended the dialog, whichever of the three ways was used.
    const Case cases[] = {
        {"no steps", [](ProgressRun &) {}, {}, 2},
        {"every step succeeds",
         [&](ProgressRun &d) {
             d.add_device(a);
             d.add_step(a, DS_STEP_LOAD_CONFIG, false);
             d.add_device(b);
             d.add_step(b, DS_STEP_LOAD_CONFIG, false);
         },
         {}, 2},
        {"a step fails",
         [&](ProgressRun &d) {
             api_->script("get_status", {VUVE_ERR_TIMEOUT});
             d.add_device(a);
             d.add_step(a, DS_STEP_LOAD_CONFIG, false);
         },
         {}, 1},
        {"window frame closed while a step runs",
         [&](ProgressRun &d) {
             // Holds the status read, so the frame is closed while the step is certainly
             // unfinished. The dialog has to end with outcome 3 all the same, as this gate stays
             // shut until after the loop.
             api_->hook("get_status", [&](const Call &) {
                 gate.wait();
                 return 0;
             });
             d.add_device(a);
             d.add_step(a, DS_STEP_LOAD_CONFIG, false);
         },
         [](TFLoadStat &d) { d.close(); }, 3},
        {"Escape", [&](ProgressRun &d) {
             d.add_device(b);
             d.add_step(b, DS_STEP_LOAD_CONFIG, false);
         },
         [](TFLoadStat &d) { QTest::keyClick(&d, Qt::Key_Escape); }, 3},
        {"Cancel button", [&](ProgressRun &d) {
             d.add_device(b);
             d.add_step(b, DS_STEP_LOAD_CONFIG, false);
         },
         [](TFLoadStat &d) { QTest::mouseClick(d.m_cancel, Qt::LeftButton); }, 3},
    };
    for (const Case &c : cases) {
        auto *run = new ProgressRun(list, kLoadConcurrent);
        TFLoadStat *d = run->view();
        QCOMPARE(d->windowTitle(), QStringLiteral("Processing"));
        QVERIFY(d->m_cancel->isVisibleTo(d));
        c.fill(*run);
        // Connected before open(), since a run without steps may finish at once.
        QSignalSpy finished(d, &QDialog::finished);
        d->open();
        if (c.act)
            c.act(*d);
        QVERIFY2(finished.count() == 1 || finished.wait(10000), c.name);
        // The same number must come through the finished signal and from outcome(), as callers may
        // use either.
        QCOMPARE(finished.at(0).at(0).toInt(), c.outcome);
        QCOMPARE(d->outcome(), c.outcome);
        // The bar has to stand at 100 after a full success. A run without steps also ends with 2
        // but has nothing that could move the bar, so it is left out.
        if (c.outcome == 2 && std::string(c.name) != "no steps")
            QCOMPARE(d->m_load_step->value(), 100);
        delete d;
    }
    // Lets the step that is held at the gate return, so that it does not stay blocked while the
    // device list is released and destroyed.
    gate.open();
    list.ds_release_all();
}

void TestGuiWindow::helpContexts()
{
    WindowHarness h(*api_);
    QVERIFY(h.messages.empty());   // the help file was found
    QVERIFY(h.win->m_help != nullptr);
    h.win->item(QStringLiteral("m_faq_menu"))->trigger();
    QVERIFY(h.win->m_help->isVisible());
    QCOMPARE(h.win->m_help->current_anchor(), QStringLiteral("1001"));
    const QString html = h.win->m_help->browser()->toHtml();
    // Each context number used by the program must exist as a named anchor in the help text; a
    // number without an anchor would open the help without moving to a topic.
    for (int context : {kHelpFaq, kHelpReportList, kHelpReportSettings}) {
        QVERIFY2(html.contains(QStringLiteral("name=\"%1\"").arg(context)),
                 qPrintable(QString::number(context)));
        h.win->show_help(context);
        QCOMPARE(h.win->m_help->current_anchor(), QString::number(context));
    }

    // Back returns to the topic shown before, Home to the top; Escape closes.
    HelpWindow *help = h.win->m_help;
    // Several topics have been shown by now, so there is something to go back to.
    QVERIFY(help->back_button()->isEnabled());

    // F1 opens the help at the context of what is in front: the device list
    // at the FAQ, the report list at its own topic, a box without a topic of
    // its own at the window's.
    struct F1Case {
        const char *where;
        DisplayMode mode;
        bool about;
        int context;
    };
    // Each case puts a window part in front and names the topic that F1 must open; the about box
    // has no topic of its own and falls back to that of the device list.
    for (const F1Case &c : {F1Case{"device list", DisplayMode::search, false, kHelpFaq},
                            F1Case{"report list", DisplayMode::ip_report, false, kHelpReportList},
                            F1Case{"about box", DisplayMode::search, true, kHelpFaq}}) {
        h.win->TreeView1->setCurrentItem(
            h.win->TreeView1->topLevelItem(c.mode == DisplayMode::search ? 0 : 1));
        h.win->TreeView1Click();
        // Moves the help to a topic that none of the three cases expects, so F1 cannot pass by
        // leaving the help where it was.
        help->show_context(kHelpReportSettings);
        QWidget *target = c.mode == DisplayMode::search ? static_cast<QWidget *>(h.rows())
                                                        : h.win->m_ListView_ip;
        // Here the key goes to the about box and not to the list. Closing the box at the end of
        // each round has no effect in the cases that did not open it.
        if (c.about) {
            h.win->m_about_menuClick();
            target = h.win->m_about;
        }
        QTest::keyClick(target, Qt::Key_F1);
        QVERIFY2(help->isVisible(), c.where);
        QVERIFY2(help->current_anchor() == QString::number(c.context), c.where);
        h.win->m_about->close();
    }
    h.win->TreeView1->setCurrentItem(h.win->TreeView1->topLevelItem(0));
    h.win->TreeView1Click();
    // Two topics in a known order: Back must lead from the settings topic to the report list
    // topic, whatever the history held before.
    help->show_context(kHelpReportList);
    help->show_context(kHelpReportSettings);
    QTest::mouseClick(help->back_button(), Qt::LeftButton);
    QCOMPARE(help->browser()->source().fragment(), QString::number(kHelpReportList));
    QTest::mouseClick(help->home_button(), Qt::LeftButton);
    // The top of the help has no fragment in its address, and the scroll bar must stand at 0, so
    // Home both leaves the topic and scrolls up.
    QCOMPARE(help->browser()->source().fragment(), QString());
    QCOMPARE(help->browser()->verticalScrollBar()->value(), 0);
    // Escape has to arrive in the help window, so that window is made active first.
    help->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(help));
    QTest::keyClick(help->browser(), Qt::Key_Escape);
    QVERIFY(!help->isVisible());
}

void TestGuiWindow::missingHelpIsSaidWhenAsked()
{
    TDsList list(*api_);
    LibraryHooks hooks;
    hooks.init = [] { return int32_t{VUVE_OK}; };
    hooks.cleanup = [] { return int32_t{VUVE_OK}; };
    hooks.model_table = [] { return ModelTableStatus{true, {}, {}}; };
    // Names no help file, so the window starts without help. The model table hook reports success,
    // which leaves the help as the only thing that could cause a message.
    hooks.help_file = [] { return QString(); };
    std::vector<ShownMessage> shown;
    set_message_hook([&](const ShownMessage &m) { shown.push_back(m); });
    QTemporaryDir dir;
    TFMain win(list, *api_, SettingsStore(dir.path()), hooks);
    win.show();
    // One round of the event loop, so that a message queued during start-up would have arrived
    // before the vector is checked.
    QCoreApplication::processEvents();
    QVERIFY(shown.empty());   // nothing before the window is there
    QVERIFY(win.m_help == nullptr);
    // FAQ and F1 each say it.
    win.item(QStringLiteral("m_faq_menu"))->trigger();
    QTest::keyClick(win.m_ListView_search, Qt::Key_F1);
    // One message from the menu and one from F1: the notice is repeated on each request and not
    // shown once only.
    QCOMPARE(shown.size(), size_t{2});
    for (const ShownMessage &m : shown)
        QCOMPARE(m.text, QStringLiteral("HTML Help not loaded"));
    win.close();
    set_message_hook({});
}

void TestGuiWindow::aboutBox()
{
    WindowHarness h(*api_);
    h.win->item(QStringLiteral("m_about_menu"))->trigger();
    TAboutBox *about = h.win->m_about;
    QVERIFY(about->isVisible());
    // Being non-modal is what lets the main window keep taking commands while the box is open,
    // which is checked further down.
    QVERIFY(!about->isModal());
    QCOMPARE(about->windowTitle(), QStringLiteral("About"));
    QCOMPARE(about->product()->text(), QStringLiteral("Product Name: Sorvel Search Utility"));
    // The version `sorvel --version` prints ("sorvel 1.0.0").
    QProcess cli;
    // The path of the command line program comes from the build through SORVEL_CLI. Comparing with
    // its real output keeps the two programs from showing different versions without the test
    // having to hold a number.
    cli.start(QStringLiteral(SORVEL_CLI), {QStringLiteral("--version")});
    QVERIFY(cli.waitForFinished(10000));
    const QString printed = QString::fromUtf8(cli.readAllStandardOutput()).trimmed();
    QVERIFY2(printed.startsWith(QStringLiteral("sorvel ")), qPrintable(printed));
    // The first seven characters are "sorvel " with the blank, so "sorvel 1.0.0" leaves "1.0.0".
    QCOMPARE(about->version()->text(), QStringLiteral("Version: ") + printed.mid(7));
    QVERIFY(about->copyright()->text().startsWith(QStringLiteral("Copyright: ")));
    QVERIFY2(about->library()->text().startsWith(QStringLiteral("Library: libvuve ")),
             qPrintable(about->library()->text()));
    QVERIFY(about->license()->text().contains(QStringLiteral("MIT")));
    // The main window still takes commands while it is open.
    QVERIFY(h.win->isEnabled());
    QTest::mouseClick(about->findChild<QPushButton *>(QStringLiteral("OKButton")), Qt::LeftButton);
    QVERIFY(!about->isVisible());
    // Closing empties the labels, so their texts have to be filled in again whenever the box is
    // opened.
    QVERIFY(about->product()->text().isEmpty());
    QVERIFY(about->license()->text().isEmpty());
}

// Supplies main() with a QApplication and runs the private slots in the order of their
// declaration. The generated .moc file has to be included after it because the class with Q_OBJECT
// is defined in this source file and not in a header.
QTEST_MAIN(TestGuiWindow)
#include "test_gui_window.moc"
