// TFMain: the main window "Sorvel Search Utility". It owns the settings, the
// model summary and the widgets; the devices live in the device list
// (TDsList) and are reached through it.
//
// The class is spread over several files by concern:
//   main_window.cpp   construction, start-up, shutdown, display modes, help, about
//   main_actions.cpp  actions, menus, tool bar, and the application of ActionState
//   main_lists.cpp    the device list views: rebuild, sort, compare, status bar
//   main_search.cpp   the search commands: Search, Search IP, Options
//   main_locate.cpp, main_assignip.cpp, main_security.cpp (Un-Lock, filter),
//   main_upgrade.cpp, main_acl.cpp, main_launch.cpp (web, telnet),
//   main_report.cpp   the device commands and the IP Address Report mode
#pragma once
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "action_state.h"
#include "model_filter.h"
#include "model_table_note.h"
#include "selection.h"
#include "settings_store.h"
#include "vuve.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace sorvel {

class DeviceApi;
class HelpWindow;
class Launcher;
class ReportListView;
class TAboutBox;
class TDsList;
class TFLoadStat;
struct _DSONEINFO;

// The library start and stop the window calls; tests may replace them.
struct LibraryHooks {
    std::function<int32_t()> init = vuve_init;
    std::function<int32_t()> cleanup = vuve_cleanup;
    // The model table the library loaded (asked after init).
    std::function<ModelTableStatus()> model_table = library_model_table_status;
};

// Columns of the device list.
enum SearchColumn { kColNo = 0, kColModel, kColMac, kColLanIp, kColWanIp, kColStatus };

class TFMain : public QMainWindow {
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
    TFLoadStat *m_progress = nullptr;           // progress dialog of the running command
    QDialog *m_assign_dialog = nullptr;         // assign-IP dialog while that command runs
    int m_option_result = 0;                    // 0 rejected, 1 accepted, 2 cancelled
    int m_assign_check = 0;
    int32_t m_report_socket = -1;               // IP Address Report socket while running
    Launcher *m_launcher = nullptr;             // launch layer; nullptr: system_launcher()

    TDsList &devices() { return m_list; }
    DeviceApi &api() { return m_api; }
    SettingsStore &settings() { return m_settings; }

    // --- widgets ----------------------------------------------------------
    QToolBar *m_tool_bar = nullptr;
    QTreeWidget *TreeView1 = nullptr;
    QLabel *Panel3 = nullptr;          // "Function"
    QLabel *p_title_item = nullptr;    // "Items" or the IP Address Report state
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
    void save_report_port();
    DisplayMode display_mode() const { return m_mode; }
    // Switches by the selected node of the function tree (TreeView1Click,
    // TreeView1ContextPopup).
    void TreeView1Click();
    void m_act_exitExecute();
    void m_about_menuClick();
    void m_faq_menuClick();
    // Shows a help context (1001, 1008, 2005); nothing when the help file
    // was not found.
    void show_help(int context);
    // The IP Address Report listener's state as the window shows it.
    bool report_running() const { return m_report_running; }
    void set_report_running(bool running);
    QString report_title() const;

    // --- device list views --------------------------------------
    void rebuild_device_rows();
    void rebuild_model_summary();
    void update_status_text();
    void apply_sort(ReportListView *list, int column, int tag);
    void m_ListView_searchColumnClick(ReportListView *list, int column);
    int m_ListView_searchCompare(const QTreeWidgetItem &a, const QTreeWidgetItem &b,
                                 int column) const;
    int m_ListView_ipCompare(const QTreeWidgetItem &a, const QTreeWidgetItem &b,
                             int column) const;
    // State image of a record: 0 open, 1 locked, 2 unlocked with its password.
    static int lock_state(uint16_t flags);

    // --- commands -------------------------------------------------
    void m_brdc_actionExecute();
    void m_byip_actionExecute();
    void m_options_actionExecute();
    // The broadcast search with its follow-up (configuration loading, merge,
    // duplicate warning, rebuild); commands that end with a new search call
    // it and get `then` run at its end.
    void run_broadcast_search(std::function<void()> then = {});
    bool command_running() const { return m_busy; }
    // Opens a filled progress dialog as m_progress; when it ends, `then` gets
    // the dialog (for device_result) and its outcome (2 all done, 1 a step
    // failed, 3 aborted by the user), after which the dialog is deleted.
    void run_progress(TFLoadStat *dialog, std::function<void(TFLoadStat &, int)> then);

    // Selected device rows (their shown-list positions) in the list's order.
    std::vector<int> selected_positions() const;
    // The preamble of a device command: no other command runs, and the
    // selected devices pass rule (a refusal is told to the user). Fills
    // positions with the selection when it returns true.
    bool command_selection(const SelectionRule &rule, std::vector<int> &positions);
    // The record behind the first selected device row, or nullptr.
    _DSONEINFO *first_selected_device() const;
    SelectionInfo selection_info() const;
    // Recomputes every enable rule and applies it (the update handlers).
    void update_actions();
    void m_pop_menuPopup();

    // --- handlers of the commands built by later parts ----------------------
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
    void show_report_entry(int pos, bool is_new);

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
    void show_search_list();

    // Web console and telnet (main_launch.cpp).
    Launcher &launcher() const;
    void make_reachable(const _DSONEINFO &rec);
    void make_report_row_reachable(const QTreeWidgetItem &row, uint32_t address);
    void start_telnet(uint32_t address);
    void run_telnet(bool wan);
    QTreeWidgetItem *selected_device_row() const;

    // Search chain.
    void begin_command();
    void end_command();
    void run_search(uint32_t ip, std::function<void()> next);
    void load_found_configuration(std::function<void()> next);
    void finish_search(int fixed);
    // After a search that found nothing: why, when the model table or the
    // devices' models explain it.
    void note_empty_search();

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
    std::vector<Client> m_clients;
    std::vector<std::pair<QAction *, bool ActionState::*>> m_action_rules;
};

} // namespace sorvel
