// The per-device operations that locate and query a device over UDP.
#include <cstring>

#include "ops.h"
#include "ops_common.h"
#include "result.h"
#include "udp_commands.h"

namespace vuve {

namespace {

// Reads the 80-byte info block of a legacy device (key 257).
Ir read_info_block(Slot &s, uint8_t block[kInfoBlockSize])
{
    const LegacyArgs args = legacy_args(s);
    return udp_call<UdpKey::legacy_info>(*s.device, &args, block, s.timing);
}

uint32_t block32(const uint8_t *block, size_t at)
{
    uint32_t v;
    std::memcpy(&v, block + at, 4);
    return v;
}

uint16_t block16(const uint8_t *block, size_t at)
{
    uint16_t v;
    std::memcpy(&v, block + at, 2);
    return v;
}

// Netmask or gateway: from the info block of a legacy device, by the framed
// row K otherwise.
template <UdpKey K>
Ir read_address(Slot &s, int32_t port, uint32_t *out, size_t block_offset)
{
    if (!port_valid(port))
        return Ir::param;
    if (is_legacy(s)) {
        uint8_t block[kInfoBlockSize];
        const Ir r = read_info_block(s, block);
        if (r == Ir::ok)
            *out = block32(block, block_offset);
        return r;
    }
    const uint32_t value = static_cast<uint32_t>(port);
    return udp_call<K>(*s.device, &value, out, s.timing);
}

bool valid_legacy_entry(const LegacyAclEntry &e)
{
    return e.ip != 0 && e.ip != 0xFFFFFFFFu && e.active != 0;
}

} // namespace

Ir op_locate(Slot &s, int32_t on)
{
    if (is_legacy(s)) {
        const LegacyArgs args = legacy_args(s);
        return on != 0
                   ? udp_call<UdpKey::legacy_locate_on>(*s.device, &args, nullptr, s.timing)
                   : udp_call<UdpKey::legacy_locate_off>(*s.device, &args, nullptr, s.timing);
    }
    const uint32_t value = static_cast<uint32_t>(on);
    return udp_call<UdpKey::locate>(*s.device, &value, nullptr, s.timing);
}

Ir op_get_firmware_info(Slot &s, uint8_t out[48])
{
    // The framed form, whatever the generation.
    return udp_call<UdpKey::firmware_info>(*s.device, nullptr, out, s.timing);
}

Ir op_get_status(Slot &s, _DSSTATUS *out)
{
    if (!is_legacy(s))
        return udp_call<UdpKey::status>(*s.device, nullptr, out, s.timing);

    uint8_t block[kInfoBlockSize];
    const Ir r = read_info_block(s, block);
    if (r != Ir::ok)
        return r;
    const uint16_t serial = block16(block, kInfoSerial);
    s.dev_serial = serial;
    s.dev_ip = block32(block, kInfoIp);
    s.dev_netmask = block32(block, kInfoNetmask);
    s.dev_pair_known = true;
    out->value0 = block32(block, kInfoStatus);
    out->value1 = 0;
    out->serial = serial;
    out->flags = block[kInfoFlag];
    out->value2 = 0;
    return Ir::ok;
}

Ir op_read_legacy_address(Slot &s)
{
    uint8_t block[kInfoBlockSize];
    const Ir r = read_info_block(s, block);
    if (r != Ir::ok)
        return r;
    s.dev_ip = block32(block, kInfoIp);
    s.dev_netmask = block32(block, kInfoNetmask);
    s.dev_pair_known = true;
    return Ir::ok;
}

Ir op_get_netmask(Slot &s, int32_t port, uint32_t *out)
{
    return read_address<UdpKey::read_netmask>(s, port, out, kInfoNetmask);
}

Ir op_get_gateway(Slot &s, int32_t port, uint32_t *out)
{
    return read_address<UdpKey::read_gateway>(s, port, out, kInfoGateway);
}

Ir op_get_ip_settings(Slot &s, int32_t max, int32_t *count, _DSIPENTRY *entry)
{
    if (max < 1 || max > kIpListMax)
        return Ir::param;
    // The framed form, whatever the generation.
    const uint32_t wanted = static_cast<uint32_t>(max);
    UdpIpList list;
    const Ir r = udp_call<UdpKey::ip_settings>(*s.device, &wanted, &list, s.timing);
    if (r != Ir::ok)
        return r;
    *count = list.count;
    std::memset(entry, 0, sizeof *entry);
    // One device family reports the address of interest in its second entry.
    const int32_t pick = s.device->id == kSecondEntryDeviceId ? 1 : 0;
    if (pick < list.count)
        *entry = list.entry[pick];
    return Ir::ok;
}

Ir op_get_acl(Slot &s, int32_t index, int32_t *enabled, _DSACLITEM items[16])
{
    if (!is_legacy(s)) {
        AclQuery query;
        query.index = index;
        const Ir r = udp_call<UdpKey::acl_read>(*s.device, &query, items, s.timing);
        if (r == Ir::ok)
            *enabled = query.enabled;
        return r;
    }

    LegacyArgs args = legacy_args(s);
    args.serial = s.device->serial;   // this request names the device by its own serial
    LegacyAclTable table;
    const Ir r = udp_call<UdpKey::legacy_acl_read>(*s.device, &args, &table, s.timing);
    if (r != Ir::ok)
        return r;

    // Legacy devices have no switch for the list: it is always enabled.
    *enabled = 1;
    std::memset(items, 0, 16 * sizeof(_DSACLITEM));
    int32_t valid = 0;   // valid entries seen so far
    int32_t out = 0;     // items filled
    const int32_t examine = table.count < kLegacyAclEntries ? table.count : kLegacyAclEntries;
    for (int32_t i = 0; i < examine && out < 16; ++i) {
        const LegacyAclEntry &e = table.entry[i];
        if (!valid_legacy_entry(e))
            continue;
        ++valid;
        if (index != 0 && valid != index)
            continue;
        items[out].active = e.active;
        items[out].ip = e.ip;
        items[out].netmask = e.netmask;
        ++out;
        if (index != 0)
            break;   // the n-th valid entry alone
    }
    return Ir::ok;
}

} // namespace vuve
