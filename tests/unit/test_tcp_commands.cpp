// The TCP command table: its order, the request every key sends, the decoding
// of every read, and the masking of secret texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "ir_compare.h"
#include "crypto.h"
#include "tcp.h"
#include "tcp_commands.h"
#include "test_tcp_peer.h"
#include "vuve_defs.h"

using namespace vuve;
using tcptest::Bytes;
using tcptest::framed_reply;
using tcptest::ScriptedPeer;
using tcptest::SocketPair;

namespace {

// The four bytes differ, so a tick stored in the wrong order cannot pass. Command 17 needs both
// orders in one request: 04 03 02 01 at offset 4 and 01 02 03 04 at offset 24.
constexpr uint32_t kTick = 0x01020304;   // little-endian 04 03 02 01, big-endian 01 02 03 04
uint32_t fixed_tick() { return kTick; }

// Takes two digits per byte, so "b086" gives B0 86, and a single digit left at the end is dropped.
// std::stoi throws when a pair does not start with a hex digit.
Bytes hex(const char *h)
{
    Bytes out;
    for (size_t i = 0; h[i] != '\0' && h[i + 1] != '\0'; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return out;
}

// Distinct bytes that raw fields are copied from.
struct Pattern {
    uint8_t b[512];
    Pattern()
    {
        // The factor 7 is odd, so any 256 bytes in a row are all different and a field copied from
        // a slightly wrong offset shows. The bytes begin 3, 10, 17 and wrap at 256.
        for (size_t i = 0; i < sizeof b; ++i)
            b[i] = static_cast<uint8_t>(i * 7 + 3);
    }
};
const Pattern kP;
// tcp_dispatch takes its two arguments as uintptr_t, so the helpers P, T and A turn addresses into
// integers. The compiler no longer checks the type behind them; each case must pair its key with
// the argument layout that key expects.
uintptr_t P(size_t off) { return reinterpret_cast<uintptr_t>(kP.b + off); }
uintptr_t T(const char *s) { return reinterpret_cast<uintptr_t>(s); }
template <typename X>
uintptr_t A(X *p) { return reinterpret_cast<uintptr_t>(p); }

// An expected request: zeros with the fields written in.
struct Req {
    Bytes b;
    // The payload length goes out with its high byte first and leaves out the 4 header bytes: 648
    // becomes 02 88 and the request is 652 bytes long. Offsets given to the other methods count
    // from the header, so the payload starts at 4.
    static Req framed(uint8_t cmd, uint16_t payload)
    {
        Req r;
        r.b.assign(4u + payload, 0);
        r.b[0] = cmd;
        r.b[1] = 1;
        r.b[2] = static_cast<uint8_t>(payload >> 8);
        r.b[3] = static_cast<uint8_t>(payload);
        return r;
    }
    // Legacy requests have no length field: one command byte, then the data from offset 1.
    static Req legacy(uint8_t cmd, size_t rest)
    {
        Req r;
        r.b.assign(1 + rest, 0);
        r.b[0] = cmd;
        return r;
    }
    // Writes over bytes that are already there and does not grow the request, so the offset plus
    // the size of v must stay within the length chosen at construction.
    Req &put(size_t off, const Bytes &v)
    {
        std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(off));
        return *this;
    }
    Req &pat(size_t off, size_t from, size_t n) { return put(off, Bytes(kP.b + from, kP.b + from + n)); }
    Req &text(size_t off, const char *s) { return put(off, Bytes(s, s + std::strlen(s))); }
    // Copies the value in host order: on a little-endian host 0x11223344 appears as 44 33 22 11.
    Req &held32(size_t off, uint32_t v)
    {
        uint8_t x[4];
        std::memcpy(x, &v, 4);
        return put(off, Bytes(x, x + 4));
    }
};

// One call of tcp_dispatch: b and c are passed on as they are, and expect is the whole request
// including its header.
struct EncodeCase {
    uint16_t key;
    uintptr_t b;
    uintptr_t c;
    Bytes expect;
    Bytes reply;   // what the device answers
};

// Outputs of the reading cases.
uint8_t g_challenge[4];
TcpAccountOut g_account_out;
char g_name[16], g_secret[16];
TcpSecretEntry g_entries[2];
TcpEntryReadArgs g_entry_read;
TcpListReadArgs g_list_read;
TcpEntry40 g_entries40[2];
TcpEntry40ReadArgs g_entry40_read;
TcpPairReadArgs g_pair_read;

// The cases carry bare addresses and are used after this function has returned, so all that they
// point at is static, global or a string literal. An ordinary local array here would leave the
// case with a dangling address.
std::vector<EncodeCase> encode_cases()
{
    // Longer than the 40-byte text fields, to show where each command cuts. Commands 16, 64 and 72
    // send 39 characters and keep a closing zero, while command 41 fills its field with 40.
    static const char k45[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI";   // 45 characters
    // The bit above the low byte must not reach the wire: 0x1C3 goes out as C3. The second value
    // of two, 0x132, does the same for the commands with two bytes.
    static const uintptr_t byte_c3[] = {0x1C3};
    static const uintptr_t a16[] = {T(k45)};
    static const uintptr_t a26[] = {P(16)};
    static const uintptr_t a27[] = {T("short text")};
    static const uintptr_t a28[] = {0x11223344, 0x55667788};
    // The first value is wider than its field: only the low half of 0xABCD1234 is expected, as 34
    // 12. The two texts that follow in other cases are addresses, but 0x0102 and 0x0304 here are
    // plain numbers.
    static const uintptr_t a37[] = {0xABCD1234, T("name"), 0x0102, 0x0304};
    static const uintptr_t a39[] = {0x5678, P(32)};
    static const uintptr_t a40[] = {0x77, P(0), P(40), P(80), P(120)};
    static const uintptr_t a41[] = {T(k45), 0xDEADBEEF, P(0), P(64), P(128), P(192), P(256)};
    static const uintptr_t a49[] = {0x42, P(7)};
    static const uintptr_t two[] = {0x31, 0x132};
    // The text has 17 characters and its field 16 bytes, so 15 characters and a closing zero are
    // expected.
    static const uintptr_t a55[] = {0x09, T("sixteen-chars-xyz")};
    static const uintptr_t a66[] = {0x01, P(3), 0xCAFEBABE};
    static const uintptr_t a68[] = {0x05, 0x01020304};
    static const uintptr_t a71[] = {0x06, 0x1111, 0x2222, 0x33};
    static const uintptr_t a72[] = {0x01, 0x02, T("one"), T(k45), T("three"), T(""),
                                    0x10, 0x20, 0x30, 0x40};
    static const uintptr_t a73[] = {0x07, P(0), P(12), P(24), P(36), 0x4455};
    // 0x10001 needs more than 16 bits, so its field shows 01 00 and the upper part is lost.
    static const uintptr_t a82[] = {0x10001, 0x2, 0x3, 0xFFFF};
    static const uintptr_t a83[] = {0x08, P(100)};
    static const uintptr_t a9[] = {0x3C};
    static const uintptr_t a74[] = {0x01, 0x0A0B, 0x0C0D, P(200)};
    static const uintptr_t a75[] = {0x02, P(240)};
    static const uintptr_t a76[] = {0x03, 0x1234, 0x56};
    static const uintptr_t a77[] = {0x04, 0x05, 0x06, 0x07, 0x0809, 0x0A0B};
    static const uintptr_t a78[] = {0x0B, 0x0C, 0x0D, 0x0E};
    static const uintptr_t a79[] = {0x0F, 0x1011, 0x1213, 0x14, 0x15, 0x16};
    static const uintptr_t a64[] = {0x01, T("a"), T("bb"), T(k45), T("dddd"), 0x1, 0x2, 0x3,
                                    0x4,  0x5, 0x6, 0x7, 0x8, 0x9, 0xA};
    static const uintptr_t a85[] = {0x55};
    static const uintptr_t a86[] = {0x66};

    // The expected requests for commands 17 and 10 hold nothing of the first text, so one case
    // passes a text there and the other passes null.
    static const TcpTextTriple pair17{"ignored", "s3cret", "keytext"};
    static const TcpTextTriple pair10{nullptr, "0123456789abcdefXX", "k"};
    static const TcpTextTriple account{"admin", "pw", "0123456789abcdefXYZ"};
    // The index comes first in the struct but second on the wire: {5, 1} is expected as 01 05.
    static const TcpAclArg acl{5, 1};
    static const _DSACLITEM acl_item{1, inet_addr("198.51.100.7"), inet_addr("255.255.255.0")};

    static TcpSecretEntry entry;
    static TcpEntryWriteArgs entry_write;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.head, kP.b + 300, 4);
    std::memcpy(entry.ident, kP.b + 310, 20);
    std::strcpy(entry.secret, "entrysecret-19chars");
    entry.secret[19] = 'X';   // a full field: only 19 characters go out
    entry.value[0] = 0x11111111;
    entry.value[1] = 0x22222222;
    entry.value[2] = 0x33333333;
    entry.value[3] = 0x44444444;
    entry.byte[0] = 0xAA;
    entry.byte[1] = 0xBB;
    // Nonzero on purpose: the expected request has zeros at offsets 74 and 75, so copying the
    // reserved bytes from the caller would be noticed.
    entry.reserved[0] = entry.reserved[1] = 0xEE;
    std::memcpy(entry.tail, kP.b + 340, 52);
    entry_write = {3, "entrykey-longer-than-15", &entry};

    static TcpNamedSecret20 list[2];
    static TcpListWriteArgs list_write;
    std::memset(list, 0, sizeof list);
    std::memcpy(list[0].name, kP.b + 400, 20);
    std::strcpy(list[0].secret, "one");
    std::memcpy(list[1].name, kP.b + 420, 20);
    std::strcpy(list[1].secret, "nineteen-characters");
    list_write = {2, "lk", list};

    static TcpNamedSecret16 pairs[2];
    static TcpPairWriteArgs pair_write;
    std::memset(pairs, 0, sizeof pairs);
    std::memcpy(pairs[0].name, kP.b + 440, 16);
    std::strcpy(pairs[0].secret, "a");
    std::memcpy(pairs[1].name, kP.b + 460, 16);
    std::memcpy(pairs[1].secret, "fifteen-chars!!", 15);
    pairs[1].secret[15] = 'Z';   // a full field: only 15 characters go out
    pair_write = {2, "pk", pairs};

    static TcpEntry40 e40;
    static TcpEntry40WriteArgs e40_write;
    // The expected request takes 2 bytes from pattern offset 60 and 36 from offset 64. The two
    // bytes between them must go out as zeros, at offsets 10 and 11.
    std::memcpy(&e40, kP.b + 60, sizeof e40);   // reserved bytes nonzero too
    e40_write = {9, &e40};

    // The read commands write through these pointers during the dispatch, long after this function
    // has ended, hence the global buffers.
    g_account_out = {g_name, g_secret, "k"};
    // A nonzero index asks for that entry alone, so one queued reply is enough. Index 0 would
    // start a walk over all entries, as the tests of whole reads show.
    g_entry_read = {2, "k", g_entries, 2};
    g_list_read.key = "k";
    g_entry40_read = {3, g_entries40, 2};
    g_pair_read.key = "k";

    Bytes entry_reply = framed_reply(114, 1, Bytes(124, 0));
    // Offset 6 of the reply holds the number of entries on the device.
    entry_reply[6] = 1;
    Bytes e40_reply = framed_reply(118, 1, Bytes(44, 0));
    e40_reply[6] = 1;

    std::vector<EncodeCase> v = {
        // Legacy handshake and apply.
        {256, 0, A(g_challenge), {20}, {20, 4, 9, 8, 7, 6}},
        {257, P(0), 0, Req::legacy(0, 16).pat(1, 0, 16).b, {0, 1}},
        {258, 0x1A5, 0, {2, 0xA5}, {2}},
        // Framed handshake and apply.
        {0, 0, A(g_challenge), {0, 1, 0, 0}, framed_reply(0, 1, {1, 2, 3, 4})},
        // Cases without a reply get the bare header echo with status 1.
        {1, P(0), 0, Req::framed(1, 16).pat(4, 0, 16).b, {}},
        {2, 0x107, 0x209, {2, 1, 0, 2, 0x07, 0x09}, {}},
        {16, A(a16), 0,
         Req::framed(16, 40).text(4, "abcdefghijklmnopqrstuvwxyz0123456789ABC").b, {}},
        {17, A(&pair17), 0,
         Req::framed(17, 40)
             .put(4, {4, 3, 2, 1})
             .put(8, hex("b0864993a7faf8aa5ad89a40500b2e9b"))
             .put(24, {1, 2, 3, 4})
             .put(28, hex("a7775500b171835c5d4ba4cfedf054af"))
             .b,
         {}},
        {18, A(byte_c3), 0, {18, 1, 0, 1, 0xC3}, {}},
        {19, A(byte_c3), 0, {19, 1, 0, 1, 0xC3}, {}},
        {25, A(byte_c3), 0, {25, 1, 0, 1, 0xC3}, {}},
        {26, A(a26), 0, Req::framed(26, 16).pat(4, 16, 16).b, {}},
        {27, A(a27), 0, Req::framed(27, 40).text(4, "short text").b, {}},
        {28, A(a28), 0, Req::framed(28, 8).held32(4, 0x11223344).held32(8, 0x55667788).b, {}},
        {10, A(&pair10), 0,
         Req::framed(10, 40)
             .put(4, {4, 3, 2, 1})
             .put(8, hex("11f23ac5d43192642279394276d99a36"))
             .put(24, {1, 2, 3, 4})
             .put(28, hex("a00c18f5e958e95e7e311b2025c308eb"))
             .b,
         {}},
        // IP configuration: the address as held (network order), the port little-endian.
        {33, 255, inet_addr("192.0.2.10"), {33, 1, 0, 6, 192, 0, 2, 10, 0xFF, 0}, {}},
        {34, 0x1234, inet_addr("255.255.255.0"), {34, 1, 0, 6, 255, 255, 255, 0, 0x34, 0x12}, {}},
        {35, 255, inet_addr("203.0.113.1"), {35, 1, 0, 6, 203, 0, 113, 1, 0xFF, 0}, {}},
        {36, 255, 0x102, {36, 1, 0, 3, 0xFF, 0, 0x02}, {}},
        {37, A(a37), 0,
         Req::framed(37, 48).put(4, {0x34, 0x12}).text(8, "name").put(48, {2, 1, 4, 3}).b, {}},
        {39, A(a39), 0, Req::framed(39, 12).put(4, {0x78, 0x56}).pat(8, 32, 8).b, {}},
        {40, A(a40), 0,
         Req::framed(40, 164).put(4, {0x77}).pat(8, 0, 40).pat(48, 40, 40).pat(88, 80, 40)
             .pat(128, 120, 40).b,
         {}},
        {41, A(a41), 0,
         Req::framed(41, 364)
             .text(4, "abcdefghijklmnopqrstuvwxyz0123456789ABCD")
             .held32(44, 0xDEADBEEF)
             .pat(48, 0, 64).pat(112, 64, 64).pat(176, 128, 64).pat(240, 192, 64)
             .pat(304, 256, 64)
             .b,
         {}},
        {49, A(a49), 0, Req::framed(49, 4).put(4, {0x42}).pat(5, 7, 3).b, {}},
        {50, A(two), 0, {50, 1, 0, 2, 0x31, 0x32}, {}},
        {52, A(two), 0, {52, 1, 0, 2, 0x31, 0x32}, {}},
        {55, A(a55), 0, Req::framed(55, 20).put(4, {9}).text(8, "sixteen-chars-x").b, {}},
        {65, A(two), 0, {65, 1, 0, 4, 0x31, 0x32, 0, 0}, {}},
        {66, A(a66), 0, Req::framed(66, 8).put(4, {1}).pat(5, 3, 3).held32(8, 0xCAFEBABE).b, {}},
        {68, A(a68), 0, Req::framed(68, 8).put(4, {5}).held32(8, 0x01020304).b, {}},
        {69, A(a68), 0, Req::framed(69, 8).put(4, {5}).held32(8, 0x01020304).b, {}},
        {70, A(two), 0, {70, 1, 0, 2, 0x31, 0x32}, {}},
        {71, A(a71), 0, {71, 1, 0, 9, 6, 0, 0, 0, 0x11, 0x11, 0x22, 0x22, 0x33}, {}},
        {72, A(a72), 0,
         Req::framed(72, 172)
             .put(4, {1, 2})
             .text(8, "one")
             .text(48, "abcdefghijklmnopqrstuvwxyz0123456789ABC")
             .text(88, "three")
             .put(168, {0x10, 0, 0x20, 0, 0x30, 0, 0x40, 0})
             .b,
         {}},
        {73, A(a73), 0,
         Req::framed(73, 54).put(4, {7}).pat(8, 0, 12).pat(20, 12, 12).pat(32, 24, 12)
             .pat(44, 36, 12).put(56, {0x55, 0x44}).b,
         {}},
        // Accessible-IP entry: the flag, then the index, then the item.
        {81, A(&acl), A(&acl_item),
         Req::framed(81, 16)
             .put(4, {1, 5})
             .put(8, {1, 0, 0, 0, 198, 51, 100, 7, 255, 255, 255, 0})
             .b,
         {}},
        {82, A(a82), 0, {82, 1, 0, 8, 1, 0, 2, 0, 3, 0, 0xFF, 0xFF}, {}},
        {83, A(a83), 0, Req::framed(83, 8).put(4, {8}).pat(8, 100, 4).b, {}},
        {96, A(&account), 0,
         Req::framed(96, 36)
             .put(4, {4, 3, 2, 1})
             .text(8, "admin")
             .put(24, hex("85d79132c5aff19f10ee42508613fe1b"))
             .b,
         {}},
        {97, A(&g_account_out), 0, {97, 1, 0, 0}, framed_reply(97, 1, Bytes(36, 0))},
        {84, 0, 0, {84, 1, 0, 0}, {}},
        {9, A(a9), 0, {9, 1, 0, 1, 0x3C}, {}},
        {14, 0, 0, {14, 1, 0, 0}, {}},
        {113, A(&entry_write), 0,
         Req::framed(113, 124)
             .put(4, {3})
             .put(8, {4, 3, 2, 1})
             .pat(12, 300, 4)
             .pat(16, 310, 20)
             .put(36, hex("2f921a462764a97577c03d5a6249419b2b8e1d34"))
             .put(56, {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33,
                       0x44, 0x44, 0x44, 0x44, 0xAA, 0xBB, 0, 0})
             .pat(76, 340, 52)
             .b,
         {}},
        {114, A(&g_entry_read), 0, {114, 1, 0, 4, 2, 0, 0, 0}, entry_reply},
        {115, A(&list_write), 0,
         Req::framed(115, 648)
             .put(4, {2})
             .put(8, {4, 3, 2, 1})
             .pat(12, 400, 20)
             .pat(32, 420, 20)
             .put(332, hex("91d158c4c65c524cea546def2ef438a6febf3dc4"))
             .put(352, hex("90d653a1b2393722c737058e5c955bd29bcd4ec4"))
             .b,
         {}},
        {116, A(&g_list_read), 0, {116, 1, 0, 0}, framed_reply(116, 1, Bytes(8, 0))},
        {117, A(&e40_write), 0,
         Req::framed(117, 44).put(4, {9}).pat(8, 60, 2).pat(12, 64, 36).b, {}},
        {118, A(&g_entry40_read), 0, {118, 1, 0, 4, 3, 0, 0, 0}, e40_reply},
        {119, A(&pair_write), 0,
         Req::framed(119, 520)
             .put(4, {2})
             .put(8, {4, 3, 2, 1})
             .pat(12, 440, 16)
             .put(28, hex("a25d7ca8a7acc61cfa2ff21f8d4fa67d"))
             .pat(44, 460, 16)
             .put(60, hex("a5341adcc2c9a8319947936dfe6e877d"))
             .b,
         {}},
        {120, A(&g_pair_read), 0, {120, 1, 0, 0}, framed_reply(120, 1, Bytes(8, 0))},
        {74, A(a74), 0,
         Req::framed(74, 48).put(4, {1}).put(8, {0x0B, 0x0A, 0x0D, 0x0C}).pat(12, 200, 40).b, {}},
        {75, A(a75), 0, Req::framed(75, 44).put(4, {2}).pat(8, 240, 40).b, {}},
        {76, A(a76), 0, Req::framed(76, 12).put(4, {3}).put(8, {0x34, 0x12, 0x56}).b, {}},
        {77, A(a77), 0, Req::framed(77, 16).put(4, {4}).put(8, {5, 6, 7, 9, 8, 0x0B, 0x0A}).b, {}},
        {78, A(a78), 0, Req::framed(78, 12).put(4, {0x0B}).put(8, {0x0C, 0x0D, 0x0E}).b, {}},
        {79, A(a79), 0,
         Req::framed(79, 16).put(4, {0x0F}).put(8, {0x11, 0x10, 0x13, 0x12, 0x14, 0x15, 0x16}).b,
         {}},
        {64, A(a64), 0,
         Req::framed(64, 188)
             .put(4, {1})
             .text(8, "a")
             .text(48, "bb")
             .text(88, "abcdefghijklmnopqrstuvwxyz0123456789ABC")
             .text(128, "dddd")
             .put(168, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 0x0A})
             .b,
         {}},
        {85, A(a85), 0, {85, 1, 0, 4, 0x55, 0, 0, 0}, {}},
        {86, A(a86), 0, {86, 1, 0, 4, 0x66, 0, 0, 0}, {}},
    };
    // Cases without a reply of their own get a bare header with status 1. The narrowing of the key
    // loses nothing, because the keys from 256 up all bring a legacy reply with them.
    for (EncodeCase &c : v) {
        if (c.reply.empty())
            c.reply = framed_reply(static_cast<uint8_t>(c.key), 1);
    }
    return v;
}

class TcpCommands : public ::testing::Test {
protected:
    // Masks and digests depend on the tick, so the expected bytes hold only while it is fixed.
    // TearDown hands back the default source, or later tests in the same process would go on using
    // this one.
    void SetUp() override { tcp_set_tick_source(&fixed_tick); }
    void TearDown() override { tcp_set_tick_source(nullptr); }

    static Timing timing()
    {
        Timing t;
        t.wait_ms = 2000;
        t.tries = 1;
        return t;
    }
};

// A slot made ready without vuve_open: it has a device marked as directed and already holds the
// socket of the test peer, so tcp_dispatch exchanges its bytes with that peer.
struct DirectedSlot {
    Slot slot;
    explicit DirectedSlot(int sock)
    {
        slot.device = std::make_unique<_DSDEVICE>();
        std::memset(slot.device.get(), 0, sizeof(_DSDEVICE));
        slot.device->flags = VUVE_DEV_DIRECTED;
        slot.tcp_socket = sock;
    }
};

} // namespace

TEST(TcpCommandTable, HoldsEveryKeyInItsOrder)
{
    // The rows that operations send first, then the fenced rows ending in the
    // end mark.
    const uint16_t used[kTcpUsedCount] = {256, 257, 0, 1, 2, 33, 34, 35, 36, 81};
    // The array size comes from the header. If the table grows and this list does not, the missing
    // places are filled with zeros and the comparison fails; a list that is too long does not
    // compile.
    const uint16_t unused[kTcpUnusedCount] = {
        256, 258, 16,  17,  18,  19,  25,  26,  27,  28,  10,  37,  39,  40,  41,  49,  50,
        52,  55,  65,  66,  68,  69,  70,  71,  72,  73,  82,  83,  96,  97,  84,  9,   14,
        113, 114, 115, 116, 117, 118, 119, 120, 74,  75,  76,  77,  78,  79,  64,  85,  86,  0};
    const auto check = [](const TcpCommand &row, uint16_t expected, bool end_mark) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.key, expected);
        // The command byte equals the key, except for the legacy keys 256 to 258.
        const uint16_t key = row.key;
        const bool legacy = key >= 256;
        EXPECT_EQ(row.proto == TcpProto::legacy, legacy);
        // Legacy keys lie above the range of a command byte, so each is mapped by hand: 256 to 20,
        // 257 to 0 and 258 to 2. That lets framed key 0 and legacy key 257 share command byte 0.
        EXPECT_EQ(row.cmd, key == 256 ? 20 : key == 257 ? 0 : key == 258 ? 2 : key);
        // A null encoder marks the end. Key 0 cannot do so, since it is also a real command in the
        // first table.
        EXPECT_EQ(row.encode == nullptr, end_mark);
        // Every key but the repeated 256 and the end mark is found at its own row.
        if (!end_mark && !(key == 256 && &row == &tcp_command_unused_table[0])) {
            EXPECT_EQ(tcp_find_command(key), &row);
        }
    };
    for (int i = 0; i < kTcpUsedCount; ++i)
        check(tcp_command_table[i], used[i], false);
    for (int i = 0; i < kTcpUnusedCount; ++i)
        check(tcp_command_unused_table[i], unused[i], i == kTcpUnusedCount - 1);
    // The repeated key 256 has the same encoder; the first match wins.
    EXPECT_EQ(tcp_command_unused_table[0].encode, tcp_command_table[0].encode);
    EXPECT_EQ(tcp_find_command(256), &tcp_command_table[0]);
    // Both tables contain a 0; the lookup must give the real row and not the end mark.
    EXPECT_EQ(tcp_find_command(0), &tcp_command_table[2]);
    // Key 11 stands in neither list, so the lookup has no row to return.
    EXPECT_EQ(tcp_find_command(11), nullptr);
}

TEST_F(TcpCommands, EveryKeySendsItsRequestBytes)
{
    const std::vector<EncodeCase> cases = encode_cases();
    std::set<uint16_t> covered;
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        covered.insert(c.key);
        // A new pair for each case keeps bytes left over from one command out of the comparison
        // for the next.
        SocketPair p;
        DirectedSlot s(p.client);
        // The reply is queued first because this thread is busy inside tcp_dispatch when the
        // answer is needed.
        p.queue(c.reply);
        EXPECT_EQ(tcp_dispatch(static_cast<TcpKey>(c.key), s.slot, c.b, c.c, timing()), Ir::ok);
        EXPECT_EQ(p.sent(), c.expect);
    }
    // Every row of the table (the end mark aside) has its case above.
    std::set<uint16_t> keys;
    for (const TcpCommand &row : tcp_command_table)
        keys.insert(row.key);
    // Stopping one row early leaves out the end mark, which has no encoder and so nothing to send.
    for (int i = 0; i + 1 < kTcpUnusedCount; ++i)
        keys.insert(tcp_command_unused_table[i].key);
    // Comparing the two sets works both ways: it catches a table row without a case and a case
    // whose key has no row.
    EXPECT_EQ(covered, keys);
}

TEST_F(TcpCommands, ReplyWithAPayloadWhereNoneBelongsFails)
{
    // Key 1 takes a bare header: a payload makes the length check fail.
    SocketPair p;
    DirectedSlot s(p.client);
    p.queue(framed_reply(1, 1, {0, 0, 0, 0}));
    uint8_t digest[16] = {};
    EXPECT_EQ(tcp_dispatch(TcpKey::proof, s.slot, A(digest), 0, timing()), Ir::fail);
}

TEST_F(TcpCommands, ChallengeRepliesAreCheckedBeforeUse)
{
    struct Case {
        const char *what;
        uint16_t key;
        Bytes reply;
        // The status byte decides the framed results: 1 gives 1, 0 gives 0 and 0xFF gives -17. A
        // legacy reply must instead carry 4 as its second byte, followed by the four challenge
        // bytes.
        int32_t expect;
    } cases[] = {
        {"framed challenge", 0, framed_reply(0, 1, {0xA, 0xB, 0xC, 0xD}), 1},
        {"framed, no payload", 0, framed_reply(0, 1), 0},
        {"framed, status 0", 0, framed_reply(0, 0, {0xA, 0xB, 0xC, 0xD}), 0},
        {"framed, refused", 0, framed_reply(0, 0xFF, {0xA, 0xB, 0xC, 0xD}), -17},
        {"legacy challenge", 256, {20, 4, 0xA, 0xB, 0xC, 0xD}, 1},
        {"legacy, second byte 5", 256, {20, 5, 0xA, 0xB, 0xC, 0xD}, 0},
        {"legacy, challenge missing", 256, {20, 4}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair p;
        DirectedSlot s(p.client);
        p.queue(c.reply);
        // The filler differs from every byte of the replies, so the check after a success proves
        // that all four bytes were written.
        uint8_t challenge[4] = {0x55, 0x55, 0x55, 0x55};
        EXPECT_EQ(tcp_dispatch(static_cast<TcpKey>(c.key), s.slot, 0, A(challenge), timing()), c.expect);
        if (c.expect == 1) {
            EXPECT_EQ(Bytes(challenge, challenge + 4), (Bytes{0xA, 0xB, 0xC, 0xD}));
        }
    }
}

// ---- masking ----------------------------------------------------------------

TEST(TcpMask, SixteenAndTwentyByteRules)
{
    const uint8_t tick[4] = {4, 3, 2, 1};
    uint8_t mask[16];
    // SIZE_MAX as the limit lets the whole key text into the mask.
    tcp_secret_mask("keytext", SIZE_MAX, tick, mask);
    EXPECT_EQ(Bytes(mask, mask + 16), hex("c3b52ae1c28ef8aa5ad89a40500b2e9b"));
    // A key longer than the limit enters the mask with its first characters only.
    uint8_t cut[16], whole[16];
    // The key has 19 characters and the limit is 15, so it must give the same mask as the text
    // "0123456789abcde" without a limit.
    tcp_secret_mask("0123456789abcdefXYZ", 15, tick, cut);
    tcp_secret_mask("0123456789abcde", SIZE_MAX, tick, whole);
    EXPECT_EQ(Bytes(cut, cut + 16), Bytes(whole, whole + 16));

    uint8_t field[20] = {};
    // Masking a field of zeros leaves the mask itself visible: bytes 16 to 19 repeat mask bytes 0
    // to 3.
    tcp_apply_mask(field, 20, mask);
    for (size_t j = 0; j < 20; ++j)
        EXPECT_EQ(field[j], mask[j % 16]) << j;
    // The mask is applied by XOR, so applying it a second time restores the zeros. Reads and
    // writes can therefore share one routine.
    tcp_apply_mask(field, 20, mask);
    EXPECT_EQ(Bytes(field, field + 20), Bytes(20, 0));
}

// ---- reads ------------------------------------------------------------------

namespace {

// Masks a field as a device does: MD5(key text || tick bytes), byte j with
// digest byte j mod 16.
void device_mask(uint8_t *field, size_t width, const std::string &key, const uint8_t *tick)
{
    // Uses md5_digest directly and not tcp_secret_mask, so the tests compare two separate
    // computations. The key is not shortened here; a caller must pass just the part that the
    // command uses.
    Bytes in(key.begin(), key.end());
    in.insert(in.end(), tick, tick + 4);
    uint8_t m[16];
    md5_digest(in.data(), in.size(), m);
    for (size_t j = 0; j < width; ++j)
        field[j] ^= m[j % 16];
}

// Reply of a device holding `count` entries to a request for entry `index`
// (command 114): the entry's head[0] is the index, its secret "secret-<index>".
Bytes entry_reply(uint8_t index, uint8_t count, const std::string &key)
{
    Bytes r = framed_reply(114, 1, Bytes(124, 0));
    r[4] = index;
    r[6] = count;
    // The tick contains the index, so the mask changes from reply to reply. A reader that kept the
    // tick of the first reply would unmask the second secret wrongly.
    const uint8_t tick[4] = {0xA0, index, 0x5A, 0x01};
    std::memcpy(r.data() + 8, tick, 4);
    uint8_t *e = r.data() + 12;
    e[0] = index;
    const std::string secret = "secret-" + std::to_string(index);
    // The entry starts at reply offset 12, which puts the secret at offset 36. It is written in
    // clear first and masked over its full 20 bytes, closing zeros included.
    std::memcpy(e + 24, secret.data(), secret.size());
    device_mask(e + 24, 20, key, tick);
    e[44] = 0x77;   // value[0] (request or reply offset 56)
    return r;
}

Bytes entry40_reply(uint8_t index, uint8_t count)
{
    Bytes r = framed_reply(118, 1, Bytes(44, 0));
    r[6] = count;
    // The first and last byte of the entry are marked, offsets 8 and 47, to prove that all 40
    // bytes arrive. For index 2 the last one is 0xF2.
    r[8] = index;
    r[47] = static_cast<uint8_t>(0xF0 | index);
    return r;
}

// A request too short to carry an index counts as index 0.
uint8_t request_index(const Bytes &req) { return req.size() > 4 ? req[4] : 0; }

} // namespace

TEST_F(TcpCommands, ReadOfEveryEntryWalksTheIndexesUpToTheCount)
{
    ScriptedPeer peer(false, [](const Bytes &req) {
        return std::vector<Bytes>{entry_reply(request_index(req), 3, "rk")};
    });
    DirectedSlot s(peer.client());
    TcpSecretEntry entries[5];
    // The 0xCC filler separates the three states of an element: untouched, cleared to zero, or
    // filled from a reply.
    std::memset(entries, 0xCC, sizeof entries);
    // Index 0 asks for every entry, and the 5 is the number of elements the array can take.
    TcpEntryReadArgs args{0, "rk", entries, 5};
    ASSERT_EQ(tcp_dispatch(TcpKey::entry_read, s.slot, A(&args), 0, timing()), Ir::ok);

    const std::vector<Bytes> reqs = peer.requests();
    // The count is learned from the reply to entry 1, so three entries need three requests and no
    // separate question for the count.
    ASSERT_EQ(reqs.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(static_cast<int>(i));
        EXPECT_EQ(reqs[i], (Bytes{114, 1, 0, 4, static_cast<uint8_t>(i + 1), 0, 0, 0}));
        EXPECT_EQ(entries[i].head[0], i + 1);
        EXPECT_STREQ(entries[i].secret, ("secret-" + std::to_string(i + 1)).c_str());
        EXPECT_EQ(entries[i].value[0], 0x77u);
        EXPECT_EQ(entries[i].ident[0], 0);   // cleared, then filled from the reply
    }
    // Only count elements are cleared; the rest of the array is untouched.
    EXPECT_EQ(entries[3].head[0], 0xCC);
    EXPECT_EQ(entries[4].tail[51], 0xCC);
}

TEST_F(TcpCommands, ReadOfEveryEntryStopsAtTheFirstFailureKeepingWhatItFilled)
{
    ScriptedPeer peer(false, [](const Bytes &req) {
        const uint8_t i = request_index(req);
        // Status 0xFE on the second entry comes back as Ir::device. Although the first reply
        // announced four entries, the walk ends after two requests.
        if (i == 2)
            return std::vector<Bytes>{framed_reply(114, 0xFE)};
        return std::vector<Bytes>{entry_reply(i, 4, "rk")};
    });
    DirectedSlot s(peer.client());
    TcpSecretEntry entries[4];
    std::memset(entries, 0xCC, sizeof entries);
    TcpEntryReadArgs args{0, "rk", entries, 4};
    EXPECT_EQ(tcp_dispatch(TcpKey::entry_read, s.slot, A(&args), 0, timing()), Ir::device);
    EXPECT_EQ(peer.requests().size(), 2u);
    EXPECT_STREQ(entries[0].secret, "secret-1");
    EXPECT_EQ(entries[1].head[0], 0);   // cleared by the first reply, never filled
}

TEST_F(TcpCommands, ReadOfEveryEntryIsBoundedByTheCallersArray)
{
    struct Case {
        const char *what;
        uint8_t count;
        uint32_t capacity;
        // With 200 entries and room for 2 the walk ends after two requests and still reports
        // success. A device with none needs one request, because only its reply tells the count.
        size_t requests;
    } cases[] = {
        {"device holds more than fit", 200, 2, 2},
        {"device holds none", 0, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t count = c.count;
        ScriptedPeer peer(false, [count](const Bytes &req) {
            return std::vector<Bytes>{entry_reply(request_index(req), count, "rk")};
        });
        DirectedSlot s(peer.client());
        // The array is larger than either capacity, so the element just past the allowed ones
        // exists and can be checked for the filler.
        TcpSecretEntry entries[4];
        std::memset(entries, 0xCC, sizeof entries);
        TcpEntryReadArgs args{0, "rk", entries, c.capacity};
        EXPECT_EQ(tcp_dispatch(TcpKey::entry_read, s.slot, A(&args), 0, timing()), Ir::ok);
        EXPECT_EQ(peer.requests().size(), c.requests);
        EXPECT_EQ(entries[c.capacity].head[0], 0xCC);   // nothing written past the array
    }
}

TEST_F(TcpCommands, ReadOfOneEntryFillsTheFirstElement)
{
    SocketPair p;
    DirectedSlot s(p.client);
    // The reply announces 9 entries, yet no further request may follow, because index 7 was asked
    // for by itself. Its secret is masked with the 19 characters that are the most a read uses.
    p.queue(entry_reply(7, 9, "a-key-of-nineteen!!"));
    TcpSecretEntry entries[2];
    std::memset(entries, 0xCC, sizeof entries);
    TcpEntryReadArgs args{7, "a-key-of-nineteen!!-and-more", entries, 2};
    ASSERT_EQ(tcp_dispatch(TcpKey::entry_read, s.slot, A(&args), 0, timing()), Ir::ok);
    EXPECT_EQ(p.sent(), (Bytes{114, 1, 0, 4, 7, 0, 0, 0}));
    // The key enters the mask with at most 19 characters.
    EXPECT_STREQ(entries[0].secret, "secret-7");
    EXPECT_EQ(entries[0].head[0], 7);
    EXPECT_EQ(entries[1].head[0], 0xCC);
}

TEST_F(TcpCommands, ReadOfEvery40ByteEntry)
{
    ScriptedPeer peer(false, [](const Bytes &req) {
        return std::vector<Bytes>{entry40_reply(request_index(req), 2)};
    });
    DirectedSlot s(peer.client());
    TcpEntry40 entries[3];
    std::memset(entries, 0xCC, sizeof entries);
    TcpEntry40ReadArgs args{0, entries, 3};
    ASSERT_EQ(tcp_dispatch(TcpKey::entry40_read, s.slot, A(&args), 0, timing()), Ir::ok);
    ASSERT_EQ(peer.requests().size(), 2u);
    // The walk works as for command 114: the second request asks for index 2, and the count of 2
    // ends it.
    EXPECT_EQ(peer.requests()[1], (Bytes{118, 1, 0, 4, 2, 0, 0, 0}));
    EXPECT_EQ(entries[0].byte[0], 1);
    EXPECT_EQ(entries[1].byte[0], 2);
    EXPECT_EQ(entries[1].raw8[7], 0xF2);
    EXPECT_EQ(entries[2].byte[0], 0xCC);
}

TEST_F(TcpCommands, ReadsRejectRepliesTooShortForTheirFields)
{
    struct Case {
        const char *what;
        uint16_t key;
        Bytes reply;
    } cases[] = {
        {"account read without the secret", 97, framed_reply(97, 1, Bytes(20, 0))},
        {"entry read without the entry", 114, framed_reply(114, 1, Bytes(8, 1))},
        {"list read shorter than its count", 116, framed_reply(116, 1, [] {
             // With a count of 2 the second secret ends at offset 332 + 2 * 20 = 372. This reply
             // ends at 344, inside the first secret.
             Bytes b(340, 0);
             b[0] = 2;
             return b;
         }())},
        {"pair list read shorter than its count", 120, framed_reply(120, 1, [] {
             // Each pair takes 32 bytes from offset 12, so two need 76. The 44 bytes sent here
             // hold exactly one.
             Bytes b(40, 0);
             b[0] = 2;
             return b;
         }())},
        {"40-byte entry read without the entry", 118, framed_reply(118, 1, Bytes(10, 1))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair p;
        DirectedSlot s(p.client);
        p.queue(c.reply);
        char name[16], secret[16];
        TcpAccountOut account{name, secret, "k"};
        TcpSecretEntry entries[1];
        // Index 5 selects a single entry, so the failure comes from the short reply and not from a
        // walk over the list.
        TcpEntryReadArgs entry{5, "k", entries, 1};
        TcpListReadArgs list{};
        list.key = "k";
        TcpPairReadArgs pairs{};
        pairs.key = "k";
        TcpEntry40 e40[1];
        TcpEntry40ReadArgs entry40{5, e40, 1};
        // The key decides how tcp_dispatch reads its argument, so each case must get the struct
        // that belongs to its key.
        const uintptr_t b = c.key == 97    ? A(&account)
                            : c.key == 114 ? A(&entry)
                            : c.key == 116 ? A(&list)
                            : c.key == 120 ? A(&pairs)
                                           : A(&entry40);
        EXPECT_EQ(tcp_dispatch(static_cast<TcpKey>(c.key), s.slot, b, 0, timing()), Ir::fail);
    }
}

// ---- masking round trips ------------------------------------------------------

namespace {

// Runs a write, then answers the matching read with the fields the write sent.
struct RoundTrip {
    // Must be declared before s, whose initialiser takes the socket from it; members are set up in
    // the order of their declaration.
    SocketPair p;
    DirectedSlot s{p.client};

    Bytes write(uint16_t key, uintptr_t b, const Timing &t)
    {
        // The write needs its acknowledgement, a bare header with status 1, in the queue before it
        // starts. The bytes it sent are returned, to be turned into the reply for the read.
        p.queue(framed_reply(static_cast<uint8_t>(key), 1));
        EXPECT_EQ(tcp_dispatch(static_cast<TcpKey>(key), s.slot, b, 0, t), Ir::ok);
        return p.sent();
    }
    Ir read(uint16_t key, Bytes reply, uintptr_t b, const Timing &t)
    {
        p.queue(reply);
        Ir r = tcp_dispatch(static_cast<TcpKey>(key), s.slot, b, 0, t);
        p.sent();
        return r;
    }
};

// The reply a device gives to `read_cmd` when it stores what `req` wrote
// and answers with the same layout.
Bytes echo_as_reply(uint8_t read_cmd, const Bytes &req)
{
    // Drops the 4 header bytes and puts a reply header with status 1 before the same payload. The
    // masked secret and its tick stay together, so the read can build the mask again.
    return framed_reply(read_cmd, 1, Bytes(req.begin() + 4, req.end()));
}

} // namespace

TEST_F(TcpCommands, AccountSecretRoundTrips)
{
    // With the fixed tick switched off, the read succeeds only if it takes the tick from the
    // reply.
    tcp_set_tick_source(nullptr);   // whatever the clock says
    RoundTrip rt;
    // Name and secret have 15 characters each, the most that the 16-byte output buffers take
    // beside the closing zero.
    const TcpTextTriple in{"administrator-x", "pass-of-fifteen", "0123456789abcdefXYZ"};
    Bytes req = rt.write(96, A(&in), timing());
    ASSERT_EQ(req.size(), 40u);
    char name[16], secret[16];
    TcpAccountOut out{name, secret, "0123456789abcdefXYZ"};
    ASSERT_EQ(rt.read(97, echo_as_reply(97, req), A(&out), timing()), 1);
    EXPECT_STREQ(name, "administrator-x");
    EXPECT_STREQ(secret, "pass-of-fifteen");
    // The secret never travels in clear.
    EXPECT_EQ(std::search(req.begin(), req.end(), in.secret, in.secret + 15), req.end());
}

TEST_F(TcpCommands, EntrySecretRoundTripsWithAKeyOfAtMost15)
{
    TcpSecretEntry in;
    std::memcpy(&in, kP.b + 100, sizeof in);
    std::memset(in.secret, 0, sizeof in.secret);
    std::strcpy(in.secret, "nineteen-characters");
    // The keys have 5, 15 and 17 characters: below the write's limit, exactly at it, and between
    // the limits of write and read.
    for (const char *key : {"short", "exactly-15-char", "a-key-of-17-chars"}) {
        SCOPED_TRACE(key);
        RoundTrip rt;
        TcpEntryWriteArgs w{1, key, &in};
        Bytes req = rt.write(113, A(&w), timing());
        ASSERT_EQ(req.size(), 128u);
        Bytes reply = echo_as_reply(114, req);
        // The write leaves offset 6 at zero, but in a read reply the count stands there, so it has
        // to be filled in by hand.
        reply[6] = 1;   // the count
        TcpSecretEntry out[1];
        TcpEntryReadArgs r{1, key, out, 1};
        ASSERT_EQ(rt.read(114, reply, A(&r), timing()), 1);
        TcpSecretEntry expect = in;
        // The input has pattern bytes here, but the write sends zeros, so zeros are what comes
        // back.
        expect.reserved[0] = expect.reserved[1] = 0;
        if (std::strlen(key) <= 15) {
            EXPECT_EQ(std::memcmp(&out[0], &expect, sizeof expect), 0);
        } else {
            // The write masks with 15 characters of the key, the read unmasks
            // with up to 19: a longer key does not give the secret back.
            EXPECT_STRNE(out[0].secret, in.secret);
        }
    }
}

TEST_F(TcpCommands, ListSecretsRoundTrip)
{
    TcpNamedSecret20 in[16] = {};
    for (int i = 0; i < 16; ++i) {
        std::memcpy(in[i].name, kP.b + 20 * i, 20);
        // The secrets run from 3 characters of 'a' to 18 of 'p'. All stay below 19, so each keeps
        // a closing zero in its 20-byte field.
        const std::string secret = std::string(static_cast<size_t>(i) + 3, char('a' + i));
        std::memcpy(in[i].secret, secret.data(), std::min<size_t>(secret.size(), 19));
    }
    RoundTrip rt;
    TcpListWriteArgs w{16, "list-key", in};
    Bytes req = rt.write(115, A(&w), timing());
    // 12 bytes of header, count and tick, then 16 names and 16 secrets of 20 bytes each: 12 + 320
    // + 320 = 652. All names come before the first secret.
    ASSERT_EQ(req.size(), 652u);
    TcpListReadArgs r{};
    r.key = "list-key";
    ASSERT_EQ(rt.read(116, echo_as_reply(116, req), A(&r), timing()), 1);
    ASSERT_EQ(r.count, 16u);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(r.pairs[i].name, in[i].name, 20), 0);
        EXPECT_EQ(std::string(r.pairs[i].secret), std::string(in[i].secret, strnlen(in[i].secret, 19)));
    }
}

TEST_F(TcpCommands, PairSecretsRoundTrip)
{
    TcpNamedSecret16 in[3] = {};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(in[i].name, kP.b + 16 * i, 16);
        // The secrets are 5, 10 and 15 characters long; the last is the longest that leaves room
        // for a closing zero in 16 bytes.
        std::memcpy(in[i].secret, "0123456789abcde", static_cast<size_t>(5 * (i + 1)));
    }
    RoundTrip rt;
    TcpPairWriteArgs w{3, "pair-key", in};
    Bytes req = rt.write(119, A(&w), timing());
    // The size does not depend on the count: 12 + 16 * 32 = 524, with each name directly followed
    // by its secret. The three pairs used here end at offset 108.
    ASSERT_EQ(req.size(), 524u);
    // Slots beyond the count stay zero.
    EXPECT_EQ(Bytes(req.begin() + 12 + 32 * 3, req.end()), Bytes(524 - 12 - 96, 0));
    TcpPairReadArgs r{};
    r.key = "pair-key";
    ASSERT_EQ(rt.read(120, echo_as_reply(120, req), A(&r), timing()), 1);
    ASSERT_EQ(r.count, 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(r.pairs[i].name, in[i].name, 16), 0);
        EXPECT_EQ(std::string(r.pairs[i].secret), std::string(in[i].secret));
    }
}

TEST_F(TcpCommands, MaskedPairSecretOfSixteenFillsItsField)
{
    RoundTrip rt;
    // Sixteen characters leave no closing zero, so the field has to be compared as 16 raw bytes
    // and not as a string.
    const TcpTextTriple in{nullptr, "exactly16chars!!", "pair-key"};
    Bytes req = rt.write(17, A(&in), timing());
    // The request is a header of 4, a tick of 4, the masked secret of 16, the tick again in the
    // other order, and a digest of 16, which makes 44.
    ASSERT_EQ(req.size(), 44u);
    uint8_t field[16];
    std::memcpy(field, req.data() + 8, 16);
    // Masking is its own inverse, so the helper that stands for the device also unmasks, with the
    // tick that the request carries at offset 4.
    device_mask(field, 16, "pair-key", req.data() + 4);
    EXPECT_EQ(Bytes(field, field + 16), Bytes(in.secret, in.secret + 16));
    // The digest in clear proves the secret with the big-endian tick.
    Bytes proof(in.secret, in.secret + 16);
    // The digest covers the clear secret followed by the tick bytes of offsets 24 to 27. Using the
    // tick from offset 4 would give a different digest.
    proof.insert(proof.end(), req.begin() + 24, req.begin() + 28);
    uint8_t d[16];
    md5_digest(proof.data(), proof.size(), d);
    EXPECT_EQ(Bytes(req.begin() + 28, req.end()), Bytes(d, d + 16));
    EXPECT_EQ(Bytes(req.begin() + 24, req.begin() + 28), (Bytes{1, 2, 3, 4}));
}

TEST_F(TcpCommands, WritesRefuseCountsBeyondSixteen)
{
    SocketPair p;
    DirectedSlot s(p.client);
    // The array really has 17 elements, so the refusal must come from the count itself.
    TcpNamedSecret20 list[17] = {};
    TcpListWriteArgs lw{17, "k", list};
    EXPECT_EQ(tcp_dispatch(TcpKey::list_write, s.slot, A(&lw), 0, timing()), Ir::param);
    TcpNamedSecret16 pairs[17] = {};
    TcpPairWriteArgs pw{17, "k", pairs};
    EXPECT_EQ(tcp_dispatch(TcpKey::pair_write, s.slot, A(&pw), 0, timing()), Ir::param);
    // Both calls must be turned down before the first byte goes out, which is also why no reply is
    // queued.
    EXPECT_TRUE(p.sent().empty());
}
