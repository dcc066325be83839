// What a command may ask of the main window: the device core, the selection
// and the shared selection guard, the list and status bar, the command's
// begin and end, the settings and the parent of its dialogs. The commands
// (app/*_command.h) work through this and never see the window's widgets;
// TFMain implements it.
#pragma once
#include <QList>
#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "command_plan.h"
#include "action_state.h"
#include "model_filter.h"
#include "model_table_note.h"
#include "selection.h"
#include "settings_store.h"
#include "vuve.h"

class QTreeWidgetItem;
class QWidget;

namespace sorvel {

class DeviceApi;
class TDsList;
struct _DSONEINFO;

// Columns of the device list.
// Columns of the device list; Firmware is hidden until the user shows it.
enum SearchColumn { kColNo = 0, kColModel, kColMac, kColLanIp, kColWanIp, kColStatus, kColFirmware };

// The models of the listed devices, split by the filter.
struct ModelLists {
    std::vector<_MODELINFO> models;     // shown
    int model_count = 0;
    std::vector<_MODELINFO> filtered;   // hidden
    int filtered_count = 0;
};

// What the status bar says of the last search whose result the list took.
struct SearchCounts {
    int found = 0;     // devices of known models
    int unknown = 0;   // answers of models the model table does not know
};

class WindowContext {
public:
    virtual TDsList &devices() = 0;
    virtual DeviceApi &api() = 0;
    virtual SettingsStore &settings() = 0;
    // The parent of the command's dialogs and messages; it also bounds the
    // lifetime of the command's continuations.
    virtual QWidget *dialog_parent() = 0;
    virtual DisplayMode display_mode() const = 0;

    // --- selection --------------------------------------------------------
    // Selected device rows (their shown-list positions) in the list's order.
    virtual std::vector<int> selected_positions() const = 0;
    virtual _DSONEINFO *first_selected_device() const = 0;
    // The one selected device row, or nullptr; its shown-list position.
    virtual QTreeWidgetItem *selected_device_row() const = 0;
    virtual int device_row_position(const QTreeWidgetItem &row) const = 0;
    // The selected rows of the IP Address Report list.
    virtual QList<QTreeWidgetItem *> selected_report_rows() const = 0;
    // The preamble of a device command: no other command runs, and the
    // selected devices pass rule (a refusal is told to the user). Fills
    // positions with the selection when it returns true.
    virtual bool command_selection(const SelectionRule &rule, std::vector<int> &positions) = 0;

    // --- the running command ----------------------------------------------
    virtual bool command_running() const = 0;
    virtual void begin_command() = 0;
    // Ends the command and emits the window's command_finished.
    virtual void end_command() = 0;

    // --- list, status bar, actions ----------------------------------------
    // Searches show their result in the device list: back to Search mode.
    virtual void show_search_list() = 0;
    virtual void rebuild_model_summary() = 0;
    virtual void rebuild_device_rows() = 0;
    virtual void update_status_text() = 0;
    // The status bar's count of the search that runs, as its dialog shows
    // it (negative: none runs), and the counts of the last search whose
    // result the list took.
    virtual void show_search_running(int found) = 0;
    virtual void show_search_ended(const SearchCounts &counts) = 0;
    virtual void update_actions() = 0;
    // After a broadcast search: explains in the list why it is empty, when
    // no device was found.
    virtual void explain_empty_broadcast() = 0;
    virtual ModelLists model_lists() const = 0;
    virtual void set_model_lists(const ModelLists &lists) = 0;
    // The model table the library loaded.
    virtual ModelTableStatus model_table() const = 0;
    // What the load after a search reads besides the configuration: the
    // firmware information while the list shows its Firmware column.
    virtual LoadRequest load_request() const = 0;

    // --- settings the commands change ---------------------------------------
    virtual SearchOptions search_options() const = 0;
    virtual void set_search_options(const SearchOptions &options) = 0;

    // --- IP Address Report ------------------------------------------------
    // The port the listener binds and the title shows.
    virtual int report_port() const = 0;
    virtual void set_report_port(int port) = 0;
    // Saves the port to the settings, which may correct it.
    virtual void save_report_port() = 0;
    virtual void set_report_running(bool running) = 0;
    // Starts or stops the window's poll timer of the listener.
    virtual void set_report_polling(bool on) = 0;
    virtual void show_report_entry(int pos, bool is_new) = 0;
    virtual void clear_report_rows() = 0;
    virtual void show_help(int context) = 0;

    // --- results of the last batch ------------------------------------------
    // The Status column shows each listed device's outcome (by the device's
    // MAC text) from now until the next command begins.
    virtual void show_device_outcomes(std::vector<std::pair<std::string, QString>> texts) = 0;
    // Selects the device rows of these MAC texts, and no other.
    virtual void select_devices(const std::vector<std::string> &macs) = 0;

protected:
    ~WindowContext() = default;
};

// Base of the window's commands: the window they work through. A command's
// dialogs and messages have the window as parent, and its continuations are
// connected with the window as context, so none outlives the window.
class WindowCommand {
public:
    explicit WindowCommand(WindowContext &win) : m_win(win) {}
    WindowCommand(const WindowCommand &) = delete;
    WindowCommand &operator=(const WindowCommand &) = delete;

protected:
    ~WindowCommand() = default;
    QWidget *parent() const { return m_win.dialog_parent(); }
    TDsList &list() const { return m_win.devices(); }
    DeviceApi &api() const { return m_win.api(); }

    WindowContext &m_win;
};

} // namespace sorvel
