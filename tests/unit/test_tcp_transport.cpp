// The TCP transport: reply checks and status mapping of both generations,
// waits and callback calls, the connect to refused, silent and listening
// addresses, and the dispatch by table key.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <string>

#include "ir_compare.h"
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

// Counts progress calls; returns `answer` to each.
struct Progress {
    std::atomic<int> calls{0};
    std::atomic<int> wrong{0};   // calls whose code, phase or percent differ from `code`, 0, 0
    int32_t code = 0;
    // 1 lets the transport go on waiting; a test sets 0 to make it give up with -13.
    int32_t answer = 1;

    // Static so that it fits the plain function pointer in Timing; the Progress object comes back
    // through the context argument. A mismatch is only counted here, and the test checks `wrong`
    // once the call under test has returned.
    static int32_t cb(int32_t code, int32_t a, int32_t b, void *ctx)
    {
        auto *p = static_cast<Progress *>(ctx);
        ++p->calls;
        if (code != p->code || a != 0 || b != 0)
            ++p->wrong;
        return p->answer;
    }
    // The returned Timing holds a bare pointer to this object, so the Progress must outlive every
    // call made with it. That is why each test keeps it as a local beside the exchange.
    Timing timing(uint32_t wait_ms, int32_t tries)
    {
        Timing t;
        t.wait_ms = wait_ms;
        t.tries = tries;
        t.progress = &Progress::cb;
        t.context = this;
        return t;
    }
};

// For tests whose reply is already queued. If a reply were missing, the exchange would still end
// after three waits of 20 ms with -11 instead of hanging.
Timing quick()
{
    Timing t;
    t.wait_ms = 20;
    t.tries = 2;
    return t;
}

// Sends a header-only request, whose last two bytes give a payload length of 0, and returns the
// transport's result. `cap` goes to the transport as the reply capacity, so it must not exceed the
// 64 bytes of `reply`. `got` is filled on failures too, which lets a test check how much was
// received.
Ir framed_exchange(const SocketPair &p, uint8_t cmd, size_t cap, const Timing &t,
                        size_t *got = nullptr)
{
    const uint8_t req[4] = {cmd, 1, 0, 0};
    uint8_t reply[64];
    size_t len = 0;
    Ir r = tcp_transact(cmd, p.client, req, sizeof req, reply, cap, &len, t);
    if (got != nullptr)
        *got = len;
    return r;
}

// The count includes "." and ".." and the descriptor that opendir holds itself. These are the same
// at each call, so only the difference between two calls means anything. It returns 0 if the
// directory can't be opened.
int open_fd_count()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

uint32_t addr(const char *text)
{
    // inet_addr already yields network byte order, so callers store the result in s_addr without
    // htonl.
    return inet_addr(text);
}

// A listening socket on a loopback address and port; backlog 0 and one
// connection left unaccepted make every further connect silent.
struct Listener {
    // -1 after a failed bind or listen, which tests must check before they rely on the address.
    int fd = -1;
    int filler = -1;

    Listener(const char *ip, uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets the bind succeed while connections from an earlier test on the same address and
        // port are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = addr(ip);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 0) != 0) {
            close(fd);
            fd = -1;
        }
    }
    // Fills the accept queue so that the listener stops answering.
    bool make_silent(const char *ip, uint16_t port)
    {
        filler = -1;
        Timing t;
        t.wait_ms = 1000;
        t.tries = 2;
        // The kernel completes this handshake without an accept call, so the connection takes the
        // one place in the queue. It has to stay open in `filler` for the listener to remain
        // silent. The port alone decides whether the connect is made as framed or legacy.
        return tcp_connect(addr(ip), &filler, t, port == kFramedTcpPort) == Ir::ok;
    }
    ~Listener()
    {
        if (filler >= 0)
            close(filler);
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

// ---- framed replies -------------------------------------------------------

struct StatusCase {
    uint8_t cmd;
    uint8_t status;
    // The numeric result code, compared directly with the Ir that the transport returns.
    int32_t expect;
};

class TcpFramedStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TcpFramedStatus, MapsTheStatusByte)
{
    const StatusCase c = GetParam();
    SocketPair p;
    // Queued before the request goes out, so the receive finds the reply at once and the outcome
    // depends on the status byte, not on timing.
    p.queue(framed_reply(c.cmd, c.status));
    EXPECT_EQ(framed_exchange(p, c.cmd, 4, quick()), c.expect);
    EXPECT_EQ(p.sent(), (Bytes{c.cmd, 1, 0, 0}));
}

// The values 0xFB to 0xFF map to error codes, with 0xFC and 0xFF sharing -17. 0xFA, just below
// them, gives the plain failure 0, as do 2 and 0x80. Status 0 depends on the command: command 4
// turns it into 1, command 2 into 0.
INSTANTIATE_TEST_SUITE_P(
    TcpStatuses, TcpFramedStatus,
    ::testing::Values(StatusCase{2, 1, 1}, StatusCase{33, 1, 1},
                      // Status 0 is success only for the commands that accept it.
                      StatusCase{4, 0, 1}, StatusCase{5, 0, 1}, StatusCase{6, 0, 1},
                      StatusCase{7, 0, 1}, StatusCase{8, 0, 1}, StatusCase{11, 0, 1},
                      StatusCase{12, 0, 1}, StatusCase{13, 0, 1}, StatusCase{2, 0, 0},
                      StatusCase{1, 0, 0}, StatusCase{9, 0, 0}, StatusCase{14, 0, 0},
                      StatusCase{81, 0, 0},
                      StatusCase{2, 0xFB, -14}, StatusCase{2, 0xFC, -17},
                      StatusCase{2, 0xFD, -11}, StatusCase{2, 0xFE, -15},
                      StatusCase{5, 0xFF, -17}, StatusCase{2, 2, 0}, StatusCase{2, 0x80, 0},
                      StatusCase{2, 0xFA, 0}));

TEST(TcpFramedReply, ChecksEchoLengthAndCapacity)
{
    struct Case {
        const char *what;
        Bytes reply;
        size_t cap;
        // The failing cases set one condition wrong at a time. The reply with four payload bytes
        // is 8 bytes long, so it fails with a capacity of 4 and passes with 8. The too-small
        // length field is tried with capacity 8 so that its 5 bytes fit and only the length can be
        // at fault.
        int32_t expect;
    } cases[] = {
        {"another command's echo with status 1", framed_reply(3, 1), 4, 0},
        {"length field larger than the bytes", Bytes{2, 1, 0, 1}, 4, 0},
        {"length field smaller than the bytes", Bytes{2, 1, 0, 0, 9}, 8, 0},
        {"a payload beyond the capacity", framed_reply(2, 1, {1, 2, 3, 4}), 4, 0},
        {"shorter than a header", Bytes{2, 1}, 4, 0},
        {"a payload within the capacity", framed_reply(2, 1, {1, 2, 3, 4}), 8, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair p;
        p.queue(c.reply);
        size_t got = 0;
        EXPECT_EQ(framed_exchange(p, 2, c.cap, quick(), &got), c.expect);
        // Holds for refused replies as well: an oversized reply must not report more bytes than
        // the caller's buffer has.
        EXPECT_LE(got, c.cap);
    }
}

TEST(TcpFramedReply, SplitReplyFailsTheLengthCheck)
{
    // Header and payload in two writes: the single receive sees the header only.
    ScriptedPeer peer(false, [](const Bytes &) {
        // The header announces 4 payload bytes, so a whole reply would be 8 bytes. The first
        // receive yields 4, and 4 is not 4 + 4.
        return std::vector<Bytes>{{0, 1, 0, 4}, {9, 8, 7, 6}};
    });
    const uint8_t req[4] = {0, 1, 0, 0};
    uint8_t reply[8];
    size_t got = 0;
    Timing t;
    t.wait_ms = 2000;
    t.tries = 1;
    EXPECT_EQ(tcp_transact(0, peer.client(), req, 4, reply, sizeof reply, &got, t), 0);
    // The received length is reported even though the exchange failed.
    EXPECT_EQ(got, 4u);
}

TEST(TcpFramedReply, BareHeaderSplitInTwoFails)
{
    // The first write holds 2 bytes, fewer than the 4 of a header. The rest follows in a second
    // write, but the transport must not join the two.
    ScriptedPeer peer(false, [](const Bytes &) { return std::vector<Bytes>{{2, 1}, {0, 0}}; });
    const uint8_t req[6] = {2, 1, 0, 2, 0, 0};
    uint8_t reply[4];
    Timing t;
    t.wait_ms = 2000;
    t.tries = 1;
    // The received length is optional: a null pointer is accepted for it.
    EXPECT_EQ(tcp_transact(2, peer.client(), req, 6, reply, sizeof reply, nullptr, t), 0);
}

TEST(TcpFramedReply, ClosedConnectionIsABadReplyNotAWait)
{
    SocketPair p;
    // The client now reads end of stream: its socket is readable at once, with zero bytes.
    shutdown(p.device, SHUT_WR);
    Progress prog;
    prog.code = VUVE_PROGRESS_COMMAND | 2;
    // Taken for silence, this would last six waits of 5 s. No progress call shows that not one
    // wait ran out.
    EXPECT_EQ(framed_exchange(p, 2, 4, prog.timing(5000, 5)), 0);
    EXPECT_EQ(prog.calls.load(), 0);
}

// ---- waits and callback ---------------------------------------------------

TEST(TcpWaits, SilentDeviceTimesOutAfterTriesPlusOneWaits)
{
    // Zero tries still means one wait, and 5 tries mean six, with one progress call after each.
    for (int32_t tries : {0, 1, 5}) {
        SCOPED_TRACE(tries);
        SocketPair p;
        Progress prog;
        prog.code = VUVE_PROGRESS_COMMAND | 33;
        EXPECT_EQ(framed_exchange(p, 33, 4, prog.timing(5, tries)), -11);
        EXPECT_EQ(prog.calls.load(), tries + 1);
        EXPECT_EQ(prog.wrong.load(), 0);
    }
}

TEST(TcpWaits, CallbackZeroCancelsAtOnceAndKeepsTheSocket)
{
    SocketPair p;
    Progress prog;
    prog.code = VUVE_PROGRESS_COMMAND | 34;
    prog.answer = 0;
    // Six waits were allowed, but the first answer of 0 ends the exchange.
    EXPECT_EQ(framed_exchange(p, 34, 4, prog.timing(5, 5)), -13);
    EXPECT_EQ(prog.calls.load(), 1);
    // F_GETFD fails on a closed descriptor, so this shows that cancelling leaves the socket to the
    // caller.
    EXPECT_NE(fcntl(p.client, F_GETFD), -1);
}

TEST(TcpWaits, LegacyExchangeUsesTheSameWaits)
{
    SocketPair p;
    Progress prog;
    prog.code = VUVE_PROGRESS_COMMAND | 20;
    const uint8_t req[1] = {20};
    uint8_t reply[6];
    EXPECT_EQ(tcp_transact_legacy(20, p.client, req, 1, reply, 6, nullptr, prog.timing(5, 3)),
              -11);
    // Three tries give four waits, the same count as in the framed exchange.
    EXPECT_EQ(prog.calls.load(), 4);
    EXPECT_EQ(prog.wrong.load(), 0);
}

TEST(TcpWaits, NoConnectionIsASocketFailure)
{
    const uint8_t req[4] = {2, 1, 0, 0};
    uint8_t reply[4];
    // Descriptor -1 stands for no connection and gives -12, distinct from the timeout -11.
    EXPECT_EQ(tcp_transact(2, -1, req, 4, reply, 4, nullptr, quick()), -12);
}

// ---- legacy replies -------------------------------------------------------

struct LegacyCase {
    const char *what;
    uint8_t cmd;
    // The whole reply as the device writes it. There is no length field: the command echo comes
    // first, then the status where there is one.
    Bytes reply;
    int32_t expect;
};

class TcpLegacyReply : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(TcpLegacyReply, FollowsTheCommandsRule)
{
    const LegacyCase &c = GetParam();
    SocketPair p;
    p.queue(c.reply);
    const uint8_t req[2] = {c.cmd, 0};
    uint8_t reply[8];
    size_t got = 0;
    // The capacity is 6, exactly the longest reply below: echo, the value 4 and four challenge
    // bytes.
    EXPECT_EQ(tcp_transact_legacy(c.cmd, p.client, req, 2, reply, 6, &got, quick()), c.expect);
}

// Each command has its own rule. Command 0 needs status 1, and command 20 needs a 4 in the second
// byte but passes even when nothing follows it. Command 13 maps 0xFC to 0xFF to errors and lets 0
// and 7 pass, but needs a status byte. Command 2 looks at the echo alone.
INSTANTIATE_TEST_SUITE_P(
    TcpRules, TcpLegacyReply,
    ::testing::Values(
        LegacyCase{"digest accepted", 0, {0, 1}, 1}, LegacyCase{"digest refused", 0, {0, 0}, 0},
        LegacyCase{"digest, other echo", 0, {20, 1}, 0},
        LegacyCase{"challenge with 4", 20, {20, 4, 1, 2, 3, 4}, 1},
        LegacyCase{"challenge with 4 and nothing else", 20, {20, 4}, 1},
        LegacyCase{"challenge with 5", 20, {20, 5, 1, 2, 3, 4}, 0},
        LegacyCase{"bulk refused FC", 13, {13, 0xFC}, -17},
        LegacyCase{"bulk refused FF", 13, {13, 0xFF}, -17},
        LegacyCase{"bulk timeout", 13, {13, 0xFD}, -11},
        LegacyCase{"bulk device", 13, {13, 0xFE}, -15},
        LegacyCase{"bulk status 0", 13, {13, 0}, 1}, LegacyCase{"bulk status 7", 13, {13, 7}, 1},
        LegacyCase{"bulk reply without status", 13, {13}, 0},
        LegacyCase{"apply, any reply", 2, {2, 0x99}, 1}, LegacyCase{"apply, one byte", 2, {2}, 1},
        LegacyCase{"apply, other echo", 2, {3, 1}, 0}));

// ---- connect --------------------------------------------------------------

TEST(TcpConnect, ReachesTheFramedAndTheLegacyPortInBlockingMode)
{
    for (bool framed : {true, false}) {
        SCOPED_TRACE(framed ? "framed" : "legacy");
        const uint16_t port = framed ? kFramedTcpPort : kLegacyTcpPort;
        // Declared inside the loop so that it is closed before the next round. No accept is
        // needed, since the kernel completes the handshake.
        Listener l("127.5.0.1", port);
        ASSERT_GE(l.fd, 0);
        int sock = -1;
        Timing t;
        t.wait_ms = 1000;
        t.tries = 5;
        ASSERT_EQ(tcp_connect(addr("127.5.0.1"), &sock, t, framed), 1);
        ASSERT_GE(sock, 0);
        // Callers get the socket in blocking mode, whatever mode the connect itself used.
        EXPECT_EQ(fcntl(sock, F_GETFL) & O_NONBLOCK, 0);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ASSERT_EQ(getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &len), 0);
        EXPECT_EQ(ntohs(peer.sin_port), port);
        EXPECT_EQ(tcp_close(sock), 1);
    }
}

TEST(TcpConnect, RefusedAddressIsNoConnectionAndRunsToTheDeadline)
{
    // Nothing listens here: the attempt is refused at once, which Linux shows
    // as a writable socket with an error pending.
    const int fds_before = open_fd_count();
    Progress prog;
    prog.code = VUVE_PROGRESS_CONNECT;
    const Timing t = prog.timing(20, 5);   // waits of 20 us, deadline 100 ms
    // A value that can't be mistaken for the result: the -1 checked below must have been written
    // by tcp_connect.
    int sock = 123;
    EXPECT_EQ(tcp_connect(addr("127.5.0.9"), &sock, t, true), -11);
    EXPECT_EQ(sock, -1);
    EXPECT_GT(prog.calls.load(), 0);
    EXPECT_EQ(prog.wrong.load(), 0);
    // Every wait lasts its full time: at most one call per 20 us of the
    // 100 ms. A loop that spun on the writable socket would call far more often.
    EXPECT_LE(prog.calls.load(), 100 * 1000 / 20 + 1);
    // An equal count shows that the failed connect closed every socket it opened.
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST(TcpConnect, SilentAddressTimesOutWithTheCallbackConsulted)
{
    Listener l("127.5.0.2", kFramedTcpPort);
    ASSERT_GE(l.fd, 0);
    ASSERT_TRUE(l.make_silent("127.5.0.2", kFramedTcpPort));
    // Taken after the listener and its filler are open, so that only sockets left by the connect
    // below would change the count.
    const int fds_before = open_fd_count();
    Progress prog;
    prog.code = VUVE_PROGRESS_CONNECT;
    int sock = -1;
    EXPECT_EQ(tcp_connect(addr("127.5.0.2"), &sock, prog.timing(20, 5), true), -11);
    EXPECT_GT(prog.calls.load(), 0);
    // The bound is 100000 us / 20 us + 1 = 5001 calls.
    EXPECT_LE(prog.calls.load(), 100 * 1000 / 20 + 1);
    EXPECT_EQ(prog.wrong.load(), 0);
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST(TcpConnect, CancelDuringConnectLeavesNoSocketOpen)
{
    Listener l("127.5.0.3", kLegacyTcpPort);
    ASSERT_GE(l.fd, 0);
    ASSERT_TRUE(l.make_silent("127.5.0.3", kLegacyTcpPort));
    for (const char *ip : {"127.5.0.3", "127.5.0.10"}) {   // silent, then refused
        SCOPED_TRACE(ip);
        const int fds_before = open_fd_count();
        Progress prog;
        prog.code = VUVE_PROGRESS_CONNECT;
        prog.answer = 0;
        int sock = -1;
        // The deadline would be 5 s away. A single progress call in both cases shows that the
        // first answer of 0 ends the attempt, whether the address is silent or refuses.
        EXPECT_EQ(tcp_connect(addr(ip), &sock, prog.timing(1000, 5), false), -13);
        EXPECT_EQ(prog.calls.load(), 1);
        EXPECT_EQ(sock, -1);
        EXPECT_EQ(open_fd_count(), fds_before);
    }
}

// ---- dispatch -------------------------------------------------------------

namespace {
// The least a dispatch needs: a device with one flag set and its other fields zero, plus the
// client end of a socket pair as the open connection.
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

TEST(TcpDispatch, KeyOutsideTheTableIsAnErrorAndSendsNothing)
{
    // Gaps between valid keys, and numbers too large for a command byte.
    const uint16_t keys[] = {3, 15, 87, 121, 255, 259, 1000};
    for (uint16_t key : keys) {
        SCOPED_TRACE(key);
        SocketPair p;
        DirectedSlot s(p.client);
        // Arguments 1 and 2 are no usable addresses, so an encoder that took one for a pointer
        // would crash. The empty sent() then shows that the lookup fails before anything is
        // written.
        EXPECT_EQ(tcp_dispatch(static_cast<TcpKey>(key), s.slot, 1, 2, quick()), Ir::no_command);
        EXPECT_TRUE(p.sent().empty());
    }
}

TEST(TcpDispatch, KeyZeroFindsTheChallengeBeforeTheEndMark)
{
    SocketPair p;
    DirectedSlot s(p.client);
    p.queue(framed_reply(0, 1, {0xA1, 0xB2, 0xC3, 0xD4}));
    uint8_t challenge[4] = {};
    // The output address travels as an integer in the second argument. The four payload bytes land
    // there without the reply header.
    EXPECT_EQ(tcp_dispatch(TcpKey::challenge, s.slot, 0, reinterpret_cast<uintptr_t>(challenge), quick()), 1);
    EXPECT_EQ(p.sent(), (Bytes{0, 1, 0, 0}));
    EXPECT_EQ(Bytes(challenge, challenge + 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
}

TEST(TcpDispatch, ReturnsTheEncodersResultUnchanged)
{
    SocketPair p;
    DirectedSlot s(p.client);
    p.queue(framed_reply(34, 0xFE));
    // Status 0xFE maps to -15 in the exchange, and the dispatch must pass that on rather than
    // reduce it to a plain failure.
    EXPECT_EQ(tcp_dispatch(TcpKey::set_netmask, s.slot, 255, addr("255.255.255.0"), quick()), -15);
}
