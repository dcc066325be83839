// The network helper's requests: the argument form shared by the library and
// sorvel-nethelper, and the helper's decisions over copies of the host tables.
#include <arpa/inet.h>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vksock/nethelper_request.h"

using namespace vuve;

namespace {

uint32_t ip4(const char *text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};

NetRequest request(NetKind kind, NetAction action, const char *ip, const char *local,
                   const uint8_t *mac = kMac)
{
    NetRequest r;
    r.kind = kind;
    r.action = action;
    r.ip = ip4(ip);
    r.local_ip = ip4(local);
    if (kind == NetKind::neigh)
        std::memcpy(r.mac, mac, 6);
    return r;
}

std::optional<NetRequest> parse(const std::vector<const char *> &args)
{
    return parse_nethelper_args(args);
}

// ---------------------------------------------------------------------------
// Arguments

struct ArgsCase {
    const char *name;
    std::vector<const char *> args;
    std::optional<NetRequest> expected;
};

void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << c.name;
}

const NetRequest kNeighAdd = request(NetKind::neigh, NetAction::add, "203.0.113.7", "192.0.2.1");

const ArgsCase kArgsCases[] = {
    {"neigh_add", {"neigh", "add", "203.0.113.7", "02:00:5e:10:00:07", "192.0.2.1"}, kNeighAdd},
    {"neigh_del_upper_case_mac", {"neigh", "del", "203.0.113.7", "02:00:5E:10:00:07", "192.0.2.1"},
     request(NetKind::neigh, NetAction::del, "203.0.113.7", "192.0.2.1")},
    {"route_add", {"route", "add", "203.0.113.7", "192.0.2.1"},
     request(NetKind::route, NetAction::add, "203.0.113.7", "192.0.2.1")},
    {"route_del", {"route", "del", "198.51.100.9", "192.0.2.1"},
     request(NetKind::route, NetAction::del, "198.51.100.9", "192.0.2.1")},

    {"no_arguments", {}, std::nullopt},
    {"noun_only", {"neigh"}, std::nullopt},
    {"unknown_noun", {"link", "add", "203.0.113.7", "192.0.2.1"}, std::nullopt},
    {"noun_in_capitals", {"NEIGH", "add", "203.0.113.7", "02:00:5e:10:00:07", "192.0.2.1"},
     std::nullopt},
    {"unknown_verb", {"route", "replace", "203.0.113.7", "192.0.2.1"}, std::nullopt},
    {"neigh_without_mac", {"neigh", "add", "203.0.113.7", "192.0.2.1"}, std::nullopt},
    {"route_with_mac", {"route", "add", "203.0.113.7", "02:00:5e:10:00:07", "192.0.2.1"},
     std::nullopt},
    {"extra_argument", {"route", "del", "203.0.113.7", "192.0.2.1", "table"}, std::nullopt},
    {"empty_argument", {"route", "add", "", "192.0.2.1"}, std::nullopt},

    {"address_three_parts", {"route", "add", "203.0.113", "192.0.2.1"}, std::nullopt},
    {"address_with_prefix", {"route", "add", "203.0.113.7/32", "192.0.2.1"}, std::nullopt},
    {"address_with_space", {"route", "add", " 203.0.113.7", "192.0.2.1"}, std::nullopt},
    {"address_hexadecimal", {"route", "add", "0xcb.0.113.7", "192.0.2.1"}, std::nullopt},
    {"address_leading_zero", {"route", "add", "203.0.113.07", "192.0.2.1"}, std::nullopt},
    {"address_octet_too_big", {"route", "add", "203.0.113.256", "192.0.2.1"}, std::nullopt},
    {"address_ipv6", {"route", "add", "2001:db8::7", "192.0.2.1"}, std::nullopt},
    {"address_zero", {"route", "add", "0.0.0.0", "192.0.2.1"}, std::nullopt},
    {"address_this_network", {"route", "add", "0.1.2.3", "192.0.2.1"}, std::nullopt},
    {"address_broadcast", {"route", "add", "255.255.255.255", "192.0.2.1"}, std::nullopt},
    {"address_reserved", {"route", "add", "240.0.0.7", "192.0.2.1"}, std::nullopt},
    {"address_multicast", {"route", "add", "224.0.0.251", "192.0.2.1"}, std::nullopt},
    {"address_loopback", {"route", "add", "127.0.0.2", "192.0.2.1"}, std::nullopt},
    {"local_loopback", {"route", "add", "203.0.113.7", "127.0.0.1"}, std::nullopt},
    {"local_zero", {"route", "add", "203.0.113.7", "0.0.0.0"}, std::nullopt},

    {"mac_dashes", {"neigh", "add", "203.0.113.7", "02-00-5e-10-00-07", "192.0.2.1"},
     std::nullopt},
    {"mac_short_groups", {"neigh", "add", "203.0.113.7", "2:0:5e:10:0:7", "192.0.2.1"},
     std::nullopt},
    {"mac_trailing_colon", {"neigh", "add", "203.0.113.7", "02:00:5e:10:00:07:", "192.0.2.1"},
     std::nullopt},
    {"mac_not_hex", {"neigh", "add", "203.0.113.7", "02:00:5e:10:00:0g", "192.0.2.1"},
     std::nullopt},
    {"mac_dotted", {"neigh", "add", "203.0.113.7", "0200.5e10.0007", "192.0.2.1"}, std::nullopt},
    {"mac_seven_groups", {"neigh", "add", "203.0.113.7", "02:00:5e:10:00:07:08", "192.0.2.1"},
     std::nullopt},
    {"mac_multicast", {"neigh", "add", "203.0.113.7", "01:00:5e:00:00:fb", "192.0.2.1"},
     std::nullopt},
    {"mac_broadcast", {"neigh", "add", "203.0.113.7", "ff:ff:ff:ff:ff:ff", "192.0.2.1"},
     std::nullopt},
    {"mac_zero", {"neigh", "add", "203.0.113.7", "00:00:00:00:00:00", "192.0.2.1"},
     std::nullopt},
};

class NetHelperArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(NetHelperArgs, ParsesExactlyTheFourForms)
{
    const ArgsCase &c = GetParam();
    EXPECT_EQ(parse(c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetHelperArgs, ::testing::ValuesIn(kArgsCases),
                         [](const auto &c) { return std::string(c.param.name); });

// What the library sends is what the helper reads back, for every form.
TEST(NetHelperArgs, LibraryArgumentsParseBackToTheRequest)
{
    EXPECT_EQ(nethelper_args(kNeighAdd),
              (std::vector<std::string>{"neigh", "add", "203.0.113.7", "02:00:5e:10:00:07",
                                        "192.0.2.1"}));
    const uint8_t high_mac[6] = {0xAC, 0xDE, 0x48, 0xF0, 0x0A, 0xFE};
    for (NetKind kind : {NetKind::neigh, NetKind::route})
        for (NetAction action : {NetAction::add, NetAction::del}) {
            NetRequest req = request(kind, action, "198.51.100.200", "203.0.113.254", high_mac);
            std::vector<std::string> args = nethelper_args(req);
            std::vector<const char *> argv;
            for (const std::string &a : args)
                argv.push_back(a.c_str());
            EXPECT_EQ(parse(argv), req) << args[0] << " " << args[1];
        }
}

// ---------------------------------------------------------------------------
// Decisions over the host's address table

// Interface 4 holds 192.0.2.1/24 and 198.51.100.1/25, interface 9
// 203.0.113.200/30, loopback 127.0.0.1/8.
std::vector<AddrRow> host_addrs()
{
    return {
        {.ifindex = 1, .addr = ip4("127.0.0.1"), .netmask = ip4("255.0.0.0")},
        {.ifindex = 4, .addr = ip4("192.0.2.1"), .netmask = ip4("255.255.255.0")},
        {.ifindex = 4, .addr = ip4("198.51.100.1"), .netmask = ip4("255.255.255.128")},
        {.ifindex = 9, .addr = ip4("203.0.113.200"), .netmask = ip4("255.255.255.252")},
    };
}

struct PermitCase {
    const char *name;
    const char *ip;
    const char *local;
    bool permitted;
};

void PrintTo(const PermitCase &c, std::ostream *os)
{
    *os << c.name;
}

const PermitCase kPermitCases[] = {
    {"foreign_subnet", "203.0.113.7", "192.0.2.1", true},
    {"foreign_subnet_secondary_local", "203.0.113.7", "198.51.100.1", true},
    {"just_outside_a_subnet", "198.51.100.128", "192.0.2.1", true},
    {"local_not_on_host", "203.0.113.7", "192.0.2.2", false},
    {"address_of_the_host", "198.51.100.1", "192.0.2.1", false},
    {"on_the_subnet_of_local", "192.0.2.254", "192.0.2.1", false},
    {"on_a_secondary_subnet", "198.51.100.77", "192.0.2.1", false},
    {"on_another_interfaces_subnet", "203.0.113.201", "192.0.2.1", false},
};

class NetHelperPermits : public ::testing::TestWithParam<PermitCase> {};

TEST_P(NetHelperPermits, OnlyForeignAddressesThroughAHostAddress)
{
    const PermitCase &c = GetParam();
    const std::vector<AddrRow> addrs = host_addrs();
    for (NetKind kind : {NetKind::neigh, NetKind::route})
        for (NetAction action : {NetAction::add, NetAction::del}) {
            NetRequest req = request(kind, action, c.ip, c.local);
            EXPECT_EQ(nethelper_permits(req, addrs), c.permitted);
            const bool planned = kind == NetKind::neigh ? nethelper_neigh(req, addrs).has_value()
                                                        : nethelper_route(req, addrs).has_value();
            EXPECT_EQ(planned, c.permitted);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, NetHelperPermits, ::testing::ValuesIn(kPermitCases),
                         [](const auto &c) { return std::string(c.param.name); });

TEST(NetHelperPlan, EntryAndRouteLieOnTheInterfaceOfTheLocalAddress)
{
    const std::vector<AddrRow> addrs = host_addrs();
    std::optional<NeighEntry> entry =
        nethelper_neigh(request(NetKind::neigh, NetAction::add, "203.0.113.7", "198.51.100.1"),
                        addrs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->ifindex, 4);
    EXPECT_EQ(entry->ip, ip4("203.0.113.7"));
    EXPECT_EQ(0, std::memcmp(entry->mac, kMac, 6));

    std::optional<HostRoute> route =
        nethelper_route(request(NetKind::route, NetAction::add, "198.51.100.200", "203.0.113.200"),
                        addrs);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->dest, ip4("198.51.100.200"));
    EXPECT_EQ(route->prefix, 32);
    EXPECT_EQ(route->oif, 9);
    EXPECT_EQ(route->gateway, 0u);
    EXPECT_EQ(route->prefsrc, ip4("203.0.113.200"));
    EXPECT_EQ(route->scope, RT_SCOPE_LINK);
    EXPECT_EQ(route->table, static_cast<uint32_t>(RT_TABLE_MAIN));
}

// ---------------------------------------------------------------------------
// What removal touches

TEST(NetHelperRemoval, OnlyThePermanentEntryWithTheSameMac)
{
    const NeighEntry entry{.ifindex = 4, .ip = ip4("203.0.113.7"), .mac = {2, 0, 0x5e, 0x10, 0, 7}};
    NeighRow mine;
    mine.ifindex = 4;
    mine.ip = entry.ip;
    mine.state = NUD_PERMANENT;
    mine.has_mac = true;
    std::memcpy(mine.mac, entry.mac, 6);
    EXPECT_TRUE(nethelper_owns(mine, entry));

    struct Variant {
        const char *name;
        void (*change)(NeighRow &);
    };
    const Variant variants[] = {
        {"other_mac", [](NeighRow &r) { r.mac[5] = 8; }},
        {"learnt", [](NeighRow &r) { r.state = NUD_REACHABLE; }},
        {"stale", [](NeighRow &r) { r.state = NUD_STALE; }},
        {"other_interface", [](NeighRow &r) { r.ifindex = 5; }},
        {"other_address", [](NeighRow &r) { r.ip = ip4("203.0.113.8"); }},
        {"no_mac", [](NeighRow &r) { r.has_mac = false; }},
    };
    for (const Variant &v : variants) {
        NeighRow row = mine;
        v.change(row);
        EXPECT_FALSE(nethelper_owns(row, entry)) << v.name;
    }
}

TEST(NetHelperRemoval, OnlyRoutesIdenticalToTheOneItWrites)
{
    std::optional<HostRoute> planned = nethelper_route(
        request(NetKind::route, NetAction::del, "203.0.113.7", "192.0.2.1"), host_addrs());
    ASSERT_TRUE(planned);
    auto changed = [&](void (*change)(HostRoute &)) {
        HostRoute r = *planned;
        change(r);
        return r;
    };
    const std::vector<HostRoute> table = {
        changed([](HostRoute &r) { r.priority = 0; }),
        changed([](HostRoute &r) { r.oif = 9; }),
        changed([](HostRoute &r) { r.table = 100; }),
        changed([](HostRoute &r) { r.gateway = ip4("192.0.2.254"); }),
        changed([](HostRoute &r) { r.prefsrc = ip4("198.51.100.1"); }),
        changed([](HostRoute &r) { r.protocol = RTPROT_BOOT; }),
        changed([](HostRoute &r) { r.prefix = 24; }),
        changed([](HostRoute &r) { r.dest = ip4("203.0.113.8"); }),
        *planned,
    };
    std::vector<HostRoute> owned = nethelper_owned_routes(table, *planned);
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(owned[0], *planned);
}

} // namespace
