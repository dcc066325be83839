// The simulator over real sockets on loopback (127.0.3.x): where replies go,
// the legacy challenge across requests, faults, restarts and the extension
// points. Shared mode is checked in a network namespace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "crypto.h"
#include "devsim.h"

using namespace devsim;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kWaitMs = 2000;   // upper bound for a reply that must come

uint32_t ip(const char *t) { return inet_addr(t); }
template <typename T> T at(const Bytes &b, size_t off)
{
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}
template <typename T> void put(Bytes &b, size_t off, T v) { std::memcpy(b.data() + off, &v, sizeof v); }

// A plain UDP socket standing in for the library.
class Client {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back.
    // Tests can then run several clients at once and hand the number to a legacy device as its
    // reply port.
    explicit Client(const char *address = "127.0.0.1")
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Without this option the system rejects sends to a broadcast address, which the shared
        // mode test needs.
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr(address);
        ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    // The object owns its descriptor and has no copy handling of its own, so pass it by reference;
    // a copy would close the same descriptor twice.
    ~Client() { close(fd_); }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }

    // The result of sendto is not checked. A request that could not be sent shows up in the test
    // as a reply that never comes.
    void send(const char *to, uint16_t port, const Bytes &b) const
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr(to);
        sa.sin_port = htons(port);
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }

    struct Got {
        Bytes bytes;
        uint32_t from;
        uint16_t from_port;
    };
    // Returns nothing when no datagram arrives in time. A wait of 0 only looks at what is already
    // queued, while a positive wait gives an unwanted reply the chance to turn up.
    std::optional<Got> recv(int wait_ms = kWaitMs) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return std::nullopt;
        // The buffer is larger than any reply these tests expect and is cut to the received size
        // afterwards, so tests can check lengths through bytes.size().
        Got g{Bytes(2048), 0, 0};
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ssize_t n = recvfrom(fd_, g.bytes.data(), g.bytes.size(), 0, reinterpret_cast<sockaddr *>(&sa), &len);
        if (n < 0)
            return std::nullopt;
        g.bytes.resize(static_cast<size_t>(n));
        g.from = sa.sin_addr.s_addr;
        g.from_port = ntohs(sa.sin_port);
        return g;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
};

// Leaves the reply form at its default, which gives the 24-byte search reply. The netmask and
// gateway are set because the tests query them.
DeviceConfig framed(const char *address)
{
    DeviceConfig c;
    c.address = address;
    c.id = 0x80001111u;
    c.model = 0x0051;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x00, 0x11, 0x11};
    c.netmask = ip("255.255.255.0");
    c.gateway = ip("127.0.3.1");
    return c;
}

// The reply port is a parameter so that a test can direct search replies to a socket of its own,
// on whatever port the system gave it.
DeviceConfig legacy(const char *address, uint16_t reply_port)
{
    DeviceConfig c;
    c.generation = Generation::legacy;
    c.address = address;
    // Also the challenge a fresh device starts with. Tests prove their first command against this
    // value.
    c.id = 0x11223344u;
    c.model = 0x0103;
    c.serial = 0x0042;
    c.password = "letmein";
    c.legacy_reply_port = reply_port;
    return c;
}

Bytes framed_request(const DeviceConfig &c, uint8_t cmd, size_t len)
{
    Bytes b(len, 0);
    b[0] = cmd;
    // Only the low byte of the length is written, so this helper suits requests of up to 255
    // bytes. The longest one here has 22.
    b[3] = static_cast<uint8_t>(len);
    put(b, 8, c.id);
    put(b, 12, c.model);
    // Names the device by mac1, which is right for framed devices only.
    std::memcpy(&b[14], c.mac1.data(), 6);
    return b;
}

Bytes legacy_request(uint8_t cmd, size_t len, const char *password, uint32_t challenge)
{
    Bytes b(len, 0);
    b[0] = cmd;
    b[2] = static_cast<uint8_t>(len >> 8);
    b[3] = static_cast<uint8_t>(len);
    // The model and serial at bytes 22 to 25 stay zero here; the proof covers the password and the
    // challenge.
    if (len >= 26)
        vuve::password_proof(password, challenge, &b[6]);
    return b;
}

// A search that lists no known devices: command 1 and a length of 8, so every device it reaches
// answers.
const Bytes kSearch = {1, 0, 0, 8, 0, 0, 0, 0};

} // namespace

TEST(DevsimSockets, FramedReplyGoesToTheSourceAndTheRequestIsLogged)
{
    Simulator sim;
    DeviceConfig c = framed("127.0.3.2");
    sim.add_device(c);
    sim.start();
    Client client;
    ASSERT_TRUE(client.ok());

    client.send("127.0.3.2", 4800, framed_request(c, 34, 22));
    std::optional<Client::Got> got = client.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, ip("127.0.3.2"));
    EXPECT_EQ(got->from_port, 4800);
    ASSERT_EQ(got->bytes.size(), 24u);
    EXPECT_EQ(got->bytes[0], 0xA2);
    EXPECT_EQ(at<uint32_t>(got->bytes, 20), c.netmask);

    // The log is read without waiting once the reply is in. This relies on the simulator recording
    // a request before its reply can reach the client.
    const std::vector<RequestRecord> log = sim.requests(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, 34);
    EXPECT_EQ(log[0].port, 4800);
    EXPECT_EQ(log[0].from, ip("127.0.0.1"));
    // Ports in a record are in host order, like Client::port(), while its addresses stay in
    // network order, like the result of ip().
    EXPECT_EQ(log[0].from_port, client.port());
    EXPECT_EQ(log[0].to, ip("127.0.3.2"));
    EXPECT_EQ(log[0].bytes, framed_request(c, 34, 22));
    EXPECT_EQ(log[0].outcome, Outcome::answered);
}

TEST(DevsimSockets, LegacySearchReplyGoesToTheLegacyReplyPortCommandsToTheSource)
{
    // The reply socket has to exist before the device is added, because its port goes into the
    // configuration.
    Client commands;
    Client replies;   // stands in for the client's fixed port
    ASSERT_TRUE(commands.ok() && replies.ok());
    Simulator sim;
    sim.add_device(legacy("127.0.3.3", replies.port()));
    sim.start();

    // Sent from one socket and answered on the other: a legacy search reply ignores the port the
    // request came from. The info query below, on port 1029, is answered to its sender.
    commands.send("127.0.3.3", 4800, kSearch);
    std::optional<Client::Got> search = replies.recv();
    ASSERT_TRUE(search);
    EXPECT_EQ(search->bytes[0], 0x81);
    EXPECT_EQ(search->from, ip("127.0.3.3"));
    EXPECT_EQ(at<uint32_t>(search->bytes, 6), 0x11223344u);

    commands.send("127.0.3.3", 1029, legacy_request(1, 6, "", 0));
    std::optional<Client::Got> info = commands.recv();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->from_port, 1029);
    EXPECT_EQ(info->bytes[0], 0x81);
    EXPECT_EQ(info->bytes.size(), 86u);
    // Nothing went astray to the other socket.
    EXPECT_FALSE(replies.recv(0));
}

TEST(DevsimSockets, LegacyChallengeRollsAcrossRequests)
{
    // One socket takes both roles here, since only commands are sent and their replies come back
    // to the source.
    Client client;
    Simulator sim;
    sim.add_device(legacy("127.0.3.4", client.port()));
    sim.start();

    // The info query hands out the next challenge...
    client.send("127.0.3.4", 1029, legacy_request(1, 6, "", 0));
    std::optional<Client::Got> info = client.recv();
    ASSERT_TRUE(info);
    const uint32_t challenge = at<uint32_t>(info->bytes, 6);
    EXPECT_NE(challenge, 0x11223344u);
    EXPECT_EQ(sim.state(0).challenge, challenge);

    // ...the initial one is no good any more...
    Bytes stale = legacy_request(52, 30, "letmein", 0x11223344u);
    put(stale, 26, ip("127.0.3.254"));
    client.send("127.0.3.4", 1029, stale);
    std::optional<Client::Got> refused = client.recv();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->bytes[0], 0xB4);
    EXPECT_EQ(refused->bytes[1], 6);
    // The configuration never set a gateway, so zero means that the refused command left it alone.
    EXPECT_EQ(sim.state(0).config.gateway, 0u);

    // ...and the one just handed out works once.
    Bytes fresh = legacy_request(52, 30, "letmein", challenge);
    put(fresh, 26, ip("127.0.3.254"));
    client.send("127.0.3.4", 1029, fresh);
    std::optional<Client::Got> ok = client.recv();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bytes[1], 0);
    // The accepted command rolled the challenge again. Sending the same request once more would be
    // refused.
    EXPECT_NE(at<uint32_t>(ok->bytes, 6), challenge);
    EXPECT_EQ(sim.state(0).config.gateway, ip("127.0.3.254"));

    const std::vector<RequestRecord> log = sim.requests(0);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].outcome, Outcome::refused);
    EXPECT_EQ(log[2].outcome, Outcome::answered);
}

TEST(DevsimSockets, DroppedAndUnknownRequestsAreLoggedButNotAnswered)
{
    Simulator sim;
    DeviceConfig c = framed("127.0.3.5");
    // A counter, not a switch: the first request uses it up, and the last check of the test
    // expects it to be back at 0.
    c.faults.drop_next = 1;
    sim.add_device(c);
    sim.start();
    Client client;

    client.send("127.0.3.5", 4800, framed_request(c, 34, 22));   // dropped
    client.send("127.0.3.5", 4800, framed_request(c, 99, 22));   // unknown
    client.send("127.0.3.5", 4800, framed_request(c, 35, 22));   // answered
    std::optional<Client::Got> got = client.recv();
    ASSERT_TRUE(got);
    // Datagrams on loopback keep their order: the first reply is the third's.
    EXPECT_EQ(got->bytes[0], 0xA3);

    // The third reply has arrived and requests are handled in order, so the two silent ones must
    // be in the log by now.
    const std::vector<RequestRecord> log = sim.requests(0);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].outcome, Outcome::dropped);
    EXPECT_EQ(log[1].outcome, Outcome::unknown);
    EXPECT_EQ(log[1].command, 99);
    EXPECT_EQ(log[2].outcome, Outcome::answered);
    EXPECT_EQ(sim.state(0).config.faults.drop_next, 0u);
}

TEST(DevsimSockets, AnswerTwiceAndDelayedReplies)
{
    Simulator sim;
    DeviceConfig twice = framed("127.0.3.6");
    twice.faults.answer_twice = true;
    DeviceConfig slow = framed("127.0.3.7");
    // The delay must hold back only this device's reply. If it blocked the loop, the other device
    // would have to wait for it too and the order below would change.
    slow.faults.delay_ms = 50;
    sim.add_device(twice);
    sim.add_device(slow);
    sim.start();
    Client client;

    client.send("127.0.3.7", 4800, kSearch);
    client.send("127.0.3.6", 4800, kSearch);
    std::vector<uint32_t> sources;
    // Two replies from the device that answers twice and one from the slow device make three.
    for (int i = 0; i < 3; ++i) {
        std::optional<Client::Got> got = client.recv();
        ASSERT_TRUE(got) << i;
        sources.push_back(got->from);
    }
    // The slow device's request went first, yet its reply comes last.
    EXPECT_EQ(sources, (std::vector<uint32_t>{ip("127.0.3.6"), ip("127.0.3.6"), ip("127.0.3.7")}));
    // Waits a little longer to make sure that the slow device answers once only and that no third
    // copy comes from the other.
    EXPECT_FALSE(client.recv(100));
}

TEST(DevsimSockets, ConfigChangesWhileRunningShowInTheNextReply)
{
    Simulator sim;
    sim.add_device(framed("127.0.3.8"));
    sim.start();
    Client client;
    client.send("127.0.3.8", 4800, kSearch);
    ASSERT_TRUE(client.recv());

    // Changes the configuration of a running device through a callback. No restart is needed for
    // the next search reply to take the new model and the longer form.
    sim.configure(0, [](DeviceConfig &c) {
        c.model = 0x0077;
        c.reply_form = 40;
    });
    client.send("127.0.3.8", 4800, kSearch);
    std::optional<Client::Got> got = client.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes.size(), 40u);
    EXPECT_EQ(at<uint16_t>(got->bytes, 12), 0x0077);
}

TEST(DevsimSockets, ReplyHookReplacesOrSilences)
{
    Simulator sim;
    sim.add_device(framed("127.0.3.9"));
    int calls = 0;
    // The hook gets the request and the finished reply, 24 bytes for this device. What it returns
    // is sent in place of that reply, and an empty result sends nothing.
    sim.set_reply_hook(0, [&](const RequestRecord &req, const Bytes &reply) -> std::optional<Bytes> {
        ++calls;
        EXPECT_EQ(req.command, 1);
        EXPECT_EQ(reply.size(), 24u);
        if (calls == 1)
            return Bytes{0xEE, 0xFF};
        return Bytes{};
    });
    sim.start();
    Client client;
    client.send("127.0.3.9", 4800, kSearch);
    client.send("127.0.3.9", 4800, kSearch);
    std::optional<Client::Got> got = client.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, (Bytes{0xEE, 0xFF}));
    // Waits until the second request has been handled. Otherwise the silence checked next could
    // simply mean that the simulator had not got to it yet.
    ASSERT_TRUE(sim.wait_requests(0, 2, std::chrono::milliseconds(kWaitMs)));
    EXPECT_FALSE(client.recv(100));
}

TEST(DevsimSockets, LegacySaveAndRestartMovesTheDeviceToItsNewAddress)
{
    Client client;
    Simulator sim;
    DeviceConfig c = legacy("127.0.3.10", client.port());
    sim.add_device(c);
    sim.start();

    // A device that has not been asked anything holds its id as challenge, so no info query is
    // needed before the first command. The address goes to byte 26 and the mask to byte 30.
    Bytes set_ip = legacy_request(51, 34, "letmein", c.id);
    put(set_ip, 26, ip("127.0.3.11"));
    put(set_ip, 30, ip("255.0.0.0"));
    client.send("127.0.3.10", 1029, set_ip);
    std::optional<Client::Got> r1 = client.recv();
    ASSERT_TRUE(r1);
    ASSERT_EQ(r1->bytes[1], 0);
    // Set, not yet restarted: still at the old address, reporting the new one.
    EXPECT_EQ(sim.state(0).bound, ip("127.0.3.10"));

    // Proven with the challenge from the first reply, since setting the address rolled it.
    client.send("127.0.3.10", 1029, legacy_request(53, 26, "letmein", at<uint32_t>(r1->bytes, 6)));
    std::optional<Client::Got> r2 = client.recv();
    ASSERT_TRUE(r2);
    ASSERT_EQ(r2->bytes[1], 0);
    EXPECT_EQ(r2->from, ip("127.0.3.10"));   // the answer leaves before the move
    // Read straight after the reply, so the move has to be complete by the time the state can be
    // read. The counter shows that the device restarted exactly once.
    const DeviceState st = sim.state(0);
    EXPECT_EQ(st.bound, ip("127.0.3.11"));
    EXPECT_EQ(st.restarts, 1u);
    EXPECT_EQ(st.config.netmask, ip("255.0.0.0"));

    client.send("127.0.3.11", 4800, kSearch);
    std::optional<Client::Got> search = client.recv();
    ASSERT_TRUE(search);
    EXPECT_EQ(search->from, ip("127.0.3.11"));
}

namespace {

// An extension with a UDP echo port per device, as a TCP extension would
// keep a listener per device.
class EchoExtension : public Extension {
public:
    // Opens one socket per bound address and hands it to the simulator's loop. If the bind fails,
    // the descriptor is closed and not stored, so device_unbound finds nothing to undo for that
    // device.
    void device_bound(Simulator &sim, size_t device, uint32_t address) override
    {
        events.push_back("bound " + std::to_string(device) + " " + ipv4_text(address));
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address;
        sa.sin_port = htons(4901);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            close(fd);
            return;
        }
        fds[device] = fd;
        // The device number is captured by value because the callback outlives this call. The
        // simulator is captured by reference, so it has to exist for as long as the descriptor is
        // watched.
        sim.watch(fd, POLLIN, [&sim, device](int s, short) {
            uint8_t buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // An empty datagram also ends here, which keeps the read of buf[0] below from using a
            // byte that was never received.
            if (n <= 0)
                return;
            RequestRecord rec;
            rec.command = buf[0];
            rec.port = 4901;
            rec.bytes.assign(buf, buf + n);
            // Answer a little later, through the loop's timer.
            sim.after(10, [s, from, bytes = rec.bytes] {
                sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&from),
                       sizeof from);
            });
            // Puts the request into the device's own log, next to those the simulator handles
            // itself, which is how the test finds port 4901 there.
            sim.record(device, rec);
        });
    }
    void device_unbound(Simulator &sim, size_t device, uint32_t address) override
    {
        events.push_back("unbound " + std::to_string(device) + " " + ipv4_text(address));
        auto it = fds.find(device);
        if (it != fds.end()) {
            // Stops the watch before closing. In the other order the loop could poll a closed
            // descriptor, or one whose number had already been given to another socket.
            sim.unwatch(it->second);
            close(it->second);
            fds.erase(it);
        }
    }
    std::vector<std::string> events;
    std::map<size_t, int> fds;
};

} // namespace

TEST(DevsimSockets, ExtensionsFollowTheDeviceAndShareTheLoop)
{
    // The test keeps its own reference, so the list of events can still be read after the
    // simulator is gone.
    auto echo = std::make_shared<EchoExtension>();
    Client client;
    {
        // The inner block destroys the simulator before the events are compared. The last
        // "unbound" entry comes from that shutdown.
        Simulator sim;
        sim.add_extension(echo);
        DeviceConfig c = framed("127.0.3.12");
        sim.add_device(c);
        sim.start();

        client.send("127.0.3.12", 4901, Bytes{7, 8, 9});
        std::optional<Client::Got> got = client.recv();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, (Bytes{7, 8, 9}));
        const std::vector<RequestRecord> log = sim.requests(0);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].port, 4901);

        // Changing the reported address does not move the device by itself. The restart does, and
        // it takes the extension along: the old address is unbound first, then the new one is
        // bound.
        sim.configure(0, [](DeviceConfig &cfg) { cfg.ip1_reported = inet_addr("127.0.3.13"); });
        sim.restart_device(0);
        client.send("127.0.3.13", 4901, Bytes{1});
        ASSERT_TRUE(client.recv());
    }
    EXPECT_EQ(echo->events, (std::vector<std::string>{"bound 0 127.0.3.12", "unbound 0 127.0.3.12",
                                                      "bound 0 127.0.3.13", "unbound 0 127.0.3.13"}));
    EXPECT_TRUE(echo->fds.empty());
}

TEST(DevsimSockets, BindingAnAddressInUseFails)
{
    Simulator first;
    first.add_device(framed("127.0.3.14"));
    first.start();
    Simulator second;
    second.add_device(framed("127.0.3.14"));
    // A failed start has to leave the simulator not running, which the next line checks.
    EXPECT_THROW(second.start(), std::system_error);
    EXPECT_FALSE(second.running());
    // Adding to a running simulator binds at once and reports the failure too.
    EXPECT_THROW(first.add_device(framed("127.0.3.14")), std::system_error);
    // Text that is not an address is rejected with a different exception type from a failed bind,
    // so a caller can tell the two apart.
    EXPECT_THROW(first.add_device(framed("not an address")), std::invalid_argument);
}

// Shared mode: one socket per port on 0.0.0.0 inside a private network
// namespace, many devices answering one broadcast from their own addresses.
TEST(DevsimSockets, SharedModeAnswersBroadcastsFromEachDeviceAddress)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    std::string failure;
    std::vector<std::string> notes;
    // unshare moves only the calling thread into the new namespace, so the work runs in a thread
    // of its own and the rest of the test process keeps its normal network. Results are gathered
    // in a string that the test reads after join.
    std::thread inside([&] {
        // The namespace belongs to this thread (and to the threads it starts).
        if (unshare(CLONE_NEWNET) != 0) {
            failure = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        // Everything on the namespace's loopback, which delivers broadcasts locally.
        const char *setup =
            "ip link set lo up && ip addr add 198.51.100.1/24 dev lo && "
            "ip addr add 198.51.100.10/24 dev lo && ip addr add 198.51.100.11/24 dev lo && "
            "ip addr add 198.51.100.12/24 dev lo";
        if (std::system(setup) != 0) {
            failure = "cannot set up the namespace's interfaces";
            return;
        }
        // Created after unshare because a socket belongs to the namespace it was opened in.
        Client client("198.51.100.1");
        Client legacy_replies("198.51.100.1");
        Options opt;
        opt.mode = SocketMode::shared;
        Simulator sim(opt);
        sim.add_device(framed("198.51.100.10"));
        sim.add_device(framed("198.51.100.11"));
        sim.add_device(legacy("198.51.100.12", legacy_replies.port()));
        try {
            sim.start();
        } catch (const std::exception &e) {
            failure = e.what();
            return;
        }

        for (const char *target : {"198.51.100.255", "255.255.255.255"}) {
            client.send(target, 4800, kSearch);
            std::vector<uint32_t> from;
            for (int i = 0; i < 2; ++i) {
                std::optional<Client::Got> got = client.recv();
                if (got)
                    from.push_back(got->from);
            }
            // The two framed devices may answer in either order, so the sources are sorted. ntohl
            // makes the comparison follow the written addresses instead of the byte order of the
            // host.
            std::sort(from.begin(), from.end(), [](uint32_t a, uint32_t b) { return ntohl(a) < ntohl(b); });
            if (from != std::vector<uint32_t>{ip("198.51.100.10"), ip("198.51.100.11")})
                failure += std::string("framed replies to ") + target + " wrong; ";
            std::optional<Client::Got> leg = legacy_replies.recv();
            if (!leg || leg->from != ip("198.51.100.12") || leg->bytes[0] != 0x81)
                failure += std::string("legacy reply to ") + target + " missing; ";
        }
        // A directed request reaches only its device; the legacy port only legacy devices.
        client.send("198.51.100.11", 4800, kSearch);
        std::optional<Client::Got> one = client.recv();
        if (!one || one->from != ip("198.51.100.11"))
            failure += "directed request not answered by its device; ";
        client.send("198.51.100.12", 1029, legacy_request(1, 6, "", 0));
        std::optional<Client::Got> info = client.recv();
        if (!info || info->from != ip("198.51.100.12") || info->bytes.size() != 86)
            failure += "legacy command not answered; ";
        // By now every expected reply has been read, so anything that still arrives is a duplicate
        // or comes from a device that should have stayed quiet.
        if (client.recv(100))
            failure += "an extra reply; ";
        // The first device sees the two broadcasts only. The second also gets the directed search
        // and the third the info query, which makes three for each of them.
        if (sim.requests(0).size() != 2 || sim.requests(1).size() != 3 || sim.requests(2).size() != 3)
            failure += "request counts wrong; ";
    });
    inside.join();
    EXPECT_EQ(failure, "");
}

TEST(DevsimSockets, RestartBeforeStartOnlyMovesTheState)
{
    Simulator sim;
    sim.add_device(framed("127.0.3.15"));
    sim.configure(0, [](DeviceConfig &c) { c.ip1_reported = inet_addr("127.0.3.16"); });
    // Without sockets the restart has nothing to rebind, but it still takes over the reported
    // address and counts.
    sim.restart_device(0);
    EXPECT_EQ(sim.state(0).bound, ip("127.0.3.16"));
    EXPECT_EQ(sim.state(0).restarts, 1u);

    // The start has to bind the address the restart moved to, not the one the device was added
    // with.
    sim.start();
    Client client;
    client.send("127.0.3.16", 4800, kSearch);
    std::optional<Client::Got> got = client.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, ip("127.0.3.16"));
}

TEST(DevsimSockets, LogLimitKeepsTheNewestRecords)
{
    Options opt;
    opt.log_limit = 3;
    Simulator sim(opt);
    sim.add_device(framed("127.0.3.17"));
    std::vector<size_t> sizes;
    // Records are added directly, without starting the simulator, so the log's length can be
    // followed after each one.
    for (uint8_t i = 0; i < 8; ++i) {
        RequestRecord r;
        r.command = i;
        sim.record(0, r);
        sizes.push_back(sim.requests(0).size());
    }
    // The log is trimmed in batches. It may grow to 5 with a limit of 3, and the sixth record cuts
    // it back to the newest three. Records 0 to 5 shrink to 3, 4 and 5, then 6 and 7 follow, so
    // the first one left is 3.
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 3, 4, 5, 3, 4, 5}));
    const std::vector<RequestRecord> log = sim.requests(0);
    EXPECT_EQ(log.front().command, 3);
    EXPECT_EQ(log.back().command, 7);
}
