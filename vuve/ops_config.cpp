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

// TCP rows that take the port as a plain value in B and the address or mode
// as a plain value in C.
template <TcpKey K>
Ir run_framed(Slot &s, int32_t port, uint32_t value)
{
    return tcp_call<K>(s, static_cast<uint32_t>(port), value, s.timing);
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
Ir legacy_pair_known(Slot &s)
{
    return s.dev_pair_known ? Ir::ok : op_read_legacy_address(s);
}

bool acl_item_used(const _DSACLITEM &item)
{
    return item.ip != 0 && item.ip != 0xFFFFFFFFu && item.active != 0;
}

} // namespace

Ir op_save_restart(Slot &s)
{
    if (connection_missing(s))
        return Ir::not_connected;
    if (is_legacy(s)) {
        LegacyArgs args = legacy_args(s);
        return udp_call<UdpKey::legacy_save_restart>(*s.device, &args, nullptr, s.timing);
    }
    // B and C are the two payload bytes, both 0.
    return tcp_call<TcpKey::apply>(s, 0, 0, s.timing);
}

Ir op_set_ip(Slot &s, int32_t port, uint32_t ip)
{
    if (connection_missing(s))
        return Ir::not_connected;
    if (!port_valid(port))
        return Ir::param;
    const uint8_t last = last_octet(ip);
    if (last == 0 || last == 255)
        return Ir::param;
    if (!is_legacy(s))
        return run_framed<TcpKey::set_ip>(s, port, ip);

    // Address and netmask travel together. The other half is the one last
    // read or set; a handle that holds none reads the device's first, so that
    // a change of one never sends a value the device did not have.
    if (const Ir known = legacy_pair_known(s); known != Ir::ok)
        return known;
    LegacyArgs args = legacy_args(s);
    args.ip = ip;
    args.netmask = s.dev_netmask;
    const Ir r = udp_call<UdpKey::legacy_set_address>(*s.device, &args, nullptr, s.timing);
    if (r == Ir::ok)
        s.dev_ip = ip;
    return r;
}

Ir op_set_netmask(Slot &s, int32_t port, uint32_t netmask)
{
    if (connection_missing(s))
        return Ir::not_connected;
    if (!port_valid(port))
        return Ir::param;
    if (!is_legacy(s))
        return run_framed<TcpKey::set_netmask>(s, port, netmask);

    if (const Ir known = legacy_pair_known(s); known != Ir::ok)
        return known;
    LegacyArgs args = legacy_args(s);
    args.ip = s.dev_ip;
    args.netmask = netmask;
    const Ir r = udp_call<UdpKey::legacy_set_address>(*s.device, &args, nullptr, s.timing);
    if (r == Ir::ok)
        s.dev_netmask = netmask;
    return r;
}

Ir op_set_gateway(Slot &s, int32_t port, uint32_t gateway)
{
    if (connection_missing(s))
        return Ir::not_connected;
    if (!port_valid(port))
        return Ir::param;
    if (!is_legacy(s))
        return run_framed<TcpKey::set_gateway>(s, port, gateway);

    LegacyArgs args = legacy_args(s);
    args.gateway = gateway;
    return udp_call<UdpKey::legacy_set_gateway>(*s.device, &args, nullptr, s.timing);
}

Ir op_set_ip_config(Slot &s, int32_t port, int32_t mode)
{
    if (connection_missing(s))
        return Ir::not_connected;
    if (!port_valid(port))
        return Ir::param;
    if (!is_legacy(s))
        return run_framed<TcpKey::set_ip_config>(s, port, static_cast<uint32_t>(mode));

    LegacyArgs args = legacy_args(s);
    args.mode = static_cast<uint32_t>(mode) & 0xFFu;
    return udp_call<UdpKey::legacy_set_mode>(*s.device, &args, nullptr, s.timing);
}

Ir op_set_acl(Slot &s, int32_t enabled, const _DSACLITEM items[16])
{
    if (connection_missing(s))
        return Ir::not_connected;

    if (!is_legacy(s)) {
        // Each entry is written with flag 1, stopping at the first failure;
        // a last request with index 0 and item 0 carries the list's enable
        // setting.
        TcpAclArg arg{};
        for (uint32_t i = 0; i < 16; ++i) {
            arg.index = i;
            arg.flag = 1;
            const Ir r = tcp_call<TcpKey::acl_write>(s, &arg, &items[i], s.timing);
            if (r != Ir::ok)
                return r;
        }
        arg.index = 0;
        arg.flag = static_cast<uint32_t>(enabled);
        return tcp_call<TcpKey::acl_write>(s, &arg, &items[0], s.timing);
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

Ir op_set_legacy_acl(Slot &s, const _DSACLITEM *items, int32_t count)
{
    if (!is_legacy(s) || count < 0 || count > kLegacyAclEntries)
        return Ir::param;
    LegacyAclTable table;
    std::memset(&table, 0, sizeof table);
    table.size = kLegacyAclEntries;
    table.reserved = 0;
    table.count = kLegacyAclEntries;
    for (int32_t i = 0; i < count; ++i) {
        // An entry the device would take for a free one would be lost.
        if (!acl_item_used(items[i]) || items[i].active > 0xFFFFu)
            return Ir::param;
        table.entry[i].ip = items[i].ip;
        table.entry[i].netmask = items[i].netmask;
        table.entry[i].active = static_cast<uint16_t>(items[i].active);
    }
    LegacyArgs args = legacy_args(s);
    return udp_call<UdpKey::legacy_acl_write>(*s.device, &args, &table, s.timing);
}

} // namespace vuve
