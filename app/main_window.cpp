/*
 * Sets up the main window, switches it between the device list and the report list, and shuts it
 * down. The constructor builds the widgets and commands, but the library, the saved settings and
 * the list columns wait for the first show event, which runs FormShow once. Clicks in the function
 * tree end in TreeView1Click, which sets m_mode; the title, the context menu and the help page
 * follow from that field. FormClose undoes the start-up in a fixed order, and the flags
 * m_shown_once, m_closed, m_library_started and m_help_loaded tell it and the destructor which
 * parts have been done.
 */
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "about_box.h"
#include "acl_command.h"
#include "app_strings.h"
#include "assign_ip_command.h"
#include "column_menu.h"
#include "device_api.h"
#include "dslist.h"
#include "empty_search_view.h"
#include "list_export_actions.h"
#include "settings_backup_menu.h"
#include "filter_command.h"
#include "help_window.h"
#include "launch_command.h"
#include "remembered_devices.h"
#include "list_view.h"
#include "locate_command.h"
#include "message_box.h"
#include "report_command.h"
#include "report_rows.h"
#include "search_command.h"
#include "unlock_command.h"
#include "upgrade_command.h"

namespace sorvel {

namespace {

// Beside a list's saved layout: how many columns it had.
const QLatin1String kColumnCountSuffix(".count");

// Builds the bold heading used above both panes. The parent owns the label, and name becomes its
// object name.
QLabel *title_panel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // The palette's link colour: blue on a light palette, light blue on the dark.
    label->setForegroundRole(QPalette::Link);
    label->setMargin(3);
    label->setFrameShape(QFrame::StyledPanel);
    return label;
}

} // namespace

// Keeps references to list and api, so both must outlive the window, while settings and hooks are
// moved in. The tool bar state and the actions are refreshed only after the build calls.
TFMain::TFMain(TDsList &list, DeviceApi &api, SettingsStore settings, LibraryHooks hooks,
               QWidget *parent)
    : QMainWindow(parent), m_list(list), m_api(api), m_settings(std::move(settings)),
      m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FMain"));
    setWindowTitle(app_text(sid::app_title));
    resize(903, 599);
    make_commands();

    build_images();
    build_layout();
    build_actions();
    build_menus();
    build_tool_bar();
    install_list_export(*this);
    install_settings_backup(*this);
    install_empty_search_view(*this);
    install_remembered_devices(*this);

    m_about = new TAboutBox(this);
    m_iploc_timer = new QTimer(this);
    m_iploc_timer->setObjectName(QStringLiteral("m_iploc_timer"));
    // The timer is only prepared here, with a tick of 100 ms. FormClose stops it before the device
    // list is released.
    m_iploc_timer->setInterval(100);
    connect(m_iploc_timer, &QTimer::timeout, this, &TFMain::m_iploc_timerTimer);

    // Construction: the device list is the shown list, sorted on "No".
    m_sort_column = 0;
    // m_filter_actionExecute hands these counts to the filter dialog together with their tables,
    // so they need a value before any command can run.
    m_model_count = 0;
    m_filtered_count = 0;
    apply_mode_tool_bar(DisplayMode::search);
    update_actions();

    FormCreate();
}

// Covers a window destroyed without a close event. After a normal close m_closed is set and the
// shutdown is not repeated; a window that was never shown never ran FormShow, so it has no started
// library to clean up. The child widgets still exist at this point, which FormClose relies on.
TFMain::~TFMain()
{
    if (m_shown_once && !m_closed)
        FormClose();
}

void TFMain::build_layout()
{
    auto *panel1 = new QWidget(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    auto *outer = new QVBoxLayout(panel1);
    outer->setContentsMargins(0, 0, 0, 0);

    Splitter1 = new QSplitter(Qt::Horizontal, panel1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    // Neither pane can be dragged down to zero width and so disappear.
    Splitter1->setChildrenCollapsible(false);
    outer->addWidget(Splitter1);

    // Left: the function tree under its title.
    auto *panel2 = new QWidget(Splitter1);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto *left = new QVBoxLayout(panel2);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    Panel3 = title_panel(tr("Function"), "Panel3", panel2);
    TreeView1 = new QTreeWidget(panel2);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setAccessibleName(tr("Functions"));
    TreeView1->setAccessibleDescription(
        tr("Switches between the device search and the IP Address Report"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setRootIsDecorated(false);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The order of the two nodes matters: TreeView1Click takes top-level index 1 as the report
    // mode, and show_search_list selects index 0 to get back to the search.
    auto *node0 = new QTreeWidgetItem(TreeView1, QStringList{tr("Search")});
    node0->setIcon(0, style()->standardIcon(QStyle::SP_FileDialogContentsView));
    auto *node1 = new QTreeWidgetItem(TreeView1, QStringList{tr("IP Address Report")});
    node1->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
    left->addWidget(Panel3);
    left->addWidget(TreeView1);

    // Right: the two lists in one place under their title.
    auto *panel4 = new QWidget(Splitter1);
    panel4->setObjectName(QStringLiteral("Panel4"));
    auto *right = new QVBoxLayout(panel4);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    p_title_item = title_panel(tr("Items"), "p_title_item", panel4);
    m_ListView_search = new ReportListView(panel4);
    m_ListView_search->setObjectName(QStringLiteral("m_ListView_search"));
    m_ListView_search->setAccessibleName(tr("Devices"));
    m_ListView_search->setAccessibleDescription(
        tr("The devices found, one row each: model, MAC address, LAN and WAN IP and status"));
    m_ListView_ip = new ReportListView(panel4);
    m_ListView_ip->setObjectName(QStringLiteral("m_ListView_ip"));
    m_ListView_ip->setAccessibleName(tr("IP Address Reports"));
    m_ListView_ip->setAccessibleDescription(
        tr("The devices that sent an IP Address Report, one row each"));
    // Both lists sit in the same layout and a hidden one takes no room, so hiding one and showing
    // the other swaps them in place. The window starts in search mode.
    m_ListView_ip->hide();
    m_filter_box = new QLineEdit(panel4);
    m_filter_box->setObjectName(QStringLiteral("m_filter_box"));
    m_filter_box->setPlaceholderText(tr("Filter: model, MAC, address, firmware or status"));
    m_filter_box->setClearButtonEnabled(true);
    m_filter_box->setToolTip(tr("Shows only the rows that hold every word typed here"));
    m_filter_box->setAccessibleName(tr("Filter"));
    right->addWidget(p_title_item);
    right->addWidget(m_filter_box);
    right->addWidget(m_ListView_search);
    right->addWidget(m_ListView_ip);

    // Adding the panels in this order fixes the tree at index 0 and the lists at index 1. The
    // stretch factors and sizes below, and those in FormShow, go by these indexes.
    Splitter1->addWidget(panel2);
    Splitter1->addWidget(panel4);
    // With factors 0 and 1, extra width goes to the lists when the window grows, and the tree
    // keeps its size.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // 903 is the width set in the constructor, which leaves 735 for the lists. FormShow replaces
    // these sizes once it has measured the tree's entries.
    Splitter1->setSizes({168, 903 - 168});
    setCentralWidget(panel1);

    m_stat_bar = new QLabel(tr("Search Result - 0 Sorvel(s)"), this);
    m_stat_bar->setObjectName(QStringLiteral("m_stat_bar"));
    statusBar()->setObjectName(QStringLiteral("m_stat_bar_frame"));
    statusBar()->addWidget(m_stat_bar, 1);

    // The lists' events.
    m_ListView_search->set_compare([this](const QTreeWidgetItem &a, const QTreeWidgetItem &b,
                                          int column) {
        return m_ListView_searchCompare(a, b, column);
    });
    m_ListView_ip->set_compare([this](const QTreeWidgetItem &a, const QTreeWidgetItem &b,
                                      int column) { return m_ListView_ipCompare(a, b, column); });
    // Both lists share their handlers. The lambdas that need to know which list sent the event
    // capture view.
    for (ReportListView *view : {m_ListView_search, m_ListView_ip}) {
        connect(view->header(), &QHeaderView::sectionClicked, this,
                [this, view](int column) { m_ListView_searchColumnClick(view, column); });
        connect(view, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem *, int) { m_http_actionExecute(); });
        connect(view, &QTreeWidget::itemSelectionChanged, this, &TFMain::update_actions);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint &pos) {
                    // For a scroll area such as this tree widget, Qt reports the position in
                    // viewport coordinates, so it is mapped from the viewport; mapping from the
                    // view itself would shift the menu by the header's height.
                    show_context_menu(view->viewport()->mapToGlobal(pos));
                });
    }

    // The rows are filtered first, so that the status text and the actions are worked out from the
    // list as it then stands.
    connect(m_filter_box, &QLineEdit::textChanged, this, [this] {
        apply_row_filter();
        update_status_text();
        update_actions();
    });
    connect(m_ListView_search, &ReportListView::resized, this, &TFMain::fit_model_column);
    // Find goes to the filter box.
    auto *find = new QAction(tr("Find"), this);
    find->setObjectName(QStringLiteral("m_find_action"));
    find->setShortcuts(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    // The action is in no menu here; adding it to the window is what makes its shortcut work.
    addAction(find);
    connect(find, &QAction::triggered, this, [this] {
        // In report mode the filter box is hidden, and Find then does nothing.
        if (m_filter_box->isVisible()) {
            m_filter_box->setFocus(Qt::ShortcutFocusReason);
            m_filter_box->selectAll();
        }
    });

    // The function tree switches the display mode on a click, on a right
    // click (which selects the node first) and when the keyboard moves it.
    connect(TreeView1, &QTreeWidget::itemClicked, this, [this] { TreeView1Click(); });
    // Clicking another node reaches TreeView1Click through both connections, while clicking the
    // current one comes through itemClicked alone. The handler reads the tree afresh each time, so
    // the last call settles the mode.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { TreeView1Click(); });
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // A right click on the empty area below the nodes finds no item and leaves the current
        // node as it is.
        if (QTreeWidgetItem *node = TreeView1->itemAt(pos))
            TreeView1->setCurrentItem(node);
        TreeView1Click();   // TreeView1ContextPopup
    });
}

void TFMain::build_images()
{
    // State images: 0 no password, 1 locked, 2 unlocked with the password.
    auto lock = [](QColor body, bool open) {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        // Coordinates below are in grid units and come out doubled: the body, 11 units wide from x
        // 2.5, covers 22 pixels starting at pixel 5.
        p.scale(2, 2);   // drawn on a 16 x 16 grid, sharp at tool bar size too
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.6));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 draws the upper half of the
        // ellipse. The open shackle is the same arc moved one unit to the left.
        if (open)
            p.drawArc(QRectF(3.5, 1, 7, 9), 0, 180 * 16);
        else
            p.drawArc(QRectF(4.5, 1, 7, 9), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(body);
        p.drawRoundedRect(QRectF(2.5, 6.5, 11, 8.5), 1.5, 1.5);
        return QIcon(pm);
    };
    // State 0 gets a transparent picture of the same 32 x 32 size instead of a null icon, so the
    // three state images match in size.
    QPixmap none(32, 32);
    none.fill(Qt::transparent);
    m_lock_img[0] = QIcon(none);
    m_lock_img[1] = lock(QColor(0xc0, 0x30, 0x30), false);
    m_lock_img[2] = lock(QColor(0x30, 0x90, 0x30), true);
}

// --- start-up and shutdown --------------------------------------------------

void TFMain::FormCreate()
{
    // F1 in this window or any of its dialogs.
    qApp->installEventFilter(new HelpKey([this] { return window_help_context(); },
                                         [this](int context) { show_help(context); }, this));
    // A missing help file is said when help is asked for.
    const QString file = m_hooks.help_file ? m_hooks.help_file() : QString();
    // On this path m_help_loaded stays false; show_help tests it before it touches m_help.
    if (file.isEmpty())
        return;
    m_help = new HelpWindow(file, this);
    m_help_loaded = true;
}

// A window can receive several show events in its life, but FormShow must run for the first one
// only. The flag is set before the call, so a show event arriving during FormShow cannot start it
// again.
void TFMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_shown_once) {
        m_shown_once = true;
        FormShow();
    }
}

void TFMain::FormShow()
{
    // Centred on the desktop.
    if (QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // rect() starts at 0,0, so its centre is the offset from the window's corner. With a 903 x
        // 599 window and a free area of 1920 x 1040 at the origin, this moves to 959 - 451 = 508
        // and 519 - 299 = 220.
        move(area.center() - rect().center());
    }

    // After a failed start the close is queued for the event loop, not done inside the show event,
    // and the rest of this method still runs. m_library_started then stays false, which skips the
    // model table check and the remembered devices below and the cleanup in FormClose.
    if (m_hooks.init() != VUVE_OK) {
        show_message(this, MsgType::warning, sid::sockets_error);
        QTimer::singleShot(0, this, &QWidget::close);
    } else {
        m_library_started = true;
    }
    // Needed after a failed start too: FormClose writes ip_report_port back, so the stored value
    // has to be read first.
    load_settings();

    // The columns of both lists, sized from the font for the widest value
    // each can hold, then the widths and order the user left, and the
    // initial sort.
    static const int search_ids[] = {sid::no, sid::model, sid::lan_mac, sid::lan_ip, sid::wan_ip,
                                     sid::status};
    std::vector<ColumnSpec> search_columns = columns_by_id(search_ids, 6);
    search_columns.push_back(ColumnSpec{tr("Firmware").toStdString(), 130, kSortNone});
    add_columns(m_ListView_search, search_columns);
    // The sample texts match the columns by position, seven for seven, with Firmware last. A new
    // column needs its sample at the same place.
    fit_columns(m_ListView_search,
                {QStringLiteral("DDDD"), QLatin1String(kWidestModel), QLatin1String(kWidestMac),
                 QLatin1String(kWidestIp), QLatin1String(kWidestIp), tr("Fixed"),
                 QStringLiteral("nnnnnnnnnnnn DDDDDD")},
                true);
    // The Firmware column is offered by the header's menu; shown, it makes
    // the load after a search read the firmware information too.
    m_ListView_search->header()->setSectionHidden(kColFirmware, true);

    // The 11 passed below must equal the number of ids here, and the sample list for fit_columns
    // has one entry for each as well.
    static const int ip_ids[] = {sid::no,        sid::model,  sid::lan_mac,       sid::lan_ip,
                                 sid::wan_ip,    sid::server_name, sid::signal_level, sid::rssi,
                                 sid::count,     sid::previous_time, sid::last_time};
    add_columns(m_ListView_ip, columns_by_id(ip_ids, 11));
    // A report time as the locale writes the latest one, digits as patterns.
    QString latest = report_time_text(86399.0 / 86400.0);
    // 86399 of 86400 seconds is 23:59:59, which gives a two-digit hour in a 24-hour format.
    // Turning each digit into D makes that part DD:DD:DD, so the measured width does not depend on
    // the digits of one particular time.
    for (QChar &c : latest) {
        if (c.isDigit())
            c = QLatin1Char('D');
    }
    fit_columns(m_ListView_ip,
                {QStringLiteral("DDDD"), QLatin1String(kWidestModel), QLatin1String(kWidestMac),
                 QLatin1String(kWidestIp), QLatin1String(kWidestIp),
                 QStringLiteral("nnnnnnnnnnnnnnnn"), QStringLiteral("D"), QStringLiteral("DD"),
                 QStringLiteral("DDDDD"), latest, latest});
    for (ReportListView *view : {m_ListView_search, m_ListView_ip}) {
        // The layout is stored under the list's object name, the same key FormClose writes.
        // Renaming a list would lose the user's saved columns.
        const QByteArray state = m_settings.load_column_state(view->objectName());
        if (!state.isEmpty())
            view->header()->restoreState(state);
        // A layout saved before the list had its Firmware column (no count
        // kept with it) shows that column as a new one: hidden.
        const int saved_count =
            m_settings.load_column_state(view->objectName() + kColumnCountSuffix).toInt();
        // This has to follow restoreState, which brings back its own hidden flags. Firmware is the
        // seventh column, index 6: a missing count parses as 0 and is hidden, as is a count of 6,
        // while a layout saved with 7 columns keeps the user's choice.
        if (view == m_ListView_search && saved_count <= kColFirmware)
            view->header()->setSectionHidden(kColFirmware, true);
        // Set after the restore because a saved header state also carries whether sections can be
        // moved.
        view->header()->setSectionsMovable(true);
        // Showing or hiding a column in the device list calls for a new row filter, model column
        // width and status text. The report list has none of these, so its changes need no
        // follow-up.
        install_column_menu(view, [this, view] {
            if (view == m_ListView_search) {
                apply_row_filter();
                fit_model_column();
                update_status_text();
            }
        });
    }
    // Taken after the restore, so it holds the model column width the user left and not the one
    // fit_columns chose.
    m_model_base_width = m_ListView_search->header()->sectionSize(kColModel);
    // The function pane as wide as its longest entry needs at this font.
    const QAbstractItemView *tree = TreeView1;
    // sizeHintForColumn is public in QAbstractItemView but protected in QTreeView, hence the base
    // pointer. With a frame of 1, a hint of 150 gives 160 and the minimum of 168 wins; a hint of
    // 200 gives 210, unless the heading needs more.
    const int pane = std::max({168, tree->sizeHintForColumn(0) + 2 * TreeView1->frameWidth() + 8,
                               Panel3->sizeHint().width()});
    // The lower bound of 1 keeps the second size positive even if the pane is wider than the whole
    // window.
    Splitter1->setSizes({pane, std::max(1, width() - pane)});
    // A larger font asks for wider columns: the window grows, as far as the
    // screen allows, until the device list shows every column.
    const int wanted = width() - m_ListView_search->width() +
                       columns_width(m_ListView_search, m_ListView_search->header());
    // wanted is the window's width with the list's share replaced by what its columns need: 903 -
    // 730 + 900 = 1073. On a screen 1000 wide the window stops at 1000, and the outer max keeps it
    // from shrinking if it is already wider than the screen.
    if (QScreen *screen = this->screen(); screen != nullptr && wanted > width()) {
        const QRect area = screen->availableGeometry();
        resize(std::max(width(), std::min(wanted, area.width())), height());
        move(area.center() - rect().center());
    }

    // Comes after the saved header states are restored, so each start begins on the first column,
    // whatever sort was saved.
    apply_sort(m_ListView_search, 0, kSortAscending);
    apply_sort(m_ListView_ip, 0, kSortAscending);

    // Without the model table every answer is dropped: say so now rather
    // than after a search that lists nothing.
    if (m_library_started) {
        const QString warning = model_table_warning(m_hooks.model_table());
        if (!warning.isEmpty())
            show_message(this, MsgType::warning, warning);
        // Left until the end, when the retry settings are loaded and both lists have their
        // columns.
        search_remembered_devices(*this);
    }
}

// Copies the stored settings to where they are used: the retry values go to each search dialog
// through run_search, and the last one limits how many devices the list's dispatcher works on at
// once.
void TFMain::load_settings()
{
    ip_report_port = m_settings.load_report_port();
    const SearchOptions opts = m_settings.load_search_options();
    m_retry_count = opts.retry_count;
    m_retry_timeout = opts.retry_timeout;
    m_list.dispatcher().set_devices_in_flight(
        static_cast<uint32_t>(m_settings.load_devices_at_once()));
}

void TFMain::save_report_port()
{
    m_settings.save_report_port(ip_report_port);
}

void TFMain::closeEvent(QCloseEvent *event)
{
    // A window can get another close event after it has closed; the flag keeps the shutdown from
    // running a second time.
    if (!m_closed)
        FormClose();
    event->accept();
    QMainWindow::closeEvent(event);
}

// The order matters: the column layouts are saved first, then the timer stops, then the devices
// are released, and the library is cleaned up last because the earlier steps may still depend on
// it.
void TFMain::FormClose()
{
    m_closed = true;
    m_about->close();
    save_report_port();
    // The columns are added in FormShow. Saving from a window that was never shown would replace
    // the stored layouts with empty ones.
    if (m_shown_once) {
        for (ReportListView *view : {m_ListView_search, m_ListView_ip}) {
            m_settings.save_column_state(view->objectName(), view->header()->saveState());
            // The count lets the next start tell whether the saved layout already knew the
            // Firmware column.
            m_settings.save_column_state(view->objectName() + kColumnCountSuffix,
                                         QByteArray::number(view->columnCount()));
        }
    }
    m_iploc_timer->stop();
    m_list.ds_release_all();
    // The help window is deleted here and not left to its parent. With the flag cleared, a later
    // show_help falls back to its message and does not use the null pointer.
    if (m_help_loaded) {
        m_help->close();
        delete m_help;
        m_help = nullptr;
        m_help_loaded = false;
    }
    // Pairs the cleanup with a successful init, and clearing the flag keeps it to one call.
    if (m_library_started) {
        m_hooks.cleanup();
        m_library_started = false;
    }
}

// --- display modes ------------------------------------------------------------

void TFMain::TreeView1Click()
{
    const QTreeWidgetItem *node = TreeView1->currentItem();
    // The report mode needs a current node that is also selected and is the second top-level one;
    // no node at all means the search mode.
    const bool report = node != nullptr && node->isSelected() &&
                        TreeView1->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(node)) == 1;
    const DisplayMode mode = report ? DisplayMode::ip_report : DisplayMode::search;

    // Rows selected in the list being left must not stay selected while it is hidden. Clearing
    // them can already trigger update_actions while m_mode holds the old mode, so the call at the
    // end of this method is needed to set the actions for the new one.
    m_ListView_search->clearSelection();
    m_ListView_ip->clearSelection();
    m_mode = mode;
    apply_mode_tool_bar(mode);
    if (mode == DisplayMode::search) {
        m_ListView_ip->hide();
        m_ListView_search->show();
        m_filter_box->show();
        p_title_item->setText(tr("Items"));
    } else {
        m_ListView_search->hide();
        m_filter_box->hide();
        m_ListView_ip->show();
        p_title_item->setText(report_title());
    }
    update_status_text();
    update_actions();
}

void TFMain::show_search_list()
{
    if (m_mode == DisplayMode::search)
        return;
    // Searches show their result in the device list: go back to Search mode.
    TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
    // setCurrentItem signals only when the current node changes. The direct call switches the mode
    // even if the Search node was current already.
    TreeView1Click();
}

// With port 5000 and the report running, the untranslated title reads "IP Address Report - Running
// - Port:5000".
QString TFMain::report_title() const
{
    return (m_report_running ? tr("IP Address Report - Running - Port:")
                             : tr("IP Address Report - Stopped - Port:")) +
           QString::number(ip_report_port);
}

// The heading is shared by both lists, so it is rewritten only while the report list is showing.
// In search mode the flag is just kept, and TreeView1Click builds the title from it on the next
// switch.
void TFMain::set_report_running(bool running)
{
    m_report_running = running;
    if (m_mode == DisplayMode::ip_report)
        p_title_item->setText(report_title());
    update_actions();
}

void TFMain::show_context_menu(const QPoint &global_pos)
{
    QMenu *menu = m_mode == DisplayMode::search ? m_pop_menu : m_iploc_menu;
    // popup returns at once and does not wait for a choice, unlike exec.
    menu->popup(global_pos);
}

// --- simple commands ----------------------------------------------------------

void TFMain::m_act_exitExecute()
{
    // Goes through closeEvent, so leaving by the command runs the same shutdown as closing the
    // window.
    close();
}

void TFMain::m_about_menuClick()
{
    m_about->show();
    // The one box is reused, so it may already be open behind another window; show alone would not
    // bring it forward.
    m_about->raise();
}

void TFMain::m_faq_menuClick()
{
    show_help(kHelpFaq);
}

void TFMain::show_help(int context)
{
    if (m_help_loaded)
        m_help->show_context(context);
    else
        show_message(this, MsgType::plain, tr("HTML Help not loaded"));
}

// Supplies the page for the F1 filter installed in FormCreate. It is asked at each key press, so
// the answer follows the current mode.
int TFMain::window_help_context() const
{
    return m_mode == DisplayMode::ip_report ? kHelpReportList : kHelpFaq;
}

} // namespace sorvel
