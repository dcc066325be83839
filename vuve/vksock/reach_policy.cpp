/*
 * Judges whether a device address may be reached through a local link, and defines the marks by
 * which the program knows its own entries again. No state is kept between calls, and addresses and
 * masks are in network byte order. The ranges from parse_reach_ranges or default_reach_ranges go
 * into decide_reach, which checks copies of the host's tables; kernel_route_refusal then judges
 * the kernel's own answer. reach_route builds what is_reach_route recognises, and the counting
 * functions rest on that test, so these have to change together.
 */
#include "reach_policy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>

namespace vuve {

namespace {

bool contains(uint32_t net, uint32_t mask, uint32_t ip)
{
    return (ip & mask) == (net & mask);
}

// 0/8, 127/8, multicast 224/4 and 240/4 with the limited broadcast.
bool reserved(uint32_t ip)
{
    const uint32_t top = ntohl(ip) >> 24;
    return top == 0 || top == 127 || top >= 224;
}

// The pointer refers to an element of links and is valid only as long as that storage is.
const LinkRow *link_of(std::span<const LinkRow> links, int ifindex)
{
    for (const LinkRow &l : links)
        if (l.ifindex == ifindex)
            return &l;
    return nullptr;
}

bool ethernet_like(const LinkRow &l)
{
    return (l.flags & IFF_UP) != 0 && (l.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) == 0 &&
           l.arptype == ARPHRD_ETHER;
}

ReachDecision refuse(const char *why)
{
    ReachDecision d;
    d.reason = why;
    return d;
}

std::optional<AddrRange> parse_prefix(std::string_view word)
{
    size_t slash = word.find('/');
    // An empty part after the slash is refused here, because the digit loop would otherwise leave
    // the prefix at 0 and let in every address. The limit on slash leaves room for the terminating
    // zero in text.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= word.size() ||
        slash >= INET_ADDRSTRLEN)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    std::memcpy(text, word.data(), slash);
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1)
        return std::nullopt;
    int prefix = 0;
    for (char c : word.substr(slash + 1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        prefix = prefix * 10 + (c - '0');
        // Checking after each digit also keeps the number small, so a long run of digits cannot
        // overflow it.
        if (prefix > 32)
            return std::nullopt;
    }
    // Bounds leading zeros, which the value check does not notice: /08 is read as 8, /008 is
    // refused.
    if (word.size() - slash - 1 > 2)
        return std::nullopt;
    const uint32_t mask = prefix_mask(prefix);
    return AddrRange{.net = a.s_addr & mask, .mask = mask};
}

} // namespace

std::optional<uint32_t> reach_table(uint32_t uid)
{
    if (uid >= kReachUidLimit)
        return std::nullopt;
    return kReachTableBase + uid;
}

bool is_reach_table(uint32_t table)
{
    // The first comparison keeps the subtraction from wrapping for tables below the base.
    return table >= kReachTableBase && table - kReachTableBase < kReachUidLimit;
}

std::vector<AddrRange> default_reach_ranges()
{
    std::vector<AddrRange> out;
    // The results are dereferenced unchecked, so each literal here must be a valid prefix.
    for (const char *p : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
                          "100.64.0.0/10"})
        out.push_back(*parse_prefix(p));
    return out;
}

std::vector<AddrRange> parse_reach_ranges(std::string_view text)
{
    std::vector<AddrRange> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const char *blank = " \t\r";
        size_t first = line.find_first_not_of(blank);
        if (first == std::string_view::npos)
            continue;
        size_t last = line.find_last_not_of(blank);
        if (std::optional<AddrRange> r = parse_prefix(line.substr(first, last + 1 - first)))
            out.push_back(*r);
    }
    return out;
}

ReachDecision decide_reach(const HostSnapshot &s, std::span<const AddrRange> allowed, uint32_t a,
                           const uint8_t mac[6], uint32_t l, uint32_t own_table)
{
    static constexpr uint8_t kZero[6] = {};
    if (reserved(a))
        return refuse("not a unicast host address");
    // The low bit of the first byte marks group addresses, the broadcast address among them.
    if ((mac[0] & 0x01) != 0 || std::memcmp(mac, kZero, sizeof kZero) == 0)
        return refuse("not a unicast MAC address");
    if (!is_reach_table(own_table))
        return refuse("no routing table for this user");

    const AddrRow *local = nullptr;
    // Runs through all rows even after l is found, since a later row may still be a itself. For an
    // l listed more than once the first row decides the link.
    for (const AddrRow &row : s.addrs) {
        if (row.addr == a)
            return refuse("an address of this host");
        if (row.addr == l && local == nullptr)
            local = &row;
    }
    for (const AddrRow &row : s.addrs)
        if (contains(row.addr, row.netmask, a))
            return refuse("inside a subnet of this host");
    if (local == nullptr)
        return refuse("the local address is not on this host");
    const LinkRow *link = link_of(s.links, local->ifindex);
    if (link == nullptr || !ethernet_like(*link))
        return refuse("the local address is not on an Ethernet link that is up");

    // An empty list of ranges allows nothing.
    bool in_range = false;
    for (const AddrRange &r : allowed)
        in_range = in_range || contains(r.net, r.mask, a);
    if (!in_range)
        return refuse("outside the allowed device ranges");

    for (uint32_t gw : s.gateways)
        if (gw == a)
            return refuse("the gateway of a route");
    // The gateway test comes before the skip, so it covers marked routes too. A route without a
    // gateway holds 0 there, which cannot equal a because reserved has refused it.
    for (const HostRoute &r : s.routes) {
        if (r.gateway == a)
            return refuse("the gateway of a route");
        if (is_reach_route(r))
            continue;  // another reach of the program's own, or another user's
        if (r.prefix > 0 && contains(r.dest, prefix_mask(r.prefix), a))
            return refuse("a route of this host carries the address");
    }

    ReachDecision d;
    d.ifindex = local->ifindex;
    for (const NeighRow &n : s.neighs) {
        if (n.ip != a || n.ifindex != local->ifindex)
            continue;
        // An entry the kernel learnt (the device's own ARP traffic leaves
        // one) is used as it is: the kernel keeps checking it.
        if ((n.state & (NUD_PERMANENT | NUD_NOARP)) == 0) {
            d.share_neigh = true;
            continue;
        }
        // A marked entry with the same MAC is shared while a route of the
        // program's own still uses it; any other fixed entry is left alone.
        if (!is_reach_neigh(n, local->ifindex, a, mac, s.keeps_neigh_protocol) ||
            reach_routes_to(s.routes, a, local->ifindex) == 0)
            return refuse("a neighbour entry for the address exists");
        d.share_neigh = true;
    }
    // Set only after every check has passed; until then the verdict is leave.
    d.verdict = ReachVerdict::make;
    return d;
}

const char *kernel_route_refusal(const RouteAnswer &r, int ifindex, uint32_t own_table)
{
    if (r.error == ENETUNREACH)
        return nullptr;  // no route at all: nothing the entry could take over
    if (r.error != 0)
        return "the host keeps the address to a route of its own";
    // Comes before the two accepted cases, so both of them also require a plain unicast route with
    // a single next hop on the expected link.
    if (r.multipath || r.type != RTN_UNICAST || r.oif != ifindex)
        return "the host sends to the address through another route";
    if (r.table == RT_TABLE_MAIN && r.prefix == 0)
        return nullptr;
    if (r.table == own_table && r.prefix == 32 && r.protocol == kReachProtocol)
        return nullptr;
    return "the host sends to the address through another route";
}

// Keeps the low 32 bits, so 0x100000000 ticks would give 0 and becomes 1. writer_alive reads 0 as
// a route that names no start.
uint32_t reach_writer_realm(uint64_t start_ticks)
{
    const auto low = static_cast<uint32_t>(start_ticks);
    return low != 0 ? low : 1;
}

size_t reach_routes_in(std::span<const HostRoute> routes, uint32_t table)
{
    size_t n = 0;
    for (const HostRoute &r : routes)
        if (is_reach_route(r) && r.table == table)
            ++n;
    return n;
}

// reach_make and reach_unmake both build the route here from the same inputs, so the delete
// matches what was created. With the pid as metric, routes of several processes to one address
// differ and can stand side by side.
HostRoute reach_route(uint32_t a, int ifindex, uint32_t l, uint32_t table, uint32_t pid,
                      uint32_t realm)
{
    HostRoute r;
    r.dest = a;
    r.prefix = 32;
    r.table = table;
    r.protocol = kReachProtocol;
    r.scope = RT_SCOPE_LINK;
    r.type = RTN_UNICAST;
    r.priority = pid;
    r.oif = ifindex;
    r.prefsrc = l;
    r.realm = realm;
    return r;
}

bool is_reach_route(const HostRoute &r)
{
    return r.protocol == kReachProtocol && is_reach_table(r.table) && r.prefix == 32;
}

// Compares neither address nor MAC. Where the kernel drops the protocol attribute no row passes,
// so stale_entries then lists no neighbour entries.
bool is_marked_neigh(const NeighRow &row)
{
    return row.protocol == kReachProtocol && (row.state & NUD_PERMANENT) != 0;
}

bool is_reach_neigh(const NeighRow &row, int ifindex, uint32_t a, const uint8_t mac[6],
                    bool kernel_keeps_protocol)
{
    // A negative protocol means that the row reported none. It passes only where the kernel keeps
    // none; a different reported protocol never does.
    const bool marked =
        row.protocol == kReachProtocol || (!kernel_keeps_protocol && row.protocol < 0);
    return marked && row.ifindex == ifindex && row.ip == a && row.has_mac &&
           (row.state & NUD_PERMANENT) != 0 && std::memcmp(row.mac, mac, sizeof row.mac) == 0;
}

// Does not look at the table, because one neighbour entry on a link serves the routes of all
// users.
size_t reach_routes_to(std::span<const HostRoute> routes, uint32_t a, int ifindex)
{
    size_t n = 0;
    for (const HostRoute &r : routes)
        if (is_reach_route(r) && r.dest == a && r.oif == ifindex)
            ++n;
    return n;
}

} // namespace vuve
