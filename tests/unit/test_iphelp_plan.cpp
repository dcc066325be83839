// Lookups over a copy of the host's address table: the interface of an
// address, and prefix lengths against netmasks.
#include <arpa/inet.h>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vksock/hosttables.h"

using namespace vuve;

namespace {

// Keeps the address in network byte order, as inet_pton stores it, so results compare directly
// with table rows. A text that does not parse fails the calling test and is printed.
uint32_t ip4(const char *text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

// Two interfaces; the first holds a primary and a secondary address, the
// third row repeats an address on another interface.
std::vector<AddrRow> host_addrs()
{
    return {
        {.ifindex = 1, .addr = ip4("127.0.0.1"), .netmask = ip4("255.0.0.0")},
        {.ifindex = 4, .addr = ip4("192.0.2.1"), .netmask = ip4("255.255.255.0")},
        {.ifindex = 4, .addr = ip4("198.51.100.1"), .netmask = ip4("255.255.255.128")},
        {.ifindex = 9, .addr = ip4("192.0.2.1"), .netmask = ip4("255.255.0.0")},
        {.ifindex = 9, .addr = ip4("203.0.113.200"), .netmask = ip4("255.255.255.252")},
    };
}

TEST(FindInterface, FirstRowWithTheAddressGivesIndexAndMask)
{
    std::vector<AddrRow> t = host_addrs();
    struct {
        const char *addr;
        int ifindex;
        const char *mask;
    } const cases[] = {
        {"192.0.2.1", 4, "255.255.255.0"},
        {"198.51.100.1", 4, "255.255.255.128"},
        {"203.0.113.200", 9, "255.255.255.252"},
        {"127.0.0.1", 1, "255.0.0.0"},
    };
    for (const auto &c : cases) {
        std::optional<IfMatch> m = find_interface(t, ip4(c.addr));
        ASSERT_TRUE(m) << c.addr;
        EXPECT_EQ(m->ifindex, c.ifindex) << c.addr;
        EXPECT_EQ(m->netmask, ip4(c.mask)) << c.addr;
    }
    for (const char *absent : {"192.0.2.2", "0.0.0.0", "255.255.255.255", "1.0.2.192"})
        EXPECT_FALSE(find_interface(t, ip4(absent))) << absent;
    EXPECT_FALSE(find_interface({}, ip4("192.0.2.1")));
}

TEST(PrefixMask, ContiguousMasksOnly)
{
    // Includes both ends: prefix 0 gives an all-zero mask that must read back as 0, not as the -1
    // that marks a bad mask.
    for (int prefix = 0; prefix <= 32; ++prefix)
        EXPECT_EQ(mask_prefix(prefix_mask(prefix)), prefix);
    EXPECT_EQ(prefix_mask(24), ip4("255.255.255.0"));
    EXPECT_EQ(prefix_mask(1), ip4("128.0.0.0"));
    EXPECT_EQ(prefix_mask(31), ip4("255.255.255.254"));
    for (const char *bad : {"255.0.255.0", "0.0.0.255", "255.255.255.253", "127.255.255.255"})
        EXPECT_EQ(mask_prefix(ip4(bad)), -1) << bad;
}

} // namespace
