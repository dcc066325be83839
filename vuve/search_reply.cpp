/*
 * Turns search replies, framed or legacy, into one kind of device record and keeps found devices
 * current. decode_search_reply settles the form first, since it decides where the addresses and
 * MACs lie and how long the reply must be. The same form then steers same_search_device, which
 * compares a known device with the reply, and refresh_search_device, which updates it.
 * build_search_request goes the other way and packs the found devices into a request.
 */
#include "search_reply.h"

#include <cstring>

#include "legacy_mac.h"
#include "vuve_defs.h"

namespace vuve {

namespace {

// Copied with memcpy because the fields may be unaligned; the bytes keep their order, unlike the
// length read with get_be16.
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t get16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void apply_fallbacks(_DSDEVICE &d)
{
    // Zero counts as no address. For ip1 this matters with framed24, as the other forms set both
    // fields from the same value.
    if (d.ip1 == 0)
        d.ip1 = d.ip1_reported;
    if (d.ip2 == 0)
        d.ip2 = d.ip2_reported;
}

// Fills the address fields a form carries; shared by decode and refresh.
void fill_addresses(_DSDEVICE &d, const uint8_t *buf, ReplyForm form, uint32_t source)
{
    switch (form) {
    case ReplyForm::framed24:
        d.ip1_reported = get32(buf + 20);
        d.ip1 = source;
        break;
    case ReplyForm::framed40:
        d.ip1_reported = d.ip1 = get32(buf + 20);
        d.ip2_reported = d.ip2 = get32(buf + 30);
        if (d.ip1_reported == source)
            d.ip_flags |= VUVE_IPF_REPORTED_IS_SOURCE;
        break;
    case ReplyForm::legacy81:
    case ReplyForm::legacy_other:
        d.ip1_reported = d.ip1 = source;
        break;
    case ReplyForm::legacy82:
        d.ip1_reported = d.ip1 = get32(buf + 18);
        d.ip2_reported = d.ip2 = get32(buf + 22);
        if (d.ip1_reported == source)
            d.ip_flags |= VUVE_IPF_REPORTED_IS_SOURCE;
        break;
    }
}

void fill_macs(_DSDEVICE &d, const uint8_t *buf, ReplyForm form)
{
    switch (form) {
    case ReplyForm::framed24:
        std::memcpy(d.mac1, buf + 14, 6);
        break;
    case ReplyForm::framed40:
        std::memcpy(d.mac1, buf + 24, 6);
        std::memcpy(d.mac2, buf + 34, 6);
        break;
    case ReplyForm::legacy81:
        // The MAC is computed rather than read, so model and serial must be decoded before this
        // call.
        legacy_mac_from_model(d.model, static_cast<uint16_t>(d.serial), d.mac1);
        break;
    case ReplyForm::legacy82:
        std::memcpy(d.mac1, buf + 26, 6);
        std::memcpy(d.mac2, buf + 32, 6);
        break;
    case ReplyForm::legacy_other:
        std::memcpy(d.mac1, buf + 18, 6);
        break;
    }
}

} // namespace

bool decode_search_reply(const uint8_t *buf, size_t len, SockKind kind, uint32_t source,
                         uint32_t local, bool directed, SearchReply &out)
{
    if (len > 40)
        len = 40;
    // The flags are set with |= and fields that a form lacks are not written, so both rely on this
    // zeroing.
    std::memset(&out, 0, sizeof out);
    _DSDEVICE &d = out.dev;

    if (kind == SockKind::reply) {
        if (len < 4)
            return false;
        uint16_t declared = get_be16(buf + 2);
        if (declared == 24)
            out.form = ReplyForm::framed24;
        else if (declared == 40)
            out.form = ReplyForm::framed40;
        else
            return false;
        // The furthest reads then stay inside the reply: framed24 ends at 20 + 4 = 24, framed40 at
        // 34 + 6 = 40.
        if (len < declared)
            return false;   // the reply does not hold what its length announces
        d.id = get32(buf + 8);
        d.model = get16(buf + 12);
        std::memcpy(out.match_mac, buf + 14, 6);
    } else {
        if (len < 14)
            return false;
        if (buf[0] == 0x81)
            out.form = ReplyForm::legacy81;
        else if (buf[0] == 0x82)
            out.form = ReplyForm::legacy82;
        else
            out.form = ReplyForm::legacy_other;
        // The limits are the ends of the last MACs, 32 + 6 = 38 and 18 + 6 = 24. For legacy81 the
        // 14 bytes checked above suffice, its last field being the serial at 12.
        if ((out.form == ReplyForm::legacy82 && len < 38) ||
            (out.form == ReplyForm::legacy_other && len < 24))
            return false;
        d.id = get32(buf + 6);
        d.model = get16(buf + 10);
        d.serial = get16(buf + 12);
        d.flags |= VUVE_DEV_LEGACY;
    }

    fill_addresses(d, buf, out.form, source);
    fill_macs(d, buf, out.form);
    d.local_ip = local;
    if (directed)
        d.flags |= VUVE_DEV_DIRECTED;
    apply_fallbacks(d);
    return true;
}

bool same_search_device(const _DSDEVICE &known, const SearchReply &reply)
{
    const _DSDEVICE &r = reply.dev;
    switch (reply.form) {
    case ReplyForm::framed24:
        return known.model == r.model && known.id == r.id &&
               std::memcmp(known.mac1, reply.match_mac, 6) == 0;
    case ReplyForm::framed40:
        // match_mac comes from offset 14, apart from the MACs at 24 and 34, and may equal either
        // of them.
        return known.model == r.model && known.id == r.id &&
               (std::memcmp(known.mac1, reply.match_mac, 6) == 0 ||
                std::memcmp(known.mac2, reply.match_mac, 6) == 0);
    case ReplyForm::legacy81:
    case ReplyForm::legacy82:
    case ReplyForm::legacy_other:
        // Legacy replies leave match_mac zero, so model and serial identify the device.
        return (known.flags & VUVE_DEV_LEGACY) != 0 && known.model == r.model &&
               known.serial == r.serial;
    }
    return false;
}

// Model, id and serial stay as first found. Where address flags are copied they are copied whole,
// so that a bit set by an earlier reply does not outlive it.
void refresh_search_device(_DSDEVICE &known, const SearchReply &reply)
{
    const _DSDEVICE &r = reply.dev;
    switch (reply.form) {
    case ReplyForm::framed24:
    case ReplyForm::legacy81:
        known.ip1_reported = r.ip1_reported;
        known.ip1 = r.ip1;
        break;
    case ReplyForm::framed40:
        known.ip1_reported = r.ip1_reported;
        known.ip1 = r.ip1;
        known.ip2_reported = r.ip2_reported;
        known.ip2 = r.ip2;
        known.ip_flags = r.ip_flags;
        break;
    case ReplyForm::legacy82:
        known.ip1_reported = r.ip1_reported;
        known.ip1 = r.ip1;
        known.ip2_reported = r.ip2_reported;
        known.ip2 = r.ip2;
        std::memcpy(known.mac1, r.mac1, 6);
        std::memcpy(known.mac2, r.mac2, 6);
        known.ip_flags = r.ip_flags;
        break;
    case ReplyForm::legacy_other:
        known.ip1_reported = r.ip1_reported;
        known.ip1 = r.ip1;
        std::memcpy(known.mac1, r.mac1, 6);
        break;
    }
    known.local_ip = r.local_ip;
    // The directed bit follows the latest reply; the other bits, the legacy one among them, stay.
    known.flags = static_cast<uint16_t>((known.flags & ~VUVE_DEV_DIRECTED) |
                                        (r.flags & VUVE_DEV_DIRECTED));
    apply_fallbacks(known);
}

size_t build_search_request(uint8_t *out, const _DSDEVICE *found, size_t n)
{
    if (n > 1024)
        n = 1024;
    // Three devices give 8 + 36 = 44 bytes, none gives the bare 8-byte header. The cap of 1024
    // yields 12296, which fits the 16-bit length field; out must have room for len bytes.
    const size_t len = 8 + 12 * n;
    out[0] = 1;
    out[1] = 0;
    put_be16(out + 2, static_cast<uint16_t>(len));
    std::memset(out + 4, 0, 4);
    uint8_t *p = out + 8;
    for (size_t i = 0; i < n; ++i, p += 12) {
        std::memcpy(p, &found[i].id, 4);
        std::memcpy(p + 4, &found[i].model, 2);
        std::memcpy(p + 6, found[i].mac1, 6);
    }
    return len;
}

} // namespace vuve
