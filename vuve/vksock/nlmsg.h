// Building the rtnetlink requests that change the neighbour and route tables.
// Building is kept apart from the socket so that the bytes can be checked
// without privileges.
#pragma once
#include <cstdint>
#include <memory>

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

struct nl_msg;

namespace vuve {

// Every table change is one netlink request with one set of flags.
enum class NlOp : uint8_t { neigh_set, neigh_delete, route_set, route_delete };

struct NlOpRow {
    NlOp op;
    uint16_t type;
    uint16_t flags;
};

// "Set, else create" is one request: NLM_F_CREATE | NLM_F_REPLACE.
inline constexpr NlOpRow kNlOps[] = {
    {.op = NlOp::neigh_set, .type = RTM_NEWNEIGH,
     .flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE},
    {.op = NlOp::neigh_delete, .type = RTM_DELNEIGH, .flags = NLM_F_REQUEST | NLM_F_ACK},
    {.op = NlOp::route_set, .type = RTM_NEWROUTE,
     .flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE},
    {.op = NlOp::route_delete, .type = RTM_DELROUTE, .flags = NLM_F_REQUEST | NLM_F_ACK},
};

const NlOpRow &nl_op_row(NlOp op);

// Addresses are in network byte order, as everywhere in the library.
struct NeighEntry {
    int ifindex = 0;
    uint32_t ip = 0;
    uint8_t mac[6] = {};
};

// Metric of the host routes the library writes.
inline constexpr uint32_t kHostRouteMetric = 276;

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
    uint32_t priority = kHostRouteMetric;
    int oif = 0;
    uint32_t gateway = 0;
    uint32_t prefsrc = 0;

    bool operator==(const HostRoute &) const = default;
};

struct NlMsgFree {
    void operator()(nl_msg *m) const;
};
using NlMsgPtr = std::unique_ptr<nl_msg, NlMsgFree>;

// The request for op (a neighbour op or a route op respectively); null when
// op does not fit or memory runs out.
NlMsgPtr build_neigh_msg(NlOp op, const NeighEntry &entry);
NlMsgPtr build_route_msg(NlOp op, const HostRoute &route);

} // namespace vuve
