// A broadcast search through the device list while 1024 simulated devices
// answer and a flooder sends foreign and malformed datagrams to the
// searching client's ports and to the devices' ports. The search runs in the
// lab's host namespace, the devices and the flooder in its device namespace.
// Prints devices found, the time until all were listed, the flood rate and
// CPU time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_api.h"
#include "device_lab.h"
#include "devsim.h"
#include "dslist.h"
#include "load_figures.h"
#include "load_stat.h"
#include "modeltable.h"
#include "netns_lab.h"
#include "vuve.h"

namespace sorvel {
namespace {

constexpr int kDevices = 1024;
constexpr uint16_t kModel = 0x0051;
constexpr char kFlooderAddress[] = "192.0.2.250";
constexpr uint16_t kFixedClientPort = 1028;

uint32_t ip(const std::string &text)
{
    return inet_addr(text.c_str());
}

// Every device carries its own gateway, netmask and status serial, so that
// loading a device's configuration proves the record got that device's
// settings and no other's.
devsim::DeviceConfig device(int i)
{
    devsim::DeviceConfig c = lab::lab_framed_device(i);
    c.netmask = ip(i % 2 == 0 ? "255.255.255.0" : "255.255.254.0");
    c.gateway = ip("198.51.100." + std::to_string(1 + i % 250));
    c.status.serial = 70000u + static_cast<uint32_t>(i);
    _DSIPENTRY e{};
    e.ip = ip(c.address);
    e.netmask = c.netmask;
    e.gateway = c.gateway;
    c.ip_settings = {e};
    return c;
}

void put_be16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// A datagram that the protocol tells apart from a search reply, for the
// client's reply socket (framed side). None may be listed as a device.
std::vector<uint8_t> foreign_for_reply_socket(uint32_t seq)
{
    std::vector<uint8_t> b;
    switch (seq % 8) {
    case 0:   // a framed reply with a length that is neither 24 nor 40
        b.assign(32, 0);
        b[0] = 0x81;
        put_be16(b, 2, 32);
        break;
    case 1:   // a 40-byte search reply with a failure result
        b.assign(40, 0x33);
        b[0] = 0x81;
        b[1] = 3;
        put_be16(b, 2, 40);
        break;
    case 2:   // a 40-byte search reply whose bytes 4..7 are not zero
        b.assign(40, 0);
        b[0] = 0x81;
        put_be16(b, 2, 40);
        b[5] = 1;
        break;
    case 3:   // announces 40 bytes, holds 30
        b.assign(30, 0);
        b[0] = 0x81;
        put_be16(b, 2, 40);
        break;
    case 4:   // too short for any header
        b = {0x81, 0x00, 0x00};
        break;
    case 5:   // longer than any datagram the library takes
        b.assign(3000, 0);
        put_be16(b, 2, 40);
        break;
    case 6:   // an IP Address Report, another port's traffic
        b = {'V', 'E', 'L', 'K', 1, 4, 'f', 'o', 'o', 'd', 3, 6, 2, 0, 0, 0, 0, 1};
        break;
    default:  // noise whose result byte is never zero
        b.assign(1 + seq % 60, static_cast<uint8_t>(seq));
        if (b.size() > 1)
            b[1] = 0xA5;
        break;
    }
    return b;
}

// The same for the fixed-port socket, where legacy replies arrive. Result 6
// is left out: a legacy refusal ends a search by design.
std::vector<uint8_t> foreign_for_fixed_socket(uint32_t seq)
{
    std::vector<uint8_t> b;
    switch (seq % 6) {
    case 0:   // form 0x81 one byte short
        b.assign(13, 0);
        b[0] = 0x81;
        break;
    case 1:   // form 0x82 without its addresses and MACs
        b.assign(30, 0);
        b[0] = 0x82;
        break;
    case 2:   // another reply code without its MAC
        b.assign(20, 0);
        b[0] = 0x8B;
        break;
    case 3:   // form 0x81 with a failure result
        b.assign(14, 0x44);
        b[0] = 0x81;
        b[1] = 2;
        break;
    case 4:
        b.assign(3000, 0);
        b[0] = 0x81;
        break;
    default:
        b.assign(1 + seq % 60, static_cast<uint8_t>(seq * 7));
        if (b.size() > 1)
            b[1] = 0xA5;
        break;
    }
    return b;
}

// Requests no device may act on, for the devices' ports 4800 and 1029.
std::vector<uint8_t> foreign_for_device(uint32_t seq)
{
    std::vector<uint8_t> b;
    switch (seq % 5) {
    case 0:   // a search request whose length field claims five listed devices
        b.assign(8, 0);
        b[0] = 1;
        put_be16(b, 2, 8 + 12 * 5);
        break;
    case 1:   // a framed query naming a device that does not exist
        b.assign(20, 0);
        b[0] = 17;
        put_be16(b, 2, 20);
        b[8] = 0xEE;
        b[12] = 0x77;
        break;
    case 2:   // a legacy configuring request with a digest of nothing
        b.assign(26, 0);
        b[0] = 0x0B;
        put_be16(b, 2, 26);
        break;
    case 3:
        b.clear();
        break;
    default:
        b.assign(1 + seq % 60, static_cast<uint8_t>(seq * 13));
        break;
    }
    return b;
}

struct FloodCounts {
    std::atomic<uint64_t> to_client{0};
    std::atomic<uint64_t> to_devices{0};
};

class Flooder {
public:
    Flooder(int sock, const std::atomic<uint16_t> &reply_port)
        : sock_(sock), reply_port_(reply_port)
    {
    }
    ~Flooder() { stop(); }

    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    const FloodCounts &counts() const { return counts_; }

private:
    void send_to(const std::string &addr, uint16_t port, const std::vector<uint8_t> &b,
                 std::atomic<uint64_t> &count)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = ip(addr);
        to.sin_port = htons(port);
        if (sendto(sock_, b.data(), b.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to),
                   sizeof to) >= 0)
            count.fetch_add(1, std::memory_order_relaxed);
    }

    // Rounds of 16 datagrams with a short pause between them: enough to keep
    // every port busy without starving the devices' loop of the CPU.
    void run()
    {
        uint32_t seq = 0;
        while (!stop_.load()) {
            for (int k = 0; k < 4; ++k, ++seq) {
                const uint16_t reply_port = reply_port_.load();
                if (reply_port != 0)
                    send_to(lab::kHostAddress, reply_port, foreign_for_reply_socket(seq),
                            counts_.to_client);
                send_to(lab::kHostAddress, kFixedClientPort, foreign_for_fixed_socket(seq),
                        counts_.to_client);
                const std::string dev = lab::device_address(static_cast<int>(seq));
                send_to(dev, 4800, foreign_for_device(seq), counts_.to_devices);
                send_to(dev, 1029, foreign_for_device(seq + 1), counts_.to_devices);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    int sock_;
    const std::atomic<uint16_t> &reply_port_;
    FloodCounts counts_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class LoadSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = lab::unavailable_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (!lab_.create())
            GTEST_SKIP() << lab_.error();
        ASSERT_TRUE(lab::setup_device_link(lab_, kDevices, why)) << why;
        ASSERT_TRUE(lab_.ip(lab_.dev, std::string("addr add ") + kFlooderAddress + "/24 dev vd0"));
        ASSERT_TRUE(lab_.ip(lab_.dev, "link set vd0 address 02:5e:7a:10:00:00"));   // device 0's
    }
    void TearDown() override
    {
        if (flooder_)
            flooder_->stop();
        list_.reset();
        if (started_)
            vuve_cleanup();
        if (sim_)
            sim_->stop();
        if (flood_sock_ >= 0)
            close(flood_sock_);
        lab_.leave();
    }

    // Runs one broadcast search through the list, as the search dialog does,
    // and returns the seconds until all kDevices were listed (or the search
    // ended).
    double search(double &wall, double &cpu)
    {
        const load::Stopwatch sw;
        double all_listed = -1;
        list_->ds_start_search(0xFFFFFFFFu, 5, 1000);
        while (!list_->ds_search_done()) {
            if (all_listed < 0 && list_->ds_found_count() >= kDevices)
                all_listed = sw.wall();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        wall = sw.wall();
        cpu = sw.cpu();
        return all_listed < 0 ? wall : all_listed;
    }

    lab::NetnsLab lab_;
    std::unique_ptr<devsim::Simulator> sim_;
    std::unique_ptr<TDsList> list_;
    std::unique_ptr<Flooder> flooder_;
    int flood_sock_ = -1;
    bool started_ = false;
    std::atomic<uint16_t> reply_port_{0};
    std::atomic<uint64_t> handled_{0};
};

TEST_F(LoadSearch, ThousandDevicesListedOnceThroughAFlood)
{
    devsim::Options options;
    options.mode = devsim::SocketMode::shared;
    options.log_limit = 4;
    const uint32_t host = ip(lab::kHostAddress);
    // The client's reply port is where the search requests come from.
    options.on_request = [this, host](size_t, const devsim::RequestRecord &r) {
        handled_.fetch_add(1, std::memory_order_relaxed);
        if (r.command == 1 && r.from == host)
            reply_port_.store(r.from_port);
    };
    sim_ = std::make_unique<devsim::Simulator>(options);
    std::vector<devsim::DeviceConfig> configs;
    for (int i = 0; i < kDevices; ++i) {
        configs.push_back(device(i));
        sim_->add_device(configs.back());
    }

    ASSERT_TRUE(lab_.enter(lab_.dev));   // sockets belong to the namespace they are opened in
    sim_->start();
    flood_sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(lab_.enter(lab_.host));
    ASSERT_GE(flood_sock_, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ip(kFlooderAddress);
    ASSERT_EQ(bind(flood_sock_, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);

    ASSERT_EQ(vuve_init(), VUVE_OK);
    started_ = true;
    vuve::ModelRecord model;
    model.id = 0;
    model.sub_id = kModel;
    std::strcpy(model.name, "Sorvel Load Framed");
    vuve::model_table_set({model});
    // Threads started from here on (dispatcher, search worker, device
    // workers) live in the host namespace too.
    DsOptions o;
    o.settle_ms = 0;
    list_ = std::make_unique<TDsList>(vuve_api(), o);

    flooder_ = std::make_unique<Flooder>(flood_sock_, reply_port_);
    const load::Stopwatch flood_clock;
    flooder_->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the flood is on first

    std::printf("broadcast search, %d devices, flood of foreign and malformed datagrams\n",
                kDevices);
    std::printf("%7s %7s %7s %12s %9s %9s\n", "search", "found", "table", "all listed s",
                "wall s", "CPU s");
    for (int round = 1; round <= 2; ++round) {
        double wall = 0, cpu = 0;
        const double all = search(wall, cpu);
        std::printf("%7d %7d %7d %12.3f %9.3f %9.3f\n", round, list_->ds_found_count(),
                    list_->ds_table_count(), all, wall, cpu);

        // Every device exactly once, nothing else; the second search finds
        // the records of the first.
        ASSERT_EQ(list_->ds_found_count(), kDevices) << "search " << round;
        EXPECT_EQ(list_->ds_table_count(), kDevices) << "search " << round;
        std::set<std::vector<uint8_t>> macs;
        for (int32_t i = 0; i < list_->ds_found_count(); ++i) {
            const _DSONEINFO *d = list_->ds_found_device(i);
            ASSERT_NE(d, nullptr);
            const _DSDEVICE info = ds_info(*d);
            ASSERT_EQ(info.model, kModel);
            const uint32_t n = info.id - 0x80000000u;
            ASSERT_LT(n, static_cast<uint32_t>(kDevices)) << "a device nobody simulates";
            EXPECT_EQ(std::memcmp(info.mac1, configs[n].mac1.data(), 6), 0) << n;
            EXPECT_EQ(info.ip1, ip(configs[n].address)) << n;
            macs.insert(std::vector<uint8_t>(info.mac1, info.mac1 + 6));
        }
        EXPECT_EQ(macs.size(), static_cast<size_t>(kDevices)) << "search " << round;
        EXPECT_EQ(list_->ds_merge_results(0), kDevices) << "search " << round;
    }

    // Still under the flood: load the configuration of device 0 and find its
    // own settings in its record. Devices found by broadcast are reached
    // through a temporary neighbour entry with the device's MAC address;
    // the device end of the link carries device 0's (see SetUp), so device 0
    // is the one the lab can reach that way.
    {
        int32_t index = -1;
        for (int32_t i = 0; i < list_->ds_table_count(); ++i) {
            if (ds_info(*list_->ds_table_at(i)).id == configs[0].id)
                index = i;
        }
        ASSERT_GE(index, 0);
        const load::Stopwatch load_clock;
        LoadStatLogic dlg(*list_, kLoadSequential);
        dlg.add_device(index);
        dlg.add_step(index, DS_STEP_LOAD_CONFIG, true, 0, 0);
        dlg.show();
        LoadTick t;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            t = dlg.tick();
        } while (!t.ended);
        // The search queued an open and a callback job for each of the 1024
        // new devices first; the dispatcher hands them out at once, up to
        // its limit of devices in flight.
        std::printf("configuration of device 0 loaded under the flood after %.3f s "
                    "(the search had queued %d jobs before it)\n",
                    load_clock.wall(), 2 * kDevices);
        EXPECT_EQ(t.outcome, kOutcomeAllDone) << dlg.device_result(index);
        _DSONEINFO *d = list_->ds_table_at(index);
        std::lock_guard<std::mutex> g(d->lock);
        EXPECT_EQ(d->netmask, configs[0].netmask);
        EXPECT_EQ(d->gateway, configs[0].gateway);
        EXPECT_EQ(d->serial_no, configs[0].status.serial);
    }

    flooder_->stop();
    const double flood_s = flood_clock.wall();
    const uint64_t to_client = flooder_->counts().to_client.load();
    const uint64_t to_devices = flooder_->counts().to_devices.load();
    std::printf("flood: %.2f s, %llu datagrams to the client (%.0f/s), %llu to the devices "
                "(%.0f/s); simulator handled %.0f requests/s\n",
                flood_s, static_cast<unsigned long long>(to_client),
                static_cast<double>(to_client) / flood_s,
                static_cast<unsigned long long>(to_devices),
                static_cast<double>(to_devices) / flood_s,
                static_cast<double>(handled_.load()) / flood_s);
    EXPECT_GT(to_client, 0u);
    EXPECT_NE(reply_port_.load(), 0) << "the client's reply socket was never flooded";

    // No device took anything of the flood for a configuring command.
    for (int i = 0; i < kDevices; ++i) {
        const devsim::DeviceState st = sim_->state(static_cast<size_t>(i));
        EXPECT_EQ(st.restarts, 0u) << i;
        EXPECT_EQ(st.config.netmask, configs[static_cast<size_t>(i)].netmask) << i;
        EXPECT_EQ(st.config.gateway, configs[static_cast<size_t>(i)].gateway) << i;
        EXPECT_EQ(st.config.ip1_reported, ip(configs[static_cast<size_t>(i)].address)) << i;
    }
}

} // namespace
} // namespace sorvel
