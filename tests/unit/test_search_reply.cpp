/*
 * Builds search replies byte by byte, decodes them through decode_search_reply and checks the
 * device record that comes out. framed() and legacy() lay out the two families of datagram, a test
 * then patches single fields, and decode() passes the bytes on with a fixed source and local
 * address. Later tests feed decoded replies to same_search_device and refresh_search_device. The
 * last test runs the other way, from device records to request bytes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include "search_reply.h"
#include "vuve_defs.h"

using namespace vuve;

namespace {

const uint32_t kSource = inet_addr("192.0.2.7");
const uint32_t kLocal = inet_addr("192.0.2.1");
const uint32_t kOther = inet_addr("198.51.100.9");

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// The announced length and the real size are separate arguments so that a test can make them
// disagree: framed(40, 30) announces 40 bytes and holds 30.
std::vector<uint8_t> framed(uint16_t length_field, size_t size)
{
    // Laid out whole, then cut to size: a datagram shorter than the header
    // keeps only its first bytes.
    std::vector<uint8_t> b(size < 20 ? 20 : size, 0);
    b[0] = 0x81;
    b[2] = static_cast<uint8_t>(length_field >> 8);
    b[3] = static_cast<uint8_t>(length_field);
    // put32 copies the value as the host holds it, so on a little-endian host bytes 8 to 11 become
    // 34 12 00 80.
    put32(b, 8, 0x80001234u);
    b[12] = 0x51; b[13] = 0x00;
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(&b[14], mac, 6);
    b.resize(size);
    return b;
}

std::vector<uint8_t> legacy(uint8_t code, size_t size)
{
    std::vector<uint8_t> b(size < 14 ? 14 : size, 0);
    b[0] = code;
    put32(b, 6, 0xCAFEF00Du);  // challenge
    b[10] = 0x01; b[11] = 0x01; // model code 0x0101 (little-endian as held)
    b[12] = 0x39; b[13] = 0x05; // serial 0x0539
    b.resize(size);
    return b;
}

bool decode(const std::vector<uint8_t> &b, SockKind kind, SearchReply &r, bool directed = false)
{
    return decode_search_reply(b.data(), b.size(), kind, kSource, kLocal, directed, r);
}

} // namespace

TEST(SearchReply, Framed24)
{
    auto b = framed(24, 24);
    put32(b, 20, kOther);
    SearchReply r;
    ASSERT_TRUE(decode(b, SockKind::reply, r, true));
    EXPECT_EQ(r.form, ReplyForm::framed24);
    EXPECT_EQ(r.dev.id, 0x80001234u);
    EXPECT_EQ(r.dev.model, 0x0051);
    EXPECT_EQ(r.dev.ip1_reported, kOther);
    // ip1 takes the address the datagram came from, while the address written in the reply is kept
    // apart in ip1_reported. The two differ here, which is why ip_flags stays 0; in
    // Framed40WithBothInterfaces they agree and it is 1.
    EXPECT_EQ(r.dev.ip1, kSource);
    EXPECT_EQ(r.dev.ip_flags, 0);
    EXPECT_EQ(r.dev.local_ip, kLocal);
    EXPECT_EQ(r.dev.flags, VUVE_DEV_DIRECTED);
    EXPECT_EQ(r.dev.mac1[5], 0x01);
    EXPECT_EQ(r.dev.serial, 0u);
}

TEST(SearchReply, Framed40WithBothInterfaces)
{
    auto b = framed(40, 40);
    put32(b, 20, kSource);
    // In the 40-byte form mac1 comes from offset 24. framed() has put 0x02 at offset 14, so
    // reading the MAC from there would fail the check for 0xAA.
    b[24] = 0xAA;
    put32(b, 30, 0);        // no second address
    b[34] = 0xBB;
    SearchReply r;
    ASSERT_TRUE(decode(b, SockKind::reply, r));
    EXPECT_EQ(r.form, ReplyForm::framed40);
    EXPECT_EQ(r.dev.ip1, kSource);
    EXPECT_EQ(r.dev.ip_flags, 1);
    EXPECT_EQ(r.dev.ip2, 0u);
    EXPECT_EQ(r.dev.mac1[0], 0xAA);
    EXPECT_EQ(r.dev.mac2[0], 0xBB);
    EXPECT_EQ(r.dev.flags, 0);
}

TEST(SearchReply, DroppedReplies)
{
    SearchReply r;
    EXPECT_FALSE(decode(framed(32, 40), SockKind::reply, r)) << "length neither 24 nor 40";
    EXPECT_FALSE(decode(framed(40, 30), SockKind::reply, r)) << "fewer bytes than announced";
    EXPECT_FALSE(decode(framed(24, 3), SockKind::reply, r));
    // The first two legacy sizes are one byte below what LegacyForms accepts for the same code, 13
    // against 14 and 37 against 38. The third is one below the 24 used there with code 0x90.
    EXPECT_FALSE(decode(legacy(0x81, 13), SockKind::fixed, r));
    EXPECT_FALSE(decode(legacy(0x82, 37), SockKind::fixed, r));
    EXPECT_FALSE(decode(legacy(0x83, 23), SockKind::fixed, r));
    EXPECT_FALSE(decode_search_reply(nullptr, 0, SockKind::fixed, 0, 0, false, r));
}

TEST(SearchReply, LegacyForms)
{
    SearchReply r;
    ASSERT_TRUE(decode(legacy(0x81, 14), SockKind::fixed, r));
    EXPECT_EQ(r.form, ReplyForm::legacy81);
    EXPECT_EQ(r.dev.id, 0xCAFEF00Du);
    EXPECT_EQ(r.dev.serial, 0x0539u);
    EXPECT_EQ(r.dev.flags, VUVE_DEV_LEGACY);
    EXPECT_EQ(r.dev.ip1, kSource);
    EXPECT_EQ(r.dev.ip1_reported, kSource);
    EXPECT_EQ(r.dev.mac1[3], 4) << "MAC from the legacy rule, line byte of code 0x0101";

    // The second MAC starts at offset 32 and takes 6 bytes, so 38 is the smallest size that holds
    // it.
    auto b82 = legacy(0x82, 38);
    put32(b82, 18, kOther);
    put32(b82, 22, kLocal);
    b82[26] = 0x11;
    b82[32] = 0x22;
    ASSERT_TRUE(decode(b82, SockKind::fixed, r));
    EXPECT_EQ(r.dev.ip1, kOther);
    EXPECT_EQ(r.dev.ip2, kLocal);
    EXPECT_EQ(r.dev.ip_flags, 0) << "first address is not the source";
    EXPECT_EQ(r.dev.mac1[0], 0x11);
    EXPECT_EQ(r.dev.mac2[0], 0x22);

    auto other = legacy(0x90, 24);
    other[18] = 0x33;
    ASSERT_TRUE(decode(other, SockKind::fixed, r));
    EXPECT_EQ(r.form, ReplyForm::legacy_other);
    EXPECT_EQ(r.dev.mac1[0], 0x33);
    EXPECT_EQ(r.dev.ip1, kSource);
}

TEST(SearchReply, SameDeviceRules)
{
    auto b40 = framed(40, 40);
    b40[24] = 0x10; // first MAC
    b40[34] = 0x20; // second MAC
    SearchReply first;
    ASSERT_TRUE(decode(b40, SockKind::reply, first));
    _DSDEVICE known = first.dev;

    // A 40-byte reply whose recognition MAC is the second MAC matches.
    auto again = b40;
    // All six bytes are written because framed() left 02 00 00 00 00 01 here, while the second MAC
    // in b40 is 20 followed by five zeros.
    again[14] = 0x20; again[15] = 0; again[16] = 0; again[17] = 0; again[18] = 0; again[19] = 0;
    SearchReply r;
    ASSERT_TRUE(decode(again, SockKind::reply, r));
    EXPECT_TRUE(same_search_device(known, r));

    // A 24-byte reply compares its MAC with mac1 only.
    auto b24 = framed(24, 24);
    // This is the same MAC as in the match above, but the known mac1 starts with 0x10, so the
    // shorter form finds no match.
    b24[14] = 0x20; std::memset(&b24[15], 0, 5);
    ASSERT_TRUE(decode(b24, SockKind::reply, r));
    EXPECT_FALSE(same_search_device(known, r));

    // A different id is another device.
    put32(again, 8, 0x80009999u);
    // The MAC still equals the known second MAC, so the changed id alone makes the comparison
    // fail.
    ASSERT_TRUE(decode(again, SockKind::reply, r));
    EXPECT_FALSE(same_search_device(known, r));

    // Legacy: model and serial decide, the challenge does not.
    SearchReply l1, l2;
    auto a = legacy(0x81, 14);
    ASSERT_TRUE(decode(a, SockKind::fixed, l1));
    put32(a, 6, 0x1u);
    ASSERT_TRUE(decode(a, SockKind::fixed, l2));
    EXPECT_TRUE(same_search_device(l1.dev, l2));
    // The serial goes from 0x0539 to 0x053A while the model code stays.
    a[12] = 0x3A;
    ASSERT_TRUE(decode(a, SockKind::fixed, l2));
    EXPECT_FALSE(same_search_device(l1.dev, l2));
}

TEST(SearchReply, RefreshKeepsChallengeAndUpdatesAddresses)
{
    SearchReply first, later;
    auto a = legacy(0x81, 14);
    ASSERT_TRUE(decode(a, SockKind::fixed, first, true));
    put32(a, 6, 0x77777777u);
    ASSERT_TRUE(decode_search_reply(a.data(), a.size(), SockKind::fixed, kOther, kSource, false, later));
    _DSDEVICE known = first.dev;
    refresh_search_device(known, later);
    EXPECT_EQ(known.id, 0xCAFEF00Du);
    EXPECT_EQ(known.ip1, kOther);
    EXPECT_EQ(known.local_ip, kSource);
    EXPECT_EQ(known.flags, VUVE_DEV_LEGACY) << "broadcast clears the directed bit";
}

TEST(SearchReply, RequestListsFoundDevices)
{
    _DSDEVICE found[2] = {};
    found[0].id = 0x04030201u;
    found[0].model = 0x0605;
    found[0].mac1[0] = 0x07;
    found[1].id = 0xAAu;
    uint8_t buf[8 + 24];
    // Eight header bytes and 12 per device (id 4, model 2, MAC 6) give 8 + 2 * 12 = 32. The total
    // also stands in byte 3, and the second device starts at offset 20.
    ASSERT_EQ(build_search_request(buf, found, 2), 32u);
    const uint8_t head[] = {1, 0, 0, 32, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0xAA};
    EXPECT_EQ(std::memcmp(buf, head, sizeof head), 0);
    EXPECT_EQ(build_search_request(buf, found, 0), 8u);
    EXPECT_EQ(buf[3], 8);
}
