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
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces the source in between.
    uint32_t (*source)() = g_tick_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : tick_ms();
}

void put_le16(uint8_t *p, uint32_t v)
{
    // Shifts fix the wire order whatever the host's: 0x1234 becomes 34 12. Bits above the low 16
    // are dropped.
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
    // The shift runs 24, 16, 8, 0, so 0x01020304 is written as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Copies at most max characters of text into a zeroed field.
void put_text(uint8_t *field, const char *text, size_t max)
{
    // Writes no terminator: the zeroed field supplies the padding, and text of max or more
    // characters fills exactly max bytes. Null text leaves the field all zero.
    if (text != nullptr)
        std::memcpy(field, text, strnlen(text, max));
}

// Copies a received text field of `width` bytes into out (at least width
// bytes) and terminates it after at most width - 1 characters.
void get_text(char *out, const uint8_t *field, size_t width)
{
    // The last byte of the field is never read, so a peer that sends no terminator still yields a
    // bounded string. The width must be at least 1, since width - 1 would wrap for 0.
    std::memcpy(out, field, width - 1);
    out[width - 1] = '\0';
}

// The request of one row in its own zeroed buffer, header laid out.
struct Request {
    // Zeroing matters for the wire: bytes that no field covers are sent as they stand here.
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
            // The length field counts the payload without the 4 header bytes: a payload of 16 is
            // announced as 16 and gives a request of 20 bytes. The same payload in legacy form
            // gives 17, with only the command byte in front.
            put_be16(buf + 2, row.payload);
            len = 4u + row.payload;
        } else {
            len = 1u + row.payload;
        }
    }
};

struct Reply {
    // Left uninitialized, so only the first len bytes mean anything after an exchange.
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
    // The row's reply_cap, not the buffer size, bounds the single receive. It must therefore stay
    // within kTcpReplyMax, and it must cover the longest reply the row expects, or the framed
    // length check fails.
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
    // Other values of arg index an array of uintptr_t at B. With a null B every such field becomes
    // 0: numbers are sent as zero, and raw or text fields stay blank.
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
    // The loop trusts the row: each offset plus field size has to fit in the request, and a field
    // laid beyond header plus payload would be written to the buffer but not sent.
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
            // Copied in memory order, unlike the u16 case, so an address already held in network
            // order goes out unchanged.
            std::memcpy(at, &w, 4);
            break;
        }
        case TcpFieldKind::raw:
            // A null address keeps the zeros; otherwise the caller must provide f.width readable
            // bytes.
            if (v != 0)
                std::memcpy(at, reinterpret_cast<const void *>(v), f.width);
            break;
        case TcpFieldKind::text:
            put_text(at, reinterpret_cast<const char *>(v), f.max);
            break;
        }
    }
    // The reply serves only for the status checks made during the exchange; its bytes are wiped on
    // return and not handed to the caller.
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
    // The framed check only proves that the header's length matches the bytes received, so a bare
    // 4-byte header with status 1 would pass it. Requiring exactly 8 bytes, or at least 6 for
    // legacy, keeps the copy below within received data.
    if (reply.len < at + 4 || (row.proto == TcpProto::framed && reply.len != 8))
        return Ir::fail;
    // With a null C the exchange still counts as a success and the challenge is dropped.
    if (c != 0)
        std::memcpy(reinterpret_cast<void *>(c), reply.buf + at, 4);
    return r;
}

// Key 81: flag and index from the record at B, the item at C.
Ir enc_acl(const TcpCommand &row, int sock, uintptr_t b, uintptr_t c,
           const Timing &timing)
{
    // Checked before the request is built, so a missing record sends nothing.
    if (b == 0 || c == 0)
        return Ir::param;
    TcpAclArg arg;
    std::memcpy(&arg, reinterpret_cast<const void *>(b), sizeof arg);
    Request req(row);
    // Flag precedes index on the wire, the reverse of the record. Only the low byte of each is
    // kept, so index 256 would be sent as 0. Bytes 6 and 7 stay zero, and the item begins at 8 in
    // a request that ends after byte 19.
    req.buf[4] = static_cast<uint8_t>(arg.flag);
    req.buf[5] = static_cast<uint8_t>(arg.index);
    std::memcpy(req.buf + 8, reinterpret_cast<const void *>(c), sizeof(_DSACLITEM));
    Reply reply;
    return exchange(row, sock, req, reply, timing);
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
    // Keeps a pointer to the array rather than a copy, so the array needs static storage, as the
    // layouts below have. The count is held in 8 bits, which limits a row to 255 fields.
    return {f, static_cast<uint8_t>(N)};
}

// The same 16 bytes follow a 4-byte header here and a single command byte in the legacy layout.
constexpr TcpField kDigestFramed[] = {raw_(4, 16, kArgB)};
constexpr TcpField kDigestLegacy[] = {raw_(1, 16, kArgB)};
constexpr TcpField kApply[] = {u8(4, kArgB), u8(5, kArgC)};
// Argument order and wire order differ: C, the address, takes bytes 4 to 7 and B, the port, bytes
// 8 and 9. Together they make the payload of 6 in the rows for keys 33 to 35.
constexpr TcpField kAddress[] = {u32(4, kArgC), u16(8, kArgB)};
// Two port bytes and one mode byte give the payload of 3 in row 36.
constexpr TcpField kIpConfig[] = {u16(4, kArgB), u8(6, kArgC)};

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
    // Searching this table first makes key 0 find the challenge row, not the end mark of the other
    // table, which carries key 0 as well.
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
    // tcp_dispatch turns this into Ir::no_command before anything is sent.
    return nullptr;
}

void tcp_secret_mask(const char *key, size_t key_max, const uint8_t tick[4], uint8_t mask[16])
{
    // The terminator is not hashed, and characters past key_max have no effect, so two keys that
    // agree up to there give the same mask. A null key behaves like an empty one: the digest
    // covers the tick alone.
    const size_t len = key != nullptr ? strnlen(key, key_max) : 0;
    const Md5Piece pieces[2] = {{key, len}, {tick, 4}};
    md5_digest(pieces, 2, mask);
}

void tcp_apply_mask(uint8_t *field, size_t width, const uint8_t mask[16])
{
    // XOR undoes itself, so the same call masks and unmasks. The mask repeats after 16 bytes: in a
    // 20-byte field, bytes 16 to 19 use mask bytes 0 to 3 again.
    for (size_t j = 0; j < width; ++j)
        field[j] ^= mask[j % 16];
}

void tcp_set_tick_source(uint32_t (*source)())
{
    // Pairs with the acquire load in request_tick, so whatever the caller set up before installing
    // the source is visible when it is called.
    g_tick_source.store(source, std::memory_order_release);
}

} // namespace vuve
