// A command takes only its own request's answer: datagrams that reach its
// sockets from elsewhere (another device, the device's other port), late
// answers already waiting before the request goes out are passed over, and the
// values stored are those of the real answer. A scripted device on 127.0.6.x
// sends the stray datagram and then the real answer, in that order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ir_compare.h"
#include "udp.h"
#include "udp_commands.h"
#include "vuve_defs.h"

using namespace vuve;

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

int bound_socket(uint32_t addr, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_to(int fd, const Bytes &b, const sockaddr_in &to)
{
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// A device at 127.0.6.x with both its ports. On each request (on either
// port) it lets the script send what it wants, from which socket it wants.
class ScriptedDevice {
public:
    struct Sockets {
        int framed;
        int legacy;
    };
    using Script = std::function<void(const Sockets &, const Bytes &req, const sockaddr_in &from)>;

    explicit ScriptedDevice(uint8_t first_host, Script script = {}) : script_(std::move(script))
    {
        for (int host = first_host; host < 255 && addr_ == 0; ++host) {
            const uint32_t a = htonl(0x7F000600u | static_cast<uint32_t>(host));
            const int f = bound_socket(a, kFramedUdpPort);
            const int l = f >= 0 ? bound_socket(a, kLegacyUdpPort) : -1;
            if (l >= 0) {
                sockets_ = {f, l};
                addr_ = a;
            } else if (f >= 0) {
                close(f);
            }
        }
        if (addr_ != 0)
            thread_ = std::thread([this] { run(); });
    }

    ~ScriptedDevice()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (addr_ != 0) {
            close(sockets_.framed);
            close(sockets_.legacy);
        }
    }

    bool ok() const { return addr_ != 0; }
    uint32_t addr() const { return addr_; }
    const Sockets &sockets() const { return sockets_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p[2] = {{sockets_.framed, POLLIN, 0}, {sockets_.legacy, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0)
                continue;
            for (const pollfd &q : p) {
                if ((q.revents & POLLIN) == 0)
                    continue;
                uint8_t buf[2048];
                sockaddr_in from{};
                socklen_t from_len = sizeof from;
                const ssize_t n = recvfrom(q.fd, buf, sizeof buf, 0,
                                           reinterpret_cast<sockaddr *>(&from), &from_len);
                if (n > 0 && script_)
                    script_(sockets_, Bytes(buf, buf + n), from);
            }
        }
    }

    Sockets sockets_{-1, -1};
    uint32_t addr_ = 0;
    Script script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

constexpr uint32_t kRightMask = 0x00FFFFFFu;   // 255.255.255.0 as held
constexpr uint32_t kWrongMask = 0u;
constexpr uint32_t kCurrentChallenge = 0x11223344u;
constexpr uint32_t kNextChallenge = 0x55667788u;

// The legacy info answer (86 bytes) with the netmask at block offset 72.
Bytes info_answer(uint32_t challenge, uint32_t netmask)
{
    Bytes r(86, 0);
    r[0] = 0x81;
    r[3] = 86;
    put32(r, 6, challenge);
    put32(r, 6 + kInfoNetmask, netmask);
    return r;
}

// The framed netmask answer (24 bytes).
Bytes netmask_answer(uint32_t netmask)
{
    Bytes r(24, 0);
    r[0] = 34 | 0x80;
    r[3] = 24;
    put32(r, 20, netmask);
    return r;
}

enum class Stray {
    other_port,        // the device's other port (a late search answer)
    other_device,      // the same port of another address
    waiting,           // already waiting before the request goes out
};

struct Case {
    const char *name;
    bool legacy;
    Stray stray;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class StaleReplies : public ::testing::TestWithParam<Case> {};

TEST_P(StaleReplies, OnlyTheRequestsOwnAnswerIsTaken)
{
    const Case &c = GetParam();
    ScriptedDevice other(100);
    ASSERT_TRUE(other.ok());
    const Bytes wrong = c.legacy ? info_answer(kCurrentChallenge, kWrongMask)
                                 : netmask_answer(kWrongMask);
    const Bytes right = c.legacy ? info_answer(kNextChallenge, kRightMask)
                                 : netmask_answer(kRightMask);
    std::atomic<int> requests{0};
    ScriptedDevice device(1, [&](const ScriptedDevice::Sockets &s, const Bytes &,
                                 const sockaddr_in &from) {
        ++requests;
        const int own = c.legacy ? s.legacy : s.framed;
        switch (c.stray) {
        case Stray::other_port: send_to(c.legacy ? s.framed : s.legacy, wrong, from); break;
        case Stray::other_device:
            send_to(c.legacy ? other.sockets().legacy : other.sockets().framed, wrong, from);
            break;
        case Stray::waiting: break;
        }
        send_to(own, right, from);
    });
    ASSERT_TRUE(device.ok());

    const UdpCommand *row = udp_find_command(c.legacy ? 257 : 34);
    ASSERT_NE(row, nullptr);
    Timing timing;
    timing.wait_ms = 2000;
    timing.tries = 1;
    UdpSet set;
    ASSERT_EQ(udp_open_command_sockets(set, row->legacy, row->cmd, timing), Ir::ok);

    if (c.stray == Stray::waiting) {
        // A late answer of an earlier exchange on the port this set now holds.
        const SockKind kind = c.legacy ? SockKind::fixed : SockKind::reply;
        sockaddr_in to{};
        for (int i = 0; i < set.count; ++i) {
            if (set.entry[i].kind != kind)
                continue;
            socklen_t len = sizeof to;
            ASSERT_EQ(getsockname(set.entry[i].fd, reinterpret_cast<sockaddr *>(&to), &len), 0);
        }
        ASSERT_NE(to.sin_port, 0);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        send_to(c.legacy ? device.sockets().legacy : device.sockets().framed, wrong, to);
        pollfd p{};
        for (int i = 0; i < set.count; ++i) {
            if (set.entry[i].kind == kind)
                p = pollfd{set.entry[i].fd, POLLIN, 0};
        }
        ASSERT_EQ(poll(&p, 1, 2000), 1);   // it is there before the request is sent
    }

    _DSDEVICE dev{};
    dev.id = c.legacy ? kCurrentChallenge : 0x80001234u;
    dev.model = 0x0203;
    dev.ip1 = device.addr();
    LegacyArgs args;
    uint8_t block[kInfoBlockSize] = {};
    uint32_t netmask = 0xDEADBEEFu;
    const uint32_t port = 1;
    const Ir r = c.legacy ? udp_run_command(*row, set, dev.ip1, dev, &args, block, timing)
                          : udp_run_command(*row, set, dev.ip1, dev, const_cast<uint32_t *>(&port),
                                            &netmask, timing);
    ASSERT_EQ(r, Ir::ok);
    EXPECT_EQ(requests.load(), 1);
    if (c.legacy) {
        uint32_t got;
        std::memcpy(&got, block + kInfoNetmask, 4);
        EXPECT_EQ(got, kRightMask);
        EXPECT_EQ(dev.id, kNextChallenge);   // the next request is proven right
    } else {
        EXPECT_EQ(netmask, kRightMask);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strays, StaleReplies,
    ::testing::Values(Case{"FramedFromOtherPort", false, Stray::other_port},
                      Case{"FramedFromOtherDevice", false, Stray::other_device},
                      Case{"FramedWaitingBeforeTheRequest", false, Stray::waiting},
                      Case{"LegacySearchAnswerOnTheFixedPort", true, Stray::other_port},
                      Case{"LegacyFromOtherDevice", true, Stray::other_device},
                      Case{"LegacyWaitingBeforeTheRequest", true, Stray::waiting}),
    [](const auto &p) { return std::string(p.param.name); });

// The rule itself: the sender's address and port.
TEST(UdpSentBy, AddressAndPort)
{
    const uint32_t dev = htonl(0x7F000602u);
    struct Row {
        UdpAnswerOf req;
        uint32_t from;
        uint16_t port;
        bool sent_by;
    } rows[] = {
        {{dev, kLegacyUdpPort}, dev, kLegacyUdpPort, true},
        {{dev, kLegacyUdpPort}, dev, kFramedUdpPort, false},
        {{dev, kLegacyUdpPort}, dev + htonl(1), kLegacyUdpPort, false},
        {{dev, kFramedUdpPort}, dev, kFramedUdpPort, true},
        // A broadcast request is answered by whoever is there.
        {{0xFFFFFFFFu, kFramedUdpPort}, dev, 1234, true},
    };
    for (const Row &row : rows) {
        UdpDatagram got;
        got.from = row.from;
        got.from_port = row.port;
        EXPECT_EQ(udp_sent_by(row.req, got), row.sent_by) << "from port " << row.port;
    }
}

} // namespace
