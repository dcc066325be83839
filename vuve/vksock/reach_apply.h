// Carrying out temporary reach over rtnetlink: the host route, the uid rule
// and the neighbour entry that reach_policy.h allows, their removal, and the
// cleanup of what a process that no longer runs left behind. The library's
// direct path and the network helper share this code.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "reach_policy.h"
#include "rtnl.h"

namespace vuve {

// The allowed device ranges: those of kReachConfPath when that file is a
// regular file owned by root and writable by nobody else, else the defaults.
std::vector<AddrRange> load_reach_ranges(const char *path = kReachConfPath);

// Who writes: the user whose table receives the route, and the process whose
// id the route carries.
struct ReachWriter {
    uint32_t uid = 0;
    uint32_t pid = 0;
};

struct ReachResult {
    bool made = false;
    bool refused = false;     // the policy said no (or too many entries)
    const char *reason = "";  // short, for a refusal or a failure
};

// Decides over fresh tables and, when allowed, writes route, rule and (unless
// a marked one with this MAC is already there) neighbour entry, each created
// exclusively. What was written is taken back when a later step fails.
// max_entries > 0 limits the marked routes on the host.
ReachResult reach_make(RtnlSocket &sock, std::span<const AddrRange> allowed, uint32_t a,
                       const uint8_t mac[6], uint32_t l, const ReachWriter &who,
                       size_t max_entries = 0);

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

// Whether process pid still runs (a process of another user counts).
bool process_alive(uint32_t pid);

} // namespace vuve
