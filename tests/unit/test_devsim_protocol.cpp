// The simulator's answers, checked byte by byte without sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include "crypto.h"
#include "legacy_mac.h"
#include "protocol.h"

using namespace devsim;

namespace {

using Bytes = std::vector<uint8_t>;

// inet_addr gives the address in network byte order, so its bytes in memory are the dotted numbers
// from left to right. Copying the value with put or at therefore keeps wire order without any
// swap.
uint32_t ip(const char *t) { return inet_addr(t); }
// Copies through memcpy because reply fields sit at offsets such as 6 and 30, where reading
// through a cast pointer would be misaligned. The bytes are taken in host order and nothing checks
// the range, so callers assert the reply size first.
template <typename T> T at(const Bytes &b, size_t off)
{
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}
// The type of the value decides how many bytes are written. A plain literal is an int and writes
// four, which is why 16-bit fields are written with an explicit put<uint16_t>. The buffer must
// already reach off + sizeof(T).
template <typename T> void put(Bytes &b, size_t off, T v) { std::memcpy(b.data() + off, &v, sizeof v); }
// Length fields are big-endian, unlike the fields read with at. Bytes 0x01 0x2C give 300 here,
// whatever the byte order of the host.
uint16_t be16(const Bytes &b, size_t off) { return static_cast<uint16_t>(b[off] << 8 | b[off + 1]); }

// The two MACs and the two addresses all differ, so a reply that puts one in the place of the
// other fails the layout tests.
DeviceState framed_state(int form = 24)
{
    DeviceState st;
    st.config.generation = Generation::framed;
    st.config.id = 0x80005140u;
    st.config.model = 0x0051;
    st.config.mac1 = {0x02, 0x5E, 0x7A, 0x00, 0x00, 0x01};
    st.config.mac2 = {0x02, 0x5E, 0x7A, 0x00, 0x00, 0x02};
    st.config.reply_form = form;
    st.config.ip1_reported = ip("192.0.2.10");
    st.config.ip2 = ip("198.51.100.10");
    st.bound = ip("192.0.2.10");
    return st;
}

DeviceState legacy_state(int form = 0x81)
{
    DeviceState st;
    st.config.generation = Generation::legacy;
    st.config.id = 0x04030201u;
    // Starts equal to config.id. Several tests later compare the two to prove that a request did
    // not roll the challenge, so both values have to be changed together.
    st.challenge = 0x04030201u;
    st.config.model = 0x0102;
    st.config.serial = 0x1234;
    st.config.mac1 = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};   // not the derived MAC
    st.config.mac2 = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x02};
    st.config.reply_form = form;
    st.config.ip1_reported = ip("192.0.2.20");
    st.config.ip2 = ip("198.51.100.20");
    st.config.password = "secret";
    st.bound = ip("192.0.2.20");
    return st;
}

// A framed request naming the device, as the library lays it out.
Bytes framed_request(const DeviceState &st, uint8_t cmd, size_t len)
{
    // The length must be at least 20, because the device's name fills bytes 8 to 19: id at 8,
    // model at 12, MAC at 14. Arguments start at byte 20 and stay zero until the test sets them.
    Bytes b(len, 0);
    b[0] = cmd;
    b[2] = static_cast<uint8_t>(len >> 8);
    b[3] = static_cast<uint8_t>(len);
    put(b, 8, st.config.id);
    put(b, 12, st.config.model);
    // Asks search_mac instead of taking mac1, since a legacy device can be known by a MAC derived
    // from its model and serial. The framed queries sent to a legacy device depend on this.
    const std::array<uint8_t, 6> mac = search_mac(st.config);
    std::memcpy(&b[14], mac.data(), 6);
    return b;
}

// A legacy request with the proof of `password` against `challenge`.
Bytes legacy_request(uint8_t cmd, size_t len, const char *password, uint32_t challenge,
                     uint16_t model = 0, uint16_t serial = 0)
{
    Bytes b(len, 0);
    b[0] = cmd;
    b[2] = static_cast<uint8_t>(len >> 8);
    b[3] = static_cast<uint8_t>(len);
    // Bytes 6 to 21 hold the proof, 22 the model, 24 the serial, and arguments begin at 26. A
    // shorter request has no room for a proof, so password and challenge are ignored; the info and
    // locate tests pass "" and 0 for that reason.
    if (len >= 26) {
        vuve::password_proof(password, challenge, &b[6]);
        put(b, 22, model);
        put(b, 24, serial);
    }
    return b;
}

Bytes search_request(const std::vector<std::tuple<uint32_t, uint16_t, std::array<uint8_t, 6>>> &listed)
{
    // An 8-byte header is followed by 12 bytes per device already known: id, model, MAC. Two
    // entries make 8 + 2 * 12 = 32 bytes, and an empty list makes the plain 8-byte search.
    Bytes b(8 + 12 * listed.size(), 0);
    b[0] = 1;
    b[2] = static_cast<uint8_t>(b.size() >> 8);
    b[3] = static_cast<uint8_t>(b.size());
    size_t off = 8;
    for (const auto &[id, model, mac] : listed) {
        put(b, off, id);
        put(b, off + 4, model);
        std::memcpy(&b[off + 6], mac.data(), 6);
        off += 12;
    }
    return b;
}

} // namespace

// --- search ---------------------------------------------------------------

TEST(DevsimSearch, FramedFormsLayOutTheDevice)
{
    for (int form : {24, 40}) {
        SCOPED_TRACE(form);
        DeviceState st = framed_state(form);
        // The temporary request lives until the end of this full expression, so the pointer stays
        // valid for the whole call. The 8 is the size of a search with an empty list.
        Answer a = answer_framed_port(st, search_request({}).data(), 8);
        ASSERT_EQ(a.outcome, Outcome::answered);
        const Bytes &r = a.reply;
        ASSERT_EQ(r.size(), static_cast<size_t>(form));
        EXPECT_EQ(r[0], 0x81);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(be16(r, 2), form);
        EXPECT_EQ(at<uint32_t>(r, 4), 0u);
        EXPECT_EQ(at<uint32_t>(r, 8), st.config.id);
        EXPECT_EQ(at<uint16_t>(r, 12), st.config.model);
        EXPECT_EQ(std::memcmp(&r[14], st.config.mac1.data(), 6), 0);
        EXPECT_EQ(at<uint32_t>(r, 20), st.config.ip1_reported);
        EXPECT_FALSE(a.to_legacy_reply_port);
        // The long form keeps the first 24 bytes and appends mac1 once more at 24, the second
        // address at 30 and the second MAC at 34, which ends at 40.
        if (form == 40) {
            EXPECT_EQ(std::memcmp(&r[24], st.config.mac1.data(), 6), 0);
            EXPECT_EQ(at<uint32_t>(r, 30), st.config.ip2);
            EXPECT_EQ(std::memcmp(&r[34], st.config.mac2.data(), 6), 0);
        }
    }
}

TEST(DevsimSearch, LegacyFormsLayOutTheDevice)
{
    // For legacy devices the form is also the first reply byte, and each form has its own size.
    // 0x82 ends with a MAC at 32, giving 38 bytes; 0x90 ends with one at 18, giving 24; 0x81 stops
    // after the serial at 12, giving 14.
    struct Case {
        int form;
        size_t size;
    } cases[] = {{0x81, 14}, {0x82, 38}, {0x90, 24}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.form);
        DeviceState st = legacy_state(k.form);
        Answer a = answer_framed_port(st, search_request({}).data(), 8);
        ASSERT_EQ(a.outcome, Outcome::answered);
        const Bytes &r = a.reply;
        ASSERT_EQ(r.size(), k.size);
        EXPECT_EQ(r[0], k.form);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(at<uint32_t>(r, 6), st.challenge);
        EXPECT_EQ(at<uint16_t>(r, 10), st.config.model);
        EXPECT_EQ(at<uint16_t>(r, 12), st.config.serial);
        // The flag tells the sender of the reply to use the device's legacy reply port instead of
        // the port the search came from.
        EXPECT_TRUE(a.to_legacy_reply_port);
        if (k.form == 0x82) {
            EXPECT_EQ(at<uint32_t>(r, 18), st.config.ip1_reported);
            EXPECT_EQ(at<uint32_t>(r, 22), st.config.ip2);
            EXPECT_EQ(std::memcmp(&r[26], st.config.mac1.data(), 6), 0);
            EXPECT_EQ(std::memcmp(&r[32], st.config.mac2.data(), 6), 0);
        } else if (k.form != 0x81) {
            EXPECT_EQ(std::memcmp(&r[18], st.config.mac1.data(), 6), 0);
        }
        // The search leaves the challenge alone.
        EXPECT_EQ(st.challenge, st.config.id);
    }
}

TEST(DevsimSearch, ListedDeviceStaysQuietOthersDoNot)
{
    const DeviceState framed = framed_state(40);
    const DeviceState legacy81 = legacy_state(0x81);
    std::array<uint8_t, 6> derived{};
    vuve::legacy_mac_from_model(legacy81.config.model, legacy81.config.serial, derived.data());
    // An all-zero result would mean the derivation had written nothing into the array, and the
    // derived-MAC cases below would prove little.
    ASSERT_NE(derived, (std::array<uint8_t, 6>{}));

    // Each case that should still be answered differs from a matching entry in a single field, so
    // each one shows that this field alone is enough to break the match.
    struct Case {
        const char *name;
        DeviceState st;
        uint32_t id;
        uint16_t model;
        std::array<uint8_t, 6> mac;
        bool listed;
    } cases[] = {
        {"framed itself", framed, framed.config.id, framed.config.model, framed.config.mac1, true},
        {"framed other id", framed, framed.config.id + 1, framed.config.model, framed.config.mac1, false},
        {"framed other model", framed, framed.config.id, 0x52, framed.config.mac1, false},
        {"framed second mac", framed, framed.config.id, framed.config.model, framed.config.mac2, false},
        // A legacy device is listed by its challenge and the MAC the library derived.
        {"legacy 0x81", legacy81, legacy81.challenge, legacy81.config.model, derived, true},
        {"legacy 0x81 own mac", legacy81, legacy81.challenge, legacy81.config.model, legacy81.config.mac1, false},
        {"legacy old challenge", legacy81, legacy81.challenge + 1, legacy81.config.model, derived, false},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The device is listed second, after someone else.
        Bytes req = search_request({{0x11111111u, 0x0099, {1, 2, 3, 4, 5, 6}}, {k.id, k.model, k.mac}});
        // The entry under test begins at byte 8 + 12 = 20 of 32. Looking only at the first entry
        // would leave both listed cases answered and fail them.
        Answer a = answer_framed_port(k.st, req.data(), req.size());
        EXPECT_EQ(a.outcome, k.listed ? Outcome::listed : Outcome::answered);
        EXPECT_EQ(a.reply.empty(), k.listed);
    }
}

TEST(DevsimSearch, PartialListEntryIsNotAMatch)
{
    DeviceState st = framed_state();
    Bytes req = search_request({{st.config.id, st.config.model, st.config.mac1}});
    // The 20-byte request is cut to 19, so the entry lacks the last byte of its MAC while
    // everything before it matches. An incomplete entry must count as absent, otherwise the device
    // would wrongly stay silent.
    Answer a = answer_framed_port(st, req.data(), req.size() - 1);
    EXPECT_EQ(a.outcome, Outcome::answered);
}

TEST(DevsimSearch, SpoiledReplies)
{
    const Bytes good = search_reply(framed_state());
    // The faults are independent of each other. Truncating halves the 24 bytes to 12 but leaves 24
    // in the length field; a wrong length keeps the bytes and announces 25; a bad result only
    // changes byte 1.
    struct Case {
        Malformed m;
        size_t size;
        uint16_t length_field;
        uint8_t result;
    } cases[] = {
        {Malformed::none, 24, 24, 0},
        {Malformed::truncated, 12, 24, 0},
        {Malformed::wrong_length, 24, 25, 0},
        {Malformed::bad_result, 24, 24, 7},
    };
    for (const Case &k : cases) {
        Bytes r = good;
        Faults f;
        f.malformed = k.m;
        // Set in every case, yet it may only show up when the chosen fault is bad_result. The
        // other rows expect 0 in byte 1.
        f.bad_result = 7;
        spoil_reply(r, f);
        ASSERT_EQ(r.size(), k.size);
        EXPECT_EQ(be16(r, 2), k.length_field);
        EXPECT_EQ(r[1], k.result);
    }
}

// --- framed commands ------------------------------------------------------

TEST(DevsimFramed, QueriesAnswerFromTheState)
{
    DeviceState st = framed_state();
    st.config.netmask = ip("255.255.0.0");
    st.config.gateway = ip("192.0.2.1");
    // Values 1 to 48 are all different and none is zero, so a block copied from a shifted position
    // or cut short cannot compare equal.
    for (size_t i = 0; i < 48; ++i)
        st.config.firmware_info[i] = static_cast<uint8_t>(i + 1);
    st.config.status = _DSSTATUS{0x11223344u, 0x55667788u, 4711, 0x0100, 9};
    st.config.password = "pw";

    // A reply's command byte is the request's with the top bit set: 17 is 0x11 and comes back as
    // 0x91. The size is the 20-byte head plus the 48 bytes of firmware information.
    Answer fw = answer_framed_port(st, framed_request(st, 17, 20).data(), 20);
    ASSERT_EQ(fw.reply.size(), 68u);
    EXPECT_EQ(fw.reply[0], 0x91);
    EXPECT_EQ(be16(fw.reply, 2), 68);
    EXPECT_EQ(std::memcmp(&fw.reply[20], st.config.firmware_info.data(), 48), 0);
    // Bytes 8..19 repeat the device's name.
    EXPECT_EQ(std::memcmp(&fw.reply[8], framed_request(st, 17, 20).data() + 8, 12), 0);

    // The 20-byte head is followed by three 32-bit values and two 16-bit ones, 36 bytes in all.
    // The configured flags 0x0100 come back as 0x0101 because the reply adds the password bit to
    // them.
    Answer status = answer_framed_port(st, framed_request(st, 22, 20).data(), 20);
    ASSERT_EQ(status.reply.size(), 36u);
    EXPECT_EQ(at<uint32_t>(status.reply, 20), 0x11223344u);
    EXPECT_EQ(at<uint32_t>(status.reply, 24), 0x55667788u);
    EXPECT_EQ(at<uint32_t>(status.reply, 28), 4711u);
    EXPECT_EQ(at<uint16_t>(status.reply, 32), 0x0101);   // bit 0: a password is set
    EXPECT_EQ(at<uint16_t>(status.reply, 34), 9);

    Answer mask = answer_framed_port(st, framed_request(st, 34, 22).data(), 22);
    ASSERT_EQ(mask.reply.size(), 24u);
    EXPECT_EQ(mask.reply[0], 0xA2);
    EXPECT_EQ(at<uint32_t>(mask.reply, 20), st.config.netmask);
    Answer gw = answer_framed_port(st, framed_request(st, 35, 22).data(), 22);
    ASSERT_EQ(gw.reply.size(), 24u);
    EXPECT_EQ(at<uint32_t>(gw.reply, 20), st.config.gateway);
}

TEST(DevsimFramed, LocateSetsAndClearsSignalling)
{
    DeviceState st = framed_state();
    Bytes req = framed_request(st, 2, 22);
    // The explicit type matters: a plain 1 would be an int and write four bytes at offset 20, past
    // the end of this 22-byte request.
    put<uint16_t>(req, 20, 1);
    Answer on = answer_framed_port(st, req.data(), req.size());
    ASSERT_EQ(on.reply.size(), 20u);
    EXPECT_EQ(on.reply[0], 0x82);
    EXPECT_TRUE(st.signalling);
    put<uint16_t>(req, 20, 0);
    // The answer is not looked at here; the call is made for its effect on the state.
    answer_framed_port(st, req.data(), req.size());
    EXPECT_FALSE(st.signalling);
}

TEST(DevsimFramed, IpSettingsHonourTheBigEndianMaximum)
{
    DeviceState st = framed_state();
    // Adding i to a network-order value changes the first number of the address on a little-endian
    // host. That does no harm, as the entries only have to differ from one another.
    for (uint16_t i = 0; i < 5; ++i)
        st.config.ip_settings.push_back(_DSIPENTRY{i, 0, ip("192.0.2.30") + i, 0, 0});
    // The maximum limits the count but never raises it above the five stored entries. Reading 1
    // with its bytes swapped would give 256 and return all five, so the first two rows catch a
    // wrong byte order.
    struct Case {
        uint16_t max;
        uint16_t count;
    } cases[] = {{1, 1}, {3, 3}, {5, 5}, {300, 5}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.max);
        Bytes req = framed_request(st, 38, 22);
        req[20] = static_cast<uint8_t>(k.max >> 8);
        req[21] = static_cast<uint8_t>(k.max);
        Answer a = answer_framed_port(st, req.data(), req.size());
        // Entries of 16 bytes follow a 24-byte head, so a maximum of 3 gives 24 + 48 = 72 bytes.
        // The count at byte 20 is in host order, although the maximum in the request is
        // big-endian.
        ASSERT_EQ(a.reply.size(), 24u + 16u * k.count);
        EXPECT_EQ(at<uint16_t>(a.reply, 20), k.count);
        for (uint16_t i = 0; i < k.count; ++i)
            EXPECT_EQ(std::memcmp(&a.reply[24 + 16 * i], &st.config.ip_settings[i], 16), 0);
    }
}

TEST(DevsimFramed, AclAllOrOneEntry)
{
    DeviceState st = framed_state();
    st.config.acl_enabled = true;
    // Shifting i by 24 bits changes the last number of the address on a little-endian host, so
    // entry 5 holds 203.0.113.5. The flag alternates as well, which makes neighbouring entries
    // easy to tell apart.
    for (uint32_t i = 0; i < 16; ++i)
        st.config.acl[i] = _DSACLITEM{i % 2, ip("203.0.113.0") + (i << 24), ip("255.255.255.255")};
    // Index 0 asks for the whole table, and 1 to 16 select one entry counted from one, so 16
    // returns acl[15]. An index beyond the table is still answered, with a count of zero and only
    // the 24-byte head.
    struct Case {
        uint8_t index;
        uint8_t count;
        size_t first;
    } cases[] = {{0, 16, 0}, {1, 1, 0}, {2, 1, 1}, {16, 1, 15}, {17, 0, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.index));
        Bytes req = framed_request(st, 81, 21);
        req[20] = k.index;
        Answer a = answer_framed_port(st, req.data(), req.size());
        ASSERT_EQ(a.reply.size(), 24u + 12u * k.count);
        EXPECT_EQ(a.reply[21], k.count);
        EXPECT_EQ(a.reply[22], 1);
        for (size_t i = 0; i < k.count; ++i)
            EXPECT_EQ(std::memcmp(&a.reply[24 + 12 * i], &st.config.acl[k.first + i], 12), 0);
    }
}

TEST(DevsimFramed, RequestsForOtherDevicesShortOrUnknownStayUnanswered)
{
    const DeviceState base = framed_state();
    // The changed bytes fall into the id (8), the model (12) and the last byte of the MAC (19).
    // The short case sends 21 bytes while the header still announces 22.
    struct Case {
        const char *name;
        size_t byte;     // byte of the 22-byte netmask query to change (99: none)
        size_t len;
        uint8_t cmd;
        Outcome outcome;
    } cases[] = {
        {"other id", 8, 22, 34, Outcome::mismatch},
        {"other model", 12, 22, 34, Outcome::mismatch},
        {"other mac", 19, 22, 34, Outcome::mismatch},
        {"short", 99, 21, 34, Outcome::malformed},
        {"unknown", 99, 22, 99, Outcome::unknown},
        {"set over udp", 99, 22, 33, Outcome::unknown},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        DeviceState st = base;
        Bytes req = framed_request(st, k.cmd, 22);
        if (k.byte != 99)
            req[k.byte] ^= 0x40;
        Answer a = answer_framed_port(st, req.data(), k.len);
        EXPECT_EQ(a.outcome, k.outcome);
        EXPECT_TRUE(a.reply.empty());
    }
}

TEST(DevsimFramed, LegacyDeviceAnswersTheFramedFirmwareAndIpSettingsQueries)
{
    DeviceState st = legacy_state(0x81);
    st.config.firmware_info[0] = 1;
    st.config.ip_settings.push_back(_DSIPENTRY{1, 0, ip("192.0.2.20"), 0, 0});
    // The library names the device by its challenge, model and derived MAC;
    // the challenge may be stale, so only model and MAC count.
    Bytes req = framed_request(st, 17, 20);
    put<uint32_t>(req, 8, 0xDEADBEEFu);
    Answer fw = answer_framed_port(st, req.data(), req.size());
    ASSERT_EQ(fw.reply.size(), 68u);
    EXPECT_EQ(fw.reply[20], 1);
    Bytes ips = framed_request(st, 38, 22);
    // The maximum is big-endian at bytes 20 and 21, so setting only the low byte asks for up to
    // four entries. One is stored, which gives 24 + 16 = 40 bytes.
    ips[21] = 4;
    EXPECT_EQ(answer_framed_port(st, ips.data(), ips.size()).reply.size(), 40u);
    // The status query is not among the framed commands a legacy device takes, even when it names
    // the device correctly.
    EXPECT_EQ(answer_framed_port(st, framed_request(st, 22, 20).data(), 20).outcome, Outcome::unknown);
    EXPECT_EQ(st.challenge, st.config.id);
}

// --- legacy commands ------------------------------------------------------

TEST(DevsimLegacy, InfoQueryCarriesTheBlockAndRollsTheChallenge)
{
    DeviceState st = legacy_state();
    st.config.netmask = ip("255.255.255.0");
    st.config.gateway = ip("192.0.2.1");
    st.config.status.value0 = 0xA1B2C3D4u;
    const uint32_t before = st.challenge;

    // Six bytes hold no proof, so a client can send this without knowing the password or the
    // current challenge.
    Answer a = answer_legacy_port(st, legacy_request(1, 6, "", 0).data(), 6);
    ASSERT_EQ(a.outcome, Outcome::answered);
    const Bytes &r = a.reply;
    ASSERT_EQ(r.size(), 86u);
    EXPECT_EQ(r[0], 0x81);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(be16(r, 2), 86);
    EXPECT_NE(st.challenge, before);
    // The reply carries the value after the roll. A client that has just asked for the info can
    // therefore prove its next command with it.
    EXPECT_EQ(at<uint32_t>(r, 6), st.challenge);
    EXPECT_EQ(at<uint16_t>(r, 12), st.config.serial);      // block offset 6
    EXPECT_EQ(at<uint32_t>(r, 22), 0xA1B2C3D4u);            // block offset 16
    EXPECT_EQ(r[26], 1);                                    // flag byte: password set
    EXPECT_EQ(at<uint32_t>(r, 74), st.config.ip1_reported); // block offset 68
    EXPECT_EQ(at<uint32_t>(r, 78), st.config.netmask);
    EXPECT_EQ(at<uint32_t>(r, 82), st.config.gateway);
}

TEST(DevsimLegacy, LocateNeedsNoDigestAndRolls)
{
    DeviceState st = legacy_state();
    uint32_t c0 = st.challenge;
    // 49 switches signalling on and 50 switches it off. They are two commands, unlike the single
    // framed command 2 with its argument.
    Answer on = answer_legacy_port(st, legacy_request(49, 10, "", 0).data(), 10);
    ASSERT_EQ(on.reply.size(), 18u);
    EXPECT_EQ(on.reply[0], 0xB1);
    EXPECT_TRUE(st.signalling);
    EXPECT_NE(st.challenge, c0);
    uint32_t c1 = st.challenge;
    Answer off = answer_legacy_port(st, legacy_request(50, 10, "", 0).data(), 10);
    EXPECT_EQ(off.reply[0], 0xB2);
    EXPECT_FALSE(st.signalling);
    EXPECT_NE(st.challenge, c1);
    EXPECT_EQ(at<uint32_t>(off.reply, 6), st.challenge);
}

TEST(DevsimLegacy, ConfiguringCommandsApplyWithTheRightDigest)
{
    DeviceState st = legacy_state();

    // Every accepted command rolls the challenge, so each request in this test has to be built
    // after the previous answer. Preparing them all up front would leave the later ones refused.
    Bytes set_ip = legacy_request(51, 34, "secret", st.challenge);
    put(set_ip, 26, ip("192.0.2.99"));
    put(set_ip, 30, ip("255.255.0.0"));
    Answer a = answer_legacy_port(st, set_ip.data(), set_ip.size());
    ASSERT_EQ(a.outcome, Outcome::answered);
    EXPECT_EQ(a.reply.size(), 18u);
    EXPECT_EQ(a.reply[0], 0xB3);
    EXPECT_EQ(st.config.ip1_reported, ip("192.0.2.99"));
    EXPECT_EQ(st.config.netmask, ip("255.255.0.0"));
    // The new address and mask are in the configuration at once, but the flag stays off. Only the
    // save command further down asks the caller to restart the device.
    EXPECT_FALSE(a.restart);

    Bytes gw = legacy_request(52, 30, "secret", st.challenge);
    put(gw, 26, ip("192.0.2.254"));
    a = answer_legacy_port(st, gw.data(), gw.size());
    ASSERT_EQ(a.outcome, Outcome::answered);
    EXPECT_EQ(st.config.gateway, ip("192.0.2.254"));

    Bytes mode = legacy_request(69, 28, "secret", st.challenge);
    mode[26] = 2;
    a = answer_legacy_port(st, mode.data(), mode.size());
    ASSERT_EQ(a.outcome, Outcome::answered);
    EXPECT_EQ(a.reply.size(), 20u);
    EXPECT_EQ(st.config.ip_mode, 2);

    Bytes save = legacy_request(53, 26, "secret", st.challenge);
    a = answer_legacy_port(st, save.data(), save.size());
    ASSERT_EQ(a.outcome, Outcome::answered);
    EXPECT_EQ(a.reply[0], 0xB5);
    EXPECT_TRUE(a.restart);
}

TEST(DevsimLegacy, DigestFollowsTheRollingChallenge)
{
    DeviceState st = legacy_state();
    st.config.password = "";   // an empty password still needs the proof of the challenge
    const uint32_t first = st.challenge;

    Bytes gw = legacy_request(52, 30, "", first);
    Answer a = answer_legacy_port(st, gw.data(), gw.size());
    ASSERT_EQ(a.outcome, Outcome::answered);
    const uint32_t second = at<uint32_t>(a.reply, 6);
    EXPECT_EQ(second, st.challenge);
    EXPECT_NE(second, first);

    // The same request again is proven against a challenge the device no longer holds.
    a = answer_legacy_port(st, gw.data(), gw.size());
    EXPECT_EQ(a.outcome, Outcome::refused);
    EXPECT_EQ(a.reply[0], 0xB4);
    EXPECT_EQ(a.reply[1], kLegacyRefused);
    EXPECT_EQ(at<uint32_t>(a.reply, 6), second);   // a refusal does not roll
    EXPECT_EQ(st.challenge, second);

    // Proven with the challenge read before the refusal, which shows that a failed attempt does
    // not cost the client its current one.
    Bytes again = legacy_request(52, 30, "", second);
    EXPECT_EQ(answer_legacy_port(st, again.data(), again.size()).outcome, Outcome::answered);
}

TEST(DevsimLegacy, WrongDigestIsRefusedAndChangesNothing)
{
    // A refusal keeps the reply size of its command, so reading the table still yields 424 bytes
    // and writing it 22.
    struct Case {
        uint8_t cmd;
        size_t len;
        size_t reply_len;
    } cases[] = {{51, 34, 18}, {52, 30, 18}, {53, 26, 18}, {59, 28, 424},
                 {60, 432, 22}, {69, 28, 20}, {56, 66, 18}};
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.cmd));
        DeviceState st = legacy_state();
        const DeviceState before = st;
        // The password differs from the stored "secret" only in its first letter, so comparing
        // without regard to case would accept it.
        Bytes req = legacy_request(k.cmd, k.len, "Secret", st.challenge);
        // Fills the arguments with a value that occurs nowhere in the state. If a command were
        // applied before its proof was checked, the comparisons below would see it.
        for (size_t i = 26; i < k.len; ++i)
            req[i] = 0x5A;
        Answer a = answer_legacy_port(st, req.data(), req.size());
        EXPECT_EQ(a.outcome, Outcome::refused);
        ASSERT_EQ(a.reply.size(), k.reply_len);
        EXPECT_EQ(a.reply[0], k.cmd | 0x80);
        EXPECT_EQ(a.reply[1], 6);
        EXPECT_FALSE(a.restart);
        EXPECT_EQ(st.challenge, before.challenge);
        EXPECT_EQ(st.config.ip1_reported, before.config.ip1_reported);
        EXPECT_EQ(st.config.netmask, before.config.netmask);
        EXPECT_EQ(st.config.gateway, before.config.gateway);
        EXPECT_EQ(st.config.ip_mode, before.config.ip_mode);
        EXPECT_EQ(st.config.password, before.config.password);
        EXPECT_EQ(st.config.legacy_acl_words, before.config.legacy_acl_words);
    }
}

TEST(DevsimLegacy, AccessibleIpTableRoundTrip)
{
    DeviceState st = legacy_state();
    // The table takes 406 bytes after the 26-byte head: three 16-bit words at 26, 28 and 30, then
    // 40 entries of 10 bytes, each an address, a mask and an active word. 26 + 6 + 400 gives 432.
    Bytes set = legacy_request(60, 432, "secret", st.challenge);
    put<uint16_t>(set, 26, 40);
    put<uint16_t>(set, 28, 0);
    put<uint16_t>(set, 30, 40);
    for (size_t i = 0; i < 3; ++i) {
        put(set, 32 + 10 * i, ip("203.0.113.1") + static_cast<uint32_t>(i << 24));
        put(set, 36 + 10 * i, ip("255.255.255.0"));
        put<uint16_t>(set, 40 + 10 * i, 1);
    }
    Answer a = answer_legacy_port(st, set.data(), set.size());
    ASSERT_EQ(a.outcome, Outcome::answered);
    EXPECT_EQ(a.reply.size(), 22u);
    EXPECT_EQ(st.config.legacy_acl[2].ip, ip("203.0.113.3"));
    EXPECT_EQ(st.config.legacy_acl[2].active, 1);
    // The fourth entry was sent as zeros, so a value here would mean that the entries are read
    // with the wrong step.
    EXPECT_EQ(st.config.legacy_acl[3].ip, 0u);

    Bytes get = legacy_request(59, 28, "secret", st.challenge);
    a = answer_legacy_port(st, get.data(), get.size());
    ASSERT_EQ(a.outcome, Outcome::answered);
    ASSERT_EQ(a.reply.size(), 424u);
    // Reply bytes 18..423 are the table exactly as it was written.
    EXPECT_EQ(std::memcmp(&a.reply[18], &set[26], 406), 0);
}

namespace {

// The password-change request as the library lays it out.
Bytes password_change(const std::string &old_pw, const std::string &new_pw, uint32_t challenge,
                      uint16_t serial, uint32_t t)
{
    Bytes b = legacy_request(56, 66, old_pw.c_str(), challenge, 0x0102, serial);
    // Built by shifting, so the order does not depend on the host. For 0x01020304 the first array
    // holds 04 03 02 01 and the second 01 02 03 04.
    const uint8_t t_lsb[4] = {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)};
    const uint8_t t_msb[4] = {uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
    std::memcpy(&b[26], t_lsb, 4);
    uint8_t mask[16];
    // The mask is the MD5 of the old password, the serial and the low-byte-first time. Whoever
    // holds the old password can compute it again and undo the XOR below.
    const vuve::Md5Piece m[3] = {{old_pw.data(), old_pw.size()}, {&serial, 2}, {t_lsb, 4}};
    vuve::md5_digest(m, 3, mask);
    // Pads the new password with zeros to the 16 bytes of the mask. It must not be longer than
    // that, or the copy would run past the buffer.
    uint8_t buf[16] = {};
    std::memcpy(buf, new_pw.data(), new_pw.size());
    for (int i = 0; i < 16; ++i)
        b[30 + i] = buf[i] ^ mask[i];
    std::memcpy(&b[46], t_msb, 4);
    // The check digest takes the new password without its padding and the time in the other byte
    // order. It fills bytes 50 to 65, the end of the request.
    const vuve::Md5Piece c[3] = {{new_pw.data(), new_pw.size()}, {&serial, 2}, {t_msb, 4}};
    vuve::md5_digest(c, 3, &b[50]);
    return b;
}

} // namespace

TEST(DevsimLegacy, PasswordChangeVerifiesAndApplies)
{
    // Covers the limits of the field: an empty password, which is all padding, a short one, and
    // one of exactly 16 characters, which leaves no zero byte to mark its end.
    for (const std::string new_pw : {"", "n3w", "sixteen-chars-16"}) {
        SCOPED_TRACE(new_pw);
        DeviceState st = legacy_state();
        Bytes req = password_change("secret", new_pw, st.challenge, st.config.serial, 0x01020304u);
        Answer a = answer_legacy_port(st, req.data(), req.size());
        ASSERT_EQ(a.outcome, Outcome::answered);
        EXPECT_EQ(a.reply[0], 0xB8);
        EXPECT_EQ(st.config.password, new_pw);

        // The next request needs the new password.
        Bytes gw = legacy_request(52, 30, new_pw.c_str(), st.challenge);
        EXPECT_EQ(answer_legacy_port(st, gw.data(), gw.size()).outcome, Outcome::answered);
    }
}

TEST(DevsimLegacy, PasswordChangeWithBrokenCheckIsRefused)
{
    DeviceState st = legacy_state();
    Bytes req = password_change("secret", "other", st.challenge, st.config.serial, 77);
    // Only the check digest is damaged. The proof at byte 6 is still right, so the refusal has to
    // come from the check and not from the password.
    req[50] ^= 1;
    Answer a = answer_legacy_port(st, req.data(), req.size());
    EXPECT_EQ(a.outcome, Outcome::refused);
    EXPECT_EQ(a.reply[1], 6);
    EXPECT_EQ(st.config.password, "secret");
}

TEST(DevsimLegacy, UnknownShortOrFramedDeviceStaysQuiet)
{
    struct Case {
        const char *name;
        Generation gen;
        uint8_t cmd;
        size_t len;
        Outcome outcome;
    } cases[] = {
        {"unknown command", Generation::legacy, 54, 56, Outcome::unknown},
        {"short set ip", Generation::legacy, 51, 33, Outcome::malformed},
        {"short info", Generation::legacy, 1, 5, Outcome::malformed},
        {"framed device", Generation::framed, 1, 6, Outcome::unknown},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The framed case shows that a device of that generation ignores the legacy port even for
        // a well-formed info query.
        DeviceState st = k.gen == Generation::legacy ? legacy_state() : framed_state();
        const uint32_t c = st.challenge;
        Bytes req = legacy_request(k.cmd, k.len, "secret", st.challenge);
        Answer a = answer_legacy_port(st, req.data(), req.size());
        EXPECT_EQ(a.outcome, k.outcome);
        EXPECT_TRUE(a.reply.empty());
        EXPECT_EQ(st.challenge, c);
    }
}

TEST(DevsimLegacy, RollingNeverRepeatsTheLastChallenge)
{
    // Includes both ends of the range, where a step that wraps or multiplies could return its
    // input. An unchanged challenge would let a request that was already used be accepted again.
    for (uint32_t c : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x12345678u})
        EXPECT_NE(roll_challenge(c), c);
}
