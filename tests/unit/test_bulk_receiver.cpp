// The simulator's side of a bulk transfer, without the library: start request
// recognition, the session's accounting and replies, and the listener.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "bulk_receiver.h"
#include "test_bulk_support.h"

using namespace devsim;
using bulktest::Bytes;

namespace {

// One row of the table; name becomes part of the generated test name, so it must be unique and use
// only letters, digits and underscores.
struct StartCase {
    const char *name;
    bool legacy;
    Bytes req;
    bool is_start;
};

class BulkReceiverStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(BulkReceiverStart, RecognisesOnlyBulkStarts)
{
    const StartCase &c = GetParam();
    EXPECT_EQ(bulk_is_start(c.legacy, c.req.data(), c.req.size()), c.is_start);
}

// A framed start is 8 bytes with 4 in the fourth byte; a legacy start is the command and four more
// bytes. Commands 5 and 13 each appear under both generations, because the same first byte is a
// start in one and not in the other. The other_length row is consistent in itself, 5 bytes after
// the header, and is still rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, BulkReceiverStart,
    ::testing::Values(StartCase{"framed_5", false, {5, 1, 0, 4, 0, 0, 1, 0}, true},
                      StartCase{"framed_6", false, {6, 1, 0, 4, 0, 0, 0, 0}, true},
                      StartCase{"framed_8", false, {8, 1, 0, 4, 1, 2, 3, 4}, true},
                      StartCase{"framed_7_is_not_bulk", false, {7, 1, 0, 4, 0, 0, 1, 0}, false},
                      StartCase{"framed_13_is_not_bulk", false, {13, 1, 0, 4, 0, 0, 1, 0}, false},
                      StartCase{"framed_other_length", false, {5, 1, 0, 5, 0, 0, 1, 0, 0}, false},
                      StartCase{"framed_cut_short", false, {5, 1, 0, 4, 0, 0, 1}, false},
                      StartCase{"legacy_13", true, {13, 0, 1, 0, 0}, true},
                      StartCase{"legacy_5_is_not_bulk", true, {5, 0, 1, 0, 0}, false},
                      StartCase{"legacy_cut_short", true, {13, 0, 1, 0}, false}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(BulkReceiverSession, CountsAnnouncedBytesInEachByteOrder)
{
    // The framed count has its high byte first, the legacy count its low byte first, so these
    // mirrored bytes both mean 0x00010203. Four different bytes make a swapped order show up as
    // 0x03020100.
    const Bytes framed{6, 1, 0, 4, 0x00, 0x01, 0x02, 0x03};
    const Bytes legacy{13, 0x03, 0x02, 0x01, 0x00};
    BulkSession f(false, framed.data(), framed.size(), {});
    BulkSession l(true, legacy.data(), legacy.size(), {});
    EXPECT_EQ(f.record().announced, 0x00010203u);
    EXPECT_EQ(l.record().announced, 0x00010203u);
    EXPECT_EQ(f.start_reply(), (Bytes{6, 1, 0, 0}));
    EXPECT_EQ(l.start_reply(), (Bytes{13, 1}));
}

TEST(BulkReceiverSession, TakesExactlyTheAnnouncedBytes)
{
    const Bytes req{5, 1, 0, 4, 0, 0, 1, 44};   // 300 bytes
    BulkSettings s;
    s.keep_data = true;
    // A nonzero status, so that its place as the second byte of the final reply can be seen.
    s.final_status = 0xFE;
    BulkSession session(false, req.data(), req.size(), s);
    const Bytes data = bulktest::pattern(400);
    EXPECT_EQ(session.feed(data.data(), 256), 256u);
    EXPECT_FALSE(session.complete());
    // Bytes beyond the announced count are not the transfer's.
    EXPECT_EQ(session.feed(data.data() + 256, 144), 44u);
    EXPECT_TRUE(session.complete());
    EXPECT_EQ(session.wanted(), 0u);
    EXPECT_EQ(session.feed(data.data(), 10), 0u);
    // The feed that took nothing after completion is not counted as a read.
    EXPECT_EQ(session.record().reads, 2u);
    EXPECT_EQ(session.record().data, Bytes(data.begin(), data.begin() + 300));
    // Completion alone does not mark the record as answered; producing the final reply does.
    EXPECT_FALSE(session.record().answered);
    EXPECT_EQ(session.final_reply(), (Bytes{5, 0xFE, 0, 0}));
    EXPECT_TRUE(session.record().answered);
}

TEST(BulkReceiverSession, PausesOnceAtThePausePoint)
{
    // Low byte first: 4 in the second count byte is 4 * 256.
    const Bytes req{13, 0, 4, 0, 0};   // 1024 bytes
    BulkSettings s;
    s.pause_after = 100;
    s.pause_ms = 50;
    BulkSession session(true, req.data(), req.size(), s);
    const Bytes data = bulktest::pattern(1024);
    // Until the pause, wanted stops at the pause point and not at the announced end, and feed
    // keeps to the same limit even when offered all 1024 bytes.
    EXPECT_EQ(session.wanted(), 100u);
    EXPECT_EQ(session.feed(data.data(), 1024), 100u);
    EXPECT_TRUE(session.pause_due());
    // Nothing is wanted while the pause is due, though the transfer is unfinished; a zero here
    // therefore does not mean complete. After pause_taken the remaining 1024 - 100 = 924 are
    // wanted.
    EXPECT_EQ(session.wanted(), 0u);
    session.pause_taken();
    EXPECT_FALSE(session.pause_due());
    EXPECT_EQ(session.wanted(), 924u);
    EXPECT_EQ(session.feed(data.data() + 100, 924), 924u);
    EXPECT_TRUE(session.complete());
}

TEST(BulkReceiverSession, SilentSettingsGiveNoReplies)
{
    // A count of zero makes the session complete from construction, without any feed.
    const Bytes req{8, 1, 0, 4, 0, 0, 0, 0};
    BulkSettings s;
    s.answer_start = false;
    s.answer_final = false;
    BulkSession session(false, req.data(), req.size(), s);
    EXPECT_TRUE(session.complete());   // nothing announced
    EXPECT_TRUE(session.start_reply().empty());
    EXPECT_TRUE(session.final_reply().empty());
    // Unlike in the test with replies enabled, calling final_reply leaves the record unanswered,
    // because there was no reply to give.
    EXPECT_FALSE(session.record().answered);
}

// A raw client, not the library: the listener answers the start, takes the
// stream through its pause and answers at the end; a second transfer on the
// same connection is recorded separately.
TEST(BulkReceiverListener, ServesTransfersInTurn)
{
    BulkSettings s;
    s.keep_data = true;
    s.pause_after = 1000;
    s.pause_ms = 50;
    s.final_status = 0;
    BulkListener device(true, s);
    const int sock = device.connect_client();
    ASSERT_GE(sock, 0);
    const Bytes data = bulktest::pattern(5000, 8);
    // An ASSERT that fails in here leaves only the lambda; the test body carries on with the next
    // statement.
    auto transfer = [&](const Bytes &payload) {
        const auto n = static_cast<uint32_t>(payload.size());
        // The count goes low byte first, so 5000 (0x1388) is sent as 88 13 00 00.
        const Bytes start{13, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        ASSERT_EQ(send(sock, start.data(), start.size(), 0), 5);
        uint8_t reply[2] = {};
        // MSG_WAITALL keeps a reply that arrives in two pieces from being read as a short one.
        ASSERT_EQ(recv(sock, reply, 2, MSG_WAITALL), 2);
        EXPECT_EQ(reply[0], 13);
        EXPECT_EQ(reply[1], 1);
        ASSERT_EQ(send(sock, payload.data(), payload.size(), 0),
                  static_cast<ssize_t>(payload.size()));
        // This reply comes only after the whole payload is taken, and its second byte is
        // final_status, here 0, where the start reply had 1.
        ASSERT_EQ(recv(sock, reply, 2, MSG_WAITALL), 2);
        EXPECT_EQ(reply[0], 13);
        EXPECT_EQ(reply[1], 0);
    };
    transfer(data);
    // Ten bytes stay below pause_after, so this transfer ends before the pause point. Its record
    // must count only its own bytes, not those of the first transfer.
    transfer(Bytes(data.begin(), data.begin() + 10));
    close(sock);
    // The listener keeps its records on its own side of the connection, so the test waits for both
    // before reading them.
    ASSERT_TRUE(device.wait_records(2, std::chrono::seconds(10)));
    const auto recs = device.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].data, data);
    EXPECT_GE(recs[0].reads, 2u);   // the pause splits the stream at least once
    EXPECT_TRUE(recs[0].answered);
    EXPECT_EQ(recs[1].announced, 10u);
    EXPECT_EQ(recs[1].received, 10u);
}

TEST(BulkReceiverListener, OtherRequestsCloseTheConnection)
{
    BulkListener device(false);
    const int sock = device.connect_client();
    ASSERT_GE(sock, 0);
    const Bytes req{2, 1, 0, 0};   // not a bulk command
    ASSERT_EQ(send(sock, req.data(), req.size(), 0), 4);
    uint8_t buf[8];
    // A result of 0 is the peer's orderly close; any reply sent first would have given a positive
    // count.
    EXPECT_EQ(recv(sock, buf, sizeof buf, 0), 0);
    close(sock);
    EXPECT_TRUE(device.records().empty());
}

} // namespace
