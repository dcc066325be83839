// Decoding of search replies into device descriptors, the same-device rule
// and the refresh of a device that answered again. Pure functions over bytes,
// so that tests and fuzzers can drive them without sockets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "udp.h"
#include "vuve.h"

namespace vuve {

enum class ReplyForm { framed24, framed40, legacy81, legacy82, legacy_other };

struct SearchReply {
    ReplyForm form;
    _DSDEVICE dev;        // descriptor as a new device would get it
    uint8_t match_mac[6]; // framed: the MAC at offset 14, used for recognition
};

// Decodes one accepted reply (`len` bytes, at most 40 used). `kind` is the
// socket kind it arrived on. Returns false for a reply that must be dropped
// (unexpected framed length, too few bytes for its form).
bool decode_search_reply(const uint8_t *buf, size_t len, SockKind kind, uint32_t source,
                         uint32_t local, bool directed, SearchReply &out);

// True when `known` is the device that sent `reply`.
bool same_search_device(const _DSDEVICE &known, const SearchReply &reply);

// Refreshes a known device from a repeated reply (the challenge in `id` stays).
void refresh_search_device(_DSDEVICE &known, const SearchReply &reply);

// Search request listing the devices found so far (at most 1024).
// Writes 8 + 12 * n bytes to out (which must hold them); returns the length.
size_t build_search_request(uint8_t *out, const _DSDEVICE *found, size_t n);

} // namespace vuve
