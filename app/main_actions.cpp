// The commands of the main window: the action list, the main menu, the
// context menus, the tool bar, and the application of the enable rules.
//
// Every command is a QAction named as in the action list; it alone carries
// the command's keys and runs the execute handler. Each menu item and tool
// button is an action of its own, named after the item, that runs its
// command: the tool buttons are shown and hidden by display mode while the
// menus keep their items, and some items carry an enable rule of their own.
// Items only show their command's key (after a tab in their caption): a key
// that two actions carried would be ambiguous to Qt, and neither would run.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPen>
#include <QToolBar>
#include <QToolButton>

#include "device_api.h"
#include "ds_strings.h"
#include "dslist.h"
#include "ds_text.h"
#include "list_view.h"
#include "log_window.h"
#include "main_window.h"
#include "report_rows.h"
#include "message_box.h"
#include "theme.h"

namespace sorvel {

namespace {

// Tool tips show '&' literally, so the marker has to go: "Console(&SSL)" becomes "Console(SSL)".
// Each ampersand is removed, a doubled one included.
QString strip_mnemonic(QString caption)
{
    return caption.remove(QLatin1Char('&'));
}

// Tool bar pictures the standard style has no match for.
QIcon globe_icon()
{
    QPixmap pm(32, 32);
    // A new pixmap holds undefined pixels; without the fill, the area around the drawing would
    // show garbage.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x3a, 0x7b, 0xd5));
    p.setPen(QPen(QColor(0x1d, 0x4e, 0x96), 1.5));
    p.drawEllipse(QRectF(3, 3, 26, 26));
    // White grid over the disc. The disc spans 3 to 29 and so is centred on 16; the narrow ellipse
    // runs from x 10 to 22 around the same centre, and the outer parallels at 9.5 and 22.5 lie 6.5
    // above and below it.
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(10, 3.5, 12, 25));
    p.drawLine(QPointF(16, 3.5), QPointF(16, 28.5));
    p.drawLine(QPointF(3.5, 16), QPointF(28.5, 16));
    p.drawLine(QPointF(6, 9.5), QPointF(26, 9.5));
    p.drawLine(QPointF(6, 22.5), QPointF(26, 22.5));
    return QIcon(pm);
}

QIcon terminal_icon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.5));
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRoundedRect(QRectF(2.5, 5.5, 27, 21), 2, 2);
    p.setPen(QPen(QColor(0x40, 0xe0, 0x40), 2));
    // The two strokes meet at (12, 15.5) and form a prompt's ">"; the short line to their right is
    // the cursor.
    p.drawLine(QPointF(7, 11), QPointF(12, 15.5));
    p.drawLine(QPointF(12, 15.5), QPointF(7, 20));
    p.drawLine(QPointF(14, 21), QPointF(21, 21));
    return QIcon(pm);
}

} // namespace

// Web Console: Ctrl+C is the desktop's Copy, so the web console takes a key
// no desktop convention claims.
const QKeySequence TFMain::kWebKey = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W);

// Creates a command and enters it with its rule in m_action_rules, from which apply_action_state
// later sets its enabled state. The rule is a pointer to a bool member of ActionState, and null
// means enabled in every state. A null run leaves the action without a handler. The icon is not
// set here; build_actions adds it to the returned action.
QAction *TFMain::make_action(const char *name, const QString &caption,
                             const QList<QKeySequence> &keys, const QString &hint,
                             void (TFMain::*run)(), bool ActionState::*rule)
{
    auto *a = new QAction(caption, this);
    a->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) {
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    a->setToolTip(hint.isEmpty() ? strip_mnemonic(caption) : hint);
    addAction(a);   // the shortcut works whichever items are visible
    if (run != nullptr)
        connect(a, &QAction::triggered, this, [this, run] { (this->*run)(); });
    // Entered once per command; an action left out of this list would keep its enabled state
    // whatever the selection.
    m_action_rules.emplace_back(a, rule);
    return a;
}

// Qt menus put the text after a tab in the shortcut column: "&Search" with Ctrl+B gives "&Search",
// a tab and "Ctrl+B". An empty key returns the caption without a tab, so that no blank column is
// made.
QString TFMain::with_key(const QString &caption, const QKeySequence &key)
{
    if (key.isEmpty())
        return caption;
    return caption + QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
}

// Makes a menu item or tool button that stands for a command. Icon, tool tip and key text are
// copied at this moment, so the command must be complete before its first client is made; a later
// change to its icon does not reach the clients. The client has a rule of its own, which may
// differ from the command's.
QAction *TFMain::add_client(QAction *action, const char *name, const QString &caption,
                            bool ActionState::*rule, bool show_key)
{
    // The key is shown beside a menu item; the command itself answers it.
    auto *c = new QAction(action->icon(), show_key ? with_key(caption, action->shortcut())
                                                   : caption,
                          this);
    c->setObjectName(QString::fromLatin1(name));
    c->setToolTip(action->toolTip());
    // Triggering goes through the command, not straight to its handler, so menu, tool button and
    // key share one path.
    connect(c, &QAction::triggered, action, &QAction::trigger);
    m_clients.push_back(Client{c, action, rule});
    return c;
}

// For an item with no command behind it, or one that must differ from its command: it calls the
// handler itself. It gets no icon, shortcut or tool tip text here, and its Client entry has a null
// action, so code that walks m_clients must not rely on that pointer.
QAction *TFMain::add_item(const char *name, const QString &caption, void (TFMain::*run)(),
                          bool ActionState::*rule)
{
    auto *c = new QAction(caption, this);
    c->setObjectName(QString::fromLatin1(name));
    connect(c, &QAction::triggered, this, [this, run] { (this->*run)(); });
    m_clients.push_back(Client{c, nullptr, rule});
    return c;
}

// The separator is named so that apply_mode_tool_bar can hide it. It is not entered in m_clients,
// so the enable rules leave it alone.
QAction *TFMain::add_separator(QWidget *where, const char *name)
{
    auto *s = new QAction(this);
    s->setSeparator(true);
    s->setObjectName(QString::fromLatin1(name));
    where->addAction(s);
    return s;
}

// Finds an action by its exact, case-sensitive object name among the window's direct children,
// which is where the functions above put theirs by passing the window as parent. Names must
// therefore be unique in the window. An unknown name gives null.
QAction *TFMain::item(const QString &name) const
{
    return findChild<QAction *>(name, Qt::FindDirectChildrenOnly);
}

// Creates the commands, which build_menus and build_tool_bar then use, so it has to run before
// both. Each icon is set right after its command is made, because add_client copies it. The
// commands go on no menu here; make_action only adds them to the window, which is enough for their
// keys.
void TFMain::build_actions()
{
    QStyle *st = style();
    using R = bool ActionState::*;
    // A typed null, so that "no rule" can be passed wherever a pointer to an ActionState member is
    // expected.
    const R always = nullptr;

    // Category "Function".
    m_brdc_action = make_action("m_brdc_action", tr("&Search"),
                                QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_B)} +
                                    QKeySequence::keyBindings(QKeySequence::Refresh),
                                tr("Broadcast Search"), &TFMain::m_brdc_actionExecute,
                                always);
    m_brdc_action->setIcon(st->standardIcon(QStyle::SP_BrowserReload));
    m_byip_action = make_action("m_byip_action", tr("Search &IP"),
                                {QKeySequence(Qt::CTRL | Qt::Key_S)}, tr("Search IP"),
                                &TFMain::m_byip_actionExecute, always);
    m_byip_action->setIcon(st->standardIcon(QStyle::SP_FileDialogContentsView));
    // The action's own caption is "&IP Address Report"; its items show "&Locate".
    m_locate_action = make_action("m_locate_action", tr("&IP Address Report"),
                                  {QKeySequence(Qt::CTRL | Qt::Key_L)},
                                  tr("Locate Server"), &TFMain::m_locate_actionExecute,
                                  &ActionState::locate);
    m_locate_action->setIcon(st->standardIcon(QStyle::SP_MessageBoxInformation));
    m_http_action = make_action("m_http_action", tr("&Web"),
                                {kWebKey}, tr("Web Console"),
                                &TFMain::m_http_actionExecute, &ActionState::http);
    m_http_action->setIcon(globe_icon());
    m_https_action = make_action("m_https_action", tr("Console(&SSL)"), {},
                                 tr("Web Console (SSL)"),
                                 &TFMain::m_https_actionExecute, &ActionState::https);
    m_telnet_action = make_action("m_telnet_action", tr("&Telnet"), {},
                                  tr("Telnet Console"),
                                  &TFMain::m_telnet_actionExecute, &ActionState::telnet);
    m_telnet_action->setIcon(terminal_icon());
    // No update handler of its own: its items carry the rule.
    m_telnet_wan_action = make_action("m_telnet_wan_action", tr("&Telnet"), {},
                                      tr("Telnet Console"),
                                      &TFMain::m_telnetwan_actionExecute, always);
    m_assignip_action = make_action("m_assignip_action", tr("&Assigin IP"),
                                    {QKeySequence(Qt::CTRL | Qt::Key_I)},
                                    tr("Assign IP"), &TFMain::m_assignip_actionExecute,
                                    &ActionState::assignip);
    m_assignip_action->setIcon(st->standardIcon(QStyle::SP_DialogApplyButton));
    m_unlock_action = make_action("m_unlock_action", tr("&Un-Lock"), {},
                                  tr("Input Password to un-lock Sorvel."),
                                  &TFMain::m_unlock_actionExecute, &ActionState::unlock);
    // This picture comes from m_lock_img, which must be filled before this function runs, or the
    // command and all its clients stay without an icon.
    m_unlock_action->setIcon(m_lock_img[2]);
    m_upgrade_action = make_action("m_upgrade_action", tr("U&pgrade"), {},
                                   tr("Upgrade Firmware"),
                                   &TFMain::m_upgrade_actionExecute, &ActionState::upgrade);
    m_upgrade_action->setIcon(st->standardIcon(QStyle::SP_ArrowUp));
    // With an empty hint, make_action falls back to the caption, so the tool tip reads "Configure
    // ACL".
    m_act_setaccess = make_action("m_act_setaccess", tr("Configure ACL"), {}, {},
                                  &TFMain::m_act_setaccessExecute, &ActionState::setaccess);
    // Category "File".
    m_act_exit = make_action("m_act_exit", tr("&Exit"),
                             {QKeySequence(Qt::CTRL | Qt::Key_Q)},   // the desktop's Quit
                             tr("Exit"),
                             &TFMain::m_act_exitExecute, always);
    m_act_exit->setIcon(st->standardIcon(QStyle::SP_DialogCloseButton));
    // Category "View".
    m_filter_action = make_action("m_filter_action", tr("Filter"), {}, {},
                                  &TFMain::m_filter_actionExecute, always);
    // Category "IPReport".
    m_Settings_action = make_action("m_Settings_action", tr("Settings"), {}, {},
                                    &TFMain::m_iploc_setExecute, &ActionState::report_settings);
    m_Settings_action->setIcon(st->standardIcon(QStyle::SP_FileDialogInfoView));
    m_Go_action = make_action("m_Go_action", tr("Go"), {}, {},
                              &TFMain::m_iploc_goExecute, &ActionState::report_go);
    m_Go_action->setIcon(st->standardIcon(QStyle::SP_MediaPlay));
    m_Stop_action = make_action("m_Stop_action", tr("Stop"), {}, {},
                                &TFMain::m_iploc_stopExecute, &ActionState::report_stop);
    m_Stop_action->setIcon(st->standardIcon(QStyle::SP_MediaStop));
    m_Clear_action = make_action("m_Clear_action", tr("Clear"), {}, {},
                                 &TFMain::m_iploc_clearExecute, always);
    m_Clear_action->setIcon(st->standardIcon(QStyle::SP_DialogResetButton));
}

// Builds the menu bar, both context menus and the drop-down for the Telnet button. It needs the
// commands from build_actions, and it must run before build_tool_bar, which attaches
// m_telsel_menu. A command offered in several places gets a new client for each, with its own
// object name.
void TFMain::build_menus()
{
    using R = bool ActionState::*;
    const R always = nullptr;
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("m_MainMenu"));

    m_menu_file = bar->addMenu(tr("&File"));
    m_menu_file->setObjectName(QStringLiteral("m_menu_file"));
    m_menu_file->addAction(add_client(m_act_exit, "m_menu_exit", tr("E&xit"), always));

    m_menu_function = bar->addMenu(tr("F&unction"));
    m_menu_function->setObjectName(QStringLiteral("m_menu_function"));
    QMenu *f = m_menu_function;
    // The item shows Ctrl+B alone: shortcut() returns the first key of the command's list, though
    // the platform's refresh keys start the search as well.
    f->addAction(add_client(m_brdc_action, "m_menu_brdc", tr("&Search"), always));
    f->addAction(add_client(m_byip_action, "m_menu_byip", tr("Search &IP"), always));
    // Not a client, since its tool tip differs from the command's. It calls the same handler and
    // repeats the command's rule, so a change to the Locate rule in build_actions has to be made
    // here too. Key text and icon, which add_client would have copied, are taken over by hand.
    QAction *menu_locate =
        add_item("m_menu_locate", with_key(tr("&Locate"), m_locate_action->shortcut()),
                 &TFMain::m_locate_actionExecute, &ActionState::locate);
    menu_locate->setIcon(m_locate_action->icon());
    menu_locate->setToolTip(tr("Locate Sorvel"));
    f->addAction(menu_locate);
    add_separator(f, "N4");
    f->addAction(add_client(m_http_action, "http1", tr("&Web"), &ActionState::http));
    f->addAction(add_client(m_telnet_action, "TelnetLAN1", tr("&Telnet (LAN)"),
                            &ActionState::telnet));
    f->addAction(add_client(m_telnet_wan_action, "Telnet1", tr("T&elnet (WAN)"),
                            &ActionState::telnet_wan));
    // This item follows https_menu, the same command's context menu item follows https_popup, and
    // the command itself follows https. The three are separate members of ActionState, so changing
    // one does not move the others.
    f->addAction(add_client(m_https_action, "WebConsolehttps1", tr("Co&nsole (SSL)"),
                            &ActionState::https_menu));
    f->addAction(add_client(m_assignip_action, "massignipaction1", tr("&Assign IP"),
                            &ActionState::assignip));
    f->addAction(add_client(m_unlock_action, "UnLock1", tr("&Un-Lock"),
                            &ActionState::unlock));
    f->addAction(add_client(m_upgrade_action, "FirmwareUpgrade1", tr("U&pgrade"),
                            &ActionState::upgrade));
    // The access-list command and the model filter have no place in the
    // action list's clients; they are offered here, where users look.
    f->addAction(add_client(m_act_setaccess, "m_menu_setaccess", tr("&Configure ACL"),
                            &ActionState::setaccess));
    add_separator(f, "N1");
    f->addAction(add_client(m_filter_action, "m_menu_filter", tr("&Filter"), always));
    f->addAction(add_item("m_menu_options", tr("&Options"),
                          &TFMain::m_options_actionExecute, always));

    m_menu_ipreport = bar->addMenu(tr("&IP Address Report"));
    m_menu_ipreport->setObjectName(QStringLiteral("m_menu_ipreport"));
    QMenu *r = m_menu_ipreport;
    r->addAction(add_client(m_Settings_action, "Settings1", tr("&Settings"),
                            &ActionState::report_settings));
    add_separator(r, "N5");
    r->addAction(add_client(m_Go_action, "Go1", tr("&Go"), &ActionState::report_go));
    r->addAction(add_client(m_Stop_action, "Stop1", tr("S&top"),
                            &ActionState::report_stop));
    r->addAction(add_client(m_Clear_action, "Clear1", tr("&Clear"), always));

    add_theme_menu(*bar, m_settings, this);

    m_menu_about = bar->addMenu(tr("&Help"));
    m_menu_about->setObjectName(QStringLiteral("m_menu_about"));
    // The key is only text in the caption; this item sets no shortcut itself. On a platform
    // without a standard help key, with_key leaves the caption plain.
    m_menu_about->addAction(add_item("m_faq_menu",
                                     with_key(tr("&FAQ"),
                                              QKeySequence(QKeySequence::HelpContents)),
                                     &TFMain::m_faq_menuClick, always));
    m_menu_about->addAction(log_window_action(this));
    m_menu_about->addAction(add_item("m_about_menu", tr("&About"),
                                     &TFMain::m_about_menuClick, always));

    // Context menu of Search mode.
    m_pop_menu = new QMenu(this);
    m_pop_menu->setObjectName(QStringLiteral("m_pop_menu"));
    QMenu *p = m_pop_menu;
    p->addAction(add_client(m_brdc_action, "m_pop_menu_brd", tr("&Search"), always));
    p->addAction(add_client(m_byip_action, "m_pop_menu_byip", tr("Search &IP"),
                            always));
    p->addAction(add_client(m_locate_action, "Locate1", tr("&Locate"),
                            &ActionState::locate));
    add_separator(p, "N3");
    p->addAction(add_client(m_http_action, "Console1", tr("&Web"), &ActionState::http));
    p->addAction(add_client(m_telnet_action, "Telnet", tr("&Telnet (LAN)"),
                            &ActionState::telnet));
    p->addAction(add_client(m_telnet_wan_action, "TelnetWAN1", tr("T&elnet (WAN)"),
                            &ActionState::telnet_wan));
    p->addAction(add_client(m_https_action, "ConsoleSSL1", tr("Co&nsole (SSL)"),
                            &ActionState::https_popup));
    p->addAction(add_client(m_assignip_action, "m_pop_menu_assignip", tr("&Assign IP"),
                            &ActionState::assignip));
    p->addAction(add_client(m_unlock_action, "UnLock2", tr("&Un-Lock"),
                            &ActionState::unlock));
    p->addAction(add_client(m_upgrade_action, "Upgrade1", tr("U&pgrade"),
                            &ActionState::upgrade));
    p->addAction(add_client(m_act_setaccess, "m_pop_menu_setaccess",
                            tr("&Configure ACL"), &ActionState::setaccess));
    // Qt emits aboutToShow before the menu appears, so the items already have their current states
    // when the user sees them.
    connect(p, &QMenu::aboutToShow, this, &TFMain::m_pop_menuPopup);

    // Context menu of IP Address Report mode.
    m_iploc_menu = new QMenu(this);
    m_iploc_menu->setObjectName(QStringLiteral("m_iploc_menu"));
    QMenu *ip = m_iploc_menu;
    ip->addAction(add_client(m_Settings_action, "Settings6", tr("&Settings"),
                             &ActionState::report_settings));
    add_separator(ip, "N23");
    ip->addAction(add_client(m_Go_action, "Go5", tr("&Go"), &ActionState::report_go));
    ip->addAction(add_client(m_Stop_action, "Stop5", tr("S&top"),
                             &ActionState::report_stop));
    ip->addAction(add_client(m_Clear_action, "Clear2", tr("&Clear"), always));
    connect(ip, &QMenu::aboutToShow, this, &TFMain::update_actions);

    // Drop-down of the Telnet tool button: which address telnet uses.
    m_telsel_menu = new QMenu(this);
    m_telsel_menu->setObjectName(QStringLiteral("m_telsel_menu"));
    // An action group is exclusive by default: checking one address unchecks the other. As lan_ip
    // starts checked, exactly one is checked from the beginning.
    auto *group = new QActionGroup(this);
    lan_ip = new QAction(tr("&LAN IP"), this);
    lan_ip->setObjectName(QStringLiteral("lan_ip"));
    lan_ip->setCheckable(true);
    lan_ip->setChecked(true);
    wan_ip = new QAction(tr("&WAN IP"), this);
    wan_ip->setObjectName(QStringLiteral("wan_ip"));
    wan_ip->setCheckable(true);
    group->addAction(lan_ip);
    group->addAction(wan_ip);
    m_telsel_menu->addAction(lan_ip);
    m_telsel_menu->addAction(wan_ip);
    // The click handlers hang on triggered, which setChecked does not emit. The initial LAN choice
    // therefore runs no handler, and whatever lan_ipClick sets must already start out as LAN.
    connect(lan_ip, &QAction::triggered, this, &TFMain::lan_ipClick);
    connect(wan_ip, &QAction::triggered, this, &TFMain::wan_ipClick);

    // The menus bring their items' states up to date as they open.
    for (QMenu *m : {m_menu_function, m_menu_ipreport})
        connect(m, &QMenu::aboutToShow, this, &TFMain::update_actions);
}

// Puts the items of both display modes on one bar, in the order of the calls below;
// apply_mode_tool_bar then decides which are visible. A new item must also be entered in one of
// that function's lists, or it stays visible in both modes.
void TFMain::build_tool_bar()
{
    using R = bool ActionState::*;
    const R always = nullptr;
    m_tool_bar = addToolBar(tr("Tool Bar"));
    m_tool_bar->setObjectName(QStringLiteral("m_tool_bar"));
    m_tool_bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_tool_bar->setMovable(false);
    m_tool_bar->setIconSize(QSize(24, 24));
    QToolBar *t = m_tool_bar;

    // Adds a client of the command to the bar and returns it, so that the caller can reach its
    // button, as is done for Telnet.
    auto button = [&](QAction *action, const char *name, const QString &caption, R rule) {
        QAction *c = add_client(action, name, caption, rule, false);   // no key shown
        t->addAction(c);
        // The bar creates the button widget during addAction, so it can be looked up only
        // afterwards. The minimum width keeps short captions such as "Go" from making narrow
        // buttons.
        if (QWidget *w = t->widgetForAction(c))
            w->setMinimumWidth(60);
        return c;
    };

    add_separator(t, "ToolButton6");
    button(m_act_exit, "m_tool_bar_Exit", tr("Exit"), always);
    add_separator(t, "ToolButton7");
    add_separator(t, "ToolButton8");
    button(m_brdc_action, "m_tool_bar_brdc", tr("Search"), always);
    add_separator(t, "ToolButton1");
    button(m_byip_action, "m_tool_bar_byip", tr("Search IP"), always);
    add_separator(t, "ToolButton2");
    button(m_locate_action, "m_tool_bar_loc", tr("Locate"), &ActionState::locate);
    add_separator(t, "ToolButton4");
    add_separator(t, "ToolButton5");
    button(m_http_action, "m_tool_bar_http", tr("Web"), &ActionState::http);
    QAction *telnet = button(m_telnet_action, "m_tool_bar_Telnet", tr("Telnet"),
                             &ActionState::telnet);
    // With MenuButtonPopup, a click on the button runs the telnet command, while the arrow beside
    // it opens the LAN/WAN choice. The menu belongs to the window, not to the button.
    if (auto *tb = qobject_cast<QToolButton *>(t->widgetForAction(telnet))) {
        tb->setMenu(m_telsel_menu);
        tb->setPopupMode(QToolButton::MenuButtonPopup);
    }
    button(m_assignip_action, "m_tool_bar_assign", tr("Assign IP"),
           &ActionState::assignip);
    button(m_unlock_action, "m_tool_bar_unlock", tr("Un-Lock"), &ActionState::unlock);
    button(m_upgrade_action, "m_tool_bar_upgrade", tr("Upgrade"),
           &ActionState::upgrade);
    button(m_Settings_action, "m_tool_bar_Settings", tr("Settings"),
           &ActionState::report_settings);
    add_separator(t, "ToolButton9");
    add_separator(t, "ToolButton10");
    button(m_Go_action, "m_tool_bar_Go", tr("Go"), &ActionState::report_go);
    button(m_Stop_action, "m_tool_bar_Stop", tr("Stop"), &ActionState::report_stop);
    button(m_Clear_action, "m_tool_bar_Clear", tr("Clear"), always);
    keep_pictures_readable(*m_tool_bar);
}

// Shows one mode's items and hides the other's. In search mode the bar runs Exit, Search, Search
// IP, Locate, Web, Telnet, Assign IP, Un-Lock, Upgrade; in report mode it runs Exit, Web, Telnet,
// Settings, Go, Stop, Clear. Separators switch along with their neighbours, so none is left over
// from the hidden group. Only the tool bar's own actions are touched: menus and keys work the same
// in both modes.
void TFMain::apply_mode_tool_bar(DisplayMode mode)
{
    const bool search = mode == DisplayMode::search;
    static const char *const search_items[] = {
        "m_tool_bar_brdc",   "m_tool_bar_byip",   "m_tool_bar_loc", "m_tool_bar_assign",
        "m_tool_bar_unlock", "m_tool_bar_upgrade", "ToolButton1",   "ToolButton2",
        "ToolButton4",       "ToolButton5",        "ToolButton8"};
    static const char *const report_items[] = {"m_tool_bar_Settings", "m_tool_bar_Go",
                                               "m_tool_bar_Stop",     "m_tool_bar_Clear",
                                               "ToolButton9",         "ToolButton10"};
    // The result of item() is used without a null test, so each name here has to match one given
    // in build_tool_bar letter for letter.
    for (const char *name : search_items)
        item(QString::fromLatin1(name))->setVisible(search);
    for (const char *name : report_items)
        item(QString::fromLatin1(name))->setVisible(!search);
    // Shown in both modes.
    for (const char *name : {"m_tool_bar_Exit", "m_tool_bar_http", "m_tool_bar_Telnet",
                             "ToolButton6", "ToolButton7"})
        item(QString::fromLatin1(name))->setVisible(true);
}

// --- enable rules ---------------------------------------------------------------

std::vector<int> TFMain::selected_positions() const
{
    return m_ListView_search->selected_data();
}

// Gate for the commands that work on selected devices: the caller goes on only if this returns
// true, and then finds the chosen list positions in positions. A busy window or an empty selection
// refuses silently; the other verdicts tell the user why. While busy, positions is left untouched;
// after any other refusal it holds the rejected selection and must not be used.
bool TFMain::command_selection(const SelectionRule &rule, std::vector<int> &positions)
{
    if (m_busy)
        return false;
    positions = selected_positions();
    switch (check_selection(m_list, positions, rule)) {
    case SelectionVerdict::ok:
        return true;
    case SelectionVerdict::empty:
        return false;
    case SelectionVerdict::one_only:
        show_message(this, MsgType::error, sid::one_only);
        return false;
    case SelectionVerdict::locked:
        show_message(this, MsgType::error, sid::protected_unlock_first);
        return false;
    case SelectionVerdict::mixed_models:
        show_message(this, MsgType::error, sid::same_model);
        return false;
    }
    // Reached only if the verdict matches no case above; it then counts as a refusal.
    return false;
}

// The first device is the topmost selected row, because selected_data goes by display order. An
// empty selection gives null, so callers have to test the result.
_DSONEINFO *TFMain::first_selected_device() const
{
    const std::vector<int> pos = selected_positions();
    return pos.empty() ? nullptr : m_list.ds_device_at(pos.front());
}

// Gathers all that the enable rules depend on into one value, which ActionState::compute turns
// into flags. Both lists are read whatever the mode, and the mode goes along in the result.
SelectionInfo TFMain::selection_info() const
{
    SelectionInfo sel;
    sel.mode = m_mode;
    for (int pos : selected_positions()) {
        const _DSONEINFO *rec = m_list.ds_device_at(pos);
        // A position without a record is left out, so devices can be shorter than the selection:
        // three selected rows, one of them without a record, give two entries.
        if (rec == nullptr)
            continue;
        const _DSDEVICE info = ds_info(*rec);
        // The atomic flags are loaded once into a local, so the lock test works on one fixed value
        // even if they change meanwhile.
        const uint16_t flags = rec->flags.load(std::memory_order_acquire);
        SelectedDevice d;
        d.features = m_api.model_features(info.id, info.model);
        d.locked = ds_locked(flags);
        d.wan_address = usable_address(info.ip2);
        sel.devices.push_back(d);
    }
    const QList<QTreeWidgetItem *> report_rows = selected_report_rows();
    sel.report_rows = static_cast<int>(m_ListView_ip->selectedItems().size());
    // Only the first selected report row decides this. The empty test has to come first, since
    // front() on an empty list is undefined.
    sel.report_wan_address =
        !report_rows.isEmpty() &&
        usable_address(parse_ip(report_rows.front()->text(kRepWanIp).toStdString(), true));
    sel.report_running = m_report_running;
    return sel;
}

// Derives the state anew from the current selection, mode and report run and applies it to all
// commands and items. Nothing is carried over from the previous call, so it may be repeated at any
// time.
void TFMain::update_actions()
{
    apply_action_state(ActionState::compute(selection_info()));
}

void TFMain::m_pop_menuPopup()
{
    update_actions();
}

void TFMain::apply_action_state(const ActionState &s)
{
    // The null test must precede s.*rule, because reading through a null member pointer is
    // undefined. For m_http_action the rule picks s.http, and its clients http1, Console1 and
    // m_tool_bar_http read the same member, so all four change together.
    for (const auto &[action, rule] : m_action_rules)
        action->setEnabled(rule == nullptr || s.*rule);
    // Clients are set by their own rule, not by their command's state: m_telnet_wan_action has no
    // rule and stays enabled, while its items Telnet1 and TelnetWAN1 go grey when telnet_wan is
    // false.
    for (const Client &c : m_clients)
        c.item->setEnabled(c.rule == nullptr || s.*(c.rule));
}

} // namespace sorvel
