// The TCP command table and the encoders of its rows.
#include "tcp_commands.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <openssl/crypto.h>

#include "crypto.h"
#include "result.h"
#include "tcp.h"
#include "udp.h"

namespace vuve {

namespace {

std::atomic<uint32_t (*)()> g_tick_source{nullptr};

uint32_t request_tick()
{
    uint32_t (*source)() = g_tick_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : tick_ms();
}

void put_le16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_be32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Copies at most max characters of text into a zeroed field.
void put_text(uint8_t *field, const char *text, size_t max)
{
    if (text != nullptr)
        std::memcpy(field, text, strnlen(text, max));
}

// Copies a received text field of `width` bytes into out (at least width
// bytes) and terminates it after at most width - 1 characters.
void get_text(char *out, const uint8_t *field, size_t width)
{
    std::memcpy(out, field, width - 1);
    out[width - 1] = '\0';
}

// The request of one row in its own zeroed buffer, header laid out.
struct Request {
    uint8_t buf[kTcpRequestMax] = {};
    size_t len = 0;

    // Requests carry password proofs and masked secrets.
    ~Request() { OPENSSL_cleanse(buf, sizeof buf); }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    explicit Request(const TcpCommand &row)
    {
        buf[0] = row.cmd;
        if (row.proto == TcpProto::framed) {
            buf[1] = 1;
            put_be16(buf + 2, row.payload);
            len = 4u + row.payload;
        } else {
            len = 1u + row.payload;
        }
    }
};

struct Reply {
    uint8_t buf[kTcpReplyMax];
    size_t len = 0;

    // Replies carry login challenges.
    Reply() = default;
    ~Reply() { OPENSSL_cleanse(buf, sizeof buf); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
};

Ir exchange(const TcpCommand &row, int sock, const Request &req, Reply &reply,
                 const Timing &timing)
{
    if (row.proto == TcpProto::framed)
        return tcp_transact(row.cmd, sock, req.buf, req.len, reply.buf, row.reply_cap,
                            &reply.len, timing);
    return tcp_transact_legacy(row.cmd, sock, req.buf, req.len, reply.buf, row.reply_cap,
                               &reply.len, timing);
}

uintptr_t field_source(const TcpField &f, uintptr_t b, uintptr_t c)
{
    if (f.arg == kArgB)
        return b;
    if (f.arg == kArgC)
        return c;
    if (b == 0)
        return 0;
    return reinterpret_cast<const uintptr_t *>(b)[f.arg];
}

// ---- encoders -----------------------------------------------------------

// Lays the row's fields out from the arguments and runs one exchange.
Ir enc_fields(const TcpCommand &row, int sock, uintptr_t b, uintptr_t c,
                   const Timing &timing)
{
    Request req(row);
    for (uint8_t i = 0; i < row.fields.count; ++i) {
        const TcpField &f = row.fields.at[i];
        const uintptr_t v = field_source(f, b, c);
        uint8_t *at = req.buf + f.offset;
        switch (f.kind) {
        case TcpFieldKind::u8:
            at[0] = static_cast<uint8_t>(v);
            break;
        case TcpFieldKind::u16:
            put_le16(at, static_cast<uint32_t>(v));
            break;
        case TcpFieldKind::u32: {
            const uint32_t w = static_cast<uint32_t>(v);
            std::memcpy(at, &w, 4);
            break;
        }
        case TcpFieldKind::raw:
            if (v != 0)
                std::memcpy(at, reinterpret_cast<const void *>(v), f.width);
            break;
        case TcpFieldKind::text:
            put_text(at, reinterpret_cast<const char *>(v), f.max);
            break;
        }
    }
    Reply reply;
    return exchange(row, sock, req, reply, timing);
}

// Keys 0 and 256: the 4 challenge bytes into the buffer at C.
Ir enc_challenge(const TcpCommand &row, int sock, uintptr_t, uintptr_t c,
                      const Timing &timing)
{
    Request req(row);
    Reply reply;
    Ir r = exchange(row, sock, req, reply, timing);
    if (r != Ir::ok)
        return r;
    // Framed: the challenge is the 4-byte payload; legacy: bytes 2..5.
    const size_t at = row.proto == TcpProto::framed ? 4 : 2;
    if (reply.len < at + 4 || (row.proto == TcpProto::framed && reply.len != 8))
        return Ir::fail;
    if (c != 0)
        std::memcpy(reinterpret_cast<void *>(c), reply.buf + at, 4);
    return r;
}

// Key 81: flag and index from the record at B, the item at C.
Ir enc_acl(const TcpCommand &row, int sock, uintptr_t b, uintptr_t c,
                const Timing &timing)
{
    if (b == 0 || c == 0)
        return Ir::param;
    TcpAclArg arg;
    std::memcpy(&arg, reinterpret_cast<const void *>(b), sizeof arg);
    Request req(row);
    req.buf[4] = static_cast<uint8_t>(arg.flag);
    req.buf[5] = static_cast<uint8_t>(arg.index);
    std::memcpy(req.buf + 8, reinterpret_cast<const void *>(c), sizeof(_DSACLITEM));
    Reply reply;
    return exchange(row, sock, req, reply, timing);
}

// Keys 10 and 17: the secret masked with the key text and a little-endian
// tick, then its digest with the same tick big-endian, in clear.
Ir enc_masked_pair(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                        const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpTextTriple *>(b);
    const uint32_t tick = request_tick();
    Request req(row);
    put_le32(req.buf + 4, tick);
    put_text(req.buf + 8, arg->secret, 16);
    uint8_t mask[16];
    tcp_secret_mask(arg->key, SIZE_MAX, req.buf + 4, mask);
    put_be32(req.buf + 24, tick);
    const size_t secret_len = arg->secret != nullptr ? strnlen(arg->secret, 16) : 0;
    const Md5Piece pieces[2] = {{arg->secret, secret_len}, {req.buf + 24, 4}};
    md5_digest(pieces, 2, req.buf + 28);
    tcp_apply_mask(req.buf + 8, 16, mask);
    Reply reply;
    return exchange(row, sock, req, reply, timing);
}

// Key 96: name in clear, secret masked.
Ir enc_account_write(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                          const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpTextTriple *>(b);
    Request req(row);
    put_le32(req.buf + 4, request_tick());
    put_text(req.buf + 8, arg->first, 15);
    put_text(req.buf + 24, arg->secret, 15);
    uint8_t mask[16];
    tcp_secret_mask(arg->key, 15, req.buf + 4, mask);
    tcp_apply_mask(req.buf + 24, 16, mask);
    Reply reply;
    return exchange(row, sock, req, reply, timing);
}

// Key 97: name and unmasked secret out of a 40-byte reply.
Ir enc_account_read(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                         const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpAccountOut *>(b);
    Request req(row);
    Reply reply;
    Ir r = exchange(row, sock, req, reply, timing);
    if (r != Ir::ok)
        return r;
    if (reply.len < 40)
        return Ir::fail;
    uint8_t mask[16];
    tcp_secret_mask(arg->key, 15, reply.buf + 4, mask);
    tcp_apply_mask(reply.buf + 24, 16, mask);
    if (arg->name != nullptr)
        get_text(arg->name, reply.buf + 8, 16);
    if (arg->secret != nullptr)
        get_text(arg->secret, reply.buf + 24, 16);
    return r;
}

// Key 113: one 116-byte entry with its secret masked by the 20-byte rule.
Ir enc_entry_write(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                        const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpEntryWriteArgs *>(b);
    if (arg->entry == nullptr)
        return Ir::param;
    Request req(row);
    req.buf[4] = static_cast<uint8_t>(arg->index);
    put_le32(req.buf + 8, request_tick());
    uint8_t *e = req.buf + 12;
    std::memcpy(e, arg->entry, sizeof(TcpSecretEntry));
    uint8_t *secret = e + offsetof(TcpSecretEntry, secret);
    std::memset(secret, 0, 20);
    put_text(secret, arg->entry->secret, 19);
    std::memset(e + offsetof(TcpSecretEntry, reserved), 0, 2);
    uint8_t mask[16];
    tcp_secret_mask(arg->key, 15, req.buf + 8, mask);
    tcp_apply_mask(secret, 20, mask);
    Reply reply;
    return exchange(row, sock, req, reply, timing);
}

// Reads of one entry by index, or of every entry (index 0): requests with
// index 1, 2, ... up to the count the first reply gives. `take` copies the
// entry of one reply into an element and answers false when the reply is
// too short to hold it.
template <typename Entry, typename Take>
Ir read_entries(const TcpCommand &row, int sock, uint32_t index, Entry *entries,
                     uint32_t capacity, const Timing &timing, Take take)
{
    if (entries == nullptr || capacity == 0)
        return Ir::param;
    Reply reply;
    if (index != 0) {
        Request req(row);
        req.buf[4] = static_cast<uint8_t>(index);
        Ir r = exchange(row, sock, req, reply, timing);
        if (r != Ir::ok)
            return r;
        std::memset(static_cast<void *>(&entries[0]), 0, sizeof(Entry));
        return take(reply, entries[0]) ? r : Ir::fail;
    }
    // The count comes from the first reply; the caller's array bounds it.
    uint32_t count = 0;
    for (uint32_t i = 1; i <= 255; ++i) {
        Request req(row);
        req.buf[4] = static_cast<uint8_t>(i);
        Ir r = exchange(row, sock, req, reply, timing);
        if (r != Ir::ok)
            return r;
        if (reply.len < 7)
            return Ir::fail;
        if (i == 1) {
            count = std::min<uint32_t>(reply.buf[6], capacity);
            std::memset(static_cast<void *>(entries), 0, sizeof(Entry) * count);
        }
        if (i > count)
            break;   // the device holds no entries
        if (!take(reply, entries[i - 1]))
            return Ir::fail;
        if (i == count)
            break;
    }
    return Ir::ok;
}

// Key 114: entries of 116 bytes at reply offset 12, secrets unmasked with
// the key text and the reply's tick.
Ir enc_entry_read(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                       const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpEntryReadArgs *>(b);
    const char *key = arg->key;
    return read_entries(row, sock, arg->index, arg->entries, arg->capacity, timing,
                        [key](Reply &reply, TcpSecretEntry &out) {
                            if (reply.len < 12 + sizeof(TcpSecretEntry))
                                return false;
                            uint8_t *e = reply.buf + 12;
                            uint8_t mask[16];
                            tcp_secret_mask(key, 19, reply.buf + 8, mask);
                            tcp_apply_mask(e + offsetof(TcpSecretEntry, secret), 20, mask);
                            std::memcpy(&out, e, sizeof out);
                            out.secret[19] = '\0';
                            return true;
                        });
}

// Key 115: count, tick, names, then the secrets masked by the 20-byte rule.
Ir enc_list_write(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                       const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpListWriteArgs *>(b);
    if (arg->count > 16 || (arg->count > 0 && arg->pairs == nullptr))
        return Ir::param;
    Request req(row);
    req.buf[4] = static_cast<uint8_t>(arg->count);
    put_le32(req.buf + 8, request_tick());
    uint8_t mask[16];
    tcp_secret_mask(arg->key, 15, req.buf + 8, mask);
    for (uint32_t i = 0; i < arg->count; ++i) {
        std::memcpy(req.buf + 12 + 20 * i, arg->pairs[i].name, 20);
        uint8_t *secret = req.buf + 332 + 20 * i;
        put_text(secret, arg->pairs[i].secret, 19);
        tcp_apply_mask(secret, 20, mask);
    }
    Reply reply;
    return exchange(row, sock, req, reply, timing);
}

// Key 116: names and unmasked secrets of the count pairs.
Ir enc_list_read(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                      const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    auto *arg = reinterpret_cast<TcpListReadArgs *>(b);
    Request req(row);
    Reply reply;
    Ir r = exchange(row, sock, req, reply, timing);
    if (r != Ir::ok)
        return r;
    if (reply.len < 12)
        return Ir::fail;
    const uint32_t count = std::min<uint32_t>(reply.buf[4], 16);
    if (count > 0 && reply.len < 332 + 20 * count)
        return Ir::fail;
    uint8_t mask[16];
    tcp_secret_mask(arg->key, 15, reply.buf + 8, mask);
    std::memset(arg->pairs, 0, sizeof arg->pairs);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(arg->pairs[i].name, reply.buf + 12 + 20 * i, 20);
        uint8_t *secret = reply.buf + 332 + 20 * i;
        tcp_apply_mask(secret, 20, mask);
        get_text(arg->pairs[i].secret, secret, 20);
    }
    arg->count = count;
    return r;
}

// Key 117: index and one 40-byte entry.
Ir enc_entry40_write(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                          const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpEntry40WriteArgs *>(b);
    if (arg->entry == nullptr)
        return Ir::param;
    Request req(row);
    req.buf[4] = static_cast<uint8_t>(arg->index);
    std::memcpy(req.buf + 8, arg->entry, sizeof(TcpEntry40));
    std::memset(req.buf + 8 + offsetof(TcpEntry40, reserved), 0, 2);
    Reply reply;
    return exchange(row, sock, req, reply, timing);
}

// Key 118: 40-byte entries at reply offset 8, no masking.
Ir enc_entry40_read(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                         const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpEntry40ReadArgs *>(b);
    return read_entries(row, sock, arg->index, arg->entries, arg->capacity, timing,
                        [](Reply &reply, TcpEntry40 &out) {
                            if (reply.len < 8 + sizeof(TcpEntry40))
                                return false;
                            std::memcpy(&out, reply.buf + 8, sizeof out);
                            return true;
                        });
}

// Key 119: pairs of a 16-byte name and a masked 16-byte secret.
Ir enc_pair_write(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                       const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    const auto *arg = reinterpret_cast<const TcpPairWriteArgs *>(b);
    if (arg->count > 16 || (arg->count > 0 && arg->pairs == nullptr))
        return Ir::param;
    Request req(row);
    req.buf[4] = static_cast<uint8_t>(arg->count);
    put_le32(req.buf + 8, request_tick());
    uint8_t mask[16];
    tcp_secret_mask(arg->key, 15, req.buf + 8, mask);
    for (uint32_t i = 0; i < arg->count; ++i) {
        uint8_t *pair = req.buf + 12 + 32 * i;
        std::memcpy(pair, arg->pairs[i].name, 16);
        put_text(pair + 16, arg->pairs[i].secret, 15);
        tcp_apply_mask(pair + 16, 16, mask);
    }
    Reply reply;
    return exchange(row, sock, req, reply, timing);
}

// Key 120: the count pairs with their secrets unmasked.
Ir enc_pair_read(const TcpCommand &row, int sock, uintptr_t b, uintptr_t,
                      const Timing &timing)
{
    if (b == 0)
        return Ir::param;
    auto *arg = reinterpret_cast<TcpPairReadArgs *>(b);
    Request req(row);
    Reply reply;
    Ir r = exchange(row, sock, req, reply, timing);
    if (r != Ir::ok)
        return r;
    if (reply.len < 12)
        return Ir::fail;
    const uint32_t count = std::min<uint32_t>(reply.buf[4], 16);
    if (reply.len < 12 + 32 * count)
        return Ir::fail;
    uint8_t mask[16];
    tcp_secret_mask(arg->key, 15, reply.buf + 8, mask);
    std::memset(arg->pairs, 0, sizeof arg->pairs);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *pair = reply.buf + 12 + 32 * i;
        std::memcpy(arg->pairs[i].name, pair, 16);
        tcp_apply_mask(pair + 16, 16, mask);
        get_text(arg->pairs[i].secret, pair + 16, 16);
    }
    arg->count = count;
    return r;
}

// ---- request layouts of the rows laid out by fields -----------------------

constexpr TcpField u8(uint16_t off, int8_t arg) { return {off, TcpFieldKind::u8, 1, 0, arg}; }
constexpr TcpField u16(uint16_t off, int8_t arg) { return {off, TcpFieldKind::u16, 2, 0, arg}; }
constexpr TcpField u32(uint16_t off, int8_t arg) { return {off, TcpFieldKind::u32, 4, 0, arg}; }
constexpr TcpField raw_(uint16_t off, uint16_t width, int8_t arg)
{
    return {off, TcpFieldKind::raw, width, 0, arg};
}
constexpr TcpField text(uint16_t off, uint16_t width, uint16_t max, int8_t arg)
{
    return {off, TcpFieldKind::text, width, max, arg};
}

template <size_t N>
constexpr TcpFieldList list(const TcpField (&f)[N])
{
    return {f, static_cast<uint8_t>(N)};
}

constexpr TcpField kDigestFramed[] = {raw_(4, 16, kArgB)};
constexpr TcpField kDigestLegacy[] = {raw_(1, 16, kArgB)};
constexpr TcpField kLegacyByte[] = {u8(1, kArgB)};
constexpr TcpField kApply[] = {u8(4, kArgB), u8(5, kArgC)};
constexpr TcpField kAddress[] = {u32(4, kArgC), u16(8, kArgB)};
constexpr TcpField kIpConfig[] = {u16(4, kArgB), u8(6, kArgC)};

constexpr TcpField kByte[] = {u8(4, 0)};
constexpr TcpField kTwoBytes[] = {u8(4, 0), u8(5, 1)};
constexpr TcpField kText39[] = {text(4, 40, 39, 0)};
constexpr TcpField kRaw16[] = {raw_(4, 16, 0)};
constexpr TcpField kTwoWords[] = {u32(4, 0), u32(8, 1)};
constexpr TcpField kCmd37[] = {u16(4, 0), text(8, 40, 39, 1), u16(48, 2), u16(50, 3)};
constexpr TcpField kCmd39[] = {u16(4, 0), raw_(8, 8, 1)};
constexpr TcpField kCmd40[] = {u8(4, 0), raw_(8, 40, 1), raw_(48, 40, 2), raw_(88, 40, 3),
                               raw_(128, 40, 4)};
constexpr TcpField kCmd41[] = {text(4, 40, 40, 0),  u32(44, 1),         raw_(48, 64, 2),
                               raw_(112, 64, 3),    raw_(176, 64, 4),   raw_(240, 64, 5),
                               raw_(304, 64, 6)};
constexpr TcpField kByteRaw3[] = {u8(4, 0), raw_(5, 3, 1)};
constexpr TcpField kCmd55[] = {u8(4, 0), text(8, 16, 15, 1)};
constexpr TcpField kCmd66[] = {u8(4, 0), raw_(5, 3, 1), u32(8, 2)};
constexpr TcpField kByteWord[] = {u8(4, 0), u32(8, 1)};
constexpr TcpField kCmd71[] = {u8(4, 0), u16(8, 1), u16(10, 2), u8(12, 3)};
constexpr TcpField kCmd72[] = {u8(4, 0),           u8(5, 1),           text(8, 40, 39, 2),
                               text(48, 40, 39, 3), text(88, 40, 39, 4), text(128, 40, 39, 5),
                               u16(168, 6),         u16(170, 7),         u16(172, 8),
                               u16(174, 9)};
constexpr TcpField kCmd73[] = {u8(4, 0),         raw_(8, 12, 1),  raw_(20, 12, 2),
                               raw_(32, 12, 3), raw_(44, 12, 4), u16(56, 5)};
constexpr TcpField kCmd82[] = {u16(4, 0), u16(6, 1), u16(8, 2), u16(10, 3)};
constexpr TcpField kCmd83[] = {u8(4, 0), raw_(8, 4, 1)};
constexpr TcpField kCmd74[] = {u8(4, 0), u16(8, 1), u16(10, 2), raw_(12, 40, 3)};
constexpr TcpField kCmd75[] = {u8(4, 0), raw_(8, 40, 1)};
constexpr TcpField kCmd76[] = {u8(4, 0), u16(8, 1), u8(10, 2)};
constexpr TcpField kCmd77[] = {u8(4, 0), u8(8, 1), u8(9, 2), u8(10, 3), u16(11, 4), u16(13, 5)};
constexpr TcpField kCmd78[] = {u8(4, 0), u8(8, 1), u8(9, 2), u8(10, 3)};
constexpr TcpField kCmd79[] = {u8(4, 0), u16(8, 1), u16(10, 2), u8(12, 3), u8(13, 4), u8(14, 5)};
constexpr TcpField kCmd64[] = {u8(4, 0),
                               text(8, 40, 39, 1),   text(48, 40, 39, 2),
                               text(88, 40, 39, 3),  text(128, 40, 39, 4),
                               u16(168, 5),  u16(170, 6),  u16(172, 7),  u16(174, 8),
                               u16(176, 9),  u16(178, 10), u16(180, 11), u16(182, 12),
                               u16(184, 13), u8(186, 14)};

constexpr TcpProto F = TcpProto::framed;
constexpr TcpProto L = TcpProto::legacy;

} // namespace

// clang-format off
const TcpCommand tcp_command_table[kTcpUsedCount] = {
    // The opening handshake of legacy devices.
    {.key = 256, .cmd = 20, .proto = L, .payload = 0,   .reply_cap = 6,    .fields = {},                    .encode = enc_challenge},
    {.key = 257, .cmd = 0,  .proto = L, .payload = 16,  .reply_cap = 2,    .fields = list(kDigestLegacy),   .encode = enc_fields},
    // The opening handshake and apply of framed devices.
    {.key = 0,   .cmd = 0,  .proto = F, .payload = 0,   .reply_cap = 8,    .fields = {},                    .encode = enc_challenge},
    {.key = 1,   .cmd = 1,  .proto = F, .payload = 16,  .reply_cap = 4,    .fields = list(kDigestFramed),   .encode = enc_fields},
    {.key = 2,   .cmd = 2,  .proto = F, .payload = 2,   .reply_cap = 4,    .fields = list(kApply),          .encode = enc_fields},
    // IP configuration.
    {.key = 33,  .cmd = 33, .proto = F, .payload = 6,   .reply_cap = 4,    .fields = list(kAddress),        .encode = enc_fields},
    {.key = 34,  .cmd = 34, .proto = F, .payload = 6,   .reply_cap = 4,    .fields = list(kAddress),        .encode = enc_fields},
    {.key = 35,  .cmd = 35, .proto = F, .payload = 6,   .reply_cap = 4,    .fields = list(kAddress),        .encode = enc_fields},
    {.key = 36,  .cmd = 36, .proto = F, .payload = 3,   .reply_cap = 4,    .fields = list(kIpConfig),       .encode = enc_fields},
    // Accessible-IP entry.
    {.key = 81,  .cmd = 81, .proto = F, .payload = 16,  .reply_cap = 4,    .fields = {},                    .encode = enc_acl},
};
// clang-format on

#include "tcp_commands_unused.inc"

const TcpCommand *tcp_find_command(uint16_t key)
{
    for (const TcpCommand &row : tcp_command_table) {
        if (row.key == key)
            return &row;
    }
    for (const TcpCommand &row : tcp_command_unused_table) {
        if (row.encode == nullptr)
            break;   // the end mark
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

void tcp_secret_mask(const char *key, size_t key_max, const uint8_t tick[4], uint8_t mask[16])
{
    const size_t len = key != nullptr ? strnlen(key, key_max) : 0;
    const Md5Piece pieces[2] = {{key, len}, {tick, 4}};
    md5_digest(pieces, 2, mask);
}

void tcp_apply_mask(uint8_t *field, size_t width, const uint8_t mask[16])
{
    for (size_t j = 0; j < width; ++j)
        field[j] ^= mask[j % 16];
}

void tcp_set_tick_source(uint32_t (*source)())
{
    g_tick_source.store(source, std::memory_order_release);
}

} // namespace vuve
