// Temporary host routes and neighbour entries that make a device found by
// broadcast in a foreign subnet reachable for one exchange, made only where
// the reach policy (reach_policy.h) allows and removed afterwards.
#pragma once
#include <cstdint>

#include "vuve.h"

namespace vuve {

// Library start and stop. Start removes the marked entries of processes that
// no longer run; stop removes the entries held by reach_hold.
void iphelp_init();
void iphelp_cleanup();

// Makes device address ip (MAC mac) reachable through the link that holds
// local_ip for the calling user, directly with CAP_NET_ADMIN and otherwise
// through the network helper sorvel-nethelper (nethelper_client.h). Calls
// for the same device nest; the entries go with the last reach_close.
// Nothing is written where the policy says no; an entry the kernel learnt
// is used as it is. Every failure is silent. Addresses are in network byte order.
void reach_open(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept;
void reach_close(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept;

// A reach_open that lasts until the library stops (iphelp_cleanup), for a
// browser or telnet session the program starts and does not follow.
void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept;

// The host's address whose subnet holds source (first in table order), or 0.
uint32_t local_address_for(uint32_t source);

// Brackets one unicast exchange: for a device found by broadcast (flags bit 0
// clear) opens the reach on construction and closes it on destruction; for a
// device found by a directed search does nothing.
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
