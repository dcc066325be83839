// The one rule for temporary reach: whether the program may write a host
// route and a neighbour entry that make device address A reachable through
// the link holding local address L, decided over a copy of the host's tables.
// The library's direct path and the network helper both ask it. No system
// calls here.
//
// What the program writes carries marks of its own, so that it never deletes
// what it did not write:
//   - host routes use the route protocol kReachProtocol, live in a routing
//     table of the writer's user (reach_table), and carry the writing
//     process: its id as their metric and its start time as their realm
//     (reach_writer_realm), so that a later process with the same id is not
//     taken for the writer;
//   - neighbour entries carry kReachProtocol in their protocol attribute
//     where the kernel keeps one, and are permanent entries with the exact
//     MAC written;
//   - the policy rule that sends one user's traffic to that user's table
//     carries kReachProtocol as well, and matches only traffic of the
//     host's own sockets (iif lo).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hosttables.h"
#include "nlmsg.h"

namespace vuve {

// One network interface of the host, as the kernel lists it.
struct LinkRow {
    int ifindex = 0;
    uint32_t flags = 0;    // IFF_ bits
    uint16_t arptype = 0;  // ARPHRD_ type
};

// Copies of the host's tables that the decision reads.
struct HostSnapshot {
    std::vector<LinkRow> links;
    std::vector<AddrRow> addrs;
    std::vector<HostRoute> routes;  // every table
    std::vector<uint32_t> gateways;  // of routes with several next hops
    std::vector<NeighRow> neighs;
    // Whether the running kernel keeps the protocol attribute of neighbour
    // entries (is_reach_neigh); false until someone found out.
    bool keeps_neigh_protocol = false;
};

inline constexpr uint8_t kReachProtocol = 0xb5;
// The routing table of user uid is kReachTableBase + uid; uids at or above
// kReachUidLimit get none.
inline constexpr uint32_t kReachTableBase = 0x50000000u;
inline constexpr uint32_t kReachUidLimit = 0x10000000u;
// Priority of the uid rule: ahead of the main table (32766).
inline constexpr uint32_t kReachRulePriority = 32700;
// At most this many marked host routes at a time through the helper: per
// user, counted in the user's own table, and on the whole host.
inline constexpr size_t kReachMaxEntriesPerUser = 16;
inline constexpr size_t kReachMaxEntriesHost = 1024;

std::optional<uint32_t> reach_table(uint32_t uid);
bool is_reach_table(uint32_t table);

// A range of device addresses, network byte order.
struct AddrRange {
    uint32_t net = 0;
    uint32_t mask = 0;
    bool operator==(const AddrRange &) const = default;
};

// The ranges devices may lie in unless the administrator says otherwise:
// 10/8, 172.16/12, 192.168/16, 169.254/16 and 100.64/10.
std::vector<AddrRange> default_reach_ranges();

// Where the administrator lists the allowed ranges, one CIDR prefix a line
// ('#' starts a comment). When the file exists, its ranges replace the
// defaults; lines that are not a prefix are ignored.
inline constexpr const char *kReachConfPath = SORVEL_SYSCONFDIR "/sorvel/reach.conf";

// The ranges in the text of such a file.
std::vector<AddrRange> parse_reach_ranges(std::string_view text);

// The decision for device address a, MAC mac, local address l and the
// table of the asking user.
enum class ReachVerdict : uint8_t {
    make,   // write the route (and the neighbour entry unless share_neigh)
    leave,  // write nothing: the host already has what it needs, or refuses
};

struct ReachDecision {
    ReachVerdict verdict = ReachVerdict::leave;
    const char *reason = "";  // short, for a refusal
    int ifindex = 0;          // the link of l
    // An entry for the device is there already and is used as it is: one the
    // kernel learnt, or a marked one with this MAC that the program's own
    // route uses.
    bool share_neigh = false;
};

ReachDecision decide_reach(const HostSnapshot &s, std::span<const AddrRange> allowed, uint32_t a,
                           const uint8_t mac[6], uint32_t l, uint32_t own_table);

// Whether the kernel's own route for the asking user lets the program add
// its entry for a on link ifindex: yes when there is no route at all, when
// the route is the main table's default route on that link, or when it is
// already a marked host route of the user's own table on that link. A
// route of another table (a VPN's policy rules), another link, a tunnel or
// an error route leaves the address to what the host has set up. Null when
// allowed, else the reason.
const char *kernel_route_refusal(const RouteAnswer &r, int ifindex, uint32_t own_table);

// The realm that names a writer started start_ticks after boot (field 22 of
// /proc/PID/stat): its low 32 bits, and never zero (zero means "not given").
uint32_t reach_writer_realm(uint64_t start_ticks);

// The host route the program writes: a/32 on link ifindex with source l, in
// table, metric pid, realm the writer's start (reach_writer_realm; 0 for
// none).
HostRoute reach_route(uint32_t a, int ifindex, uint32_t l, uint32_t table, uint32_t pid,
                      uint32_t realm = 0);

// Marked routes in table (one user's).
size_t reach_routes_in(std::span<const HostRoute> routes, uint32_t table);

// True for a route that the program wrote (marked, in a reach table, a host
// route).
bool is_reach_route(const HostRoute &r);

// True when row is the neighbour entry the program writes for a and mac on
// ifindex: permanent, exactly that MAC, and marked. kernel_keeps_protocol
// tells whether the running kernel keeps the protocol attribute of
// neighbour entries: where it does, an entry without the mark is never the
// program's; where it does not, the exact MAC and state decide.
bool is_reach_neigh(const NeighRow &row, int ifindex, uint32_t a, const uint8_t mac[6],
                    bool kernel_keeps_protocol);
bool is_marked_neigh(const NeighRow &row);

// Marked routes to a on ifindex in any reach table.
size_t reach_routes_to(std::span<const HostRoute> routes, uint32_t a, int ifindex);

// Marked routes whose writing process no longer runs (alive(route) false), and
// marked neighbour entries with no marked route to their address left beside
// those; what a cleanup at start removes.
struct StaleEntries {
    std::vector<HostRoute> routes;
    std::vector<NeighRow> neighs;
};
template <typename Alive>
StaleEntries stale_entries(const HostSnapshot &s, Alive &&alive)
{
    StaleEntries out;
    std::vector<HostRoute> kept;
    for (const HostRoute &r : s.routes) {
        if (!is_reach_route(r))
            continue;
        if (alive(r))
            kept.push_back(r);
        else
            out.routes.push_back(r);
    }
    for (const NeighRow &n : s.neighs)
        if (is_marked_neigh(n) && reach_routes_to(kept, n.ip, n.ifindex) == 0)
            out.neighs.push_back(n);
    return out;
}

} // namespace vuve
