// Replies to the UDP command set: the wait's verdict on the datagram, then
// the decoder of the command's row, into output buffers of exactly the size
// the operations hand over.
// Input: row index, argument byte, argument word, a second word, then the
// reply (cut to the row's reply size, as the transport cuts it).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_targets.h"
#include "result.h"
#include "udp_commands.h"

namespace fuzz {

namespace {

using vuve::Ir;

// Bytes the operation behind a row hands over as argument b.
size_t output_size(const vuve::UdpCommand &row)
{
    // Rows listed by key have an output whose shape their size and offset fields do not tell; the
    // others are worked out below.
    switch (row.key) {
    case 368: return sizeof(vuve::UdpList);
    case 16: case 27: return 40;
    case 18: return 1;
    case 20: case 29: case 38: return sizeof(vuve::UdpIpList);
    case 81: return vuve::kUdpListMax * sizeof(_DSACLITEM);
    case 315: return sizeof(vuve::LegacyAclTable);
    default: break;
    }
    // A row without a size produces no output, so the caller allocates nothing and check_output
    // has nothing to look at.
    if (row.size == 0)
        return 0;
    // An offset above 0 means one field of row.size bytes; offset 0 means a list whose records are
    // row.size bytes each.
    return row.offset > 0 ? row.size : sizeof(vuve::UdpList);
}

// Reads b as the type output_size chose for the same row, so the two switches must be changed
// together. A null b passes.
const char *check_output(const vuve::UdpCommand &row, const uint8_t *b, size_t reply_len,
                         uint32_t word)
{
    if (b == nullptr)
        return nullptr;
    // Bytes after the 24-byte header. The test keeps the unsigned subtraction from wrapping: a
    // 30-byte reply holds 6, a 10-byte one holds 0.
    const size_t held = reply_len > 24 ? reply_len - 24 : 0;
    switch (row.key) {
    case 16: case 27:
        return terminated(reinterpret_cast<const char *>(b), 40) ? nullptr
                                                                 : "text not terminated";
    case 18:
        return b[0] <= 1 ? nullptr : "flag neither 0 nor 1";
    case 20: case 38: {
        const auto *list = reinterpret_cast<const vuve::UdpIpList *>(b);
        // The sign is tested first because a negative count would become huge in the casts. The
        // low 16 bits of word are the limit asked for, so 0x10003 allows 3 entries.
        if (list->count < 0 || list->count > vuve::kIpListMax ||
            static_cast<size_t>(list->count) > (word & 0xFFFFu) ||
            static_cast<size_t>(list->count) * sizeof(_DSIPENTRY) > held)
            return "IP list count beyond what was asked or received";
        return nullptr;
    }
    case 315: {
        const auto *table = reinterpret_cast<const vuve::LegacyAclTable *>(b);
        const size_t data = reply_len >= 24 ? reply_len - 24 : 0;
        if (table->count > vuve::kLegacyAclEntries ||
            table->count * sizeof(vuve::LegacyAclEntry) > data)
            return "accessible-IP table count beyond the entries received";
        return nullptr;
    }
    case 368: {
        const auto *list = reinterpret_cast<const vuve::UdpList *>(b);
        if (list->count < 0 || list->count > 4)
            return "port record count out of range";
        return nullptr;
    }
    default:
        break;
    }
    // With 8-byte records and a 44-byte reply, held is 20: a count of 2 passes (16 bytes) and 3
    // fails (24 bytes).
    if (row.size > 0 && row.offset == 0) {
        const auto *list = reinterpret_cast<const vuve::UdpList *>(b);
        if (list->count < 0 || list->count > vuve::kUdpListMax ||
            static_cast<size_t>(list->count) * row.size > held)
            return "list count beyond what was received";
    }
    return nullptr;
}

} // namespace

// Picks a row, checks the wait's verdict, then runs the page decoder or the single-reply decoder
// and checks what it left behind. Null means no rule was broken; a refused reply is a normal
// outcome.
const char *udp_reply(const uint8_t *data, size_t len)
{
    Reader in(data, len);
    const vuve::UdpCommand &row = vuve::udp_command_row(in.u8() % vuve::kUdpCommandCount);
    const uint8_t arg = in.u8();
    const uint32_t word = in.u32();
    const uint32_t word2 = in.u32();
    const uint8_t *bytes = nullptr;
    const size_t n = in.take(row.reply_size, &bytes);
    const std::vector<uint8_t> reply(bytes, bytes + n);
    const uint8_t *r = reply.empty() ? nullptr : reply.data();

    // The wait's verdict: a framed reply names its request by the word at 4.
    const vuve::SockKind kind = row.legacy ? vuve::SockKind::fixed : vuve::SockKind::reply;
    const vuve::UdpVerdict verdict = vuve::udp_check_reply(r, n, kind, row.cmd, word2);
    // An accepted reply repeats the command with the top bit set and has status 0. A framed one
    // also needs 8 bytes, or the request word at 4 would not be there. Testing n first guards the
    // reads of r.
    if (verdict == vuve::UdpVerdict::accept &&
        (n < 2 || r[0] != (row.cmd | 0x80) || r[1] != 0 || (!row.legacy && n < 8)))
        return "reply accepted without its command, status or request word";
    if (verdict == vuve::UdpVerdict::denied && (row.legacy == false || n < 2 || r[1] != 6))
        return "denied without a legacy status 6";

    // The arguments the operations pass for the row.
    _DSDEVICE dev{};
    dev.id = word2;
    uint32_t values[2] = {word, arg};
    vuve::AclQuery query{static_cast<int32_t>(arg), 0};
    vuve::LegacyArgs legacy;
    legacy.serial = word;
    legacy.data_len = arg % 8;
    _DSDEVICE check{};
    // An odd argument byte fills the search check from the input, an even one leaves it zero, so
    // both kinds of expected device are tried.
    if ((arg & 1) != 0) {
        check.id = word2;
        check.model = static_cast<uint16_t>(word);
    }
    // The decoder gets an untyped pointer, so it must match the row. Legacy is tested first: a
    // legacy row gets LegacyArgs whatever its key.
    void *a = values;
    if (row.legacy)
        a = &legacy;
    else if (row.key == 81)
        a = &query;
    else if (row.key == 1)
        a = &check;

    const size_t out_size = output_size(row);
    // Zeroed and exactly sized, so a field the decoder leaves alone reads as 0 and a write past
    // the end can be caught.
    std::unique_ptr<uint8_t[]> out(out_size > 0 ? new uint8_t[out_size]() : nullptr);

    // Needs output_size to give each paged row a UdpIpList, since count is written through the
    // pointer straight away.
    if (row.paged) {
        auto *list = reinterpret_cast<vuve::UdpIpList *>(out.get());
        // Starts with 0 to kIpListMax entries already held, both ends included, so a page also
        // meets a full list.
        list->count = static_cast<int32_t>(word % (vuve::kIpListMax + 1));
        const int32_t before = list->count;
        vuve::UdpCall call{row, dev, a, list, 0, static_cast<uint16_t>(word2), 0};
        uint16_t next = 0;
        const Ir res = vuve::udp_accept_page(call, r, n, &next);
        if (res != Ir::ok && res != Ir::malformed)
            return "page result neither ok nor malformed";
        // The low 16 bits of word2 are the number wanted. Starting from 5 with 2 wanted, the count
        // may end at 5, 6 or 7.
        if (list->count < before || list->count > vuve::kIpListMax ||
            static_cast<size_t>(list->count - before) > static_cast<uint16_t>(word2))
            return "page added more entries than wanted or room";
        return nullptr;
    }

    // Runs whatever the verdict was, so the decoder also has to cope with replies the wait would
    // not accept.
    vuve::UdpCall call{row, dev, a, out.get()};
    const Ir res = vuve::udp_accept_reply(call, r, n);
    if (res == Ir::fail) {
        if (row.key != 1)
            return "mismatch reported by a row other than the search check";
        return nullptr;
    }
    if (res == Ir::malformed)
        return nullptr;
    if (res != Ir::ok)
        return "unexpected decoder result";
    // dev.id started as word2; after an accepted legacy reply it must hold the reply's bytes 6 to
    // 9, in the order received.
    if (row.legacy && std::memcmp(&dev.id, r + 6, 4) != 0)
        return "legacy reply accepted without taking its challenge";
    return check_output(row, out.get(), n, word);
}

} // namespace fuzz
