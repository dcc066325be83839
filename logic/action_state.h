// Every enable rule of the main window's commands, computed in one place from
// the display mode, the selected rows and the feature bits of the selected
// devices' models. The window only applies the result to its actions and
// their menu items and tool buttons (TFMain::apply_action_state).
#pragma once
#include <cstdint>
#include <vector>

namespace sorvel {

enum class DisplayMode { search, ip_report };

struct SelectedDevice {
    uint32_t features = 0;   // model_features of the device's model (0 when unknown)
    bool locked = false;     // protected and its password not yet accepted
    bool wan_address = true; // the device has a WAN address (not 0.0.0.0 or all ones)
};

struct SelectionInfo {
    DisplayMode mode = DisplayMode::search;
    // Selected rows of the device list, in the list's current order: the
    // first entry is the "first selected device".
    std::vector<SelectedDevice> devices;
    int report_rows = 0;            // selected rows of the IP Address Report list
    bool report_running = false;    // the IP Address Report listener runs
    bool report_wan_address = true; // the first selected report row has a WAN address
};

// An address a console can be opened on: neither 0.0.0.0 nor all ones.
bool usable_address(uint32_t ip);

// Enabled state of each command and of the menu items and tool buttons that
// carry their own state. A client item's state already includes its action's
// state: an item whose action is disabled never runs it, so it is shown
// disabled too.
struct ActionState {
    // Always enabled: search, search IP, options, exit, filter, about, FAQ.
    bool locate = false;        // m_locate_action, m_menu_locate, their clients
    bool http = false;          // m_http_action: "&Web" and the double click
    bool telnet = false;        // m_telnet_action: "&Telnet (LAN)" and the Telnet button
    bool telnet_wan = false;    // "T&elnet (WAN)": one row, and it has a WAN address
    bool https = false;         // m_https_action
    bool https_menu = false;    // "Console (&SSL)" in the main menu
    bool https_popup = false;   // "Console (&SSL)" in the context menu
    bool assignip = false;
    bool unlock = false;
    bool upgrade = false;
    bool setaccess = false;     // "Configure ACL"
    bool report_settings = false;
    bool report_go = false;
    bool report_stop = false;

    static ActionState compute(const SelectionInfo &sel);
};

} // namespace sorvel
