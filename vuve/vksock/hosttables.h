// Decisions over copies of the host's address and route tables: which
// interface holds an address, which request a table change becomes, which
// routes lead to an address. No system calls here.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nlmsg.h"

namespace vuve {

// One IPv4 address of the host, as the kernel lists it.
struct AddrRow {
    int ifindex = 0;
    uint32_t addr = 0;     // network byte order
    uint32_t netmask = 0;  // network byte order
};

// One IPv4 neighbour entry of the host, as the kernel lists it.
struct NeighRow {
    int ifindex = 0;
    uint32_t ip = 0;          // network byte order
    uint16_t state = 0;       // NUD_ bits
    bool has_mac = false;
    uint8_t mac[6] = {};
};

struct IfMatch {
    int ifindex = 0;
    uint32_t netmask = 0;
};

// The interface and netmask of the first row whose address equals addr.
std::optional<IfMatch> find_interface(std::span<const AddrRow> table, uint32_t addr);

// Netmask (network order) of a prefix length 0..32, and back; -1 for a mask
// whose bits are not contiguous.
uint32_t prefix_mask(int prefix);
int mask_prefix(uint32_t mask);

// The neighbour entry for device address ip on the interface that holds
// local_ip; nothing for 0, 255.255.255.255 or a local address the host does
// not have.
std::optional<NeighEntry> plan_neigh(std::span<const AddrRow> table, uint32_t ip,
                                     const uint8_t mac[6], uint32_t local_ip);

// The route to dest/mask through the interface that holds local_ip, with
// local_ip as source. A next hop equal to local_ip means the destination is
// on the link; any other next hop becomes the gateway. Nothing when an
// address is 0 or 255.255.255.255, dest has bits outside the mask, the mask
// is not contiguous, the local address is not the host's, or the next hop is
// outside that interface's subnet.
std::optional<HostRoute> plan_route(std::span<const AddrRow> table, uint32_t dest, uint32_t mask,
                                    uint32_t next_hop, uint32_t local_ip);

// The host routes of the main table whose destination is exactly dest/32, in
// table order; none for 0 or 255.255.255.255.
std::vector<HostRoute> routes_to(std::span<const HostRoute> table, uint32_t dest);

} // namespace vuve
