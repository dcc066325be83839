#include "hosttables.h"

#include <arpa/inet.h>
#include <cstring>

namespace vuve {

namespace {
constexpr uint32_t kNone = 0;
constexpr uint32_t kAll = 0xFFFFFFFFu;

bool unusable(uint32_t ip)
{
    return ip == kNone || ip == kAll;
}
} // namespace

std::optional<IfMatch> find_interface(std::span<const AddrRow> table, uint32_t addr)
{
    for (const AddrRow &row : table)
        if (row.addr == addr)
            return IfMatch{.ifindex = row.ifindex, .netmask = row.netmask};
    return std::nullopt;
}

uint32_t prefix_mask(int prefix)
{
    if (prefix <= 0)
        return 0;
    if (prefix >= 32)
        return kAll;
    return htonl(~(kAll >> prefix));
}

int mask_prefix(uint32_t mask)
{
    uint32_t host = ntohl(mask);
    int prefix = 0;
    while (prefix < 32 && (host & (0x80000000u >> prefix)) != 0)
        ++prefix;
    return prefix_mask(prefix) == mask ? prefix : -1;
}

std::optional<NeighEntry> plan_neigh(std::span<const AddrRow> table, uint32_t ip,
                                     const uint8_t mac[6], uint32_t local_ip)
{
    if (unusable(ip))
        return std::nullopt;
    std::optional<IfMatch> itf = find_interface(table, local_ip);
    if (!itf)
        return std::nullopt;
    NeighEntry entry;
    entry.ifindex = itf->ifindex;
    entry.ip = ip;
    std::memcpy(entry.mac, mac, sizeof entry.mac);
    return entry;
}

std::optional<HostRoute> plan_route(std::span<const AddrRow> table, uint32_t dest, uint32_t mask,
                                    uint32_t next_hop, uint32_t local_ip)
{
    if (unusable(dest) || unusable(next_hop) || local_ip == kAll || (dest & ~mask) != 0)
        return std::nullopt;
    int prefix = mask_prefix(mask);
    if (prefix < 0)
        return std::nullopt;
    std::optional<IfMatch> itf = find_interface(table, local_ip);
    if (!itf || (next_hop & itf->netmask) != (local_ip & itf->netmask))
        return std::nullopt;

    HostRoute route;
    route.dest = dest;
    route.prefix = static_cast<uint8_t>(prefix);
    route.oif = itf->ifindex;
    route.prefsrc = local_ip;
    if (next_hop != local_ip) {
        route.gateway = next_hop;
        route.scope = RT_SCOPE_UNIVERSE;
    }
    return route;
}

std::vector<HostRoute> routes_to(std::span<const HostRoute> table, uint32_t dest)
{
    std::vector<HostRoute> found;
    if (unusable(dest))
        return found;
    for (const HostRoute &row : table)
        if (row.table == RT_TABLE_MAIN && row.prefix == 32 && row.dest == dest)
            found.push_back(row);
    return found;
}

} // namespace vuve
