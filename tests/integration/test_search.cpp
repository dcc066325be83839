// The search through the public interface against simulated devices on
// loopback. Each test uses its own 127.0.2.x address so that tests running in
// parallel do not meet; tests with legacy devices share the client's fixed
// port 1028 and are serialised by CTest (RESOURCE_LOCK udp1028).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devsim.h"
#include "legacy_mac.h"
#include "localaddr.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace {

using devsim::DeviceConfig;
using devsim::Generation;
using devsim::Malformed;
using devsim::Outcome;

// What the search callback saw. The callback has no context argument, so
// the tests share this one record (tests in one process run one at a time).
struct Seen {
    std::vector<_DSDEVICE> devices;
    int pass_ends = 0;
    bool cancel_on_device = false;
    bool cancel_on_pass_end = false;
} g_seen;

int32_t on_device(_DSDEVICE *dev)
{
    if (dev == nullptr) {
        ++g_seen.pass_ends;
        return g_seen.cancel_on_pass_end ? 0 : 1;
    }
    g_seen.devices.push_back(*dev);
    return g_seen.cancel_on_device ? 0 : 1;
}

uint32_t ip(const char *text)
{
    return inet_addr(text);
}

DeviceConfig framed_device(const char *address, int form)
{
    DeviceConfig c;
    c.generation = Generation::framed;
    c.address = address;
    c.id = 0x80001234u;
    c.model = 0x0051;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x10, 0x20, 0x30};
    c.mac2 = {0x02, 0x5E, 0x7A, 0x10, 0x20, 0x31};
    c.ip2 = ip("198.51.100.20");
    c.reply_form = form;
    return c;
}

DeviceConfig legacy_device(const char *address, int form)
{
    DeviceConfig c;
    c.generation = Generation::legacy;
    c.address = address;
    c.id = 0x0A0B0C0Du;   // the first challenge
    c.model = 0x0101;     // a model code the legacy MAC rule knows
    c.serial = 0x0539;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x04, 0x05, 0x39};
    c.mac2 = {0x02, 0x5E, 0x7A, 0x04, 0x05, 0x3A};
    c.ip2 = ip("198.51.100.21");
    c.reply_form = form;
    return c;
}

class Search : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        ASSERT_EQ(vuve_init(), VUVE_OK);
        ASSERT_EQ(vuve::local_addr_refresh(), 1);
        senders_ = static_cast<size_t>(vuve::local_addr_count());
    }
    void TearDown() override
    {
        sim_.stop();
        vuve_cleanup();
    }

    size_t add(const DeviceConfig &c) { return sim_.add_device(c); }

    // Search requests go out from every local address, so one pass brings
    // the device one request per local address.
    size_t senders_ = 1;
    devsim::Simulator sim_;
};

class FramedForms : public Search, public ::testing::WithParamInterface<int> {};

TEST_P(FramedForms, DirectedSearchFindsTheDeviceAndEndsAfterIt)
{
    const int form = GetParam();
    const char *addr = form == 24 ? "127.0.2.2" : "127.0.2.3";
    DeviceConfig c = framed_device(addr, form);
    add(c);
    sim_.start();
    vuve_set_search_timing(200, 3);

    ASSERT_EQ(vuve_search(ip(addr), on_device), VUVE_OK);

    ASSERT_EQ(g_seen.devices.size(), 1u);
    // The search ended with the device: no pass ran to its end.
    EXPECT_EQ(g_seen.pass_ends, 0);
    const _DSDEVICE &d = g_seen.devices[0];
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.model, c.model);
    EXPECT_EQ(d.flags, VUVE_DEV_DIRECTED);
    EXPECT_EQ(d.ip1, ip(addr));
    EXPECT_EQ(d.ip1_reported, ip(addr));
    EXPECT_EQ(std::memcmp(d.mac1, c.mac1.data(), 6), 0);
    if (form == 40) {
        EXPECT_EQ(d.ip2, c.ip2);
        EXPECT_EQ(d.ip2_reported, c.ip2);
        EXPECT_EQ(std::memcmp(d.mac2, c.mac2.data(), 6), 0);
        EXPECT_EQ(d.ip_flags, 1);   // the first address is the datagram's source
    } else {
        EXPECT_EQ(d.ip2, 0u);
        EXPECT_EQ(d.ip_flags, 0);
    }

    // Only the first pass's requests, none listing a device.
    const std::vector<devsim::RequestRecord> log = sim_.requests(0);
    ASSERT_EQ(log.size(), senders_);
    for (const devsim::RequestRecord &r : log) {
        EXPECT_EQ(r.command, 1);
        EXPECT_EQ(r.bytes.size(), 8u);
        EXPECT_EQ(r.outcome, Outcome::answered);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FramedForms, ::testing::Values(24, 40));

TEST_F(Search, ReportedAddressOtherThanSourceKeepsBothAndClearsTheFlag)
{
    DeviceConfig c = framed_device("127.0.2.4", 40);
    c.ip1_reported = ip("203.0.113.9");
    add(c);
    sim_.start();
    vuve_set_search_timing(200, 2);

    ASSERT_EQ(vuve_search(ip("127.0.2.4"), on_device), VUVE_OK);
    ASSERT_EQ(g_seen.devices.size(), 1u);
    EXPECT_EQ(g_seen.devices[0].ip1_reported, ip("203.0.113.9"));
    EXPECT_EQ(g_seen.devices[0].ip1, ip("203.0.113.9"));
    EXPECT_EQ(g_seen.devices[0].ip_flags, 0);
}

class LegacyForms : public Search, public ::testing::WithParamInterface<int> {};

TEST_P(LegacyForms, FoundDirectlyAndNotAnsweringOnceListed)
{
    const int form = GetParam();
    const char *addr = form == 0x81 ? "127.0.2.10" : form == 0x82 ? "127.0.2.11" : "127.0.2.12";
    DeviceConfig c = legacy_device(addr, form);
    add(c);
    sim_.start();
    vuve_set_search_timing(150, 2);

    ASSERT_EQ(vuve_search(ip(addr), on_device), VUVE_OK);

    // A legacy device does not end a directed search: the first pass finds
    // it, the second lists it and stays quiet, which ends the search.
    ASSERT_EQ(g_seen.devices.size(), 1u);
    EXPECT_EQ(g_seen.pass_ends, 2);
    const _DSDEVICE &d = g_seen.devices[0];
    EXPECT_EQ(d.flags, VUVE_DEV_LEGACY | VUVE_DEV_DIRECTED);
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.model, c.model);
    EXPECT_EQ(d.serial, c.serial);
    EXPECT_EQ(d.ip1, ip(addr));
    uint8_t mac1[6] = {};
    if (form == 0x81)
        vuve::legacy_mac_from_model(c.model, c.serial, mac1);
    else
        std::memcpy(mac1, c.mac1.data(), 6);
    EXPECT_EQ(std::memcmp(d.mac1, mac1, 6), 0);
    if (form == 0x82) {
        EXPECT_EQ(d.ip2, c.ip2);
        EXPECT_EQ(std::memcmp(d.mac2, c.mac2.data(), 6), 0);
        EXPECT_EQ(d.ip_flags, 1);
    } else {
        EXPECT_EQ(d.ip2, 0u);
    }

    const std::vector<devsim::RequestRecord> log = sim_.requests(0);
    ASSERT_EQ(log.size(), 2 * senders_);
    for (size_t i = 0; i < log.size(); ++i) {
        const bool second_pass = i >= senders_;
        EXPECT_EQ(log[i].bytes.size(), second_pass ? 20u : 8u) << i;
        EXPECT_EQ(log[i].outcome, second_pass ? Outcome::listed : Outcome::answered) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, LegacyForms, ::testing::Values(0x81, 0x82, 0x85));

TEST_F(Search, DirectedSearchWithoutDeviceTimesOut)
{
    vuve_set_search_timing(100, 2);
    EXPECT_EQ(vuve_search(ip("127.0.2.20"), on_device), VUVE_ERR_TIMEOUT);
    EXPECT_TRUE(g_seen.devices.empty());
    EXPECT_EQ(g_seen.pass_ends, 2);
}

// Datagrams that pass the first checks but decode into no device (two bytes
// to the fixed port, every 30 ms) must not keep a pass open: the search ends
// after its tries of quiet waits. Before, each such datagram restarted the
// wait and the search ran for as long as they came.
TEST_F(Search, JunkDatagramsDoNotProlongTheSearch)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread junk([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1028);
        to.sin_addr.s_addr = ip("127.0.0.1");
        const uint8_t two[2] = {0x01, 0x00};
        // At most 20 s, far beyond the bound below.
        for (int i = 0; i < 650 && !stop.load(); ++i) {
            sendto(fd, two, sizeof two, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    constexpr int kTries = 2, kWaitMs = 300;
    vuve_set_search_timing(kWaitMs, kTries);
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = vuve_search(ip("127.0.2.21"), on_device);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    stop = true;
    junk.join();
    close(fd);
    EXPECT_EQ(r, VUVE_ERR_TIMEOUT);
    EXPECT_TRUE(g_seen.devices.empty());
    // Generous: tries x wait plus several seconds for a loaded machine.
    EXPECT_LT(took.count(), kTries * kWaitMs + 5000);
}

TEST_F(Search, DeviceAnsweringTwiceYieldsOneCallback)
{
    DeviceConfig c = legacy_device("127.0.2.21", 0x82);
    c.faults.answer_twice = true;
    add(c);
    sim_.start();
    vuve_set_search_timing(150, 2);

    ASSERT_EQ(vuve_search(ip("127.0.2.21"), on_device), VUVE_OK);
    EXPECT_EQ(g_seen.devices.size(), 1u);
}

struct SpoiledCase {
    const char *name;
    const char *address;
    Generation generation;
    Malformed malformed;
    uint8_t bad_result;
    int32_t expected;
};

void PrintTo(const SpoiledCase &k, std::ostream *os)
{
    *os << k.name;
}

class SpoiledReplies : public Search, public ::testing::WithParamInterface<SpoiledCase> {};

TEST_P(SpoiledReplies, AreIgnoredOrEndTheSearch)
{
    const SpoiledCase &k = GetParam();
    const std::string addr = k.address;
    DeviceConfig c = k.generation == Generation::framed ? framed_device(addr.c_str(), 24)
                                                        : legacy_device(addr.c_str(), 0x81);
    c.faults.malformed = k.malformed;
    c.faults.bad_result = k.bad_result;
    add(c);
    sim_.start();
    vuve_set_search_timing(100, 2);

    EXPECT_EQ(vuve_search(ip(addr.c_str()), on_device), k.expected);
    EXPECT_TRUE(g_seen.devices.empty());
    // The device did get the requests and answered them (badly).
    ASSERT_FALSE(sim_.requests(0).empty());
    EXPECT_EQ(sim_.requests(0)[0].outcome, Outcome::answered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpoiledReplies,
    ::testing::Values(
        SpoiledCase{"framed_result", "127.0.2.30", Generation::framed, Malformed::bad_result, 1, VUVE_ERR_TIMEOUT},
        SpoiledCase{"framed_result6", "127.0.2.31", Generation::framed, Malformed::bad_result, 6, VUVE_ERR_TIMEOUT},
        SpoiledCase{"framed_length", "127.0.2.32", Generation::framed, Malformed::wrong_length, 0, VUVE_ERR_TIMEOUT},
        SpoiledCase{"framed_truncated", "127.0.2.33", Generation::framed, Malformed::truncated, 0, VUVE_ERR_TIMEOUT},
        SpoiledCase{"legacy_result", "127.0.2.34", Generation::legacy, Malformed::bad_result, 1, VUVE_ERR_TIMEOUT},
        // Result 6 on the fixed port ends the whole search.
        SpoiledCase{"legacy_result6", "127.0.2.35", Generation::legacy, Malformed::bad_result, 6, VUVE_ERR_DENIED},
        SpoiledCase{"legacy_truncated", "127.0.2.36", Generation::legacy, Malformed::truncated, 0, VUVE_ERR_TIMEOUT}),
    [](const ::testing::TestParamInfo<SpoiledCase> &i) { return std::string(i.param.name); });

TEST_F(Search, SpoiledReplyIsSkippedAndTheNextPassFindsTheDevice)
{
    add(framed_device("127.0.2.40", 24));
    int calls = 0;
    // The first pass's replies carry a non-zero result; later ones are good.
    sim_.set_reply_hook(0, [&](const devsim::RequestRecord &,
                               const std::vector<uint8_t> &reply) -> std::optional<std::vector<uint8_t>> {
        if (++calls > static_cast<int>(senders_))
            return std::nullopt;
        std::vector<uint8_t> bad = reply;
        bad[1] = 3;
        return bad;
    });
    sim_.start();
    vuve_set_search_timing(100, 3);

    ASSERT_EQ(vuve_search(ip("127.0.2.40"), on_device), VUVE_OK);
    EXPECT_EQ(g_seen.devices.size(), 1u);
    EXPECT_EQ(g_seen.pass_ends, 1);
}

TEST_F(Search, CancelFromTheDeviceCallback)
{
    add(framed_device("127.0.2.41", 24));
    sim_.start();
    vuve_set_search_timing(200, 2);
    g_seen.cancel_on_device = true;

    EXPECT_EQ(vuve_search(ip("127.0.2.41"), on_device), VUVE_ERR_CANCELLED);
    EXPECT_EQ(g_seen.devices.size(), 1u);
}

TEST_F(Search, CancelAtTheEndOfAPass)
{
    vuve_set_search_timing(100, 5);
    g_seen.cancel_on_pass_end = true;

    EXPECT_EQ(vuve_search(ip("127.0.2.42"), on_device), VUVE_ERR_CANCELLED);
    EXPECT_EQ(g_seen.pass_ends, 1);
}

TEST_F(Search, TriesZeroRunsOnePass)
{
    DeviceConfig c = framed_device("127.0.2.43", 24);
    c.faults.drop_next = 1000;   // hears every request, answers none
    add(c);
    sim_.start();
    vuve_set_search_timing(100, 0);

    EXPECT_EQ(vuve_search(ip("127.0.2.43"), on_device), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(g_seen.pass_ends, 1);
    EXPECT_EQ(sim_.requests(0).size(), senders_);
}

TEST_F(Search, NewAddressAfterSaveAndRestartShowsInTheNextSearch)
{
    add(framed_device("127.0.2.44", 24));
    sim_.start();
    sim_.configure(0, [](DeviceConfig &cfg) { cfg.ip1_reported = inet_addr("127.0.2.45"); });
    sim_.restart_device(0);
    vuve_set_search_timing(150, 2);

    EXPECT_EQ(vuve_search(ip("127.0.2.44"), on_device), VUVE_ERR_TIMEOUT);
    ASSERT_EQ(vuve_search(ip("127.0.2.45"), on_device), VUVE_OK);
    ASSERT_EQ(g_seen.devices.size(), 1u);
    EXPECT_EQ(g_seen.devices[0].ip1, ip("127.0.2.45"));
    EXPECT_EQ(sim_.state(0).restarts, 1u);
}

} // namespace

namespace {

// Two network namespaces joined by a veth pair: the client side holds
// 198.51.100.1, the device side the addresses of the simulated devices.
class NamespacePair {
public:
    explicit NamespacePair(int devices)
    {
        const std::string id = std::to_string(getpid());
        client_ = "h2c" + id;
        device_ = "h2d" + id;
        const std::string batch = "/tmp/h2-netns-" + id + ".batch";
        {
            std::ofstream b(batch);
            b << "link set d" << id << " up\n";
            for (int i = 0; i < devices; ++i)
                b << "addr add " << device_address(i) << "/24 dev d" << id << "\n";
        }
        const std::string script =
            "ip netns add " + client_ + " && ip netns add " + device_ + " && ip -n " + client_ +
            " link add c" + id + " type veth peer name d" + id + " netns " + device_ + " && ip -n " +
            client_ + " addr add 198.51.100.1/24 dev c" + id + " && ip -n " + client_ +
            " link set c" + id + " up && ip -n " + device_ + " -batch " + batch;
        ok_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
        std::remove(batch.c_str());
    }
    ~NamespacePair()
    {
        // Nothing to do about a namespace that is gone already.
        (void)!std::system(("ip netns del " + client_ + " >/dev/null 2>&1").c_str());
        (void)!std::system(("ip netns del " + device_ + " >/dev/null 2>&1").c_str());
    }
    bool ok() const { return ok_; }

    // Runs fn on a thread that lives in the client or device namespace
    // (threads it starts stay there too).
    bool run_in(bool device_side, const std::function<void()> &fn) const
    {
        bool entered = false;
        std::thread t([&] {
            const std::string path = "/run/netns/" + (device_side ? device_ : client_);
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            entered = setns(fd, CLONE_NEWNET) == 0;
            close(fd);
            if (entered)
                fn();
        });
        t.join();
        return entered;
    }

    // 198.51.100.10 onwards.
    static std::string device_address(int i) { return "198.51.100." + std::to_string(10 + i); }

private:
    std::string client_, device_;
    bool ok_ = false;
};

} // namespace

// Hundreds of devices sharing one namespace all answer one broadcast; the
// search lists them all once, and the second pass (which lists them) is quiet.
TEST_F(Search, BroadcastSearchFindsHundredsOfDevicesInANamespace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces";
    constexpr int kDevices = 200;
    NamespacePair ns(kDevices);
    if (!ns.ok())
        GTEST_SKIP() << "cannot create network namespaces here";

    devsim::Options opt;
    opt.mode = devsim::SocketMode::shared;
    devsim::Simulator sim(opt);
    for (int i = 0; i < kDevices; ++i) {
        const std::string addr = NamespacePair::device_address(i);
        // Every fourth device is a legacy one.
        DeviceConfig c = i % 4 == 3 ? legacy_device(addr.c_str(), 0x82) : framed_device(addr.c_str(), 24);
        c.id += static_cast<uint32_t>(i);
        c.serial = static_cast<uint16_t>(c.serial + i);
        c.mac1[5] = static_cast<uint8_t>(i);
        c.mac1[4] = static_cast<uint8_t>(i >> 8);
        sim.add_device(c);
    }
    std::string start_error;
    ASSERT_TRUE(ns.run_in(true, [&] {
        try {
            sim.start();
        } catch (const std::exception &e) {
            start_error = e.what();
        }
    }));
    ASSERT_EQ(start_error, "");

    int32_t result = 0;
    ASSERT_TRUE(ns.run_in(false, [&] {
        vuve_set_search_timing(300, 2);
        result = vuve_search(0xFFFFFFFFu, on_device);
    }));
    sim.stop();

    EXPECT_EQ(result, VUVE_OK);
    ASSERT_EQ(g_seen.devices.size(), static_cast<size_t>(kDevices));
    std::vector<bool> seen(kDevices, false);
    for (const _DSDEVICE &d : g_seen.devices) {
        const uint32_t host = ntohl(d.ip1) & 0xFF;
        ASSERT_GE(host, 10u);
        const size_t i = host - 10;
        ASSERT_LT(i, seen.size());
        EXPECT_FALSE(seen[i]) << "device " << i << " reported twice";
        seen[i] = true;
        EXPECT_EQ(d.local_ip, ip("198.51.100.1"));
        EXPECT_EQ(d.flags & VUVE_DEV_DIRECTED, 0);
        EXPECT_EQ((d.flags & VUVE_DEV_LEGACY) != 0, i % 4 == 3) << i;
        EXPECT_EQ(d.mac1[5], static_cast<uint8_t>(i));
    }
    // Pass 1: every device answered; pass 2 listed them all and none answered.
    for (int i = 0; i < kDevices; ++i) {
        const std::vector<devsim::RequestRecord> log = sim.requests(static_cast<size_t>(i));
        ASSERT_EQ(log.size(), 2u) << i;
        EXPECT_EQ(log[0].outcome, Outcome::answered) << i;
        EXPECT_EQ(log[1].outcome, Outcome::listed) << i;
        EXPECT_EQ(log[1].bytes.size(), 8u + 12u * kDevices) << i;
    }
}
