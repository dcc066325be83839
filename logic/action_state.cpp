#include "action_state.h"
#include "vuve_defs.h"

#include <algorithm>

namespace sorvel {

bool usable_address(uint32_t ip)
{
    return ip != 0 && ip != 0xFFFFFFFFu;
}

ActionState ActionState::compute(const SelectionInfo &sel)
{
    ActionState s;
    const auto &devs = sel.devices;
    const size_t n = devs.size();
    const bool one_device = n == 1;

    // Locate: exactly one device row.
    s.locate = one_device;

    // Web and telnet work on the list that is shown.
    const bool one_row = sel.mode == DisplayMode::ip_report ? sel.report_rows == 1 : one_device;
    s.http = one_row;
    s.telnet = one_row;
    const bool wan = sel.mode == DisplayMode::ip_report ? sel.report_wan_address
                                                        : one_device && devs.front().wan_address;
    s.telnet_wan = one_row && wan;

    // HTTPS: the first selected device's model offers it. The main menu's
    // item is enabled for exactly one row, the context menu's item likewise
    // (set when the menu opens); the command itself works on one device.
    s.https = n > 0 && (devs.front().features & VUVE_FEATURE_HTTPS) != 0;
    s.https_menu = s.https && one_device;
    s.https_popup = s.https && one_device;

    s.upgrade = n > 0 && (devs.front().features & VUVE_FEATURE_NO_CONFIG) == 0;
    s.assignip = std::any_of(devs.begin(), devs.end(), [](const SelectedDevice &d) {
        return (d.features & VUVE_FEATURE_NO_CONFIG) == 0;
    });
    s.unlock = n > 0 && devs.front().locked &&
               (devs.front().features & VUVE_FEATURE_NO_CONFIG) == 0;
    s.setaccess = std::any_of(devs.begin(), devs.end(), [](const SelectedDevice &d) {
        return (d.features & (VUVE_FEATURE_NO_CONFIG | VUVE_FEATURE_NO_ACL)) == 0;
    });

    s.report_settings = !sel.report_running;
    s.report_go = !sel.report_running;
    s.report_stop = sel.report_running;
    return s;
}

} // namespace sorvel
