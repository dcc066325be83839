// The per-device operations that locate and query a device over UDP.
#include <cstring>

#include "ops.h"
#include "ops_common.h"
#include "result.h"
#include "udp_commands.h"

namespace vuve {

namespace {

// Reads the 80-byte info block of a legacy device (key 257).
int32_t read_info_block(Slot &s, uint8_t block[kInfoBlockSize])
{
    LegacyArgs args = legacy_args(s);
    return udp_dispatch(257, *s.device, &args, block, s.timing);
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

// Netmask or gateway: from the info block of a legacy device, by framed key
// 34 or 35 otherwise.
int32_t read_address(Slot &s, int32_t port, uint32_t *out, uint16_t framed_key,
                     size_t block_offset)
{
    if (!port_valid(port))
        return VUVE_ERR_PARAM;
    if (is_legacy(s)) {
        uint8_t block[kInfoBlockSize];
        const int32_t r = read_info_block(s, block);
        if (r == raw(Ir::ok))
            *out = block32(block, block_offset);
        return vuve_translate(r);
    }
    uint32_t value = static_cast<uint32_t>(port);
    return vuve_translate(udp_dispatch(framed_key, *s.device, &value, out, s.timing));
}

bool valid_legacy_entry(const LegacyAclEntry &e)
{
    return e.ip != 0 && e.ip != 0xFFFFFFFFu && e.active != 0;
}

} // namespace

int32_t op_locate(Slot &s, int32_t on)
{
    if (is_legacy(s)) {
        LegacyArgs args = legacy_args(s);
        return vuve_translate(udp_dispatch(on != 0 ? 305 : 306, *s.device, &args, nullptr,
                                           s.timing));
    }
    uint32_t value = static_cast<uint32_t>(on);
    return vuve_translate(udp_dispatch(2, *s.device, &value, nullptr, s.timing));
}

int32_t op_get_firmware_info(Slot &s, uint8_t out[48])
{
    // The framed form, whatever the generation.
    return vuve_translate(udp_dispatch(17, *s.device, nullptr, out, s.timing));
}

int32_t op_get_status(Slot &s, _DSSTATUS *out)
{
    if (!is_legacy(s))
        return vuve_translate(udp_dispatch(22, *s.device, nullptr, out, s.timing));

    uint8_t block[kInfoBlockSize];
    const int32_t r = read_info_block(s, block);
    if (r != raw(Ir::ok))
        return vuve_translate(r);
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
    return VUVE_OK;
}

int32_t op_read_legacy_address(Slot &s)
{
    uint8_t block[kInfoBlockSize];
    const int32_t r = read_info_block(s, block);
    if (r != raw(Ir::ok))
        return vuve_translate(r);
    s.dev_ip = block32(block, kInfoIp);
    s.dev_netmask = block32(block, kInfoNetmask);
    s.dev_pair_known = true;
    return VUVE_OK;
}

int32_t op_get_netmask(Slot &s, int32_t port, uint32_t *out)
{
    return read_address(s, port, out, 34, kInfoNetmask);
}

int32_t op_get_gateway(Slot &s, int32_t port, uint32_t *out)
{
    return read_address(s, port, out, 35, kInfoGateway);
}

int32_t op_get_ip_settings(Slot &s, int32_t max, int32_t *count, _DSIPENTRY *entry)
{
    if (max < 1 || max > kIpListMax)
        return VUVE_ERR_PARAM;
    // The framed form, whatever the generation.
    uint32_t wanted = static_cast<uint32_t>(max);
    UdpIpList list;
    const int32_t r = udp_dispatch(38, *s.device, &wanted, &list, s.timing);
    if (r != raw(Ir::ok))
        return vuve_translate(r);
    *count = list.count;
    std::memset(entry, 0, sizeof *entry);
    // One device family reports the address of interest in its second entry.
    const int32_t pick = s.device->id == kSecondEntryDeviceId ? 1 : 0;
    if (pick < list.count)
        *entry = list.entry[pick];
    return VUVE_OK;
}

int32_t op_get_acl(Slot &s, int32_t index, int32_t *enabled, _DSACLITEM items[16])
{
    if (!is_legacy(s)) {
        AclQuery query;
        query.index = index;
        const int32_t r = udp_dispatch(81, *s.device, &query, items, s.timing);
        if (r == raw(Ir::ok))
            *enabled = query.enabled;
        return vuve_translate(r);
    }

    LegacyArgs args = legacy_args(s);
    args.serial = s.device->serial;   // this request names the device by its own serial
    LegacyAclTable table;
    const int32_t r = udp_dispatch(315, *s.device, &args, &table, s.timing);
    if (r != raw(Ir::ok))
        return vuve_translate(r);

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
    return VUVE_OK;
}

} // namespace vuve
