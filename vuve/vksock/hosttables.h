// Rows of the host's address and neighbour tables as the library copies
// them, and small decisions over them: which interface holds an address,
// prefix lengths and netmasks. No system calls here.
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
    int protocol = -1;        // NDA_PROTOCOL; -1 when the kernel reports none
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

} // namespace vuve
