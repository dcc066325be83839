/*
 * Decides whether an address, a netmask or a pair of them may be used, and gives the reason when
 * not. Values arrive in network order and are swapped to host order before any shift or mask, so
 * the first octet sits in the top byte. The single checks return a bare Refusal; acl_rule_refused
 * builds on them and adds the text of what was refused.
 */
#include "address_rules.h"

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <string>

#include "ds_text.h"

namespace sorvel {
namespace {

// Dotted form of any address, 0.0.0.0 and 255.255.255.255 included.
std::string dotted(uint32_t ip)
{
    const uint32_t h = ntohl(ip);
    return std::to_string(h >> 24) + "." + std::to_string(h >> 16 & 0xFF) + "." +
           std::to_string(h >> 8 & 0xFF) + "." + std::to_string(h & 0xFF);
}

} // namespace

Refusal address_refusal(uint32_t ip)
{
    const uint32_t h = ntohl(ip);
    if (h >> 24 == 0)
        return ip == 0 ? Refusal::not_an_address : Refusal::this_network;
    if (h >> 28 == 0xE)
        return Refusal::multicast;
    if (h >> 28 == 0xF)
        return Refusal::reserved;
    if (!is_host_ip(ip))
        return Refusal::not_an_address;
    return Refusal::none;
}

Refusal netmask_refusal(uint32_t mask)
{
    const uint32_t h = ntohl(mask);
    if ((~h & (~h + 1)) != 0)
        return Refusal::netmask_not_contiguous;
    if (h == 0)
        return Refusal::netmask_empty;
    // The inverse is 0 for /32 and 1 for /31; /30 gives 3 and is the longest mask accepted.
    if (~h < 3)
        return Refusal::netmask_no_hosts;
    return Refusal::none;
}

Refusal host_refusal(uint32_t ip, uint32_t mask)
{
    const uint32_t host_bits = ~ntohl(mask);
    const uint32_t host = ntohl(ip) & host_bits;
    if (host == 0)
        return Refusal::network_address;
    if (host == host_bits)
        return Refusal::broadcast_address;
    return Refusal::none;
}

Refused acl_rule_refused(uint32_t ip, uint32_t netmask)
{
    // Only the contiguity verdict counts here: the empty, /31 and /32 masks that netmask_refusal
    // also turns down are valid in a rule.
    if (netmask_refusal(netmask) == Refusal::netmask_not_contiguous)
        return {Refusal::netmask_not_contiguous, "netmask " + dotted(netmask)};
    const std::string subject = "address " + dotted(ip);
    const uint32_t mask = ntohl(netmask);
    if (mask == 0xFFFFFFFFu)
        return {address_refusal(ip), subject};
    const uint32_t h = ntohl(ip);
    if ((h & ~mask) != 0) {
        return {Refusal::host_bits_set, subject + " (network form " + dotted(htonl(h & mask)) +
                                            "/" + std::to_string(std::popcount(mask)) + ")"};
    }
    if (mask == 0)
        return {};   // 0.0.0.0/0.0.0.0: every address
    if (h >> 24 == 0)
        return {Refusal::this_network, subject};
    if (h >> 28 == 0xE)
        return {Refusal::multicast, subject};
    if (h >> 28 == 0xF)
        return {Refusal::reserved, subject};
    return {};
}

bool loopback_address(uint32_t ip) { return ntohl(ip) >> 24 == 127; }

Refusal loopback_refusal(uint32_t ip, uint32_t current)
{
    return loopback_address(ip) && !loopback_address(current) ? Refusal::loopback : Refusal::none;
}

bool address_held(uint32_t ip, const std::vector<uint32_t> &held)
{
    return std::find(held.begin(), held.end(), ip) != held.end();
}

} // namespace sorvel
