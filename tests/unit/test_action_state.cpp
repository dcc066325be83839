// The enable rules of the window's commands (ActionState), without Qt.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "action_state.h"
#include "vuve_defs.h"

using namespace sorvel;

namespace {

// Checks ActionState::compute(), which turns a SelectionInfo into the on/off state of each
// command. Selections are built by devices() or, for the report mode, field by field; states()
// then writes the commands that are on as one string, which each case compares with its expected
// text. The report listener's three flags depend on report_running and not on the selection, so
// they have a test of their own.
SelectionInfo devices(std::initializer_list<SelectedDevice> list,
                      DisplayMode mode = DisplayMode::search)
{
    SelectionInfo s;
    s.mode = mode;
    s.devices = list;
    return s;
}

// Compact form of the states that depend on the selection, for comparing.
std::string states(const ActionState &s)
{
    std::string out;
    // The space goes in front of a name and only when something precedes it, so no command on
    // gives "" and the text has no stray spaces to match.
    auto put = [&](const char *name, bool on) {
        if (!on)
            return;
        if (!out.empty())
            out += ' ';
        out += name;
    };
    // The order of these calls is the order of the names in the expected strings; a new command
    // added here has to go into those strings at the same place.
    put("locate", s.locate);
    put("http", s.http);
    put("telnet", s.telnet);
    put("telnet_wan", s.telnet_wan);
    put("https", s.https);
    put("https_menu", s.https_menu);
    put("https_popup", s.https_popup);
    put("assignip", s.assignip);
    put("unlock", s.unlock);
    put("upgrade", s.upgrade);
    put("setaccess", s.setaccess);
    return out;
}

// Holds a whole SelectionInfo, because the report cases set fields that devices() does not fill.
struct EnableCase {
    const char *name;
    SelectionInfo sel;
    const char *expected;
};

} // namespace

TEST(ActionState, EnableRules)
{
    // No device is selected in the report cases; the row count alone turns the web and telnet
    // commands on. report_wan_address keeps its default, which must be true for telnet_wan to be
    // expected with one row.
    SelectionInfo report_one;
    report_one.mode = DisplayMode::ip_report;
    report_one.report_rows = 1;
    SelectionInfo report_two = report_one;
    report_two.report_rows = 2;
    SelectionInfo report_one_no_wan = report_one;
    report_one_no_wan.report_wan_address = false;

    // The commands look at different devices. upgrade and unlock follow the first one: a lock on
    // the second leaves unlock off. assignip and setaccess need just one suitable device anywhere,
    // so a no-config device followed by a plain one keeps both, and two no-config devices lose
    // them. A braced device gives its features, its lock and, optionally, whether it has a WAN
    // address, which is taken as true when left out.
    const EnableCase cases[] = {
        {"nothing selected", devices({}), ""},
        {"one plain device", devices({{0, false}}),
         "locate http telnet telnet_wan assignip upgrade setaccess"},
        {"one https device", devices({{VUVE_FEATURE_HTTPS, false}}),
         "locate http telnet telnet_wan https https_menu https_popup assignip upgrade setaccess"},
        // Two devices: the one-row commands go off; https follows the first
        // device for the action, its items need exactly one row.
        {"two, first https", devices({{VUVE_FEATURE_HTTPS, false}, {0, false}}),
         "https assignip upgrade setaccess"},
        {"two, second https", devices({{0, false}, {VUVE_FEATURE_HTTPS, false}}),
         "assignip upgrade setaccess"},
        // 0x20000 on the first device only disables upgrade and unlock.
        {"first no-config, second plain", devices({{VUVE_FEATURE_NO_CONFIG, true}, {0, false}}),
         "assignip setaccess"},
        {"every device no-config", devices({{VUVE_FEATURE_NO_CONFIG, false}, {VUVE_FEATURE_NO_CONFIG, false}}), ""},
        {"first plain, second no-config", devices({{0, false}, {VUVE_FEATURE_NO_CONFIG, false}}),
         "assignip upgrade setaccess"},
        {"locked first device", devices({{0, true}, {0, false}}),
         "assignip unlock upgrade setaccess"},
        {"locked second device only", devices({{0, false}, {0, true}}),
         "assignip upgrade setaccess"},
        {"locked no-config device", devices({{VUVE_FEATURE_NO_CONFIG, true}}),
         "locate http telnet telnet_wan"},
        {"no access list", devices({{VUVE_FEATURE_NO_ACL, false}}),
         "locate http telnet telnet_wan assignip upgrade"},
        {"access list on second device", devices({{VUVE_FEATURE_NO_ACL, false}, {0, false}}),
         "assignip upgrade setaccess"},
        // In IP Address Report mode web and telnet follow the report rows.
        {"report mode, one row", report_one, "http telnet telnet_wan"},
        {"report mode, two rows", report_two, ""},
        // Telnet (WAN) needs a WAN address to go to.
        {"one device without a WAN address", devices({{0, false, false}}),
         "locate http telnet assignip upgrade setaccess"},
        {"report row without a WAN address", report_one_no_wan, "http telnet"},
    };
    // The failure message carries the case name, since the strings alone do not tell which
    // selection produced them.
    for (const EnableCase &c : cases)
        EXPECT_EQ(states(ActionState::compute(c.sel)), c.expected) << c.name;
}

TEST(ActionState, ReportListenerRules)
{
    // The listener counts as stopped by default, so the two results below differ only by
    // report_running.
    SelectionInfo sel;
    const ActionState stopped = ActionState::compute(sel);
    EXPECT_TRUE(stopped.report_go && stopped.report_settings && !stopped.report_stop);
    sel.report_running = true;
    const ActionState running = ActionState::compute(sel);
    // Settings can be changed only while the listener is stopped, and go and stop are never on
    // together in either state.
    EXPECT_TRUE(!running.report_go && !running.report_settings && running.report_stop);
}
