// The configuration operations on a framed device: the TCP requests they send
// over the logged-in connection, against a scripted listener on 127.0.4.x.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ir_compare.h"
#include "slots.h"
#include "tcp.h"
#include "vuve.h"
#include "vuve_defs.h"

using namespace vuve;

namespace {

using Bytes = std::vector<uint8_t>;

// Accepts one connection on 127.0.4.x:4900 and answers every framed request
// (4-byte header, big-endian payload length) with a bare header carrying the
// status that status_for() picks for the request's position.
class FramedListener {
public:
    explicit FramedListener(std::function<uint8_t(size_t index)> status_for)
        : status_for_(std::move(status_for))
    {
        for (int host = 1; host < 255 && fd_ < 0; ++host) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(kFramedTcpPort);
            sa.sin_addr.s_addr = htonl(0x7F000400u | static_cast<uint32_t>(host));
            if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, 1) == 0) {
                fd_ = fd;
                addr_ = sa.sin_addr.s_addr;
            } else {
                close(fd);
            }
        }
        // Started from the constructor body, when every member run() touches is initialised,
        // including those declared after thread_.
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }

    ~FramedListener()
    {
        // The thread still polls fd_, so it is stopped and joined before the descriptor is closed.
        // Its polls last 20 ms at most, which keeps the join short.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }

    bool ok() const { return fd_ >= 0; }
    uint32_t addr() const { return addr_; }
    std::vector<Bytes> requests() const
    {
        // Returns a copy made under the lock, because the listener thread may append while the
        // test reads.
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    // Reads exactly n bytes, giving up when stop is set or the peer closes.
    bool read_n(int c, uint8_t *p, size_t n)
    {
        // The short poll lets a silent peer be left as soon as stop_ is set. With n = 0 the loop
        // is skipped and the result is true, so a request without payload is complete after its
        // header.
        while (n > 0 && !stop_) {
            pollfd pf{c, POLLIN, 0};
            if (poll(&pf, 1, 20) <= 0)
                continue;
            ssize_t r = recv(c, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return n == 0;
    }

    void run()
    {
        int c = -1;
        while (!stop_ && c < 0) {
            pollfd pf{fd_, POLLIN, 0};
            if (poll(&pf, 1, 20) > 0)
                c = accept(fd_, nullptr, nullptr);
        }
        if (c < 0)
            return;
        for (size_t i = 0; !stop_; ++i) {
            uint8_t head[4];
            if (!read_n(c, head, 4))
                break;
            Bytes req(head, head + 4);
            // Length bytes 0, 6 make the request 10 bytes long: 4 of header and 6 of payload.
            req.resize(4 + static_cast<size_t>(head[2] << 8 | head[3]));
            if (!read_n(c, req.data() + 4, req.size() - 4))
                break;
            {
                std::lock_guard<std::mutex> g(lock_);
                // Stored before the reply goes out: once an operation has its answer, requests()
                // already contains what it sent, and the tests need no waiting.
                requests_.push_back(req);
            }
            // Echoes the command byte, then the chosen status and a payload length of zero.
            const uint8_t reply[4] = {req[0], status_for_(i), 0, 0};
            // MSG_NOSIGNAL keeps a peer that has already closed from ending the test program with
            // SIGPIPE.
            send(c, reply, 4, MSG_NOSIGNAL);
        }
        close(c);
    }

    std::function<uint8_t(size_t)> status_for_;
    int fd_ = -1;
    uint32_t addr_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<Bytes> requests_;
};

// Copies the four bytes as they lie, at any alignment, so the result compares directly with
// inet_addr(), whose value is also in network order in memory.
uint32_t get32(const Bytes &b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

class FramedConfig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vuve_init(), VUVE_OK); }
    void TearDown() override
    {
        // Runs after the test body's locals are gone, so the listener has already stopped when the
        // handle is closed. A handle still at -1 was not opened.
        if (handle_ >= 0)
            vuve_close(handle_);
    }

    // Opens a handle on a framed device at addr and connects its TCP port as
    // a login would.
    void connect_to(uint32_t addr)
    {
        _DSDEVICE d{};
        d.id = 0x80001234u;
        d.model = 0x0051;
        d.flags = VUVE_DEV_DIRECTED;
        d.ip1 = d.ip1_reported = addr;
        ASSERT_EQ(vuve_open(&d, &handle_), VUVE_OK);
        // The shorter timing goes into the slot first, because tcp_connect below is given the same
        // timing.
        Slot *s = slot_get(handle_);
        s->timing.wait_ms = 500;
        s->timing.tries = 1;
        int sock = -1;
        ASSERT_EQ(tcp_connect(addr, &sock, s->timing, true), Ir::ok);
        // From here on the operations find a connected socket in the slot, and the requests reach
        // the listener.
        s->tcp_socket = sock;
    }

    int32_t handle_ = -1;
};

TEST_F(FramedConfig, AddressModeAndSaveRequests)
{
    FramedListener peer([](size_t) { return uint8_t{1}; });
    ASSERT_TRUE(peer.ok());
    connect_to(peer.addr());

    ASSERT_EQ(vuve_set_ip(handle_, 255, inet_addr("192.0.2.10")), VUVE_OK);
    ASSERT_EQ(vuve_set_netmask(handle_, 255, inet_addr("255.255.255.0")), VUVE_OK);
    ASSERT_EQ(vuve_set_gateway(handle_, 0, inet_addr("192.0.2.1")), VUVE_OK);
    ASSERT_EQ(vuve_set_ip_config(handle_, 255, 2), VUVE_OK);
    ASSERT_EQ(vuve_save_restart(handle_), VUVE_OK);

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 5u);
    const uint8_t address_cmds[3] = {33, 34, 35};
    const uint32_t values[3] = {inet_addr("192.0.2.10"), inet_addr("255.255.255.0"),
                                inet_addr("192.0.2.1")};
    // 255 and 0 are both used as port values, so the check of byte 8 can tell a port that is
    // passed through from a constant.
    const uint8_t ports[3] = {255, 255, 0};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reqs[i].size(), 10u);
        EXPECT_EQ(reqs[i][0], address_cmds[i]);
        EXPECT_EQ(get32(reqs[i], 4), values[i]);   // the address, network order
        EXPECT_EQ(reqs[i][8], ports[i]);           // the port, little-endian
        EXPECT_EQ(reqs[i][9], 0);
    }
    // Payload length 3: port 255 as the bytes 255, 0, then the mode 2.
    EXPECT_EQ(reqs[3], (Bytes{36, 1, 0, 3, 255, 0, 2}));
    EXPECT_EQ(reqs[4], (Bytes{2, 1, 0, 2, 0, 0}));
}

// The list goes out as 16 entries with flag 1, then index 0 with the enable
// setting and item 0 again.
TEST_F(FramedConfig, AclListIsWrittenEntryByEntry)
{
    FramedListener peer([](size_t) { return uint8_t{1}; });
    ASSERT_TRUE(peer.ok());
    connect_to(peer.addr());
    _DSACLITEM items[16] = {};
    for (uint32_t i = 0; i < 16; ++i)
        items[i] = {i % 2, inet_addr("192.0.2.0") + (i << 24), 0xFFFFFFFFu};
    ASSERT_EQ(vuve_set_acl(handle_, 0, items), VUVE_OK);

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 17u);
    for (size_t i = 0; i < 17; ++i) {
        SCOPED_TRACE(i);
        // Requests 0 to 15 carry their own item; the seventeenth, at position 16, carries item 0
        // again.
        const size_t item = i < 16 ? i : 0;
        // 4 bytes of header, 4 that begin with flag and index, and the 12 bytes of the item.
        ASSERT_EQ(reqs[i].size(), 20u);
        EXPECT_EQ(reqs[i][0], 81);
        EXPECT_EQ(reqs[i][4], i < 16 ? 1 : 0);     // flag
        EXPECT_EQ(reqs[i][5], item);               // index
        EXPECT_EQ(std::memcmp(&reqs[i][8], &items[item], 12), 0);
    }
}

TEST_F(FramedConfig, AclWriteStopsAtTheFirstRefusal)
{
    // Positions count from 0, so the third request is the one answered with 0xFC.
    FramedListener peer([](size_t i) { return uint8_t{i == 2 ? uint8_t{0xFC} : uint8_t{1}}; });
    ASSERT_TRUE(peer.ok());
    connect_to(peer.addr());
    _DSACLITEM items[16] = {};
    EXPECT_EQ(vuve_set_acl(handle_, 1, items), VUVE_ERR_REFUSED);
    // Two accepted entries and the refused one; the other 14 of the 17 requests are not sent.
    EXPECT_EQ(peer.requests().size(), 3u);
}

} // namespace
