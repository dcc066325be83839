/*
 * Looks up an address by linear scan and converts between prefix lengths and netmasks, shifting in
 * host order.
 */
#include "hosttables.h"

#include <arpa/inet.h>

namespace vuve {

namespace {
constexpr uint32_t kAll = 0xFFFFFFFFu;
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
    // Shifting a 32-bit value by 32 is undefined, so 32 must not reach the shift below.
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

} // namespace vuve
