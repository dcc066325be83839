// The bulk transfer of both generations against a scripted device end: the
// start request, the stream, the progress phases, stalls, the processing
// wait, cancels and the final reply.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "ir_compare.h"
#include "bulk.h"
#include "bulk_receiver.h"
#include "result.h"
#include "tcp.h"
#include "test_bulk_support.h"
#include "vuve_defs.h"

using namespace vuve;
using namespace bulktest;

namespace {

constexpr uint8_t kFramedCmd = 5;
constexpr uint8_t kLegacyCmd = 13;

uint8_t command_of(bool legacy) { return legacy ? kLegacyCmd : kFramedCmd; }
size_t start_size(bool legacy) { return legacy ? 5 : 8; }

Bytes start_reply(bool legacy, uint8_t status = 1)
{
    return legacy ? Bytes{kLegacyCmd, status} : Bytes{kFramedCmd, status, 0, 0};
}
Bytes final_reply(bool legacy, uint8_t status = 1) { return start_reply(legacy, status); }

Ir run(ScriptedTransfer &t, bool legacy, int fd, uint32_t total, uint32_t *elapsed = nullptr)
{
    return legacy ? tcp_bulk_send_legacy(kLegacyCmd, t.lib, fd, total, t.timing, elapsed)
                  : tcp_bulk_send(kFramedCmd, t.lib, fd, total, t.timing, elapsed);
}

// ---------------------------------------------------------------------------
// Percentages and final replies as pure functions.

struct PercentCase {
    uint32_t part, whole;
    int32_t send, wait;
};

TEST(BulkPercent, TruncatedToTensAndNeverPast100)
{
    const PercentCase cases[] = {
        {0, 300, 0, 0},
        {256, 300, 80, 80},
        {299, 300, 90, 90},
        {9, 100, 0, 0},
        {10, 100, 10, 10},
        {1000, 1000, 100, 100},
        {5000, 1000, 500, 100},      // the wait's percentage stops at 100
        {0, 0, 100, 100},            // nothing to send / no wait at all
        {UINT32_MAX - 1, UINT32_MAX, 90, 90},   // no 32-bit overflow of part * 100
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.part << " of " << c.whole);
        if (c.part <= c.whole || c.whole == 0) {
            EXPECT_EQ(bulk_send_percent(c.part, c.whole), c.send);
        }
        EXPECT_EQ(bulk_wait_percent(c.part, c.whole), c.wait);
    }
}

struct ReplyCase {
    const char *name;
    bool legacy;
    uint8_t cmd;
    Bytes reply;
    ptrdiff_t n;   // received count; -1 a failed receive
    Ir expect;
};

class BulkFinalReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(BulkFinalReply, MapsAsTheDeviceMeant)
{
    const ReplyCase &c = GetParam();
    Bytes buf = c.reply;
    buf.resize(16, 0);
    const Ir r = c.legacy ? bulk_final_reply_legacy(c.cmd, buf.data(), c.n)
                               : bulk_final_reply(c.cmd, buf.data(), c.n);
    EXPECT_EQ(r, c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkFinalReply,
    ::testing::Values(
        ReplyCase{"framed_ok", false, 5, {5, 1, 0, 0}, 4, Ir::ok},
        ReplyCase{"framed_zero_cmd5", false, 5, {5, 0, 0, 0}, 4, Ir::ok},
        ReplyCase{"framed_zero_cmd8", false, 8, {8, 0, 0, 0}, 4, Ir::ok},
        ReplyCase{"framed_zero_cmd13", false, 13, {13, 0, 0, 0}, 4, Ir::fail},
        ReplyCase{"framed_fb", false, 5, {5, 0xFB, 0, 0}, 4, Ir::param},
        ReplyCase{"framed_fc", false, 5, {5, 0xFC, 0, 0}, 4, Ir::refused},
        ReplyCase{"framed_fd", false, 5, {5, 0xFD, 0, 0}, 4, Ir::timeout},
        ReplyCase{"framed_fe", false, 5, {5, 0xFE, 0, 0}, 4, Ir::device},
        ReplyCase{"framed_ff", false, 5, {5, 0xFF, 0, 0}, 4, Ir::refused},
        ReplyCase{"framed_other_status", false, 5, {5, 2, 0, 0}, 4, Ir::fail},
        ReplyCase{"framed_other_command", false, 5, {6, 1, 0, 0}, 4, Ir::fail},
        ReplyCase{"framed_length_not_zero", false, 5, {5, 1, 0, 1, 9}, 5, Ir::fail},
        ReplyCase{"framed_short", false, 5, {5, 1, 0}, 3, Ir::fail},
        ReplyCase{"framed_long", false, 5, {5, 1, 0, 0, 0}, 5, Ir::fail},
        ReplyCase{"framed_closed", false, 5, {}, 0, Ir::fail},
        ReplyCase{"framed_failed_receive", false, 5, {}, -1, Ir::fail},
        ReplyCase{"legacy_zero", true, 13, {13, 0}, 2, Ir::ok},
        ReplyCase{"legacy_one", true, 13, {13, 1}, 2, Ir::ok},
        ReplyCase{"legacy_fb_is_success", true, 13, {13, 0xFB}, 2, Ir::ok},
        ReplyCase{"legacy_fc", true, 13, {13, 0xFC}, 2, Ir::refused},
        ReplyCase{"legacy_fd", true, 13, {13, 0xFD}, 2, Ir::timeout},
        ReplyCase{"legacy_fe", true, 13, {13, 0xFE}, 2, Ir::device},
        ReplyCase{"legacy_ff", true, 13, {13, 0xFF}, 2, Ir::refused},
        ReplyCase{"legacy_other_command", true, 13, {12, 1}, 2, Ir::fail},
        ReplyCase{"legacy_short", true, 13, {13}, 1, Ir::fail},
        ReplyCase{"legacy_long", true, 13, {13, 1, 0}, 3, Ir::fail}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Whole transfers with a device that keeps up.

struct SequenceCase {
    const char *name;
    bool legacy;
    uint32_t total;
    std::vector<int32_t> sending;   // phase-20 percentages in order
};

class BulkSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(BulkSequence, StartRequestStreamAndProgress)
{
    const SequenceCase &c = GetParam();
    const Bytes content = pattern(c.total, 7);
    TempFile file(content);
    ScriptedTransfer t;
    t.queue(start_reply(c.legacy));
    t.policy = ScriptedTransfer::prompt_device(final_reply(c.legacy));

    uint32_t elapsed = UINT32_MAX;
    ASSERT_EQ(run(t, c.legacy, file.fd(), c.total, &elapsed), Ir::ok);
    t.drain();

    const uint32_t n = c.total;
    const Bytes expected_start =
        c.legacy ? Bytes{kLegacyCmd, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}
                 : Bytes{kFramedCmd, 1, 0, 4, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                         uint8_t(n)};
    ASSERT_GE(t.stream.size(), expected_start.size());
    EXPECT_EQ(Bytes(t.stream.begin(), t.stream.begin() + static_cast<long>(expected_start.size())),
              expected_start);
    EXPECT_EQ(t.data(start_size(c.legacy)), content);

    // Every call carries the command code; the sending phase moves by the
    // bytes already sent, and the wait ends at 100 once the reply is there.
    for (const Call &call : t.calls)
        EXPECT_EQ(call.code, VUVE_PROGRESS_COMMAND | command_of(c.legacy));
    EXPECT_EQ(t.percents(VUVE_PHASE_SENDING), c.sending);
    EXPECT_EQ(t.percents(VUVE_PHASE_PROCESSING), (std::vector<int32_t>{0, 100}));
    EXPECT_EQ(t.percents(0), std::vector<int32_t>{});
    EXPECT_LT(elapsed, t.timing.processing_wait);
    // The final reply was read, nothing is left over.
    EXPECT_EQ(t.unread_by_lib(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkSequence,
    ::testing::Values(
        SequenceCase{"framed_empty", false, 0, {100}},
        SequenceCase{"framed_300", false, 300, {0, 80, 100}},
        SequenceCase{"framed_one_piece", false, 256, {0, 100}},
        SequenceCase{"framed_ten_pieces", false, 2560, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        SequenceCase{"legacy_empty", true, 0, {100}},
        SequenceCase{"legacy_300", true, 300, {0, 80, 100}}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Stalls: the count runs over the whole transfer and is never reset. The
// device reads on a thread of its own and stops reading for a while at given
// points of the stream; each pause is longer than one wait for writability and
// shorter than two, so each costs the library exactly one stall.

struct StallCase {
    const char *name;
    int32_t pauses;   // times the device stops reading
    Ir expect;
};

class BulkStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(BulkStall, LimitHoldsForTheWholeTransfer)
{
    const StallCase &c = GetParam();
    constexpr uint32_t kTotal = 512 * 1024;
    constexpr size_t kPauseEvery = 96 * 1024;   // data bytes between pauses
    const Bytes content = pattern(kTotal, 3);
    TempFile file(content);
    ScriptedTransfer t;
    const int small = 4096;
    ASSERT_EQ(setsockopt(t.lib, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    t.timing.tries = 3;
    t.timing.wait_ms = 250;
    constexpr auto kPause = std::chrono::milliseconds(400);
    t.queue(start_reply(false));

    Bytes got;   // data bytes the device read
    int32_t paused = 0;
    std::thread device([&] {
        Bytes head;
        uint8_t buf[1024];
        for (;;) {
            const ssize_t n = recv(t.dev, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            size_t at = 0;
            while (head.size() < 8 && at < static_cast<size_t>(n))
                head.push_back(buf[at++]);
            got.insert(got.end(), buf + at, buf + n);
            if (paused < c.pauses && got.size() >= (static_cast<size_t>(paused) + 1) * kPauseEvery) {
                ++paused;
                std::this_thread::sleep_for(kPause);
            }
            if (got.size() == kTotal) {
                const Bytes reply = final_reply(false);
                (void)!write(t.dev, reply.data(), reply.size());
            }
        }
    });

    const Ir r = run(t, false, file.fd(), kTotal);
    shutdown(t.lib, SHUT_WR);
    device.join();
    EXPECT_EQ(r, c.expect);
    EXPECT_EQ(paused, c.pauses);
    if (c.expect == Ir::ok) {
        EXPECT_TRUE(got == content);
    } else {
        // The pause past the limit ended the stream: what arrived is the
        // file's beginning, and data had gone through between the pauses.
        EXPECT_LT(got.size(), content.size());
        EXPECT_GE(got.size(), static_cast<size_t>(c.pauses) * kPauseEvery);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BulkStall,
                         ::testing::Values(StallCase{"as_many_as_tries", 3, Ir::ok},
                                           StallCase{"one_more_than_tries", 4, Ir::timeout}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Cancel in each phase: -13 at once, the rest unsent, no final reply read.

struct CancelCase {
    const char *name;
    bool legacy;
    int32_t phase;
    int32_t percent;        // the call that returns 0
    size_t data_expected;   // data bytes the device got
    bool reply_left;        // the device's final reply stays unread
};

class BulkCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(BulkCancel, StopsAtOnce)
{
    const CancelCase &c = GetParam();
    constexpr uint32_t kTotal = 2560;
    TempFile file(pattern(kTotal, 5));
    ScriptedTransfer t;
    t.timing.wait_ms = 10;
    if (c.phase != 0)
        t.queue(start_reply(c.legacy));
    const auto device = ScriptedTransfer::prompt_device(final_reply(c.legacy));
    t.policy = [&](ScriptedTransfer &tr, const Call &call) -> int32_t {
        device(tr, call);
        return call.phase == c.phase && call.percent == c.percent ? 0 : 1;
    };

    EXPECT_EQ(run(t, c.legacy, file.fd(), kTotal), Ir::cancelled);
    t.drain();
    EXPECT_EQ(t.stream.size(), start_size(c.legacy) + c.data_expected);
    EXPECT_EQ(t.unread_by_lib(), c.reply_left ? final_reply(c.legacy).size() : 0u);
    // Nothing is called after the cancel.
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.back().phase, c.phase);
    EXPECT_EQ(t.calls.back().percent, c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkCancel,
    ::testing::Values(
        CancelCase{"framed_waiting_for_start", false, 0, 0, 0, false},
        CancelCase{"legacy_waiting_for_start", true, 0, 0, 0, false},
        CancelCase{"framed_sending_half", false, VUVE_PHASE_SENDING, 50, 1280, false},
        CancelCase{"legacy_sending_half", true, VUVE_PHASE_SENDING, 50, 1280, false},
        CancelCase{"framed_all_sent", false, VUVE_PHASE_SENDING, 100, 2560, false},
        CancelCase{"framed_processing", false, VUVE_PHASE_PROCESSING, 0, 2560, true},
        CancelCase{"legacy_processing", true, VUVE_PHASE_PROCESSING, 0, 2560, true},
        CancelCase{"framed_reply_there", false, VUVE_PHASE_PROCESSING, 100, 2560, true}),
    [](const auto &p) { return std::string(p.param.name); });

// A cancel at a piece: the device gets exactly the pieces before it, in
// whichever block the cancelled piece lies, and no progress call follows.
struct PieceCancelCase {
    const char *name;
    bool legacy;
    uint32_t total;
    size_t cancel_at;   // index of the piece whose call returns 0
};

class BulkCancelAtPiece : public ::testing::TestWithParam<PieceCancelCase> {};

TEST_P(BulkCancelAtPiece, OnlyThePiecesBeforeItLeave)
{
    const PieceCancelCase &c = GetParam();
    const Bytes content = pattern(c.total, 9);
    TempFile file(content);
    ScriptedTransfer t;
    t.queue(start_reply(c.legacy));
    size_t pieces = 0;
    t.policy = [&](ScriptedTransfer &tr, const Call &call) -> int32_t {
        tr.drain();
        if (call.phase != VUVE_PHASE_SENDING)
            return 1;
        return pieces++ == c.cancel_at ? 0 : 1;
    };

    EXPECT_EQ(run(t, c.legacy, file.fd(), c.total), Ir::cancelled);
    t.drain();
    const size_t before = c.cancel_at * kBulkPiece;
    EXPECT_TRUE(t.data(start_size(c.legacy)) ==
                Bytes(content.begin(), content.begin() + static_cast<long>(before)));
    EXPECT_EQ(pieces, c.cancel_at + 1);
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.back().phase, VUVE_PHASE_SENDING);
    EXPECT_EQ(t.calls.back().percent, bulk_send_percent(static_cast<uint32_t>(before), c.total));
}

constexpr size_t kPiecesPerBlock = kBulkBlock / kBulkPiece;

INSTANTIATE_TEST_SUITE_P(
    Table, BulkCancelAtPiece,
    ::testing::Values(
        PieceCancelCase{"framed_first_piece", false, 3 * kBulkBlock, 0},
        PieceCancelCase{"framed_inside_the_first_block", false, 3 * kBulkBlock, 7},
        PieceCancelCase{"framed_last_piece_of_a_block", false, 3 * kBulkBlock, kPiecesPerBlock - 1},
        PieceCancelCase{"framed_first_piece_of_a_block", false, 3 * kBulkBlock, kPiecesPerBlock},
        PieceCancelCase{"legacy_inside_a_later_block", true, 3 * kBulkBlock, 2 * kPiecesPerBlock + 37},
        PieceCancelCase{"framed_short_last_piece", false, kBulkBlock + 300, kPiecesPerBlock + 1}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The start exchange decides whether anything is sent.

struct StartCase {
    const char *name;
    bool legacy;
    Bytes reply;
    Ir expect;
};

class BulkStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(BulkStart, FailureEndsTheTransferBeforeTheData)
{
    const StartCase &c = GetParam();
    TempFile file(pattern(1000, 9));
    ScriptedTransfer t;
    t.timing.wait_ms = 10;
    t.queue(c.reply);
    t.policy = ScriptedTransfer::prompt_device(final_reply(c.legacy));

    EXPECT_EQ(run(t, c.legacy, file.fd(), 1000), c.expect);
    t.drain();
    EXPECT_EQ(t.data(start_size(c.legacy)).size(), c.expect == Ir::ok ? 1000u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkStart,
    ::testing::Values(StartCase{"framed_status_zero_accepted", false, {5, 0, 0, 0}, Ir::ok},
                      StartCase{"framed_device_error", false, {5, 0xFE, 0, 0}, Ir::device},
                      StartCase{"framed_other_command", false, {6, 1, 0, 0}, Ir::fail},
                      StartCase{"framed_no_answer", false, {}, Ir::timeout},
                      StartCase{"legacy_status_zero", true, {13, 0}, Ir::ok},
                      StartCase{"legacy_refused", true, {13, 0xFC}, Ir::refused},
                      StartCase{"legacy_busy", true, {13, 0xFD}, Ir::timeout}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Odd inputs.

TEST(BulkSend, FileShorterThanAnnouncedStopsBeforeForeignBytes)
{
    const Bytes content = pattern(600, 4);
    TempFile file(content);
    ScriptedTransfer t;
    t.queue(start_reply(false));
    t.policy = ScriptedTransfer::prompt_device(final_reply(false));
    EXPECT_EQ(run(t, false, file.fd(), 1000), Ir::fail);
    t.drain();
    // Two whole pieces went out; the third could not be read in full.
    EXPECT_EQ(t.data(8), Bytes(content.begin(), content.begin() + 512));
}

TEST(BulkSend, ReadsFromTheFilePosition)
{
    const Bytes content = pattern(1000, 6);
    TempFile file(content);
    ASSERT_EQ(lseek(file.fd(), 100, SEEK_SET), 100);
    ScriptedTransfer t;
    t.queue(start_reply(true));
    t.policy = ScriptedTransfer::prompt_device(final_reply(true));
    EXPECT_EQ(run(t, true, file.fd(), 700), Ir::ok);
    t.drain();
    EXPECT_EQ(t.data(5), Bytes(content.begin() + 100, content.begin() + 800));
}

TEST(BulkSend, NoConnectionFailsWithoutWaiting)
{
    TempFile file(pattern(10));
    ScriptedTransfer t;
    EXPECT_EQ(tcp_bulk_send(5, -1, file.fd(), 10, t.timing, nullptr), Ir::network);
    EXPECT_EQ(tcp_bulk_send_legacy(13, -1, file.fd(), 10, t.timing, nullptr), Ir::network);
    EXPECT_TRUE(t.calls.empty());
}

TEST(BulkSend, PeerGoneDuringTheStreamIsANetworkFailure)
{
    TempFile file(pattern(64 * 1024, 2));
    ScriptedTransfer t;
    t.queue(start_reply(false));
    t.policy = [](ScriptedTransfer &tr, const Call &call) -> int32_t {
        if (tr.dev >= 0)
            tr.drain();
        if (call.phase == VUVE_PHASE_SENDING && call.percent == 50 && tr.dev >= 0) {
            close(tr.dev);
            tr.dev = -1;
        }
        return 1;
    };
    EXPECT_EQ(run(t, false, file.fd(), 64 * 1024), Ir::network);
}

// ---------------------------------------------------------------------------
// The file is read in blocks; every piece of a block has had its progress
// call, in order, before the block goes out, and exactly total bytes are
// taken from the file.

struct BlockCase {
    const char *name;
    bool legacy;
    uint32_t offset;   // file position at the start
    uint32_t total;
};

class BulkBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BulkBlocks, EachBlockLeavesAfterTheProgressOfItsPieces)
{
    const BlockCase &c = GetParam();
    const Bytes content = pattern(c.offset + c.total + 1000, 13);
    TempFile file(content);
    ASSERT_EQ(lseek(file.fd(), c.offset, SEEK_SET), static_cast<off_t>(c.offset));
    ScriptedTransfer t;
    t.queue(start_reply(c.legacy));
    const auto device = ScriptedTransfer::prompt_device(final_reply(c.legacy));
    std::vector<size_t> had;   // data bytes the device had at each sending call
    t.policy = [&](ScriptedTransfer &tr, const Call &call) -> int32_t {
        const int32_t r = device(tr, call);
        if (call.phase == VUVE_PHASE_SENDING)
            had.push_back(tr.data(start_size(c.legacy)).size());
        return r;
    };

    ASSERT_EQ(run(t, c.legacy, file.fd(), c.total), Ir::ok);
    t.drain();
    const auto first = content.begin() + static_cast<long>(c.offset);
    EXPECT_TRUE(t.data(start_size(c.legacy)) == Bytes(first, first + c.total));
    // At the call of a piece the device has every block before the piece's
    // own, and nothing of that one yet.
    std::vector<size_t> expected;
    for (size_t k = 0; k * kBulkPiece < c.total; ++k)
        expected.push_back(k * kBulkPiece / kBulkBlock * kBulkBlock);
    expected.push_back(c.total);
    EXPECT_EQ(had, expected);
    // Nothing past the announced bytes was read.
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), static_cast<off_t>(c.offset + c.total));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkBlocks,
    ::testing::Values(BlockCase{"framed_one_block", false, 0, kBulkBlock},
                      BlockCase{"framed_block_and_part_of_a_piece", false, 0, kBulkBlock + 300},
                      BlockCase{"legacy_three_blocks_less_one", true, 0, 3 * kBulkBlock - 1},
                      BlockCase{"framed_from_an_offset", false, 100, 2 * kBulkBlock + 44}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(BulkSend, FileEndingInALaterBlockStopsAtItsLastWholePiece)
{
    const Bytes content = pattern(kBulkBlock + 600, 14);
    TempFile file(content);
    ScriptedTransfer t;
    t.queue(start_reply(false));
    t.policy = ScriptedTransfer::prompt_device(final_reply(false));
    EXPECT_EQ(run(t, false, file.fd(), kBulkBlock + 1000), Ir::fail);
    t.drain();
    EXPECT_TRUE(t.data(8) == Bytes(content.begin(), content.begin() + static_cast<long>(kBulkBlock + 512)));
}

// A source that delivers its bytes in small portions (a pipe fed in odd
// chunks): every block is filled before its pieces go out, and a source that
// ends early stops the stream at its last whole piece.
struct TrickleCase {
    const char *name;
    uint32_t written;     // bytes the feeder writes before closing
    uint32_t announced;
    Ir expect;
    size_t data_expected;
};

class BulkTrickle : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(BulkTrickle, ShortReadsDoNotChangeTheStream)
{
    const TrickleCase &c = GetParam();
    const Bytes content = pattern(c.written, 15);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::thread feeder([&] {
        for (size_t at = 0; at < content.size(); at += 777) {
            const size_t n = std::min<size_t>(777, content.size() - at);
            if (write(fds[1], content.data() + at, n) != static_cast<ssize_t>(n))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        close(fds[1]);
    });
    ScriptedTransfer t;
    t.queue(start_reply(false));
    t.policy = ScriptedTransfer::prompt_device(final_reply(false));
    const Ir r = run(t, false, fds[0], c.announced);
    // Take what the transfer left in the pipe, so that the feeder ends.
    uint8_t sink[4096];
    while (read(fds[0], sink, sizeof sink) > 0) {
    }
    feeder.join();
    close(fds[0]);
    EXPECT_EQ(r, c.expect);
    t.drain();
    const Bytes got = t.data(8);
    ASSERT_EQ(got.size(), c.data_expected);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkTrickle,
    ::testing::Values(TrickleCase{"whole", 100000, 100000, Ir::ok, 100000},
                      TrickleCase{"ends_early", 70000, 100000, Ir::fail, 69888}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Against the simulator's bulk receiver over loopback TCP.

struct WireCase {
    const char *name;
    bool legacy;
    uint32_t total;
};

class BulkOverTcp : public ::testing::TestWithParam<WireCase> {};

TEST_P(BulkOverTcp, DeviceReceivesTheFileExactly)
{
    const WireCase &c = GetParam();
    const Bytes content = pattern(c.total, 11);
    TempFile file(content);
    devsim::BulkSettings settings;
    settings.keep_data = true;
    devsim::BulkListener device(c.legacy, settings);
    const int sock = device.connect_client();
    ASSERT_GE(sock, 0);

    Timing timing;
    timing.wait_ms = 1000;
    timing.processing_wait = 10000;
    const uint8_t cmd = command_of(c.legacy);
    const Ir r = c.legacy ? tcp_bulk_send_legacy(cmd, sock, file.fd(), c.total, timing, nullptr)
                               : tcp_bulk_send(cmd, sock, file.fd(), c.total, timing, nullptr);
    close(sock);
    EXPECT_EQ(r, Ir::ok);
    ASSERT_TRUE(device.wait_records(1, std::chrono::seconds(10)));
    const devsim::BulkRecord rec = device.records().at(0);
    EXPECT_EQ(rec.command, cmd);
    EXPECT_EQ(rec.announced, c.total);
    EXPECT_EQ(rec.received, c.total);
    EXPECT_TRUE(rec.complete);
    EXPECT_TRUE(rec.answered);
    EXPECT_TRUE(rec.data == content);
}

INSTANTIATE_TEST_SUITE_P(Table, BulkOverTcp,
                         ::testing::Values(WireCase{"framed_empty", false, 0},
                                           WireCase{"framed_300", false, 300},
                                           WireCase{"framed_3MiB", false, 3u << 20},
                                           WireCase{"legacy_300", true, 300},
                                           WireCase{"legacy_3MiB", true, 3u << 20}),
                         [](const auto &p) { return std::string(p.param.name); });

// The device processes for processing_ms after the last byte (or never
// answers); the library takes the reply as soon as it arrives and otherwise
// looks again every 500 ms, reporting the share of the wait elapsed.
struct ProcessingCase {
    const char *name;
    uint32_t processing_ms;
    uint32_t processing_wait;
    Ir expect;
    std::vector<int32_t> waiting;   // phase-40 percentages in order
    bool answers = true;
};

class BulkProcessing : public ::testing::TestWithParam<ProcessingCase> {};

TEST_P(BulkProcessing, ReplyMustComeWithinTheProcessingWait)
{
    const ProcessingCase &c = GetParam();
    TempFile file(pattern(4096, 12));
    devsim::BulkSettings settings;
    settings.processing_ms = c.processing_ms;
    settings.answer_final = c.answers;
    devsim::BulkListener device(false, settings);
    const int sock = device.connect_client();
    ASSERT_GE(sock, 0);

    std::vector<Call> calls;
    Timing timing;
    timing.processing_wait = c.processing_wait;
    timing.context = &calls;
    timing.progress = [](int32_t code, int32_t phase, int32_t percent, void *ctx) -> int32_t {
        static_cast<std::vector<Call> *>(ctx)->push_back(Call{code, phase, percent});
        return 1;
    };
    uint32_t elapsed = UINT32_MAX;
    EXPECT_EQ(tcp_bulk_send(5, sock, file.fd(), 4096, timing, &elapsed), c.expect);
    close(sock);

    std::vector<int32_t> waiting;
    for (const Call &call : calls)
        if (call.phase == VUVE_PHASE_PROCESSING)
            waiting.push_back(call.percent);
    EXPECT_EQ(waiting, c.waiting);
    if (c.expect == Ir::ok) {
        EXPECT_GE(elapsed, c.processing_ms);
        EXPECT_LT(elapsed, c.processing_wait);
    } else {
        EXPECT_EQ(elapsed, UINT32_MAX);   // not reported for a transfer that failed
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkProcessing,
    ::testing::Values(
        // Taken during the first look, without waiting for its end.
        ProcessingCase{"device_in_time", 100, 5000, Ir::ok, {0, 100}},
        // The first look ends empty at 10 % of 5 s; the reply comes during
        // the second, which would otherwise have reported 20.
        ProcessingCase{"reply_during_a_later_look", 700, 5000, Ir::ok, {0, 10, 100}},
        ProcessingCase{"device_slower_than_the_wait", 700, 300, Ir::timeout, {0}},
        // The reply arrives during the look, but after the wait has run out.
        ProcessingCase{"reply_came_after_the_wait", 400, 300, Ir::timeout, {0}},
        // Looks at 0, 500 and 1000 ms; the third ends past the wait.
        ProcessingCase{"device_never_answers", 0, 1200, Ir::timeout, {0, 40, 80}, false}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
