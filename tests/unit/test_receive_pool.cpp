// The simulator's receiving threads for bulk data, on socket pairs: several
// transfers at once end with exactly their bytes, a pause and a closing peer
// hand the transfer back where they happen, and a cancelled transfer is left
// alone from then on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bulk_receiver.h"
#include "receive_pool.h"
#include "test_tcp_peer.h"

using namespace devsim;

namespace {

using tcptest::Bytes;

// A connected stream pair: the pool reads `device` (made non-blocking), the
// test writes `host`.
struct Pair {
    tcptest::SocketPair ends;
    const int device = ends.device;
    const int host = ends.client;
    Pair() { fcntl(device, F_SETFL, fcntl(device, F_GETFL) | O_NONBLOCK); }
};

// A framed start request announcing n data bytes.
BulkSession session_for(uint32_t n, BulkSettings s)
{
    const Bytes req{5, 1, 0, 4, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    return BulkSession(false, req.data(), req.size(), s);
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 11));
    return b;
}

// Writes bytes in pieces of `piece` (blocking socket).
void write_all(int fd, const Bytes &b, size_t piece)
{
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t r = send(fd, b.data() + done, std::min(piece, b.size() - done), MSG_NOSIGNAL);
        if (r <= 0)
            return;
        done += static_cast<size_t>(r);
    }
}

// Collects ended transfers until `n` have come or 10 s have passed.
std::map<uint64_t, std::vector<ReceivePool::End>> wait_ended(ReceivePool &pool, size_t n)
{
    std::map<uint64_t, std::vector<ReceivePool::End>> got;
    size_t count = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count < n && std::chrono::steady_clock::now() < until) {
        pollfd p{pool.ready_fd(), POLLIN, 0};
        poll(&p, 1, 100);
        for (const ReceivePool::Ended &e : pool.take_ended()) {
            got[e.id].push_back(e.how);
            ++count;
        }
    }
    return got;
}

TEST(ReceivePool, TransfersAtOnceEndCompleteWithExactlyTheirBytes)
{
    // More transfers than threads, sizes on and off the block size, the
    // sender's pieces small and large; a byte more than announced is left
    // in the socket for the request that follows.
    struct Case {
        uint32_t size;
        size_t piece;
    };
    const Case cases[] = {{1, 1},           {256, 100},         {262144, 65536},
                          {262145, 4096},   {1000000, 1 << 20}, {3 << 20, 300000},
                          {777777, 256}};
    ReceivePool pool(3);
    BulkSettings keep;
    keep.keep_data = true;
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<std::unique_ptr<BulkSession>> sessions;
    std::vector<Bytes> data;
    for (size_t i = 0; i < std::size(cases); ++i) {
        pairs.push_back(std::make_unique<Pair>());
        ASSERT_GE(pairs.back()->device, 0);
        sessions.push_back(std::make_unique<BulkSession>(session_for(cases[i].size, keep)));
        data.push_back(pattern(cases[i].size, static_cast<uint8_t>(i)));
        ASSERT_TRUE(pool.receive(i + 1, pairs[i]->device, *sessions[i]));
    }
    std::vector<std::thread> senders;
    for (size_t i = 0; i < std::size(cases); ++i) {
        senders.emplace_back([&, i] {
            Bytes with_next = data[i];
            with_next.push_back(0xA5);
            write_all(pairs[i]->host, with_next, cases[i].piece);
        });
    }
    const auto ended = wait_ended(pool, std::size(cases));
    for (std::thread &t : senders)
        t.join();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("size " + std::to_string(cases[i].size));
        auto it = ended.find(i + 1);
        ASSERT_NE(it, ended.end());
        EXPECT_EQ(it->second, std::vector<ReceivePool::End>{ReceivePool::End::complete});
        EXPECT_TRUE(sessions[i]->record().complete);
        EXPECT_EQ(sessions[i]->record().received, cases[i].size);
        EXPECT_TRUE(sessions[i]->record().data == data[i]);
        uint8_t next = 0;
        EXPECT_EQ(recv(pairs[i]->device, &next, 1, 0), 1);
        EXPECT_EQ(next, 0xA5);
    }
}

TEST(ReceivePool, PauseAndClosingPeerHandTheTransferBackWhereTheyHappen)
{
    struct Case {
        const char *name;
        uint64_t pause_after;
        size_t sent;
        bool close_after;
        ReceivePool::End how;
        uint64_t received;
    };
    const Case cases[] = {
        {"pause", 5000, 20000, false, ReceivePool::End::paused, 5000},
        {"pause at the first byte", 0, 100, false, ReceivePool::End::paused, 0},
        {"peer closes", UINT64_MAX, 7000, true, ReceivePool::End::closed, 7000},
        {"peer closes at once", UINT64_MAX, 0, true, ReceivePool::End::closed, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReceivePool pool(2);
        Pair pair;
        ASSERT_GE(pair.device, 0);
        BulkSettings s;
        s.pause_after = c.pause_after;
        s.pause_ms = 1000;
        BulkSession session = session_for(20000, s);
        if (c.pause_after == 0) {
            // A session whose pause is due at once is not taken: the caller pauses.
            EXPECT_FALSE(pool.receive(1, pair.device, session));
            continue;
        }
        ASSERT_TRUE(pool.receive(1, pair.device, session));
        write_all(pair.host, pattern(c.sent, 7), 4096);
        if (c.close_after)
            shutdown(pair.host, SHUT_WR);
        const auto ended = wait_ended(pool, 1);
        ASSERT_EQ(ended.count(1), 1u);
        EXPECT_EQ(ended.at(1), std::vector<ReceivePool::End>{c.how});
        EXPECT_EQ(session.record().received, c.received);
        EXPECT_FALSE(session.record().complete);
    }
}

TEST(ReceivePool, CancelledTransferIsNoLongerReadNorReported)
{
    ReceivePool pool(1);
    Pair pair;
    ASSERT_GE(pair.device, 0);
    BulkSession session = session_for(100000, {});
    ASSERT_TRUE(pool.receive(1, pair.device, session));
    write_all(pair.host, pattern(30000, 1), 30000);
    // Wait until the thread has taken the first bytes in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Bytes probe(1);
    while (std::chrono::steady_clock::now() < until &&
           recv(pair.device, probe.data(), 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pool.cancel(1);
    const uint64_t taken = session.record().received;
    EXPECT_EQ(taken, 30000u);

    // Whatever comes after the cancel stays in the socket for its owner,
    // also the end of the stream, and the transfer is never reported.
    const Bytes rest = pattern(70000, 2);
    write_all(pair.host, rest, 70000);
    shutdown(pair.host, SHUT_WR);
    Bytes got;
    for (;;) {
        Bytes buf(65536);
        const ssize_t r = recv(pair.device, buf.data(), buf.size(), 0);
        if (r <= 0)
            break;
        got.insert(got.end(), buf.begin(), buf.begin() + r);
    }
    EXPECT_TRUE(got == rest);
    EXPECT_EQ(session.record().received, taken);
    EXPECT_TRUE(pool.take_ended().empty());
}

} // namespace
