// Carrying out temporary reach over rtnetlink: the host route, the uid rule
// and the neighbour entry that reach_policy.h allows, their removal, and the
// cleanup of what a process that no longer runs left behind. The library's
// direct path and the network helper share this code.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reach_policy.h"
#include "rtnl.h"

namespace vuve {

// The allowed device ranges: those of kReachConfPath when that file is a
// regular file owned by root and writable by nobody else, else the defaults.
std::vector<AddrRange> load_reach_ranges(const char *path = kReachConfPath);

// Who writes: the user whose table receives the route, and the process whose
// id and start (reach_writer_realm) the route carries.
struct ReachWriter {
    uint32_t uid = 0;
    uint32_t pid = 0;
    uint32_t realm = 0;
};

// The calling process as writer; nothing when /proc does not show it.
std::optional<ReachWriter> own_writer();

// Limits on the marked routes: per user (in the user's own table) and on the
// whole host. Zero means no limit.
struct ReachLimits {
    size_t per_user = 0;
    size_t host = 0;
};

struct ReachResult {
    bool made = false;
    bool refused = false;     // the policy said no (or too many entries)
    const char *reason = "";  // short, for a refusal or a failure
};

// The whole decision for user uid over the tables in s: the reach policy
// (decide_reach) and then the kernel's own route for that user
// (kernel_route_refusal). Finds out first, where it matters, whether the
// kernel keeps the neighbour protocol (and records it in s).
ReachDecision reach_decide(RtnlSocket &sock, HostSnapshot &s, std::span<const AddrRange> allowed,
                           uint32_t a, const uint8_t mac[6], uint32_t l, uint32_t uid);

// Whether the running kernel keeps the protocol attribute of neighbour
// entries: true when a row of neighs reports one, else found out once per
// process by writing and reading back a scratch entry (for an address of
// 0.0.0.0/8, to which nothing is ever sent) on link ifindex. True as well
// when that cannot be found out, so that no unmarked entry is ever taken
// for the program's own.
bool kernel_keeps_neigh_protocol(RtnlSocket &sock, std::span<const NeighRow> neighs, int ifindex);

// Decides over fresh tables (reach_decide) and, when allowed, writes route,
// rule and (unless a marked one with this MAC is already there) neighbour
// entry, each created exclusively. What was written is taken back when a
// later step fails. The limits are counted after the route is written, and
// the route is taken back when it passes one, so that concurrent writers
// never leave more than the limits.
ReachResult reach_make(RtnlSocket &sock, std::span<const AddrRange> allowed, uint32_t a,
                       const uint8_t mac[6], uint32_t l, const ReachWriter &who,
                       const ReachLimits &limits = {});

// Removes the route that reach_make wrote for who; when it was there, then
// also the neighbour entry when no marked route to a is left and it is still
// the marked entry with mac, and the uid rule when the user's table is
// empty. True when the route was there.
bool reach_unmake(RtnlSocket &sock, uint32_t a, const uint8_t mac[6], uint32_t l,
                  const ReachWriter &who);

// Removes the marked routes of processes that no longer run, the marked
// neighbour entries left without a route, and the rules of tables left
// empty. The number of entries removed, or -1 when the tables cannot be read.
int reach_sweep(RtnlSocket &sock);
// The same question without changing anything: is there anything to sweep?
bool reach_sweep_needed(const HostSnapshot &s);

// Whether the process that wrote marked route r still runs (a process of
// another user counts): its id runs and, where the route names the start,
// was started then.
bool writer_alive(const HostRoute &r);

} // namespace vuve
