// Temporary neighbour entries and host routes that make a device found by
// broadcast in a foreign subnet reachable for one exchange.
#pragma once
#include <cstdint>

#include "vuve.h"

namespace vuve {

// Creates and deletes the bookkeeping locks (library start and stop).
void iphelp_init();
void iphelp_cleanup();

// The four table changes. Every failure is silent.
void arp_add(uint32_t ip, const uint8_t mac[6], uint32_t local_ip);
void arp_remove(uint32_t ip, uint32_t local_ip, const uint8_t mac[6]);
void route_add(uint32_t dest, uint32_t mask, uint32_t next_hop, uint32_t local_ip);
void route_remove(uint32_t dest);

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
