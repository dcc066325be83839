// The computer's own IPv4 addresses: the broadcast search binds one pair of
// sockets per address, and "Add This Host" offers them as accessible-IP rules.
#pragma once
#include <cstdint>

namespace vuve {

constexpr int kLocalAddrMax = 16;

// Rebuilds the list from the interfaces that are up (kernel order, loopback
// left out unless nothing else exists). Returns 1 when at least one address
// is held, else 0; on failure the previous list stays in force.
int32_t local_addr_refresh();
int32_t local_addr_count();
// The address at index (network byte order), or 255.255.255.255 outside the list.
uint32_t local_addr_get(int32_t index);

} // namespace vuve
