// Building the rtnetlink requests that change the neighbour and route tables.
// Building is kept apart from the socket so that the bytes can be checked
// without privileges.
#pragma once
#include <cstdint>
#include <memory>

#include <linux/fib_rules.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

struct nl_msg;

namespace vuve {

// Every table change is one netlink request with one set of flags. Entries
// are only ever created exclusively: what is already there is never replaced.
enum class NlOp : uint8_t {
    neigh_create, neigh_delete, route_create, route_delete, rule_create, rule_delete
};

struct NlOpRow {
    NlOp op;
    uint16_t type;
    uint16_t flags;
};

inline constexpr uint16_t kNlCreate = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
inline constexpr uint16_t kNlDelete = NLM_F_REQUEST | NLM_F_ACK;

inline constexpr NlOpRow kNlOps[] = {
    {.op = NlOp::neigh_create, .type = RTM_NEWNEIGH, .flags = kNlCreate},
    {.op = NlOp::neigh_delete, .type = RTM_DELNEIGH, .flags = kNlDelete},
    {.op = NlOp::route_create, .type = RTM_NEWROUTE, .flags = kNlCreate},
    {.op = NlOp::route_delete, .type = RTM_DELROUTE, .flags = kNlDelete},
    {.op = NlOp::rule_create, .type = RTM_NEWRULE, .flags = kNlCreate},
    {.op = NlOp::rule_delete, .type = RTM_DELRULE, .flags = kNlDelete},
};

const NlOpRow &nl_op_row(NlOp op);

// Addresses are in network byte order, as everywhere in the library.
// protocol is sent in NDA_PROTOCOL when not zero.
struct NeighEntry {
    int ifindex = 0;
    uint32_t ip = 0;
    uint8_t mac[6] = {};
    uint8_t protocol = 0;
};

// A policy rule "from every address, uid first..last, lookup table"; with
// local_only, for traffic of this host's own sockets only (iif lo), so that
// packets the host forwards, which the kernel counts as uid 0, never match.
struct UidRule {
    uint32_t uid_first = 0;
    uint32_t uid_last = 0;
    uint32_t table = 0;
    uint32_t priority = 0;
    uint8_t protocol = 0;
    bool local_only = false;
};

// One IPv4 route as written or as read back from the kernel. Zero in oif,
// gateway and prefsrc means "not given".
struct HostRoute {
    uint32_t dest = 0;
    uint8_t prefix = 32;
    uint32_t table = RT_TABLE_MAIN;
    uint8_t tos = 0;
    uint8_t protocol = RTPROT_STATIC;
    uint8_t scope = RT_SCOPE_LINK;
    uint8_t type = RTN_UNICAST;
    uint32_t priority = 0;  // metric
    int oif = 0;
    uint32_t gateway = 0;
    uint32_t prefsrc = 0;
    uint32_t realm = 0;  // RTA_FLOW; zero means "not given"

    bool operator==(const HostRoute &) const = default;
};

struct NlMsgFree {
    void operator()(nl_msg *m) const;
};
using NlMsgPtr = std::unique_ptr<nl_msg, NlMsgFree>;

// The request for op (a neighbour, route or rule op respectively); null when
// op does not fit or memory runs out.
NlMsgPtr build_neigh_msg(NlOp op, const NeighEntry &entry);
NlMsgPtr build_route_msg(NlOp op, const HostRoute &route);
NlMsgPtr build_rule_msg(NlOp op, const UidRule &rule);

// The question "which route would the kernel take to dest for a socket of
// user uid?", answered with the matching route itself and its table (as
// `ip route get fibmatch DEST uid UID` asks). It asks for no acknowledgement:
// the answer is one route message or one error. Null when memory runs out.
NlMsgPtr build_route_query_msg(uint32_t dest, uint32_t uid);

// The kernel's answer to that question: the route it would take, or the
// error it answered with.
struct RouteAnswer {
    int error = 0;  // 0, or the errno of the kernel's answer (ENETUNREACH: no route)
    uint32_t table = 0;
    uint8_t prefix = 0;
    uint8_t type = 0;
    uint8_t protocol = 0;
    int oif = 0;
    bool multipath = false;
};

// Reads the answer to request seq from len bytes the kernel sent: the first
// route or error message with that sequence number (others are skipped).
// False when there is none, or the message is cut short.
bool parse_route_answer(const void *buf, size_t len, uint32_t seq, RouteAnswer &out);

} // namespace vuve
