// The requests of the privileged network helper sorvel-nethelper, which makes
// the neighbour and route changes for a library that lacks CAP_NET_ADMIN:
//
//   neigh add A M L    permanent neighbour entry A -> M on the interface of L
//   neigh del A M L    removes that entry, only when it is permanent and has M
//   route add A L      host route A/32 on the link of L, source L
//   route del A L      removes exactly that route from the main table
//
// A and L are dotted IPv4 addresses, M a MAC address aa:bb:cc:dd:ee:ff. The
// library builds the arguments and the helper parses them with the functions
// here, so both sides share one form. Whether the helper carries a request out
// is decided over copies of the host's tables, without system calls.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hosttables.h"
#include "nlmsg.h"

namespace vuve {

enum class NetKind : uint8_t { neigh, route };
enum class NetAction : uint8_t { add, del };

struct NetRequest {
    NetKind kind = NetKind::neigh;
    NetAction action = NetAction::add;
    uint32_t ip = 0;        // A, network byte order
    uint8_t mac[6] = {};    // M; unused for routes
    uint32_t local_ip = 0;  // L, network byte order

    bool operator==(const NetRequest &) const = default;
};

// Exit codes of the helper.
inline constexpr int kNetHelperDone = 0;
inline constexpr int kNetHelperFailed = 1;    // tables unreadable, change refused, nothing to remove
inline constexpr int kNetHelperBadRequest = 2;

// True when a request has a form the helper accepts: A is a unicast address
// outside 0.0.0.0/8, 127.0.0.0/8, multicast and 240.0.0.0/4 (which holds
// 255.255.255.255); L is outside those ranges as well; M (for neighbour
// requests) is a unicast MAC other than 00:00:00:00:00:00.
bool nethelper_well_formed(const NetRequest &req);

// The helper's arguments for req (without the program name).
std::vector<std::string> nethelper_args(const NetRequest &req);

// The request that the arguments (without the program name) spell, strictly:
// exact words, dotted IPv4 addresses, MAC as six two-digit hexadecimal groups
// joined by ':', no extra arguments, and a well-formed request. Nothing
// otherwise.
std::optional<NetRequest> parse_nethelper_args(std::span<const char *const> args);

// Whether the host's address table lets the helper act on req: L must be an
// address of the host, and A must be neither an address of the host nor lie
// in the subnet of any of them. Neighbours and routes on the host's own
// subnets (its gateways among them) are left to the kernel and the
// administrator; the helper only reaches addresses in foreign subnets.
bool nethelper_permits(const NetRequest &req, std::span<const AddrRow> addrs);

// What the helper writes for a permitted request: the neighbour entry, or the
// host route on the link of L (both derived as the library derives them).
std::optional<NeighEntry> nethelper_neigh(const NetRequest &req, std::span<const AddrRow> addrs);
std::optional<HostRoute> nethelper_route(const NetRequest &req, std::span<const AddrRow> addrs);

// Removal touches only what the helper itself would have written: the
// permanent neighbour entry with exactly that interface, address and MAC ...
bool nethelper_owns(const NeighRow &row, const NeighEntry &entry);
// ... and the routes identical to the host route it would write, in table
// order.
std::vector<HostRoute> nethelper_owned_routes(std::span<const HostRoute> table,
                                              const HostRoute &route);

} // namespace vuve
