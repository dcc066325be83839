// Search replies of every form, as either socket kind delivers them.
// Input: flags (bit 0 framed reply socket, bit 1 directed search), source
// and local address (4 bytes each), then the datagram.
#include <cstring>
#include <vector>

#include "fuzz_targets.h"
#include "search_reply.h"
#include "vuve_defs.h"

namespace fuzz {

const char *search_reply(const uint8_t *data, size_t len)
{
    Reader in(data, len);
    const uint8_t flags = in.u8();
    const vuve::SockKind kind = (flags & 1) != 0 ? vuve::SockKind::reply : vuve::SockKind::fixed;
    const bool directed = (flags & 2) != 0;
    const uint32_t source = in.u32();
    const uint32_t local = in.u32();
    // The datagram in a buffer of its own size, so a read past it is caught.
    const std::vector<uint8_t> datagram(in.rest(), in.rest() + in.left());
    const uint8_t *buf = datagram.empty() ? nullptr : datagram.data();

    vuve::SearchReply out;
    if (!vuve::decode_search_reply(buf, datagram.size(), kind, source, local, directed, out))
        return nullptr;

    const _DSDEVICE &d = out.dev;
    const bool framed = out.form == vuve::ReplyForm::framed24 ||
                        out.form == vuve::ReplyForm::framed40;
    if (framed != (kind == vuve::SockKind::reply))
        return "reply form does not belong to the socket kind";
    if (((d.flags & VUVE_DEV_LEGACY) != 0) == framed)
        return "legacy flag disagrees with the form";
    if (((d.flags & VUVE_DEV_DIRECTED) != 0) != directed)
        return "directed flag disagrees with the search";
    if (d.local_ip != local)
        return "local address not kept";
    if (d.ip1 == 0 && d.ip1_reported != 0)
        return "address fallback not applied";
    if (framed && std::memcmp(out.match_mac, buf + 14, 6) != 0)
        return "framed match MAC is not the MAC at 14";

    // Only the first 40 bytes count: a longer datagram decodes the same.
    if (datagram.size() > 40) {
        vuve::SearchReply cut;
        if (!vuve::decode_search_reply(buf, 40, kind, source, local, directed, cut) ||
            std::memcmp(&cut, &out, sizeof cut) != 0)
            return "bytes beyond 40 changed the decoded reply";
    }

    // A device answering again with the same reply is the same device, and
    // refreshing it from that reply leaves it as the reply made it.
    if (out.form != vuve::ReplyForm::framed40) {
        if (!vuve::same_search_device(d, out))
            return "a device is not the same as itself";
        _DSDEVICE known = d;
        vuve::refresh_search_device(known, out);
        if (std::memcmp(&known, &d, sizeof known) != 0)
            return "refresh from its own reply changed the device";
    }
    return nullptr;
}

} // namespace fuzz
