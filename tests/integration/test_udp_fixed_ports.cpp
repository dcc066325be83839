// The fixed client ports of legacy exchanges: there are 16, every legacy
// exchange in flight holds one, and an exchange that finds them all held by
// this program's other exchanges waits for one instead of going without.
// Everything runs inside a network namespace of the test's own (its
// loopback, documentation-range addresses), so the fixed ports of other
// programs on the machine play no part; without root the tests are skipped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"
#include "../unit/ir_compare.h"
#include "slots.h"
#include "udp.h"
#include "vuve.h"
#include "vuve_defs.h"

using namespace vuve;

namespace {

uint32_t ip(const char *text) { return inet_addr(text); }

// Runs body on a thread of its own inside a fresh network namespace whose
// loopback is up and carries the given extra addresses. Returns what went
// wrong in setting up, empty when body ran.
std::string in_namespace(const std::vector<std::string> &addresses,
                         const std::function<void()> &body)
{
    std::string failure;
    std::thread inside([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            failure = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        std::string setup = "ip link set lo up";
        for (const std::string &a : addresses)
            setup += " && ip addr add " + a + "/24 dev lo";
        if (std::system(setup.c_str()) != 0) {
            failure = "cannot set up the namespace's loopback";
            return;
        }
        body();
    });
    inside.join();
    return failure;
}

uint16_t port_of(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

// The fixed port of a set, 0 when it has none.
uint16_t fixed_port(const UdpSet &set)
{
    for (int i = 0; i < set.count; ++i)
        if (set.entry[i].fd >= 0 && set.entry[i].kind == SockKind::fixed)
            return port_of(set.entry[i].fd);
    return 0;
}

int32_t keep_going(int32_t, int32_t, int32_t, void *) { return 1; }
int32_t cancel_at_once(int32_t, int32_t, int32_t, void *) { return 0; }

class FixedPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace";
    }
};

TEST_F(FixedPorts, WhenAllAreHeldByThisProgramALegacySetWaitsForTheOneThatCloses)
{
    const std::string failure = in_namespace({}, [] {
        Timing timing;
        timing.progress = &keep_going;
        std::vector<std::unique_ptr<UdpSet>> held;
        std::set<uint16_t> ports;
        for (int k = 0; k < kFixedPortCandidates; ++k) {
            held.push_back(std::make_unique<UdpSet>());
            ASSERT_EQ(udp_open_command_sockets(*held.back(), true, 1, timing), Ir::ok);
            ports.insert(fixed_port(*held.back()));
        }
        std::set<uint16_t> all;
        for (int k = 0; k < kFixedPortCandidates; ++k)
            all.insert(fixed_port_candidate(k));
        EXPECT_EQ(ports, all);
        EXPECT_EQ(udp_fixed_ports_held(), kFixedPortCandidates);

        // A framed command takes no fixed port, so it is not held up.
        {
            UdpSet framed;
            ASSERT_EQ(udp_open_command_sockets(framed, false, 1, timing), Ir::ok);
            EXPECT_EQ(fixed_port(framed), 0);
            EXPECT_EQ(framed.count, 1);
        }

        // A cancel during the wait ends it.
        {
            Timing cancelling;
            cancelling.progress = &cancel_at_once;
            UdpSet waiting;
            EXPECT_EQ(udp_open_command_sockets(waiting, true, 1, cancelling), Ir::cancelled);
            EXPECT_EQ(waiting.count, 0);
        }

        // The 17th waits until one of the others closes, then takes its port.
        UdpSet late;
        Ir late_result = Ir::fail;
        std::thread waiter([&] { late_result = udp_open_command_sockets(late, true, 1, timing); });
        const uint16_t freed = fixed_port(*held[5]);
        held[5].reset();
        waiter.join();
        EXPECT_EQ(late_result, Ir::ok);
        EXPECT_EQ(fixed_port(late), freed);
        held.clear();
        udp_close_sockets(late);
        EXPECT_EQ(udp_fixed_ports_held(), 0);
    });
    EXPECT_EQ(failure, "");
}

TEST_F(FixedPorts, PortsHeldByAnotherProgramFailAtOnceAsANetworkFailure)
{
    const std::string failure = in_namespace({}, [] {
        std::vector<int> foreign;
        for (int k = 0; k < kFixedPortCandidates; ++k) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(fixed_port_candidate(k));
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
            foreign.push_back(fd);
        }
        Timing timing;
        timing.progress = &keep_going;
        UdpSet set;
        EXPECT_EQ(udp_open_command_sockets(set, true, 1, timing), Ir::network);
        EXPECT_EQ(set.count, 0);
        EXPECT_EQ(udp_fixed_ports_held(), 0);
        for (int fd : foreign)
            close(fd);
    });
    EXPECT_EQ(failure, "");
}

// More legacy devices asked at once than there are fixed ports: every one
// answers, none is reported as failed because a port was busy.
TEST_F(FixedPorts, MoreLegacyExchangesAtOnceThanPortsAllSucceed)
{
    constexpr int kDevices = 24;
    std::vector<std::string> addresses;
    for (int i = 0; i < kDevices; ++i)
        addresses.push_back("198.51.100." + std::to_string(10 + i));
    std::vector<int32_t> results(kDevices, 1);
    const std::string failure = in_namespace(addresses, [&] {
        ASSERT_EQ(vuve_init(), VUVE_OK);
        devsim::Simulator sim;
        for (int i = 0; i < kDevices; ++i) {
            devsim::DeviceConfig c;
            c.generation = devsim::Generation::legacy;
            c.address = addresses[static_cast<size_t>(i)];
            c.id = 0x0A0B0C0Du;
            c.model = 0x0101;
            c.serial = static_cast<uint16_t>(0x0500 + i);
            c.mac1 = {0x02, 0x5E, 0x7A, 0x31, 0x00, static_cast<uint8_t>(i)};
            c.status.value0 = static_cast<uint32_t>(i);
            // Replies come late, so the exchanges overlap.
            c.faults.delay_ms = 150;
            sim.add_device(c);
        }
        sim.start();
        std::mutex m;
        std::condition_variable cv;
        int ready = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < kDevices; ++i) {
            threads.emplace_back([&, i] {
                _DSDEVICE d{};
                d.id = 0x0A0B0C0Du;
                d.model = 0x0101;
                d.flags = VUVE_DEV_DIRECTED | VUVE_DEV_LEGACY;
                d.ip1 = d.ip1_reported = ip(addresses[static_cast<size_t>(i)].c_str());
                d.serial = static_cast<uint32_t>(0x0500 + i);
                const uint8_t mac[6] = {0x02, 0x5E, 0x7A, 0x31, 0x00, static_cast<uint8_t>(i)};
                std::memcpy(d.mac1, mac, 6);
                int32_t h = -1;
                if (vuve_open(&d, &h) != VUVE_OK)
                    return;
                vuve::Slot *s = vuve::slot_get(h);
                s->timing.wait_ms = 2000;
                s->timing.tries = 1;
                {
                    std::unique_lock<std::mutex> g(m);
                    ++ready;
                    cv.notify_all();
                    cv.wait(g, [&] { return ready == kDevices; });
                }
                _DSSTATUS st{};
                results[static_cast<size_t>(i)] = vuve_get_status(h, &st);
                vuve_close(h);
            });
        }
        for (std::thread &t : threads)
            t.join();
        sim.stop();
        vuve_cleanup();
        EXPECT_EQ(udp_fixed_ports_held(), 0);
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(results, std::vector<int32_t>(kDevices, VUVE_OK));
}

} // namespace
