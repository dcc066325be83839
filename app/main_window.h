// TFMain: the main window "Sorvel Search Utility". It owns the settings, the
// model summary and the widgets; the devices live in the device list
// (TDsList) and are reached through it.
//
// The class is spread over several files by concern:
//   main_window.cpp   construction, start-up, shutdown, display modes, help, about
//   main_actions.cpp  actions, menus, tool bar, and the application of ActionState
//   main_lists.cpp    the device list views: rebuild, sort, compare, status bar
//   main_context.cpp  what the commands ask of the window (WindowContext)
// The commands themselves are controllers over WindowContext, one per file
// pair (search_command, assign_ip_command, locate_command, unlock_command,
// filter_command, upgrade_command, acl_command, report_command,
// launch_command); the handlers below forward to them.
#pragma once
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action_state.h"
#include "help_window.h"
#include "model_filter.h"
#include "model_table_note.h"
#include "selection.h"
#include "settings_store.h"
#include "vuve.h"
#include "window_context.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace sorvel {

class AclCommand;
class AssignIpCommand;
class DeviceApi;
class FilterCommand;
class HelpWindow;
class LaunchCommand;
class LocateCommand;
class ReportCommand;
class ReportListView;
class SearchCommand;
class TAboutBox;
class TDsList;
class UnlockCommand;
class UpgradeCommand;
struct _DSONEINFO;

// The library start and stop the window calls; tests may replace them.
struct LibraryHooks {
    std::function<int32_t()> init = vuve_init;
    std::function<int32_t()> cleanup = vuve_cleanup;
    // The model table the library loaded (asked after init).
    std::function<ModelTableStatus()> model_table = library_model_table_status;
    // Where the help file is (empty: none was found).
    std::function<QString()> help_file = find_help_file;
};

class TFMain : public QMainWindow, public WindowContext {
    Q_OBJECT
public:
    TFMain(TDsList &list, DeviceApi &api, SettingsStore settings = SettingsStore(),
           LibraryHooks hooks = LibraryHooks(), QWidget *parent = nullptr);
    ~TFMain() override;

    // --- state ------------------------------------------------------------
    int m_retry_count = kDefaultRetryCount;
    int m_retry_timeout = kDefaultRetryTimeout;
    int ip_report_port = kDefaultReportPort;   // UDP port of the IP Address Report listener
    int m_sort_column = 0;                      // sort column of the device list
    int m_ip_sort_column = 0;                   // sort column of the IP Address Report list
    std::vector<_MODELINFO> m_models;           // distinct models of the listed devices
    int m_model_count = 0;
    std::vector<_MODELINFO> m_filtered_models;  // models whose devices are hidden
    int m_filtered_count = 0;
    int m_hidden_count = 0;                     // rows hidden at the last rebuild
    int m_text_hidden_count = 0;                // device rows the filter box hides
    SearchCounts m_last_search;                 // the last search the list took
    int m_search_running_found = -1;            // the running search's count, or -1
    int m_model_base_width = 0;                 // the Model column's own width (fitted or restored)

    // The commands.
    SearchCommand &search_command() { return *m_search; }
    AssignIpCommand &assign_ip_command() { return *m_assign_ip; }
    ReportCommand &report_command() { return *m_report; }
    LaunchCommand &launch_command() { return *m_launch; }

    TDsList &devices() override { return m_list; }
    DeviceApi &api() override { return m_api; }
    SettingsStore &settings() override { return m_settings; }

    // --- widgets ----------------------------------------------------------
    QToolBar *m_tool_bar = nullptr;
    QTreeWidget *TreeView1 = nullptr;
    QLabel *Panel3 = nullptr;          // "Function"
    QLabel *p_title_item = nullptr;    // "Items" or the IP Address Report state
    QLineEdit *m_filter_box = nullptr; // narrows the device list as one types
    ReportListView *m_ListView_search = nullptr;
    ReportListView *m_ListView_ip = nullptr;
    QLabel *m_stat_bar = nullptr;      // panel 0 of the status bar
    QSplitter *Splitter1 = nullptr;
    QMenu *m_menu_file = nullptr;
    QMenu *m_menu_function = nullptr;
    QMenu *m_menu_ipreport = nullptr;
    QMenu *m_menu_about = nullptr;     // "&Help"
    QMenu *m_pop_menu = nullptr;       // context menu in Search mode
    QMenu *m_iploc_menu = nullptr;     // context menu in IP Address Report mode
    QMenu *m_telsel_menu = nullptr;    // drop-down of the Telnet tool button
    QTimer *m_iploc_timer = nullptr;   // 100 ms poll of the IP Address Report listener
    TAboutBox *m_about = nullptr;
    HelpWindow *m_help = nullptr;
    QIcon m_lock_img[3];               // state images of the device list

    // The commands (actions of the action list); they carry the shortcuts.
    QAction *m_brdc_action = nullptr;
    QAction *m_byip_action = nullptr;
    QAction *m_locate_action = nullptr;
    QAction *m_act_exit = nullptr;
    QAction *m_http_action = nullptr;
    QAction *m_https_action = nullptr;
    QAction *m_telnet_action = nullptr;
    QAction *m_telnet_wan_action = nullptr;
    QAction *m_assignip_action = nullptr;
    QAction *m_unlock_action = nullptr;
    QAction *m_upgrade_action = nullptr;
    QAction *m_act_setaccess = nullptr;
    QAction *m_filter_action = nullptr;
    QAction *m_Settings_action = nullptr;
    QAction *m_Go_action = nullptr;
    QAction *m_Stop_action = nullptr;
    QAction *m_Clear_action = nullptr;
    QAction *lan_ip = nullptr;         // telnet drop-down: "LAN IP" (marked at start)
    QAction *wan_ip = nullptr;         // telnet drop-down: "WAN IP"

    // A menu item or tool button by its name ("m_menu_brdc", "m_tool_bar_Go",
    // "ToolButton9", ...); nullptr when there is none.
    QAction *item(const QString &name) const;

    // --- start-up, shutdown, modes, help ------------------------
    void FormCreate();
    void FormShow();
    void FormClose();
    void load_settings();
    void save_report_port() override;
    DisplayMode display_mode() const override { return m_mode; }
    // Switches by the selected node of the function tree (TreeView1Click,
    // TreeView1ContextPopup).
    void TreeView1Click();
    void m_act_exitExecute();
    void m_about_menuClick();
    void m_faq_menuClick();
    // Shows a help context (1001, 1008, 2005); says so when the help file
    // was not found.
    void show_help(int context) override;
    // The help context of the main window in its display mode.
    int window_help_context() const;
    // The Web Console's key.
    static const QKeySequence kWebKey;
    // The IP Address Report listener's state as the window shows it.
    bool report_running() const { return m_report_running; }
    void set_report_running(bool running) override;
    QString report_title() const;

    // --- device list views --------------------------------------
    void rebuild_device_rows() override;
    void rebuild_model_summary() override;
    void update_status_text() override;
    void show_search_running(int found) override;
    void show_search_ended(const SearchCounts &counts) override;
    void apply_sort(ReportListView *list, int column, int tag);
    void m_ListView_searchColumnClick(ReportListView *list, int column);
    int m_ListView_searchCompare(const QTreeWidgetItem &a, const QTreeWidgetItem &b,
                                 int column) const;
    int m_ListView_ipCompare(const QTreeWidgetItem &a, const QTreeWidgetItem &b,
                             int column) const;
    // Hides the device rows the filter box's text does not keep.
    void apply_row_filter();
    // Gives the Model column the room its longest name asks for, as far as
    // the list has width to spare beyond what the other columns need.
    void fit_model_column();
    // State image of a record: 0 open, 1 locked, 2 unlocked with its password.
    static int lock_state(uint16_t flags);

    // --- selection and the running command ----------------------------------
    bool command_running() const override { return m_busy; }

    // Selected device rows (their shown-list positions) in the list's order.
    std::vector<int> selected_positions() const override;
    // The shared selection guard of the device commands (WindowContext).
    bool command_selection(const SelectionRule &rule, std::vector<int> &positions) override;
    // The record behind the first selected device row, or nullptr.
    _DSONEINFO *first_selected_device() const override;
    SelectionInfo selection_info() const;
    // Recomputes every enable rule and applies it (the update handlers).
    void update_actions() override;
    void m_pop_menuPopup();

    // --- handlers of the commands: each forwards to its controller ---------
    void m_brdc_actionExecute();
    void m_byip_actionExecute();
    void m_options_actionExecute();
    void m_locate_actionExecute();
    void m_http_actionExecute();
    void m_https_actionExecute();
    void m_telnet_actionExecute();
    void m_telnetwan_actionExecute();
    void lan_ipClick();
    void wan_ipClick();
    void m_assignip_actionExecute();
    void m_unlock_actionExecute();
    void m_upgrade_actionExecute();
    void m_act_setaccessExecute();
    void m_filter_actionExecute();
    void m_iploc_setExecute();
    void m_iploc_goExecute();
    void m_iploc_stopExecute();
    void m_iploc_clearExecute();
    void m_iploc_timerTimer();

    // Shows report entry pos in m_ListView_ip (a new row or its row updated).
    void show_report_entry(int pos, bool is_new) override;

signals:
    // A command of this window has ended (after its last dialog or message).
    void command_finished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class RememberedDevices;   // runs its start-up search as a command

    struct Client {
        QAction *item;
        QAction *action;                 // the command it runs (nullptr: own handler)
        bool ActionState::*rule;         // nullptr: always enabled
    };

    void build_layout();
    void build_actions();
    void build_menus();
    void build_tool_bar();
    void build_images();
    QAction *make_action(const char *name, const QString &caption,
                         const QList<QKeySequence> &keys, const QString &hint,
                         void (TFMain::*run)(), bool ActionState::*rule);
    // A caption with the key shown after a tab (as menus show keys).
    static QString with_key(const QString &caption, const QKeySequence &key);
    QAction *add_client(QAction *action, const char *name, const QString &caption,
                        bool ActionState::*rule, bool show_key = true);
    QAction *add_item(const char *name, const QString &caption, void (TFMain::*run)(),
                      bool ActionState::*rule);
    QAction *add_separator(QWidget *where, const char *name);
    void apply_action_state(const ActionState &s);
    void apply_mode_tool_bar(DisplayMode mode);
    void show_context_menu(const QPoint &global_pos);

    // WindowContext (main_context.cpp).
    void make_commands();
    QWidget *dialog_parent() override { return this; }
    QTreeWidgetItem *selected_device_row() const override;
    int device_row_position(const QTreeWidgetItem &row) const override;
    QList<QTreeWidgetItem *> selected_report_rows() const override;
    void begin_command() override;
    void end_command() override;
    void show_search_list() override;
    ModelLists model_lists() const override;
    void set_model_lists(const ModelLists &lists) override;
    ModelTableStatus model_table() const override;
    LoadRequest load_request() const override;
    SearchOptions search_options() const override;
    void set_search_options(const SearchOptions &options) override;
    int report_port() const override { return ip_report_port; }
    void set_report_port(int port) override { ip_report_port = port; }
    void set_report_polling(bool on) override;
    void explain_empty_broadcast() override;
    void clear_report_rows() override;
    void show_device_outcomes(std::vector<std::pair<std::string, QString>> texts) override;
    void select_devices(const std::vector<std::string> &macs) override;

    TDsList &m_list;
    DeviceApi &m_api;
    SettingsStore m_settings;
    LibraryHooks m_hooks;
    DisplayMode m_mode = DisplayMode::search;
    bool m_report_running = false;
    bool m_shown_once = false;
    bool m_closed = false;
    bool m_library_started = false;
    bool m_help_loaded = false;
    bool m_busy = false;
    // The last batch's outcome of each device by MAC text, for the Status
    // column; cleared when the next command begins.
    std::vector<std::pair<std::string, QString>> m_outcome_texts;
    std::vector<Client> m_clients;
    std::vector<std::pair<QAction *, bool ActionState::*>> m_action_rules;

    std::unique_ptr<SearchCommand> m_search;
    std::unique_ptr<AssignIpCommand> m_assign_ip;
    std::unique_ptr<LocateCommand> m_locate;
    std::unique_ptr<UnlockCommand> m_unlock;
    std::unique_ptr<FilterCommand> m_filter;
    std::unique_ptr<UpgradeCommand> m_upgrade;
    std::unique_ptr<AclCommand> m_acl;
    std::unique_ptr<ReportCommand> m_report;
    std::unique_ptr<LaunchCommand> m_launch;
};

} // namespace sorvel
