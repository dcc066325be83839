// The requests of the privileged network helper sorvel-nethelper, which makes
// temporary reach for a library that lacks CAP_NET_ADMIN:
//
//   add A M L    host route A/32 on the link of L in the caller's table, its
//                uid rule, and the neighbour entry A -> M, where the reach
//                policy (reach_policy.h) allows it
//   del A M L    removes what add wrote for the calling process
//   sweep        removes the marked entries of processes that no longer run
//
// A and L are dotted IPv4 addresses, M a MAC address aa:bb:cc:dd:ee:ff. The
// library builds the arguments and the helper parses them with the functions
// here, so both sides share one form.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vuve {

enum class NetAction : uint8_t { add, del, sweep };

struct NetRequest {
    NetAction action = NetAction::add;
    uint32_t ip = 0;        // A, network byte order; unused for sweep
    uint8_t mac[6] = {};    // M
    uint32_t local_ip = 0;  // L, network byte order

    bool operator==(const NetRequest &) const = default;
};

// Exit codes of the helper.
inline constexpr int kNetHelperDone = 0;
inline constexpr int kNetHelperFailed = 1;   // tables unreadable, the kernel refused
inline constexpr int kNetHelperRefused = 2;  // malformed, or the reach policy says no

// True when a request has a form the helper accepts: for add and del, A and
// L are unicast addresses outside 0.0.0.0/8, 127.0.0.0/8, multicast and
// 240.0.0.0/4 (which holds 255.255.255.255), and M is a unicast MAC other
// than 00:00:00:00:00:00.
bool nethelper_well_formed(const NetRequest &req);

// The helper's arguments for req (without the program name).
std::vector<std::string> nethelper_args(const NetRequest &req);

// The request that the arguments (without the program name) spell, strictly:
// exact words, dotted IPv4 addresses, MAC as six two-digit hexadecimal groups
// joined by ':', no extra arguments, and a well-formed request. Nothing
// otherwise.
std::optional<NetRequest> parse_nethelper_args(std::span<const char *const> args);

} // namespace vuve
