// The text an empty broadcast search shows in place of the list: no local
// address, one, several; and the ephemeral port range it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "empty_search_text.h"

using namespace sorvel;

namespace {

bool has(const std::string &text, const std::string &part)
{
    // An empty part would be found at position 0, so a row must not list "" as absent.
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(EmptySearchText, ByNumberOfAddresses)
{
    struct Case {
        const char *what;
        std::vector<SearchedAddress> searched;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // In the last row the third address has an empty interface name: its line must end right after
    // the address, with no " on".
    const std::vector<Case> cases = {
        {"none", {},
         {"no usable IPv4 address"},
         {"UDP port", "router", "sent from"}},
        {"one", {{"192.0.2.1", "eth0"}},
         {"sent from this address:\n    192.0.2.1 on eth0\n", "UDP port 4800", "UDP port 1029",
          "UDP port 1028", "32768-60999", "firewall", "does not cross routers", "Search IP"},
         {"no usable IPv4 address", "these addresses"}},
        {"several", {{"192.0.2.1", "eth0"}, {"198.51.100.4", "wlan0"}, {"203.0.113.9", ""}},
         {"sent from these addresses:\n    192.0.2.1 on eth0\n    198.51.100.4 on wlan0\n"
          "    203.0.113.9\n",
          "firewall", "does not cross routers"},
         {"no usable IPv4 address", "203.0.113.9 on"}},
    };
    for (const Case &c : cases) {
        // No ports are passed here, so the 32768-60999 that row "one" looks for comes from the
        // function's own default.
        const std::string text = empty_search_text(c.searched);
        for (const std::string &p : c.present)
            EXPECT_TRUE(has(text, p)) << c.what << ": missing \"" << p << "\" in\n" << text;
        for (const std::string &a : c.absent)
            EXPECT_FALSE(has(text, a)) << c.what << ": unexpected \"" << a << "\" in\n" << text;
    }
}

TEST(EmptySearchText, PortRangeFromTheSystem)
{
    struct Case {
        const char *text;
        int low, high;
    };
    const Case cases[] = {
        {"49152\t65535\n", 49152, 65535},
        {"1024 5000", 1024, 5000},
        {"60999 32768\n", 32768, 60999},   // not ordered: the defaults
        {"", 32768, 60999},
        {"0 70000", 32768, 60999},
        {"many", 32768, 60999},
    };
    for (const Case &c : cases) {
        // A fresh object per row: the refused rows expect the defaults 32768 and 60999, and a
        // range kept from an earlier row, such as 1024 5000, would break them.
        SearchPorts ports;
        parse_port_range(c.text, ports);
        EXPECT_EQ(ports.ephemeral_low, c.low) << c.text;
        EXPECT_EQ(ports.ephemeral_high, c.high) << c.text;
        const std::string range = std::to_string(c.low) + "-" + std::to_string(c.high);
        // The parsed range must also reach the text: "1024 5000" has to show up there as
        // 1024-5000, joined by a hyphen.
        EXPECT_TRUE(has(empty_search_text({{"192.0.2.1", "eth0"}}, ports), range)) << c.text;
    }
}
