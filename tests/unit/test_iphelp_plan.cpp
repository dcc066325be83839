// Which neighbour entry and host route a change becomes, from a copy of the
// host's address table, and which routes route_remove deletes.
#include <arpa/inet.h>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vksock/hosttables.h"

using namespace vuve;

namespace {

uint32_t ip4(const char *text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};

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
    for (int prefix = 0; prefix <= 32; ++prefix)
        EXPECT_EQ(mask_prefix(prefix_mask(prefix)), prefix);
    EXPECT_EQ(prefix_mask(24), ip4("255.255.255.0"));
    EXPECT_EQ(prefix_mask(1), ip4("128.0.0.0"));
    EXPECT_EQ(prefix_mask(31), ip4("255.255.255.254"));
    for (const char *bad : {"255.0.255.0", "0.0.0.255", "255.255.255.253", "127.255.255.255"})
        EXPECT_EQ(mask_prefix(ip4(bad)), -1) << bad;
}

TEST(PlanNeigh, EntryOnTheInterfaceOfTheLocalAddress)
{
    std::vector<AddrRow> t = host_addrs();
    std::optional<NeighEntry> e = plan_neigh(t, ip4("203.0.113.7"), kMac, ip4("198.51.100.1"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ifindex, 4);
    EXPECT_EQ(e->ip, ip4("203.0.113.7"));
    EXPECT_EQ(0, std::memcmp(e->mac, kMac, 6));
}

TEST(PlanNeigh, NothingForUnusableDeviceOrForeignLocalAddress)
{
    std::vector<AddrRow> t = host_addrs();
    EXPECT_FALSE(plan_neigh(t, 0, kMac, ip4("192.0.2.1")));
    EXPECT_FALSE(plan_neigh(t, 0xFFFFFFFFu, kMac, ip4("192.0.2.1")));
    EXPECT_FALSE(plan_neigh(t, ip4("203.0.113.7"), kMac, ip4("192.0.2.99")));
    EXPECT_FALSE(plan_neigh(t, ip4("203.0.113.7"), kMac, 0));
    EXPECT_FALSE(plan_neigh({}, ip4("203.0.113.7"), kMac, ip4("192.0.2.1")));
}

struct RouteCase {
    const char *name;
    const char *dest;
    const char *mask;
    const char *next_hop;
    const char *local;
    bool planned;
    int ifindex = 0;
    int prefix = 0;
    const char *gateway = "0.0.0.0";
};

void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.name;
}

const RouteCase kRouteCases[] = {
    // The bracket's own call: host route on the link, source = local address.
    {"host_route_on_link", "203.0.113.7", "255.255.255.255", "192.0.2.1", "192.0.2.1", true, 4,
     32},
    {"secondary_local_address", "203.0.113.7", "255.255.255.255", "198.51.100.1", "198.51.100.1",
     true, 4, 32},
    {"network_through_gateway", "203.0.113.0", "255.255.255.0", "192.0.2.254", "192.0.2.1",
     true, 4, 24, "192.0.2.254"},
    {"dest_zero", "0.0.0.0", "255.255.255.255", "192.0.2.1", "192.0.2.1", false},
    {"dest_broadcast", "255.255.255.255", "255.255.255.255", "192.0.2.1", "192.0.2.1", false},
    {"next_hop_zero", "203.0.113.7", "255.255.255.255", "0.0.0.0", "192.0.2.1", false},
    {"next_hop_broadcast", "203.0.113.7", "255.255.255.255", "255.255.255.255", "192.0.2.1",
     false},
    {"local_broadcast", "203.0.113.7", "255.255.255.255", "192.0.2.1", "255.255.255.255", false},
    {"dest_bits_outside_mask", "203.0.113.7", "255.255.255.0", "192.0.2.1", "192.0.2.1", false},
    {"mask_not_contiguous", "203.0.113.0", "255.255.0.255", "192.0.2.1", "192.0.2.1", false},
    {"local_not_on_host", "203.0.113.7", "255.255.255.255", "192.0.2.99", "192.0.2.99", false},
    {"next_hop_off_subnet", "203.0.113.7", "255.255.255.255", "198.51.100.200", "198.51.100.1",
     false},
};

class PlanRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(PlanRoute, ChecksAndRouteRow)
{
    const RouteCase &c = GetParam();
    std::vector<AddrRow> t = host_addrs();
    std::optional<HostRoute> r =
        plan_route(t, ip4(c.dest), ip4(c.mask), ip4(c.next_hop), ip4(c.local));
    ASSERT_EQ(r.has_value(), c.planned);
    if (!r)
        return;
    EXPECT_EQ(r->dest, ip4(c.dest));
    EXPECT_EQ(r->prefix, c.prefix);
    EXPECT_EQ(r->oif, c.ifindex);
    EXPECT_EQ(r->prefsrc, ip4(c.local));
    EXPECT_EQ(r->gateway, ip4(c.gateway));
    EXPECT_EQ(r->scope, r->gateway == 0 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
    EXPECT_EQ(r->table, static_cast<uint32_t>(RT_TABLE_MAIN));
    EXPECT_EQ(r->type, RTN_UNICAST);
    EXPECT_EQ(r->protocol, RTPROT_STATIC);
    EXPECT_EQ(r->priority, 276u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanRoute, ::testing::ValuesIn(kRouteCases),
                         [](const auto &c) { return std::string(c.param.name); });

HostRoute row(const char *dest, int prefix, uint32_t table, uint32_t priority, int oif)
{
    HostRoute r;
    r.dest = ip4(dest);
    r.prefix = static_cast<uint8_t>(prefix);
    r.table = table;
    r.priority = priority;
    r.oif = oif;
    return r;
}

TEST(RoutesTo, ExactHostRoutesOfTheMainTableInOrder)
{
    const std::vector<HostRoute> table = {
        row("0.0.0.0", 0, RT_TABLE_MAIN, 0, 4),          // default route
        row("203.0.113.0", 24, RT_TABLE_MAIN, 0, 4),     // its subnet
        row("203.0.113.7", 32, RT_TABLE_MAIN, 0, 9),     // made by someone else
        row("203.0.113.7", 32, RT_TABLE_MAIN, 276, 4),   // ours
        row("203.0.113.7", 32, RT_TABLE_LOCAL, 0, 4),    // local table
        row("203.0.113.7", 32, 100, 0, 4),               // another table
        row("203.0.113.8", 32, RT_TABLE_MAIN, 276, 4),   // another device
        row("203.0.113.7", 31, RT_TABLE_MAIN, 0, 4),     // wider prefix
        row("255.255.255.255", 32, RT_TABLE_MAIN, 0, 4), // limited broadcast
    };
    std::vector<HostRoute> found = routes_to(table, ip4("203.0.113.7"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].oif, 9);
    EXPECT_EQ(found[0].priority, 0u);
    EXPECT_EQ(found[1].oif, 4);
    EXPECT_EQ(found[1].priority, 276u);

    EXPECT_TRUE(routes_to(table, 0).empty()) << "never the default route";
    EXPECT_TRUE(routes_to(table, 0xFFFFFFFFu).empty());
    EXPECT_TRUE(routes_to(table, ip4("203.0.113.9")).empty());
    EXPECT_EQ(routes_to(table, ip4("203.0.113.8")).size(), 1u);
}

} // namespace
