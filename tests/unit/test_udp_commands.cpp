// The UDP command table: stored order, request bytes per key and reply
// decoding, without sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "ir_compare.h"
#include "result.h"
#include "udp_commands.h"

using namespace vuve;

namespace {

using Bytes = std::vector<uint8_t>;

// Pairs up lower-case hex digits and skips every other character, so expected strings can be
// spaced by field. Upper-case digits would be skipped as well, and a last digit without a partner
// is dropped.
Bytes hex(const std::string &text)
{
    Bytes out;
    int hi = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else
            continue;
        // A negative `hi` means that no half byte is pending. For "51" the 5 is kept first, then 5
        // << 4 | 1 gives 0x51.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// Comparisons pass both sides through this function, so a failed test prints two readable strings
// of the same form.
std::string to_hex(const Bytes &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

// Writes the value as it lies in memory, without swapping, so a result of inet_addr lands in
// address order. The caller must make sure that four bytes exist from `at` on.
void put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Returns the number whose bytes in memory are a, b, c, d in that order, whatever the byte order
// of the host. Challenges are compared and hashed as bytes, so tests state them this way.
uint32_t held32(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t raw4[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, raw4, 4);
    return v;
}

// The device every request below is built for: challenge / id 01 02 03 04,
// model word held as 03 02, MAC 02:00:5e:10:20:30.
_DSDEVICE test_device()
{
    _DSDEVICE d{};
    d.id = held32(1, 2, 3, 4);
    // On a little-endian host this lies in memory as 03 02, the order in which requests carry it.
    d.model = 0x0203;
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    std::memcpy(d.mac1, mac, 6);
    d.ip1 = inet_addr("192.0.2.10");
    return d;
}

// Framed header of test_device() for command cmd and total length len.
std::string framed_head(const char *cmd_len) { return std::string(cmd_len) + "00000000 01020304 0302 02005e102030"; }

// Hand-computed digests (RFC 1321 MD5) over password || 01 02 03 04.
const char *kProofEmpty = "08d6c05a21512a79a1dfeb9d2a8f262f";    // ""
const char *kProofSecret = "2c0859f7d7e6d00ff5a2a48af477277f";   // "secret"
// The longest password tried: sixteen characters, so the digest covers twenty bytes with the
// challenge.
const char *kProof16 = "a00c18f5e958e95e7e311b2025c308eb";       // "0123456789abcdef"
const char *kProofOldOnA1 = "829f1cd9472086f9d3017b71616e221a";  // "" || a1 b2 c3 d4

// Finds the row for `key` and returns just the bytes its builder produced. What `a` and `b` must
// point to depends on the key, and the compiler can't check it through void pointers. An unknown
// key is recorded as a failure and gives an empty result.
Bytes build(uint16_t key, _DSDEVICE &dev, void *a, void *b = nullptr, uint32_t tick = 0)
{
    const UdpCommand *row = udp_find_command(key);
    EXPECT_NE(row, nullptr) << key;
    if (row == nullptr)
        return {};
    UdpCall call{*row, dev, a, b, tick};
    uint8_t out[kUdpRequestMax] = {};
    const size_t n = udp_build_request(call, out);
    return Bytes(out, out + n);
}

// Runs one reply through the decoder of `key`, which must name a row of the table. The device is
// passed on by reference, because a successful legacy reply changes its challenge and later
// requests in the same test depend on that.
Ir accept(uint16_t key, _DSDEVICE &dev, void *a, void *b, const Bytes &reply)
{
    const UdpCommand *row = udp_find_command(key);
    EXPECT_NE(row, nullptr) << key;
    UdpCall call{*row, dev, a, b, 0};
    return udp_accept_reply(call, reply.data(), reply.size());
}

LegacyArgs args(uint32_t serial, const char *password)
{
    LegacyArgs a;
    a.serial = serial;
    // Copies the characters without a terminator and stops at kPasswordMax, so a password may fill
    // the whole field.
    std::memcpy(a.password, password, strnlen(password, kPasswordMax));
    return a;
}

} // namespace

// ---- The table ------------------------------------------------------------

TEST(UdpCommandTable, StoredOrderCommandBytesAndTransport)
{
    // The rows that operations send come first; the fenced rows follow in
    // their own array. Together they hold every key once.
    const uint16_t used[kUdpUsedCount] = {
        1, 2, 17, 22, 29, 34, 35, 38, 81, 257, 307, 308, 258, 305, 306, 315, 316, 325};
    // Listed in stored order, which is not sorted: 54 comes before 53, and 64 after 79. Both lists
    // are sized by the table's own constants. If a constant grows and its list doesn't, the
    // missing places are 0 and the key check fails.
    const uint16_t unused[kUdpUnusedCount] = {
        7, 16, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 33, 36, 37, 39, 40, 41, 43, 49, 50, 54,
        53, 52, 55, 58, 65, 66, 68, 69, 70, 71, 72, 73, 82, 83, 113, 114, 74, 75, 76, 77, 78,
        79, 64, 84, 85, 86, 321, 311, 319, 318, 310, 312, 368};
    std::set<uint16_t> keys;
    const auto check = [&keys](const UdpCommand &row, uint16_t expected) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.key, expected);
        // insert reports false for a key already seen. The set is shared by both loops, so a key
        // held by both arrays is caught too.
        EXPECT_TRUE(keys.insert(row.key).second);
        // Every key is found at its own row: no other row shadows it.
        EXPECT_EQ(udp_find_command(row.key), &row);
        // The key range decides the transport. Below 256 the key is the command byte itself. From
        // 256 on, the command is key - 256, so 307 sends 51. Key 258 is the exception: it sends
        // 53, not 2.
        if (row.key < 256) {
            EXPECT_FALSE(row.legacy);
            EXPECT_EQ(row.cmd, row.key);
        } else {
            EXPECT_TRUE(row.legacy);
            EXPECT_EQ(row.cmd, row.key == 258 ? 53 : row.key - 256);
        }
        EXPECT_NE(row.build, nullptr);
        EXPECT_NE(row.decode, nullptr);
    };
    for (int i = 0; i < kUdpUsedCount; ++i)
        check(udp_command_table[i], used[i]);
    for (int i = 0; i < kUdpUnusedCount; ++i)
        check(udp_command_unused_table[i], unused[i]);
    EXPECT_EQ(keys.size(), static_cast<size_t>(kUdpCommandCount));
}

TEST(UdpCommandTable, KeysOutsideTheTableAreNotFound)
{
    // Takes in zero, gaps inside both ranges, 256 itself, the number after the highest key 368 and
    // the largest 16-bit value.
    for (int key : {0, 3, 32, 42, 80, 256, 259, 320, 369, 0xFFFF})
        EXPECT_EQ(udp_find_command(static_cast<uint16_t>(key)), nullptr) << key;
}

// ---- Request bytes of the keys the public operations use --------------------

struct RequestCase {
    const char *name;
    uint16_t key;
    uint32_t value;        // framed keys: the value argument a points to
    LegacyArgs legacy;     // legacy keys: argument a
    // Blanks may separate the fields; hex() skips them.
    std::string expected;  // hex
};

// Found by GoogleTest when it prints a parameter. Without it, a failure would dump the raw bytes
// of the struct.
void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

class UdpRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(UdpRequest, Bytes)
{
    const RequestCase &c = GetParam();
    _DSDEVICE dev = test_device();
    // The parameter is const, while the builder takes plain void pointers, so the arguments are
    // copied to locals first.
    LegacyArgs legacy = c.legacy;
    uint32_t value = c.value;
    AclQuery query{static_cast<int32_t>(c.value), 0};
    // Picks the type that the builder for this key will read: LegacyArgs from 256 on, an AclQuery
    // for 81, otherwise a 32-bit value. A new key with another argument type needs its own branch
    // here.
    void *a = c.key >= 256 ? static_cast<void *>(&legacy)
              : c.key == 81 ? static_cast<void *>(&query)
                            : static_cast<void *>(&value);
    EXPECT_EQ(to_hex(build(c.key, dev, a)), to_hex(hex(c.expected)));
}

// Takes the arguments by value and returns the changed copy, so calls can be nested inside the
// case lists below.
LegacyArgs with_ip(LegacyArgs a, uint32_t ip, uint32_t mask)
{
    a.ip = ip;
    a.netmask = mask;
    return a;
}
LegacyArgs with_gateway(LegacyArgs a, uint32_t gw)
{
    a.gateway = gw;
    return a;
}
LegacyArgs with_mode(LegacyArgs a, uint32_t mode)
{
    a.mode = mode;
    return a;
}

// Only the low 16 bits of the serial are sent: locate_off_legacy uses 0x00051234 and still expects
// 34 12.
const std::string kLegacyTail = "0302 3412";   // model, serial 0x1234 as held

// Byte order differs per field. Key 34 sends 255 as held, ff00, while key 38 sends 2 big-endian,
// 0002. Only low parts go out where the field is narrow: 0x00010002 becomes 0200 for key 2, and
// mode 0x0102 becomes 0200 for key 325. The length counts the whole request: set_ip is 6 + 16
// digest + 4 + 8 address bytes = 34, or 0x22.
INSTANTIATE_TEST_SUITE_P(
    PublicKeys, UdpRequest,
    ::testing::Values(
        RequestCase{"locate_on", 2, 1, {}, framed_head("02 00 0016") + "0100"},
        RequestCase{"locate_low16", 2, 0x00010002, {}, framed_head("02 00 0016") + "0200"},
        RequestCase{"firmware_info", 17, 0, {}, framed_head("11 00 0014")},
        RequestCase{"status", 22, 0, {}, framed_head("16 00 0014")},
        RequestCase{"netmask_port_as_held", 34, 255, {}, framed_head("22 00 0016") + "ff00"},
        RequestCase{"gateway_port_as_held", 35, 7, {}, framed_head("23 00 0016") + "0700"},
        RequestCase{"ip_settings_max_big_endian", 38, 2, {}, framed_head("26 00 0016") + "0002"},
        RequestCase{"acl_index", 81, 3, {}, framed_head("51 00 0015") + "03"},
        RequestCase{"info_query", 257, 0, args(0x1234, "secret"), "01 00 0006 0000"},
        RequestCase{"locate_on_legacy", 305, 0, args(0x1234, "secret"), "31 00 000a 0000" + kLegacyTail},
        RequestCase{"locate_off_legacy", 306, 0, args(0x00051234, ""), "32 00 000a 0000" + kLegacyTail},
        RequestCase{"save_restart_cmd53", 258, 0, args(0x1234, ""),
                    std::string("35 00 001a 0000") + kProofEmpty + kLegacyTail},
        RequestCase{"set_ip", 307, 0,
                    with_ip(args(0x1234, "secret"), inet_addr("192.0.2.10"), inet_addr("255.255.255.0")),
                    std::string("33 00 0022 0000") + kProofSecret + kLegacyTail + "c000020a ffffff00"},
        RequestCase{"set_ip_16char_password", 307, 0,
                    with_ip(args(0x1234, "0123456789abcdef"), inet_addr("192.0.2.10"), 0),
                    std::string("33 00 0022 0000") + kProof16 + kLegacyTail + "c000020a 00000000"},
        RequestCase{"set_gateway", 308, 0, with_gateway(args(0x1234, ""), inet_addr("192.0.2.1")),
                    std::string("34 00 001e 0000") + kProofEmpty + kLegacyTail + "c0000201"},
        RequestCase{"acl_read", 315, 0, args(0x1234, ""),
                    std::string("3b 00 001c 0000") + kProofEmpty + kLegacyTail + "0000"},
        RequestCase{"ip_config_low_byte", 325, 0, with_mode(args(0x1234, ""), 0x0102),
                    std::string("45 00 001c 0000") + kProofEmpty + kLegacyTail + "0200"}),
    [](const ::testing::TestParamInfo<RequestCase> &p) { return std::string(p.param.name); });

// The same value can take different forms. Key 54 cuts 0x0105 to the byte 05, key 113 sends 4 as
// one byte with three zeros after it, key 20 sends 0x0102 big-endian and key 37 sends 0x0203 as
// held. Key 319 counts ports from zero on the wire, so port 3 goes out as 0200. Key 1 has a short
// request of 8 bytes with no device fields.
INSTANTIATE_TEST_SUITE_P(
    OtherKeys, UdpRequest,
    ::testing::Values(
        RequestCase{"search_check", 1, 0, {}, "01 00 0008 00000000"},
        RequestCase{"list_index", 54, 0x0105, {}, framed_head("36 00 0015") + "05"},
        RequestCase{"list_index_pad", 113, 4, {}, framed_head("71 00 0018") + "04000000"},
        RequestCase{"count_max_big_endian", 20, 0x0102, {}, framed_head("14 00 0016") + "0102"},
        RequestCase{"port_word", 37, 0x0203, {}, framed_head("25 00 0016") + "0302"},
        RequestCase{"port_index_minus_one", 319, 0, [] { auto a = args(0x1234, ""); a.port = 3; return a; }(),
                    std::string("3f 00 001c 0000") + kProofEmpty + kLegacyTail + "0200"},
        RequestCase{"digest_only", 321, 0, args(0x1234, ""),
                    std::string("41 00 001a 0000") + kProofEmpty + kLegacyTail}),
    [](const ::testing::TestParamInfo<RequestCase> &p) { return std::string(p.param.name); });

TEST(UdpRequestLayout, IndexPairTakesTwoValues)
{
    _DSDEVICE dev = test_device();
    // Each value is cut to its low byte, so the pair becomes 02 04.
    uint32_t pair[2] = {0x0102, 0x0304};
    EXPECT_EQ(to_hex(build(49, dev, pair)), to_hex(hex(framed_head("31 00 0016") + "0204")));
}

TEST(UdpRequestLayout, PageRequestCarriesCountStillWantedAndPage)
{
    _DSDEVICE dev = test_device();
    const UdpCommand *row = udp_find_command(29);
    ASSERT_NE(row, nullptr);
    // The last two values are the entries still wanted and the page to ask for. They go out in
    // different byte orders: the count 0x0105 big-endian as 0105, the page 3 as held, 0300.
    UdpCall call{*row, dev, nullptr, nullptr, 0, 0x0105, 3};
    uint8_t out[kUdpRequestMax] = {};
    const size_t n = udp_build_request(call, out);
    EXPECT_EQ(to_hex(Bytes(out, out + n)), to_hex(hex(framed_head("1d 00 0018") + "0105 0300")));
}

TEST(UdpRequestLayout, TextIsCutAt29CharactersAndTerminated)
{
    _DSDEVICE dev = test_device();
    LegacyArgs a = args(0x1234, "");
    const std::string text(40, 'x');
    // Only the pointer is stored, so `text` has to live until the request is built.
    a.text = text.c_str();
    const Bytes req = build(310, dev, &a);
    // 26 bytes of header, digest, model and serial, then a text field of 30 that holds 29
    // characters and the final zero.
    ASSERT_EQ(req.size(), 56u);
    EXPECT_EQ(req[0], 54);
    EXPECT_EQ(std::string(req.begin() + 26, req.begin() + 55), std::string(29, 'x'));
    EXPECT_EQ(req[55], 0);
}

TEST(UdpRequestLayout, PortListPadsWith255)
{
    _DSDEVICE dev = test_device();
    LegacyArgs a = args(0x1234, "");
    const uint8_t ports[2] = {1, 3};
    a.data = ports;
    a.data_len = 2;
    const Bytes req = build(368, dev, &a);
    ASSERT_EQ(req.size(), 30u);
    // The field has four places. Two ports are given, so the other two become 255, because 0 would
    // not stand out as an unused place.
    EXPECT_EQ(to_hex(Bytes(req.begin() + 26, req.end())), "0103ffff");
}

TEST(UdpRequestLayout, LegacyAclTableWrite)
{
    _DSDEVICE dev = test_device();
    LegacyArgs a = args(0x1234, "");
    LegacyAclTable table{};
    table.size = 40;
    table.count = 40;
    table.entry[0] = {inet_addr("192.0.2.0"), inet_addr("255.255.255.0"), 1};
    table.entry[1] = {inet_addr("198.51.100.7"), 0xFFFFFFFFu, 0x0203};
    const Bytes req = build(316, dev, &a, &table);
    // 26 bytes up to the serial, 6 for size and count, then 40 entries of 10 bytes each: 26 + 6 +
    // 400 = 432, or 0x01b0. The request has this length however few entries are in use.
    ASSERT_EQ(req.size(), 432u);
    const Bytes expected_head = hex(std::string("3c 00 01b0 0000") + kProofEmpty + kLegacyTail +
                                    "2800 0000 2800"
                                    "c0000200 ffffff00 0100"
                                    "c6336407 ffffffff 0302");
    EXPECT_EQ(to_hex(Bytes(req.begin(), req.begin() + 52)), to_hex(expected_head));
    // The 38 entries left at zero still go out, as 380 zero bytes after the first 52.
    EXPECT_EQ(Bytes(req.begin() + 52, req.end()), Bytes(432 - 52, 0));
}

// The password change: old password "old", new "newpass", serial 0x1234 and
// tick 0x0a0b0c0d; digests computed by hand with a reference MD5.
TEST(UdpRequestLayout, PasswordChange)
{
    _DSDEVICE dev = test_device();
    LegacyArgs a = args(0x1234, "old");
    // Seven letters, then nine zero bytes from the initialiser. The length passed is the full 16,
    // padding included.
    uint8_t fresh[16] = {'n', 'e', 'w', 'p', 'a', 's', 's'};
    a.data = fresh;
    a.data_len = 16;
    // The tick is a parameter so that the request can be reproduced. It goes out twice, first as
    // held (0d0c0b0a) and then big-endian (0a0b0c0d), with a digest after each. The total is 6 +
    // 16 + 4 + 4 + 16 + 4 + 16 = 66 bytes, or 0x42.
    const Bytes req = build(312, dev, &a, nullptr, 0x0A0B0C0Du);
    const std::string expected = std::string("38 00 0042 0000") +
                                 "15b4a830477586797ae344bcead64c00" + kLegacyTail +
                                 "0d0c0b0a" + "8288b01679536b52bf75a8124c4cf3a4" + "0a0b0c0d" +
                                 "1f3a08f3c7c9c21bddb32fc8e48fd915";
    EXPECT_EQ(to_hex(req), to_hex(hex(expected)));
}

// ---- Reply decoding ---------------------------------------------------------------

Bytes framed_reply(uint8_t cmd, size_t len)
{
    // `len` counts the header too and must be at least 4 for the writes below. The top bit marks a
    // reply, so command 17 answers as 0x91, and a length of 68 is stored big-endian as 00 44.
    Bytes r(len, 0);
    r[0] = static_cast<uint8_t>(cmd | 0x80);
    r[2] = static_cast<uint8_t>(len >> 8);
    r[3] = static_cast<uint8_t>(len);
    return r;
}

Bytes legacy_reply(uint8_t cmd, size_t len, uint32_t next_challenge)
{
    Bytes r(len, 0);
    r[0] = static_cast<uint8_t>(cmd | 0x80);
    r[2] = static_cast<uint8_t>(len >> 8);
    r[3] = static_cast<uint8_t>(len);
    // The next challenge fills bytes 6 to 9. Shorter replies are still built, without it, so that
    // tests can offer one that ends too early.
    if (len >= 10)
        put32(r, 6, next_challenge);
    return r;
}

TEST(UdpReply, FirmwareInfoStatusAndAddresses)
{
    _DSDEVICE dev = test_device();
    Bytes r = framed_reply(17, 68);
    // Each byte holds its own index, so the checks below show where the copy starts and ends: 20
    // to 67 are the 48 bytes after the header.
    for (size_t i = 20; i < 68; ++i)
        r[i] = static_cast<uint8_t>(i);
    uint8_t info[48] = {};
    ASSERT_EQ(accept(17, dev, nullptr, info, r), 1);
    EXPECT_EQ(info[0], 20);
    EXPECT_EQ(info[47], 67);

    Bytes s = framed_reply(22, 36);
    put32(s, 20, 0x11111111u);
    put32(s, 24, 0x22222222u);
    put32(s, 28, 0x33333333u);
    // These words are read as held, so on a little-endian host 01 80 becomes 0x8001 and 44 55
    // becomes 0x5544.
    s[32] = 0x01; s[33] = 0x80;
    s[34] = 0x44; s[35] = 0x55;
    _DSSTATUS st{};
    ASSERT_EQ(accept(22, dev, nullptr, &st, s), 1);
    EXPECT_EQ(st.value0, 0x11111111u);
    EXPECT_EQ(st.value1, 0x22222222u);
    EXPECT_EQ(st.serial, 0x33333333u);
    EXPECT_EQ(st.flags, 0x8001);
    EXPECT_EQ(st.value2, 0x5544);

    for (uint16_t key : {uint16_t{34}, uint16_t{35}}) {
        Bytes m = framed_reply(static_cast<uint8_t>(key), 24);
        put32(m, 20, inet_addr("255.255.0.0"));
        // The port is the request's argument and the address comes back through the second
        // pointer.
        uint32_t port = 255, out = 0;
        ASSERT_EQ(accept(key, dev, &port, &out, m), 1);
        EXPECT_EQ(out, inet_addr("255.255.0.0"));
    }
}

struct ListCase {
    const char *name;
    uint16_t key;
    uint32_t index;
    uint8_t count;          // announced in byte 21
    size_t entries_sent;    // whole entries in the reply
    // Lets a reply end in the middle of an entry, which must then not be counted.
    size_t extra;           // trailing bytes of a partial entry
    int32_t expected;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class UdpListReply : public ::testing::TestWithParam<ListCase> {};

TEST_P(UdpListReply, CountIsCappedAndClamped)
{
    const ListCase &c = GetParam();
    const UdpCommand *row = udp_find_command(c.key);
    ASSERT_NE(row, nullptr);
    _DSDEVICE dev = test_device();
    // Entries start at byte 24, and their size comes from the table row, so one test body serves
    // lists with entries of different widths.
    Bytes r = framed_reply(row->cmd, 24 + c.entries_sent * row->size + c.extra);
    r[21] = c.count;
    for (size_t i = 24; i < r.size(); ++i)
        r[i] = static_cast<uint8_t>(i);
    UdpList list;
    // -1 and the 0xEE fill are values the decoder would not leave by chance: the count must be
    // written, and any byte copied too far shows up.
    list.count = -1;
    std::memset(list.data, 0xEE, sizeof list.data);
    uint32_t index = c.index;
    ASSERT_EQ(accept(c.key, dev, &index, &list, r), 1);
    EXPECT_EQ(list.count, c.expected);
    const size_t copied = static_cast<size_t>(c.expected) * row->size;
    EXPECT_TRUE(std::equal(list.data, list.data + copied, r.begin() + 24));
    EXPECT_EQ(list.data[copied], 0xEE);   // nothing written beyond the entries copied
}

// The result is the smallest of the announced count, the whole entries received and 16. With 9
// announced and 3 entries plus 5 bytes sent, it is 3. A nonzero index asks for one entry and caps
// the result at 1. How much of the index counts depends on the key: 0x100 is zero in the low byte
// that key 54 uses, so the full list is taken, but nonzero in the word of key 66.
INSTANTIATE_TEST_SUITE_P(
    Lists, UdpListReply,
    ::testing::Values(
        ListCase{"all_of_few", 54, 0, 3, 3, 0, 3},
        ListCase{"more_than_16_announced", 54, 0, 40, 16, 0, 16},
        ListCase{"more_than_16_sent", 54, 0, 40, 17, 0, 16},
        ListCase{"count_beyond_reply", 54, 0, 9, 3, 5, 3},
        ListCase{"nonzero_index_one", 54, 2, 5, 5, 0, 1},
        ListCase{"index_low_byte_zero", 54, 0x100, 5, 5, 0, 5},
        ListCase{"word_index_nonzero", 66, 0x100, 5, 5, 0, 1},
        ListCase{"no_entries", 83, 0, 0, 0, 0, 0},
        ListCase{"one_wide_entry_fits", 58, 0, 16, 1, 0, 1},
        ListCase{"count_byte_only", 70, 0, 4, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ListCase> &p) { return std::string(p.param.name); });

TEST(UdpReply, AclListWithEnabledFlag)
{
    _DSDEVICE dev = test_device();
    // 24 + 16 items of 12 bytes = 216.
    Bytes r = framed_reply(81, 216);
    r[21] = 200;   // more than the 16 the list can hold
    r[22] = 1;
    // The address lies 4 bytes into each item. Adding i << 24 raises its last octet on a
    // little-endian host, so item 15 holds 192.0.2.15.
    for (size_t i = 0; i < 16; ++i)
        put32(r, 24 + 12 * i + 4, inet_addr("192.0.2.0") + static_cast<uint32_t>(i << 24));
    _DSACLITEM items[16];
    std::memset(items, 0xEE, sizeof items);
    // `enabled` starts at -1, so a 1 or 0 afterwards must have come from the reply.
    AclQuery q{0, -1};
    ASSERT_EQ(accept(81, dev, &q, items, r), 1);
    EXPECT_EQ(q.enabled, 1);
    EXPECT_EQ(items[15].ip, inet_addr("192.0.2.15"));

    // A single entry asked for: one item copied, the rest zeroed.
    Bytes one = framed_reply(81, 36);
    // Announces three items, but the 36 bytes hold one: 24 + 12.
    one[21] = 3;
    put32(one, 28, inet_addr("198.51.100.1"));
    std::memset(items, 0xEE, sizeof items);
    AclQuery q2{4, -1};
    ASSERT_EQ(accept(81, dev, &q2, items, one), 1);
    EXPECT_EQ(q2.enabled, 0);
    EXPECT_EQ(items[0].ip, inet_addr("198.51.100.1"));
    // The array was filled with 0xEE, so a zero here shows that the decoder clears the places it
    // does not fill.
    EXPECT_EQ(items[1].ip, 0u);
    EXPECT_EQ(items[15].netmask, 0u);
}

TEST(UdpReply, IpListCountAsHeldCutToMaximumAndReply)
{
    _DSDEVICE dev = test_device();
    Bytes r = framed_reply(38, 24 + 5 * 16);
    r[20] = 0x2C; r[21] = 0x01;   // 300 as held
    for (size_t i = 0; i < 5; ++i)
        r[24 + 16 * i] = static_cast<uint8_t>(i + 1);   // entry index word
    auto list = std::make_unique<UdpIpList>();
    // The request's maximum also limits the decoding. Of 300 announced and 5 sent, a maximum of 2
    // keeps 2 and one of 256 keeps 5.
    uint32_t max = 2;
    ASSERT_EQ(accept(38, dev, &max, list.get(), r), 1);
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(list->entry[1].index, 2);
    max = 256;
    ASSERT_EQ(accept(38, dev, &max, list.get(), r), 1);
    EXPECT_EQ(list->count, 5);   // only five are in the reply
}

TEST(UdpReply, PagesAppendUntilTheWantedCount)
{
    _DSDEVICE dev = test_device();
    const UdpCommand *row = udp_find_command(29);
    ASSERT_NE(row, nullptr);
    auto list = std::make_unique<UdpIpList>();
    // Pages are appended after the entries already counted, so the caller must zero the count
    // before the first page.
    list->count = 0;
    Bytes page = framed_reply(29, 24 + 3 * 16);
    page[20] = 3;
    page[22] = 7;   // page word as held
    for (size_t i = 0; i < 3; ++i)
        page[24 + 16 * i] = static_cast<uint8_t>(10 + i);
    // Two entries are still wanted and the page brings three, so the third must be left out.
    UdpCall call{*row, dev, nullptr, list.get(), 0, 2, 0};
    uint16_t next = 0;
    ASSERT_EQ(udp_accept_page(call, page.data(), page.size(), &next), 1);
    EXPECT_EQ(next, 7);
    EXPECT_EQ(list->count, 2);   // only two were still wanted
    EXPECT_EQ(list->entry[1].index, 11);
    // 23 bytes is one short of where the entries begin. The page is refused before the list
    // changes.
    EXPECT_EQ(udp_accept_page(call, page.data(), 23, &next), Ir::malformed);
    EXPECT_EQ(list->count, 2);
}

TEST(UdpReply, SearchCheckFillsZeroFieldsAndRefusesAnotherDevice)
{
    _DSDEVICE dev = test_device();
    Bytes r = framed_reply(1, 24);
    put32(r, 8, 0x80001234u);
    r[12] = 0x51;
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
    std::memcpy(&r[14], mac, 6);
    put32(r, 20, inet_addr("192.0.2.44"));

    // A zero field means not yet known: it can't conflict with the reply and is filled from it.
    // The device compared is this argument, not `dev`.
    _DSDEVICE blank{};
    ASSERT_EQ(accept(1, dev, &blank, nullptr, r), 1);
    EXPECT_EQ(blank.id, 0x80001234u);
    EXPECT_EQ(blank.model, 0x51);
    EXPECT_EQ(std::memcmp(blank.mac1, mac, 6), 0);
    EXPECT_EQ(blank.ip1_reported, inet_addr("192.0.2.44"));

    _DSDEVICE other{};
    // Conflicts with the 0x51 in the reply. All fields have to be compared before the first one is
    // filled, or `id` would already have changed when the mismatch is found.
    other.model = 0x52;
    EXPECT_EQ(accept(1, dev, &other, nullptr, r), Ir::fail);
    EXPECT_EQ(other.id, 0u);   // nothing filled on a mismatch
}

TEST(UdpReply, LegacyInfoBlockAndChallenge)
{
    _DSDEVICE dev = test_device();
    // 6 bytes of header and the 80-byte block. The challenge is the first four bytes of that
    // block, so it reaches both the device and the caller's copy.
    Bytes r = legacy_reply(1, 86, held32(0xA1, 0xB2, 0xC3, 0xD4));
    r[6 + 6] = 0x39;
    r[6 + 7] = 0x05;
    put32(r, 6 + 68, inet_addr("192.0.2.10"));
    uint8_t block[80] = {};
    LegacyArgs a;
    ASSERT_EQ(accept(257, dev, &a, block, r), 1);
    EXPECT_EQ(dev.id, held32(0xA1, 0xB2, 0xC3, 0xD4));
    EXPECT_EQ(std::memcmp(block, &r[6], 80), 0);
}

// Each successful legacy reply moves the challenge; the next digest is proven
// against it. A reply too short to hold the challenge is refused and leaves
// the challenge where it was.
TEST(UdpReply, LegacyChallengeRolls)
{
    _DSDEVICE dev = test_device();
    LegacyArgs a = args(0x1234, "");
    // Nine bytes end one short of the challenge, which takes bytes 6 to 9.
    EXPECT_EQ(accept(308, dev, &a, nullptr, legacy_reply(52, 9, 0)), Ir::malformed);
    EXPECT_EQ(dev.id, held32(1, 2, 3, 4));
    ASSERT_EQ(accept(308, dev, &a, nullptr, legacy_reply(52, 18, held32(0xA1, 0xB2, 0xC3, 0xD4))), 1);
    // A different command on the same device: its digest, bytes 6 to 21, must already use the
    // challenge from the last reply.
    const Bytes next = build(258, dev, &a);
    EXPECT_EQ(to_hex(Bytes(next.begin() + 6, next.begin() + 22)), kProofOldOnA1);
}

TEST(UdpReply, LegacyAclTableCountCutToEntriesHeld)
{
    _DSDEVICE dev = test_device();
    // 18 bytes of header, 6 for size and count, three entries of 10 and 4 bytes of a fourth. The
    // 34 bytes after offset 24 hold only three whole entries.
    Bytes r = legacy_reply(59, 18 + 6 + 3 * 10 + 4, 0);
    r[18] = 40;
    r[22] = 40;   // announces 40 entries, holds 3
    put32(r, 24, inet_addr("192.0.2.1"));
    put32(r, 24 + 20, inet_addr("192.0.2.3"));
    LegacyAclTable table;
    std::memset(&table, 0xEE, sizeof table);
    LegacyArgs a;
    ASSERT_EQ(accept(315, dev, &a, &table, r), 1);
    // The size stays as announced; only the count is cut to what was received.
    EXPECT_EQ(table.size, 40);
    EXPECT_EQ(table.count, 3);
    EXPECT_EQ(table.entry[2].ip, inet_addr("192.0.2.3"));
    EXPECT_EQ(table.entry[3].ip, 0u);   // not in the reply: zero, not stale
}

TEST(UdpReply, PortSettingsByteMap)
{
    _DSDEVICE dev = test_device();
    Bytes r = legacy_reply(65, 34, 0);
    // The value 18 is stored as 2, while 2 and 17 pass unchanged. The first and last of the 16
    // bytes are both tried, so the mapping must cover the whole range.
    r[18] = 18; r[19] = 2; r[20] = 17; r[33] = 18;
    uint8_t out[16] = {};
    LegacyArgs a;
    ASSERT_EQ(accept(321, dev, &a, out, r), 1);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 17);
    EXPECT_EQ(out[15], 2);
}

// ---- Short replies -------------------------------------------------------------
// For every key: the fewest reply bytes its decoder reads (0: it reads
// nothing). One byte fewer is refused with -16 and the caller's arguments
// stay untouched.

struct MinLen {
    uint16_t key;
    size_t len;
};

// Each length is one more than the highest byte the decoder must read. Key 81 needs its flag at
// byte 22, so 23, and many legacy keys need only the challenge that ends at byte 9, so 10. The
// entries are looked up by key, so their order is free.
const MinLen kMinLen[] = {
    {1, 24}, {2, 0}, {7, 64}, {16, 20}, {17, 68}, {18, 21}, {19, 21}, {20, 24}, {21, 76},
    {22, 36}, {23, 21}, {24, 21}, {25, 21}, {26, 36}, {27, 20}, {28, 28}, {33, 24}, {34, 24},
    {35, 24}, {36, 21}, {37, 64}, {38, 22}, {39, 28}, {40, 184}, {41, 384}, {43, 26}, {49, 22},
    {50, 22}, {54, 22}, {53, 22}, {52, 22}, {55, 22}, {58, 22}, {65, 22}, {66, 22}, {68, 22},
    {69, 22}, {70, 22}, {71, 22}, {72, 196}, {73, 22}, {81, 23}, {82, 28}, {83, 22}, {113, 22},
    {114, 22}, {74, 22}, {75, 22}, {76, 22}, {77, 22}, {78, 22}, {79, 22}, {64, 208}, {84, 21},
    {85, 21}, {86, 24}, {257, 86}, {307, 10}, {308, 10}, {258, 10}, {305, 10}, {306, 10},
    {315, 24}, {316, 10}, {321, 34}, {311, 10}, {319, 84}, {318, 10}, {325, 10}, {310, 10},
    {312, 10}, {368, 18}};

TEST(UdpReply, EveryKeyRefusesAReplyShorterThanItReads)
{
    // A new row in the command table makes this fail until its shortest reply is added above.
    EXPECT_EQ(std::size(kMinLen), static_cast<size_t>(kUdpCommandCount - 1));   // all but paged 29
    for (const MinLen &m : kMinLen) {
        SCOPED_TRACE(m.key);
        const UdpCommand *row = udp_find_command(m.key);
        ASSERT_NE(row, nullptr);
        if (m.len == 0) {
            _DSDEVICE dev = test_device();
            // Nothing is read or written for this key, so null arguments will do.
            EXPECT_EQ(accept(m.key, dev, nullptr, nullptr, framed_reply(row->cmd, 8)), 1);
            continue;
        }
        for (size_t len : {m.len - 1, m.len}) {
            // A fresh device for each length, since an accepted legacy reply changes the
            // challenge.
            _DSDEVICE dev = test_device();
            _DSDEVICE checked{};
            LegacyArgs legacy;
            legacy.data_len = 4;
            AclQuery query{};
            // Zero indexes ask for whole lists. The replies are zero-filled as well, so they
            // announce no entries and the bare minimum length is enough.
            uint32_t values[2] = {0, 0};
            // As in the request tests, the key decides the argument type; key 1 needs a device
            // here.
            void *a = row->legacy ? static_cast<void *>(&legacy)
                      : m.key == 1 ? static_cast<void *>(&checked)
                      : m.key == 81 ? static_cast<void *>(&query)
                                    : static_cast<void *>(values);
            std::vector<uint8_t> out(8192, 0xEE);
            // The reply lies in a buffer of exactly len bytes.
            Bytes r = row->legacy ? legacy_reply(row->cmd, len, held32(9, 9, 9, 9))
                                  : framed_reply(row->cmd, len);
            const Ir got = accept(m.key, dev, a, out.data(), r);
            if (len < m.len) {
                EXPECT_EQ(got, Ir::malformed) << "len " << len;
                // The whole buffer is compared, so a decoder that copies first and checks the
                // length afterwards fails.
                EXPECT_EQ(out, std::vector<uint8_t>(8192, 0xEE));
            } else {
                EXPECT_EQ(got, 1) << "len " << len;
            }
        }
    }
}
