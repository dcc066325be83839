// The reach policy over a copy of a host's tables: which device addresses
// get a temporary route and neighbour entry, which the host keeps to itself,
// which entries count as the program's own, and what a cleanup removes.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vksock/reach_policy.h"

using namespace vuve;

namespace {

// Runs the reach policy on host tables built in memory. host() makes one snapshot of links,
// addresses, routes and neighbour entries, and each policy case asks decide_reach about one device
// address, MAC and local address, expecting either permission on link 4 or one exact refusal text.
// Other tests cover the configuration text for ranges, the marks that tell the program's own
// entries from others, and the choice of stale entries for cleanup. The last group checks
// kernel_route_refusal on made-up answers of a route lookup. Addresses are in network byte order
// throughout.
uint32_t ip4(const char *text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};
constexpr uint8_t kOtherMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x42};
constexpr uint8_t kMulticastMac[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
constexpr uint8_t kZeroMac[6] = {};
constexpr uint32_t kUid = 1000;
// The routing table of user 1000. Another user's table is the same base plus their uid, as with
// the 1001 used for the foreign entries below.
const uint32_t kTable = kReachTableBase + kUid;

// Builds a route without the program's mark: the protocol is RTPROT_BOOT and the priority, where
// reach routes carry the writer's process id, is 0. A null gateway becomes 0, which stands for an
// on-link route.
HostRoute route(const char *dest, int prefix, int oif, const char *gateway = nullptr,
                uint32_t table = RT_TABLE_MAIN)
{
    HostRoute r;
    // A default route gets destination 0 whatever text is passed, so the text is parsed only for
    // longer prefixes.
    r.dest = prefix == 0 ? 0 : ip4(dest);
    r.prefix = static_cast<uint8_t>(prefix);
    r.table = table;
    r.protocol = RTPROT_BOOT;
    r.oif = oif;
    r.gateway = gateway != nullptr ? ip4(gateway) : 0;
    r.priority = 0;
    return r;
}

// A protocol of -1 stands for an entry that came without the protocol attribute, while 0 is an
// attribute that is present but is not the program's mark. The tests for marks depend on this
// difference.
NeighRow neigh(const char *ip, int ifindex, const uint8_t mac[6], int protocol,
               uint16_t state = NUD_PERMANENT)
{
    NeighRow n;
    n.ifindex = ifindex;
    n.ip = ip4(ip);
    n.state = state;
    // Set for each row, so even the entry in state NUD_FAILED carries a MAC here.
    n.has_mac = true;
    std::memcpy(n.mac, mac, 6);
    n.protocol = protocol;
    return n;
}

// eth0 (4) holds 192.0.2.1/24 with the default gateway .254; a tunnel (5)
// carries 172.16.5.0/24; eth1 (6) is down; static routes pin 10.7.7.7/32
// and carry 10.99.0.0/16; 10.30.0.0/16 goes through the on-link gateway
// 10.20.0.1. The program's own reach to 10.1.1.1 stands in the user's table,
// another user's to 10.2.2.2 in theirs. The administrator pinned 10.5.5.5.
HostSnapshot host()
{
    HostSnapshot s;
    // Each unusable link fails for its own reason. Link 5 is not of the Ethernet type, link 6 is
    // not up, and link 7 is up and of the Ethernet type but point-to-point, so only its flags tell
    // it from link 4.
    s.links = {
        {.ifindex = 1, .flags = IFF_UP | IFF_LOOPBACK, .arptype = ARPHRD_LOOPBACK},
        {.ifindex = 4, .flags = IFF_UP | IFF_BROADCAST, .arptype = ARPHRD_ETHER},
        {.ifindex = 5, .flags = IFF_UP | IFF_POINTOPOINT, .arptype = ARPHRD_NONE},
        {.ifindex = 6, .flags = IFF_BROADCAST, .arptype = ARPHRD_ETHER},
        {.ifindex = 7, .flags = IFF_UP | IFF_POINTOPOINT, .arptype = ARPHRD_ETHER},
    };
    s.addrs = {
        {.ifindex = 1, .addr = ip4("127.0.0.1"), .netmask = ip4("255.0.0.0")},
        {.ifindex = 4, .addr = ip4("192.0.2.1"), .netmask = ip4("255.255.255.0")},
        {.ifindex = 5, .addr = ip4("198.51.100.1"), .netmask = ip4("255.255.255.255")},
        {.ifindex = 6, .addr = ip4("203.0.113.1"), .netmask = ip4("255.255.255.0")},
        {.ifindex = 7, .addr = ip4("203.0.113.129"), .netmask = ip4("255.255.255.255")},
    };
    s.routes = {
        route("0.0.0.0", 0, 4, "192.0.2.254"),
        route("192.0.2.0", 24, 4),
        route("172.16.5.0", 24, 5),
        route("10.7.7.7", 32, 4),
        route("10.99.0.0", 16, 4, "192.0.2.253"),
        route("10.30.0.0", 16, 4, "10.20.0.1"),
        route("0.0.0.0", 0, 5, nullptr, 100),  // a VPN's default in a table of its own
        reach_route(ip4("10.1.1.1"), 4, ip4("192.0.2.1"), kTable, 4242),
        reach_route(ip4("10.2.2.2"), 4, ip4("192.0.2.1"), kReachTableBase + 1001, 4343),
    };
    // Next hops of a multipath route stand in this list and not in a route's gateway field. A
    // device address that matches either one is refused with the same text.
    s.gateways = {ip4("10.40.0.1"), ip4("10.40.0.2")};  // a route with two next hops
    s.neighs = {
        neigh("10.5.5.5", 4, kOtherMac, 0),
        neigh("10.1.1.1", 4, kMac, kReachProtocol),
        neigh("10.2.2.2", 4, kOtherMac, kReachProtocol),
        neigh("192.0.2.254", 4, kOtherMac, 0, NUD_REACHABLE),
        neigh("10.9.9.9", 4, kOtherMac, -1, NUD_STALE),  // learnt from the device's ARP
        neigh("10.9.9.10", 4, kOtherMac, -1, NUD_FAILED),
        neigh("10.9.9.11", 4, kMac, -1, NUD_NOARP),
    };
    return s;
}

struct PolicyCase {
    const char *name;
    const char *device;
    const char *local;
    // Points at one of the arrays above, which live as long as the program, so the rows need no
    // copy.
    const uint8_t *mac;
    const char *refusal;  // nullptr: allowed
    // Looked at for allowed rows only. True means that a neighbour entry for the address already
    // stands on the link and is used instead of a new one.
    bool share = false;
};

void PrintTo(const PolicyCase &c, std::ostream *os)
{
    *os << c.name;
}

const PolicyCase kPolicyCases[] = {
    {"private_10", "10.1.2.7", "192.0.2.1", kMac, nullptr},
    {"private_172", "172.20.0.9", "192.0.2.1", kMac, nullptr},
    {"private_192_168", "192.168.7.7", "192.0.2.1", kMac, nullptr},
    {"link_local", "169.254.3.3", "192.0.2.1", kMac, nullptr},
    {"shared_space", "100.64.1.1", "192.0.2.1", kMac, nullptr},
    {"own_reach_with_the_same_mac_is_shared", "10.1.1.1", "192.0.2.1", kMac, nullptr, true},
    {"learnt_entry_is_used_as_it_is", "10.9.9.9", "192.0.2.1", kMac, nullptr, true},
    {"failed_entry_is_left_to_the_kernel", "10.9.9.10", "192.0.2.1", kMac, nullptr, true},

    {"public_address", "8.8.8.8", "192.0.2.1", kMac, "outside the allowed device ranges"},
    {"just_outside_172_16", "172.32.0.1", "192.0.2.1", kMac, "outside the allowed device ranges"},
    {"zero", "0.0.0.0", "192.0.2.1", kMac, "not a unicast host address"},
    {"this_network", "0.1.2.3", "192.0.2.1", kMac, "not a unicast host address"},
    {"loopback", "127.0.0.5", "192.0.2.1", kMac, "not a unicast host address"},
    {"multicast", "224.0.0.251", "192.0.2.1", kMac, "not a unicast host address"},
    {"reserved", "240.0.0.1", "192.0.2.1", kMac, "not a unicast host address"},
    {"all_ones", "255.255.255.255", "192.0.2.1", kMac, "not a unicast host address"},
    {"multicast_mac", "10.1.2.7", "192.0.2.1", kMulticastMac,
     "not a unicast MAC address"},
    {"zero_mac", "10.1.2.7", "192.0.2.1", kZeroMac,
     "not a unicast MAC address"},
    {"address_of_this_host", "203.0.113.129", "192.0.2.1", kMac, "an address of this host"},
    {"inside_the_hosts_subnet", "192.0.2.50", "192.0.2.1", kMac, "inside a subnet of this host"},
    {"gateway_of_the_host", "192.0.2.254", "192.0.2.1", kMac, "inside a subnet of this host"},
    {"local_not_on_host", "10.1.2.7", "192.0.2.99", kMac,
     "the local address is not on this host"},
    {"local_on_a_tunnel", "10.1.2.7", "198.51.100.1", kMac,
     "the local address is not on an Ethernet link that is up"},
    {"local_on_a_link_that_is_down", "10.1.2.7", "203.0.113.1", kMac,
     "the local address is not on an Ethernet link that is up"},
    {"local_on_a_point_to_point_link", "10.1.2.7", "203.0.113.129", kMac,
     "the local address is not on an Ethernet link that is up"},
    {"local_loopback", "10.1.2.7", "127.0.0.1", kMac,
     "the local address is not on an Ethernet link that is up"},
    {"on_link_gateway_of_a_route", "10.20.0.1", "192.0.2.1", kMac, "the gateway of a route"},
    {"next_hop_of_a_multipath_route", "10.40.0.2", "192.0.2.1", kMac, "the gateway of a route"},
    {"pinned_host_route", "10.7.7.7", "192.0.2.1", kMac,
     "a route of this host carries the address"},
    {"carried_by_a_static_route", "10.99.3.3", "192.0.2.1", kMac,
     "a route of this host carries the address"},
    {"carried_by_a_vpn", "172.16.5.9", "192.0.2.1", kMac,
     "a route of this host carries the address"},
    {"static_neighbour_entry", "10.5.5.5", "192.0.2.1", kMac,
     "a neighbour entry for the address exists"},
    {"noarp_entry", "10.9.9.11", "192.0.2.1", kMac, "a neighbour entry for the address exists"},
    {"own_reach_with_another_mac", "10.1.1.1", "192.0.2.1", kOtherMac,
     "a neighbour entry for the address exists"},
    {"other_users_entry_with_another_mac", "10.2.2.2", "192.0.2.1", kMac,
     "a neighbour entry for the address exists"},
};

class ReachPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ReachPolicy, Decision)
{
    const PolicyCase &c = GetParam();
    const std::vector<AddrRange> ranges = default_reach_ranges();
    // The snapshot is built anew for each case, so no case can affect another.
    ReachDecision d = decide_reach(host(), ranges, ip4(c.device), c.mac, ip4(c.local), kTable);
    if (c.refusal == nullptr) {
        EXPECT_EQ(d.verdict, ReachVerdict::make) << d.reason;
        EXPECT_EQ(d.ifindex, 4);
        EXPECT_EQ(d.share_neigh, c.share);
    } else {
        EXPECT_EQ(d.verdict, ReachVerdict::leave);
        // Compares the characters; EXPECT_EQ would compare the two pointers.
        EXPECT_STREQ(d.reason, c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReachPolicy, ::testing::ValuesIn(kPolicyCases),
                         [](const auto &c) { return std::string(c.param.name); });

TEST(ReachPolicy, TheAllowedRangesAndTheUsersTableDecideToo)
{
    const HostSnapshot s = host();
    const std::vector<AddrRange> only_192_168 = parse_reach_ranges("192.168.0.0/16\n");
    EXPECT_EQ(decide_reach(s, only_192_168, ip4("10.1.2.7"), kMac, ip4("192.0.2.1"), kTable).verdict,
              ReachVerdict::leave);
    EXPECT_EQ(decide_reach(s, {}, ip4("192.168.1.1"), kMac, ip4("192.0.2.1"), kTable).verdict,
              ReachVerdict::leave)
        << "no ranges allow nothing";
    const std::vector<AddrRange> ranges = default_reach_ranges();
    // These tables lie outside the span for users. The one at kReachTableBase + kReachUidLimit is
    // refused too, so a uid must be below the limit, not equal to it. The braces around
    // RT_TABLE_MAIN turn the enumerator into a uint32_t, because the elements of the list must
    // share one type.
    for (uint32_t table : {uint32_t{RT_TABLE_MAIN}, kReachTableBase - 1, kReachTableBase + kReachUidLimit})
        EXPECT_EQ(decide_reach(s, ranges, ip4("10.1.2.7"), kMac, ip4("192.0.2.1"), table).verdict,
                  ReachVerdict::leave)
            << table;
    // The program's own reach to 10.1.1.1 is what lets the marked neighbour
    // entry be shared; without it the entry is someone else's.
    HostSnapshot bare = s;
    bare.routes.pop_back();
    bare.routes.pop_back();
    EXPECT_EQ(decide_reach(bare, ranges, ip4("10.1.1.1"), kMac, ip4("192.0.2.1"), kTable).verdict,
              ReachVerdict::leave);
    // A neighbour entry on another link does not stand in the way.
    bare.neighs = {neigh("10.8.8.8", 6, kMac, 0)};
    EXPECT_EQ(decide_reach(bare, ranges, ip4("10.8.8.8"), kMac, ip4("192.0.2.1"), kTable).verdict,
              ReachVerdict::make);
}

TEST(ReachRanges, ConfigurationText)
{
    // A malformed line is dropped alone and the lines around it still count. Leading blanks, a
    // trailing comment and a carriage return are accepted, but a prefix with leading zeros or a
    // blank after the slash is not.
    const std::vector<AddrRange> got = parse_reach_ranges(
        "# device ranges\n"
        "10.0.0.0/8\n"
        "  192.168.10.0/24   # the lab\r\n"
        "172.16.9.77/16\n"  // host bits are dropped
        "\n"
        "0.0.0.0/0\n"
        "10.1.2.3\n"          // no prefix
        "10.0.0.0/33\n"
        "10.0.0.0/008\n"
        "10.0.0.0/ 8\n"
        "1O.0.0.0/8\n"
        "198.51.100.0/24 extra\n");
    const std::vector<AddrRange> want = {
        {.net = ip4("10.0.0.0"), .mask = ip4("255.0.0.0")},
        {.net = ip4("192.168.10.0"), .mask = ip4("255.255.255.0")},
        {.net = ip4("172.16.0.0"), .mask = ip4("255.255.0.0")},
        {.net = ip4("0.0.0.0"), .mask = ip4("0.0.0.0")},
    };
    EXPECT_EQ(got, want);
    // Empty text gives an empty list, not the default ranges, and decide_reach allows nothing with
    // an empty list.
    EXPECT_TRUE(parse_reach_ranges("").empty());
    EXPECT_EQ(default_reach_ranges(),
              parse_reach_ranges("10.0.0.0/8\n172.16.0.0/12\n192.168.0.0/16\n169.254.0.0/16\n"
                                 "100.64.0.0/10\n"));
}

TEST(ReachMarks, OnlyWhatTheProgramWroteCountsAsItsOwn)
{
    const HostRoute own = reach_route(ip4("10.1.1.1"), 4, ip4("192.0.2.1"), kTable, 4242);
    EXPECT_TRUE(is_reach_route(own));
    // Each check starts again from a copy of the good route and spoils one field, so a failure
    // points to the one property that was not looked at.
    HostRoute r = own;
    r.protocol = RTPROT_STATIC;
    EXPECT_FALSE(is_reach_route(r)) << "unmarked";
    r = own;
    r.table = RT_TABLE_MAIN;
    EXPECT_FALSE(is_reach_route(r)) << "in the main table";
    r = own;
    r.prefix = 24;
    EXPECT_FALSE(is_reach_route(r)) << "not a host route";

    const uint32_t a = ip4("10.1.1.1");
    for (bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "kernel keeps the protocol" : "kernel drops the protocol");
        // Link 4, address a and kMac describe the entry the program would have written. Only this
        // first row matches in full; the ones after it must be refused whichever way the kernel
        // treats the protocol.
        EXPECT_TRUE(is_reach_neigh(neigh("10.1.1.1", 4, kMac, kReachProtocol), 4, a, kMac, keeps));
        EXPECT_FALSE(is_reach_neigh(neigh("10.1.1.1", 4, kMac, 0), 4, a, kMac, keeps))
            << "unmarked";
        // This entry has no protocol and is not permanent. Where the kernel drops the attribute,
        // the MAC matches and the state alone must refuse it.
        EXPECT_FALSE(is_reach_neigh(neigh("10.1.1.1", 4, kMac, -1, NUD_STALE), 4, a, kMac, keeps));
        EXPECT_FALSE(
            is_reach_neigh(neigh("10.1.1.1", 4, kOtherMac, kReachProtocol), 4, a, kMac, keeps));
        EXPECT_FALSE(is_reach_neigh(neigh("10.1.1.1", 6, kMac, kReachProtocol), 4, a, kMac, keeps));
    }
    // An entry without a protocol: where the kernel keeps the attribute it is
    // someone else's (an administrator's); only where it does not do the
    // exact MAC and state decide.
    EXPECT_FALSE(is_reach_neigh(neigh("10.1.1.1", 4, kMac, -1), 4, a, kMac, true));
    // The same entry as in the check above, with the opposite answer: only the last argument
    // differs.
    EXPECT_TRUE(is_reach_neigh(neigh("10.1.1.1", 4, kMac, -1), 4, a, kMac, false));
    EXPECT_FALSE(is_marked_neigh(neigh("10.1.1.1", 4, kMac, -1)))
        << "a cleanup touches only entries that carry the mark";
}

TEST(ReachCleanup, EntriesOfProcessesThatNoLongerRun)
{
    // Adds to the two reach routes of host(), whose writers are 4242 and 4343. With 4242 and 5001
    // running, the routes of 4343 and 5000 are the stale ones.
    HostSnapshot s = host();
    s.routes.push_back(reach_route(ip4("10.3.3.3"), 4, ip4("192.0.2.1"), kTable, 5000));
    s.routes.push_back(reach_route(ip4("10.2.2.2"), 4, ip4("192.0.2.1"), kTable, 5001));
    s.neighs.push_back(neigh("10.3.3.3", 4, kMac, kReachProtocol));
    s.neighs.push_back(neigh("10.4.4.4", 4, kMac, kReachProtocol));  // no route left
    s.neighs.push_back(neigh("10.6.6.6", 4, kMac, 0));               // unmarked
    const std::set<uint32_t> running = {4242, 5001};
    // The caller supplies the test for a living writer, so a fixed set of ids can stand in for
    // real processes. The id is read from the route's priority.
    StaleEntries stale =
        stale_entries(s, [&](const HostRoute &r) { return running.count(r.priority) != 0; });

    // Collected in a set because the order in which stale entries are returned does not matter.
    std::set<std::pair<uint32_t, uint32_t>> routes;  // (device, pid)
    for (const HostRoute &r : stale.routes)
        routes.emplace(r.dest, r.priority);
    // The route of 4343 is in the table of user 1001 and that of 5000 in the table of user 1000,
    // so the cleanup is not limited to one user's table.
    EXPECT_EQ(routes, (std::set<std::pair<uint32_t, uint32_t>>{{ip4("10.2.2.2"), 4343},
                                                                {ip4("10.3.3.3"), 5000}}));
    // 10.2.2.2 keeps its entry: a running process still routes to it.
    std::set<uint32_t> neighs;
    for (const NeighRow &n : stale.neighs)
        neighs.insert(n.ip);
    EXPECT_EQ(neighs, (std::set<uint32_t>{ip4("10.3.3.3"), ip4("10.4.4.4")}));
}

// The kernel's own route for the asking user decides last: only no route,
// the main table's default route on the local address's link, or the user's
// own marked host route there let the program write.
struct KernelRouteCase {
    const char *name;
    RouteAnswer answer;
    bool allowed;
};

void PrintTo(const KernelRouteCase &c, std::ostream *os)
{
    *os << c.name;
}

// Gives a plain unicast answer; the error and multipath fields keep their defaults, and the rows
// that need them set do so through with().
RouteAnswer answer(uint32_t table, int prefix, int oif, uint8_t protocol = RTPROT_BOOT)
{
    RouteAnswer a;
    a.table = table;
    a.prefix = static_cast<uint8_t>(prefix);
    a.type = RTN_UNICAST;
    a.protocol = protocol;
    a.oif = oif;
    return a;
}

// Works on its own copy and returns it, so a row can alter one field inside the initialiser. The
// plain function pointer accepts only lambdas that capture nothing.
RouteAnswer with(RouteAnswer a, void (*change)(RouteAnswer &))
{
    change(a);
    return a;
}

// An error is not permission in itself. ENETUNREACH means that no route matched and lets the
// program write, whereas EHOSTUNREACH and EACCES come from a route or rule that forbids the
// traffic on purpose and must be respected. The other refused rows mostly differ from an allowed
// one in a single property, such as link, table, prefix or protocol.
const KernelRouteCase kKernelRoutes[] = {
    {"no_route_at_all", with({}, [](RouteAnswer &a) { a.error = ENETUNREACH; }), true},
    {"main_default_on_the_link", answer(RT_TABLE_MAIN, 0, 4), true},
    {"own_marked_host_route", answer(kTable, 32, 4, kReachProtocol), true},
    {"vpn_default_in_its_own_table", answer(100, 0, 5), false},
    {"main_default_through_a_tunnel", answer(RT_TABLE_MAIN, 0, 5), false},
    {"main_default_on_another_link", answer(RT_TABLE_MAIN, 0, 6), false},
    {"a_subnet_route_of_main", answer(RT_TABLE_MAIN, 16, 4), false},
    {"an_unmarked_route_in_the_own_table", answer(kTable, 32, 4, RTPROT_STATIC), false},
    {"another_users_marked_route", answer(kReachTableBase + 1001, 32, 4, kReachProtocol), false},
    {"default_in_the_local_table", answer(RT_TABLE_LOCAL, 0, 4), false},
    {"multipath_default",
     with(answer(RT_TABLE_MAIN, 0, 4), [](RouteAnswer &a) { a.multipath = true; }), false},
    {"blackhole_default",
     with(answer(RT_TABLE_MAIN, 0, 4), [](RouteAnswer &a) { a.type = RTN_BLACKHOLE; }), false},
    {"unreachable_route", with({}, [](RouteAnswer &a) { a.error = EHOSTUNREACH; }), false},
    {"prohibited_by_a_rule", with({}, [](RouteAnswer &a) { a.error = EACCES; }), false},
};

class KernelRoute : public ::testing::TestWithParam<KernelRouteCase> {};

TEST_P(KernelRoute, OnlyTheMainDefaultOnTheLinkOrNoRouteLetsTheProgramWrite)
{
    const KernelRouteCase &c = GetParam();
    // Asked on behalf of user 1000 with the local address on link 4, so a marked route in the
    // table of user 1001 does not count as the user's own.
    const char *why = kernel_route_refusal(c.answer, 4, kTable);
    if (c.allowed)
        EXPECT_EQ(why, nullptr) << why;
    else
        EXPECT_NE(why, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelRoute, ::testing::ValuesIn(kKernelRoutes),
                         [](const auto &c) { return std::string(c.param.name); });

} // namespace
