#include "udp_commands.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

#include "crypto.h"
#include "result.h"
#include "vksock/iphelp.h"

namespace vuve {

namespace {

constexpr Ir kOk = Ir::ok;
constexpr Ir kMalformed = Ir::malformed;

// ---- Reading the caller's arguments ----------------------------------------

// The i-th 32-bit value of the argument record at p (0 when there is none).
uint32_t value_at(const void *p, size_t i)
{
    if (p == nullptr)
        return 0;
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + 4 * i, 4);
    return v;
}

const LegacyArgs &legacy_of(const UdpCall &c)
{
    static const LegacyArgs none;
    return c.a != nullptr ? *static_cast<const LegacyArgs *>(c.a) : none;
}

void put16_as_held(uint8_t *p, uint32_t v)
{
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
}

void put32_as_held(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

uint16_t get16_as_held(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint32_t get32_as_held(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---- Framed requests: 20-byte header naming the device, then the parameter --

size_t framed(const UdpCall &c, uint8_t *out, size_t len)
{
    udp_framed_header(out, c.row.cmd, static_cast<uint16_t>(len), c.dev.id, c.dev.model,
                      c.dev.mac1);
    return len;
}

size_t build_plain(const UdpCall &c, uint8_t *out) { return framed(c, out, 20); }

// A 16-bit value (a port, an index or the locate switch) as held.
size_t build_word(const UdpCall &c, uint8_t *out)
{
    put16_as_held(out + 20, value_at(c.a, 0));
    return framed(c, out, 22);
}

// The maximum number of entries wanted, big-endian.
size_t build_max(const UdpCall &c, uint8_t *out)
{
    put_be16(out + 20, static_cast<uint16_t>(value_at(c.a, 0)));
    return framed(c, out, 22);
}

size_t build_acl_query(const UdpCall &c, uint8_t *out)
{
    const int32_t index = c.a != nullptr ? static_cast<const AclQuery *>(c.a)->index : 0;
    out[20] = static_cast<uint8_t>(index);
    return framed(c, out, 21);
}

// Key 29: the count still wanted (big-endian) and the page number (as held).
size_t build_page(const UdpCall &c, uint8_t *out)
{
    put_be16(out + 20, c.wanted);
    put16_as_held(out + 22, c.page);
    return framed(c, out, 24);
}

// Key 1: the search request without entries.
size_t build_search(const UdpCall &c, uint8_t *out)
{
    out[0] = c.row.cmd;
    out[1] = 0;
    put_be16(out + 2, 8);
    std::memset(out + 4, 0, 4);
    return 8;
}

// ---- Legacy requests ----------------------------------------------------------

// The password as a terminated string of at most 16 characters.
struct Password {
    char text[kPasswordMax + 1] = {};
    explicit Password(const char *p)
    {
        std::memcpy(text, p, strnlen(p, kPasswordMax));
    }
    ~Password() { OPENSSL_cleanse(text, sizeof text); }
    Password(const Password &) = delete;
    Password &operator=(const Password &) = delete;
    size_t size() const { return std::strlen(text); }
};

// Header, proof of the password against the current challenge (the copy's id),
// model and serial number: the first 26 bytes of every request with a digest.
size_t legacy_digest(const UdpCall &c, uint8_t *out, size_t len)
{
    const LegacyArgs &args = legacy_of(c);
    udp_legacy_header(out, c.row.cmd, static_cast<uint16_t>(len));
    const Password pw(args.password);
    password_proof(pw.text, c.dev.id, out + 6);
    std::memcpy(out + 22, &c.dev.model, 2);
    put16_as_held(out + 24, args.serial);
    return len;
}

// Key 257: the header alone.
size_t build_info(const UdpCall &c, uint8_t *out)
{
    udp_legacy_header(out, c.row.cmd, 6);
    return 6;
}

// Keys 305 and 306: header, model, serial number; no digest.
size_t build_locate(const UdpCall &c, uint8_t *out)
{
    udp_legacy_header(out, c.row.cmd, 10);
    std::memcpy(out + 6, &c.dev.model, 2);
    put16_as_held(out + 8, legacy_of(c).serial);
    return 10;
}

size_t build_digest_only(const UdpCall &c, uint8_t *out) { return legacy_digest(c, out, 26); }

size_t build_set_ip(const UdpCall &c, uint8_t *out)
{
    const LegacyArgs &args = legacy_of(c);
    put32_as_held(out + 26, args.ip);
    put32_as_held(out + 30, args.netmask);
    return legacy_digest(c, out, 34);
}

size_t build_gateway(const UdpCall &c, uint8_t *out)
{
    put32_as_held(out + 26, legacy_of(c).gateway);
    return legacy_digest(c, out, 30);
}

// Key 315: two zero bytes after the digest.
size_t build_acl_read(const UdpCall &c, uint8_t *out) { return legacy_digest(c, out, 28); }

// Key 316: the whole accessible-IP table at b.
size_t build_acl_write(const UdpCall &c, uint8_t *out)
{
    if (c.b != nullptr)
        std::memcpy(out + 26, c.b, sizeof(LegacyAclTable));
    return legacy_digest(c, out, 26 + sizeof(LegacyAclTable));
}

size_t build_mode(const UdpCall &c, uint8_t *out)
{
    out[26] = static_cast<uint8_t>(legacy_of(c).mode);
    out[27] = 0;
    return legacy_digest(c, out, 28);
}

// ---- Reply decoders -----------------------------------------------------------
// Each reads only the len bytes received and refuses a reply that is shorter
// than the fields it reads.

Ir decode_none(const UdpCall &, const uint8_t *, size_t) { return kOk; }

// row.size bytes from row.offset, as they stand.
Ir decode_bytes(const UdpCall &c, const uint8_t *reply, size_t len)
{
    if (len < size_t{c.row.offset} + c.row.size)
        return kMalformed;
    if (c.b != nullptr)
        std::memcpy(c.b, reply + c.row.offset, c.row.size);
    return kOk;
}

// Entries of `size` bytes from offset 24 that the reply really holds.
size_t entries_held(size_t len, size_t size)
{
    return len > 24 ? (len - 24) / size : 0;
}

// Key 81: the enabled flag in byte 22 and up to 16 accessible-IP items; the
// items beyond those copied are zeroed.
Ir decode_acl(const UdpCall &c, const uint8_t *reply, size_t len)
{
    if (len < 23)
        return kMalformed;
    auto *query = static_cast<AclQuery *>(c.a);
    const bool one = query != nullptr && static_cast<uint8_t>(query->index) != 0;
    size_t n = std::min<size_t>(reply[21], one ? 1 : kUdpListMax);
    n = std::min(n, entries_held(len, sizeof(_DSACLITEM)));
    if (query != nullptr)
        query->enabled = reply[22];
    if (c.b != nullptr) {
        std::memset(c.b, 0, kUdpListMax * sizeof(_DSACLITEM));
        std::memcpy(c.b, reply + 24, n * sizeof(_DSACLITEM));
    }
    return kOk;
}

// The maximum of an IP-entry request as the list can hold it.
size_t ip_list_max(const UdpCall &c)
{
    return std::min<size_t>(value_at(c.a, 0) & 0xFFFFu, kIpListMax);
}

void put_ip_list(const UdpCall &c, const uint8_t *reply, size_t n)
{
    if (c.b == nullptr)
        return;
    auto *out = static_cast<UdpIpList *>(c.b);
    out->count = static_cast<int32_t>(n);
    std::memcpy(out->entry, reply + 24, n * sizeof(_DSIPENTRY));
}

// Key 38: a 16-bit count at 20 (as held), 16-byte entries from 24.
Ir decode_ip_list(const UdpCall &c, const uint8_t *reply, size_t len)
{
    if (len < 22)
        return kMalformed;
    size_t n = std::min<size_t>(get16_as_held(reply + 20), ip_list_max(c));
    put_ip_list(c, reply, std::min(n, entries_held(len, sizeof(_DSIPENTRY))));
    return kOk;
}

// Key 1: checks the search reply against the descriptor at a. Zero fields of
// that descriptor are filled from the reply; a non-zero id, model or MAC that
// differs from the reply is a mismatch (nothing is filled then).
Ir decode_search_check(const UdpCall &c, const uint8_t *reply, size_t len)
{
    if (len < 24)
        return kMalformed;
    if (c.a == nullptr)
        return kOk;
    auto *dev = static_cast<_DSDEVICE *>(c.a);
    static const uint8_t zero_mac[6] = {};
    const uint32_t id = get32_as_held(reply + 8);
    const uint16_t model = get16_as_held(reply + 12);
    const uint8_t *mac = reply + 14;
    if ((dev->id != 0 && dev->id != id) || (dev->model != 0 && dev->model != model) ||
        (std::memcmp(dev->mac1, zero_mac, 6) != 0 && std::memcmp(dev->mac1, mac, 6) != 0))
        return Ir::fail;
    if (dev->id == 0)
        dev->id = id;
    if (dev->model == 0)
        dev->model = model;
    if (std::memcmp(dev->mac1, zero_mac, 6) == 0)
        std::memcpy(dev->mac1, mac, 6);
    if (dev->ip1_reported == 0)
        dev->ip1_reported = get32_as_held(reply + 20);
    return kOk;
}

// Key 315: the accessible-IP table from 18; the entry count is cut to the
// entries that the reply holds.
Ir decode_acl_table(const UdpCall &c, const uint8_t *reply, size_t len)
{
    constexpr size_t head = kLegacyDataOffset + 6;
    if (len < head)
        return kMalformed;
    if (c.b == nullptr)
        return kOk;
    auto *table = static_cast<LegacyAclTable *>(c.b);
    std::memset(table, 0, sizeof *table);
    const size_t held = std::min<size_t>((len - head) / sizeof(LegacyAclEntry), kLegacyAclEntries);
    std::memcpy(table, reply + kLegacyDataOffset, 6 + held * sizeof(LegacyAclEntry));
    if (table->count > held)
        table->count = static_cast<uint16_t>(held);
    return kOk;
}

constexpr uint8_t legacy_cmd(uint16_t key) { return static_cast<uint8_t>(key - 256); }

} // namespace

// ---- The table, in its stored order ---------------------------------------------

// clang-format off
#define FRAMED(k, rsize, b, d, ...) \
    UdpCommand{.key = k, .cmd = k, .legacy = false, .reply_size = rsize, .build = b, .decode = d __VA_OPT__(,) __VA_ARGS__}
#define LEGACY(k, c, rsize, b, d, ...) \
    UdpCommand{.key = k, .cmd = c, .legacy = true, .reply_size = rsize, .build = b, .decode = d __VA_OPT__(,) __VA_ARGS__}

const UdpCommand udp_command_table[kUdpUsedCount] = {
    FRAMED(1, 24, build_search, decode_search_check),
    FRAMED(2, 20, build_word, decode_none),                                 // locate
    FRAMED(17, 68, build_plain, decode_bytes, .offset = 20, .size = 48),    // firmware info
    FRAMED(22, 36, build_plain, decode_bytes, .offset = 20, .size = 16),    // status
    FRAMED(29, 4120, build_page, decode_none, .paged = true),
    FRAMED(34, 24, build_word, decode_bytes, .offset = 20, .size = 4),      // netmask
    FRAMED(35, 24, build_word, decode_bytes, .offset = 20, .size = 4),      // gateway
    FRAMED(38, 4120, build_max, decode_ip_list),                           // IP settings
    FRAMED(81, 216, build_acl_query, decode_acl),                         // accessible IPs
    LEGACY(257, legacy_cmd(257), 86, build_info, decode_bytes, .offset = 6, .size = 80), // info query
    LEGACY(307, legacy_cmd(307), 18, build_set_ip, decode_none),          // ip and netmask
    LEGACY(308, legacy_cmd(308), 18, build_gateway, decode_none),
    LEGACY(258, 53, 18, build_digest_only, decode_none),                  // save and restart
    LEGACY(305, legacy_cmd(305), 18, build_locate, decode_none),          // locate on
    LEGACY(306, legacy_cmd(306), 18, build_locate, decode_none),          // locate off
    LEGACY(315, legacy_cmd(315), 424, build_acl_read, decode_acl_table),
    LEGACY(316, legacy_cmd(316), 22, build_acl_write, decode_none),
    LEGACY(325, legacy_cmd(325), 20, build_mode, decode_none),
};
// clang-format on

#include "udp_commands_unused.inc"

#undef FRAMED
#undef LEGACY

const UdpCommand *udp_find_command(uint16_t key)
{
    for (const UdpCommand &row : udp_command_table) {
        if (row.key == key)
            return &row;
    }
    for (const UdpCommand &row : udp_command_unused_table) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

size_t udp_build_request(const UdpCall &call, uint8_t *out)
{
    return call.row.build(call, out);
}

Ir udp_accept_reply(const UdpCall &call, const uint8_t *reply, size_t len)
{
    if (call.row.legacy) {
        // Every successful legacy reply carries the device's next challenge.
        if (len < 10)
            return kMalformed;
        std::memcpy(&call.dev.id, reply + 6, 4);
    }
    return call.row.decode(call, reply, len);
}

Ir udp_accept_page(const UdpCall &call, const uint8_t *reply, size_t len,
                   uint16_t *next_page)
{
    if (len < 24)
        return kMalformed;
    auto *list = static_cast<UdpIpList *>(call.b);
    const size_t have = static_cast<size_t>(list->count);
    size_t n = std::min<size_t>(get16_as_held(reply + 20), call.wanted);
    n = std::min(n, entries_held(len, sizeof(_DSIPENTRY)));
    n = std::min(n, kIpListMax - have);
    std::memcpy(list->entry + have, reply + 24, n * sizeof(_DSIPENTRY));
    list->count = static_cast<int32_t>(have + n);
    *next_page = get16_as_held(reply + 22);
    return kOk;
}

namespace {

Ir exchange(const UdpCommand &row, UdpSet &set, uint32_t dst, const uint8_t *req,
            size_t req_len, uint8_t *reply, size_t *got, const Timing &timing)
{
    *got = 0;
    return row.legacy ? udp_transact_legacy(row.cmd, set, dst, req, req_len, reply,
                                            row.reply_size, got, timing)
                      : udp_transact(row.cmd, set, dst, req, req_len, reply, row.reply_size, got,
                                     timing);
}

// Key 29: asks again with the count still wanted and the reply's page word
// plus one until the word is 0 or the maximum is reached. A page that brings
// no entries also ends the list, so a device repeating itself cannot hold the
// caller forever. The list reaches the caller only when every page succeeded.
Ir run_paged(const UdpCommand &row, UdpSet &set, uint32_t dst, _DSDEVICE &dev, void *a,
             void *b, const Timing &timing)
{
    UdpIpList list_buf;
    UdpIpList *list = &list_buf;
    uint8_t reply[kUdpReplyMax];
    const size_t max = std::min<size_t>(value_at(a, 0) & 0xFFFFu, kIpListMax);
    uint16_t page = 0;
    for (;;) {
        const size_t before = static_cast<size_t>(list->count);
        UdpCall call{row, dev, a, list, tick_ms(), static_cast<uint16_t>(max - before), page};
        uint8_t req[kUdpRequestMax] = {};
        const WipeOnExit wipe_req(req, sizeof req);   // holds the password proof
        const size_t req_len = udp_build_request(call, req);
        size_t got = 0;
        Ir r = exchange(row, set, dst, req, req_len, reply, &got, timing);
        if (r != kOk)
            return r;
        uint16_t word = 0;
        r = udp_accept_page(call, reply, got, &word);
        if (r != kOk)
            return r;
        const size_t now = static_cast<size_t>(list->count);
        if (word == 0 || now >= max || now == before)
            break;
        page = static_cast<uint16_t>(word + 1);
    }
    if (b != nullptr)
        std::memcpy(b, list, sizeof *list);
    return kOk;
}

} // namespace

Ir udp_run_command(const UdpCommand &row, UdpSet &set, uint32_t dst, _DSDEVICE &dev,
                   void *a, void *b, const Timing &timing)
{
    if (row.paged)
        return run_paged(row, set, dst, dev, a, b, timing);
    UdpCall call{row, dev, a, b, tick_ms()};
    uint8_t req[kUdpRequestMax] = {};
    const WipeOnExit wipe_req(req, sizeof req);   // holds the password proof
    const size_t req_len = udp_build_request(call, req);
    uint8_t reply[kUdpReplyMax];
    size_t got = 0;
    const Ir r = exchange(row, set, dst, req, req_len, reply, &got, timing);
    if (r != kOk)
        return r;
    return udp_accept_reply(call, reply, got);
}

Ir udp_dispatch(UdpKey key, _DSDEVICE &dev, void *a, void *b, const Timing &timing)
{
    const UdpCommand *row = udp_find_command(key_value(key));
    if (row == nullptr)
        return Ir::no_command;
    UdpSet set;
    const Ir opened = udp_open_command_sockets(set, row->legacy, row->cmd, timing);
    if (opened != kOk)
        return opened;
    const TempReach reach(dev);
    return udp_run_command(*row, set, dev.ip1, dev, a, b, timing);
}

LegacyArgs::~LegacyArgs()
{
    OPENSSL_cleanse(password, sizeof password);
}

LegacyArgs legacy_args(const Slot &s)
{
    LegacyArgs args;
    args.serial = s.dev_serial;
    std::memcpy(args.password, s.password, strnlen(s.password, kPasswordMax));
    return args;
}

} // namespace vuve
