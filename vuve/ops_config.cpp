// The per-device operations that change a device's configuration: over UDP
// with a password digest for legacy devices, over the logged-in TCP
// connection for framed devices.
#include <cstring>

#include "ops.h"
#include "ops_common.h"
#include "result.h"
#include "tcp.h"
#include "tcp_commands.h"
#include "udp_commands.h"

namespace vuve {

namespace {

int32_t run_legacy(Slot &s, uint16_t key, LegacyArgs &args, void *b = nullptr)
{
    return udp_dispatch(key, *s.device, &args, b, s.timing);
}

// TCP keys 33 to 36 take the port as a plain value in B and the address or
// mode as a plain value in C.
int32_t run_framed(Slot &s, uint16_t key, int32_t port, uint32_t value)
{
    return vuve_translate(tcp_dispatch(key, s, static_cast<uintptr_t>(static_cast<uint32_t>(port)),
                                       static_cast<uintptr_t>(value), s.timing));
}

// The last octet of an address held in network order.
uint8_t last_octet(uint32_t ip)
{
    uint8_t b[4];
    std::memcpy(b, &ip, 4);
    return b[3];
}

// Legacy: the address and netmask the slot holds are the device's, read
// now if they were neither read nor set before.
int32_t legacy_pair_known(Slot &s)
{
    return s.dev_pair_known ? VUVE_OK : op_read_legacy_address(s);
}

bool acl_item_used(const _DSACLITEM &item)
{
    return item.ip != 0 && item.ip != 0xFFFFFFFFu && item.active != 0;
}

} // namespace

int32_t op_save_restart(Slot &s)
{
    if (connection_missing(s))
        return VUVE_ERR_NOTCONNECTED;
    if (is_legacy(s)) {
        LegacyArgs args = legacy_args(s);
        return vuve_translate(run_legacy(s, 258, args));
    }
    // TCP key 2: B and C are the two payload bytes, both 0.
    return vuve_translate(tcp_dispatch(2, s, 0, 0, s.timing));
}

int32_t op_set_ip(Slot &s, int32_t port, uint32_t ip)
{
    if (connection_missing(s))
        return VUVE_ERR_NOTCONNECTED;
    if (!port_valid(port))
        return VUVE_ERR_PARAM;
    const uint8_t last = last_octet(ip);
    if (last == 0 || last == 255)
        return VUVE_ERR_PARAM;
    if (!is_legacy(s))
        return run_framed(s, 33, port, ip);

    // Address and netmask travel together. The other half is the one last
    // read or set; a handle that holds none reads the device's first, so that
    // a change of one never sends a value the device did not have.
    if (const int32_t known = legacy_pair_known(s); known != VUVE_OK)
        return known;
    LegacyArgs args = legacy_args(s);
    args.ip = ip;
    args.netmask = s.dev_netmask;
    const int32_t r = run_legacy(s, 307, args);
    if (r == raw(Ir::ok))
        s.dev_ip = ip;
    return vuve_translate(r);
}

int32_t op_set_netmask(Slot &s, int32_t port, uint32_t netmask)
{
    if (connection_missing(s))
        return VUVE_ERR_NOTCONNECTED;
    if (!port_valid(port))
        return VUVE_ERR_PARAM;
    if (!is_legacy(s))
        return run_framed(s, 34, port, netmask);

    if (const int32_t known = legacy_pair_known(s); known != VUVE_OK)
        return known;
    LegacyArgs args = legacy_args(s);
    args.ip = s.dev_ip;
    args.netmask = netmask;
    const int32_t r = run_legacy(s, 307, args);
    if (r == raw(Ir::ok))
        s.dev_netmask = netmask;
    return vuve_translate(r);
}

int32_t op_set_gateway(Slot &s, int32_t port, uint32_t gateway)
{
    if (connection_missing(s))
        return VUVE_ERR_NOTCONNECTED;
    if (!port_valid(port))
        return VUVE_ERR_PARAM;
    if (!is_legacy(s))
        return run_framed(s, 35, port, gateway);

    LegacyArgs args = legacy_args(s);
    args.gateway = gateway;
    return vuve_translate(run_legacy(s, 308, args));
}

int32_t op_set_ip_config(Slot &s, int32_t port, int32_t mode)
{
    if (connection_missing(s))
        return VUVE_ERR_NOTCONNECTED;
    if (!port_valid(port))
        return VUVE_ERR_PARAM;
    if (!is_legacy(s))
        return run_framed(s, 36, port, static_cast<uint32_t>(mode));

    LegacyArgs args = legacy_args(s);
    args.mode = static_cast<uint32_t>(mode) & 0xFFu;
    return vuve_translate(run_legacy(s, 325, args));
}

int32_t op_set_acl(Slot &s, int32_t enabled, const _DSACLITEM items[16])
{
    if (connection_missing(s))
        return VUVE_ERR_NOTCONNECTED;

    if (!is_legacy(s)) {
        // TCP key 81: B addresses {index, flag}, C the 12-byte item. Each
        // entry is written with flag 1, stopping at the first failure; a last
        // request with index 0 and item 0 carries the list's enable setting.
        TcpAclArg arg{};
        for (uint32_t i = 0; i < 16; ++i) {
            arg.index = i;
            arg.flag = 1;
            const int32_t r = tcp_dispatch(81, s, reinterpret_cast<uintptr_t>(&arg),
                                           reinterpret_cast<uintptr_t>(&items[i]), s.timing);
            if (r != raw(Ir::ok))
                return vuve_translate(r);
        }
        arg.index = 0;
        arg.flag = static_cast<uint32_t>(enabled);
        return vuve_translate(tcp_dispatch(81, s, reinterpret_cast<uintptr_t>(&arg),
                                           reinterpret_cast<uintptr_t>(&items[0]), s.timing));
    }

    // Legacy devices keep a table of 40 entries; the used items go first, in
    // order, and the enable setting is not sent.
    _DSACLITEM used[16];
    int32_t n = 0;
    for (int i = 0; i < 16; ++i) {
        if (acl_item_used(items[i]))
            used[n++] = items[i];
    }
    return op_set_legacy_acl(s, used, n);
}

int32_t op_set_legacy_acl(Slot &s, const _DSACLITEM *items, int32_t count)
{
    if (!is_legacy(s) || count < 0 || count > kLegacyAclEntries)
        return VUVE_ERR_PARAM;
    LegacyAclTable table;
    std::memset(&table, 0, sizeof table);
    table.size = kLegacyAclEntries;
    table.reserved = 0;
    table.count = kLegacyAclEntries;
    for (int32_t i = 0; i < count; ++i) {
        // An entry the device would take for a free one would be lost.
        if (!acl_item_used(items[i]) || items[i].active > 0xFFFFu)
            return VUVE_ERR_PARAM;
        table.entry[i].ip = items[i].ip;
        table.entry[i].netmask = items[i].netmask;
        table.entry[i].active = static_cast<uint16_t>(items[i].active);
    }
    LegacyArgs args = legacy_args(s);
    return vuve_translate(run_legacy(s, 316, args, &table));
}

} // namespace vuve
