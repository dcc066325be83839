// The address rules every device command applies before it sends an
// address, a netmask or a gateway. Addresses are in network byte order, as
// the device records keep them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "refusal.h"

namespace sorvel {

// Sorvel 7310/7320 are LAN interfaces: static addresses only, no gateway.
constexpr uint32_t kLanOnlyModelA = 0x80005140u;
constexpr uint32_t kLanOnlyModelB = 0x80005240u;
inline bool takes_no_gateway(uint32_t id) { return id == kLanOnlyModelA || id == kLanOnlyModelB; }
inline bool takes_no_dhcp(uint32_t id) { return takes_no_gateway(id); }

// Why the address cannot be a device's own or its gateway: not a host
// address at all (0 or 255 in the first or last octet), 0.0.0.0/8,
// multicast or reserved. Refusal::none when it can.
Refusal address_refusal(uint32_t ip);
// Why the netmask cannot be used: not contiguous, empty, or no room for
// hosts (/31, /32).
Refusal netmask_refusal(uint32_t mask);
// Why the address cannot be a host under a usable netmask: the network or
// the broadcast form.
Refusal host_refusal(uint32_t ip, uint32_t mask);
// An address of this computer's own loopback, 127.0.0.0/8.
bool loopback_address(uint32_t ip);
// Why a device now at `current` cannot be given `ip` as its address or its
// gateway: a loopback address, unless the device itself is reached on this
// computer's loopback (a simulated device). Refusal::none when it can.
Refusal loopback_refusal(uint32_t ip, uint32_t current);

// The address is held by another device: `held` lists the addresses of the
// other devices (listed, answering, or given to an earlier device of the
// same command).
bool address_held(uint32_t ip, const std::vector<uint32_t> &held);

// Why (ip, netmask) cannot be a rule of an accessible-IP list, with what it
// is about ("netmask 255.255.0.255", "address 224.0.0.1"): a netmask that is
// not contiguous; with the host netmask an address that is no host
// (address_refusal); with a shorter one an address with host bits set (the
// subject names the network form, "203.0.113.0/24"), in 0.0.0.0/8,
// multicast or reserved. 0.0.0.0/0.0.0.0, every address, is a rule.
Refused acl_rule_refused(uint32_t ip, uint32_t netmask);

} // namespace sorvel
