// Temporary neighbour entries and host routes that make a device found by
// broadcast in a foreign subnet reachable for one exchange.
#pragma once
#include <cstdint>

#include "vuve.h"

namespace vuve {

// Library start and stop. The two bookkeeping locks live as long as the
// process, so there is nothing to create or delete.
void iphelp_init();
void iphelp_cleanup();

// The four table changes over rtnetlink. Every failure is silent. Addresses
// are in network byte order. A process without CAP_NET_ADMIN has the
// network helper sorvel-nethelper make the change (nethelper_client.h); that
// helper writes only host routes on the link of the local address and
// removes only what it would write; without it the changes simply fail.
// arp_add writes a permanent neighbour entry ip -> mac on the interface that
// holds local_ip; arp_remove deletes it.
void arp_add(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept;
void arp_remove(uint32_t ip, uint32_t local_ip, const uint8_t mac[6]) noexcept;
// route_add writes the route dest/mask through the interface that holds
// local_ip, source local_ip, metric 276 (next_hop == local_ip: on the link).
// route_remove deletes every host route (dest/32) of the main table to dest,
// whoever made it; never the default route. Through the helper it deletes
// only the host route to dest that route_add writes for local_ip.
void route_add(uint32_t dest, uint32_t mask, uint32_t next_hop, uint32_t local_ip) noexcept;
void route_remove(uint32_t dest, uint32_t local_ip) noexcept;

// Brackets one unicast exchange: for a device found by broadcast (flags bit 0
// clear) adds the neighbour entry and host route on construction and removes
// them on destruction; for a device found by a directed search does nothing.
class TempReach {
public:
    explicit TempReach(const _DSDEVICE &dev);
    ~TempReach();
    TempReach(const TempReach &) = delete;
    TempReach &operator=(const TempReach &) = delete;

private:
    bool active_;
    uint32_t ip_;
    uint32_t local_ip_;
    uint8_t mac_[6];
};

} // namespace vuve
