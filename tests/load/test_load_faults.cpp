// Devices that answer every request twice, or late, through the device core
// (search worker, device list, device workers) on the real library against
// simulated devices on 127.0.15.x: results stay right, no device is listed
// twice, and an answer later than the wait gives the timeout code. Searches
// and legacy exchanges bind the client's fixed port 1028, so CTest runs
// these one at a time (RESOURCE_LOCK udp1028).
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device_api.h"
#include "devsim.h"
#include "dslist.h"
#include "load_figures.h"
#include "load_stat.h"
#include "modeltable.h"
#include "tcp_device.h"
#include "vuve.h"

namespace sorvel {
namespace {

constexpr uint16_t kFramedModel = 0x0051;
constexpr uint16_t kLegacyModel = 0x0101;
constexpr uint32_t kSeparateNetmask = 0x00040000;
constexpr int32_t kSearchTries = 2;
constexpr int32_t kSearchWaitMs = 400;

uint32_t ip(const char *text)
{
    return inet_addr(text);
}

devsim::DeviceConfig device(bool legacy, const char *addr)
{
    devsim::DeviceConfig c;
    c.address = addr;
    c.netmask = ip("255.255.0.0");
    c.gateway = ip("127.0.15.254");
    if (legacy) {
        c.generation = devsim::Generation::legacy;
        c.id = 0x0A0B0C0Du;
        c.model = kLegacyModel;
        c.serial = 0x0B11;
        c.mac1 = {0x02, 0x5E, 0x7A, 0x04, 0x0B, 0x11};
        c.password = "legacypw";
    } else {
        c.generation = devsim::Generation::framed;
        c.id = 0x80001100u;
        c.model = kFramedModel;
        c.mac1 = {0x02, 0x5E, 0x7A, 0x0B, 0x00, 0x01};
        c.status.serial = 51100;
        _DSIPENTRY e{};
        e.ip = ip(addr);
        e.netmask = c.netmask;
        e.gateway = c.gateway;
        c.ip_settings = {e, e};
    }
    return c;
}

struct Case {
    const char *name;
    bool legacy;
    bool twice;
    uint32_t delay_ms;   // every answer this late
};

// Test names show the case's name, not its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}


class LoadFaults : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vuve_init(), VUVE_OK);
        vuve::ModelRecord f;
        f.sub_id = kFramedModel;
        std::strcpy(f.name, "Sorvel Load Framed");
        vuve::ModelRecord l;
        l.sub_id = kLegacyModel;
        l.features = kSeparateNetmask;
        std::strcpy(l.name, "Sorvel Load Legacy");
        vuve::model_table_set({f, l});
        tcp_ = devsim::TcpDevices::attach(sim_);
        DsOptions o;
        o.settle_ms = 0;
        list_ = std::make_unique<TDsList>(vuve_api(), o);
    }
    void TearDown() override
    {
        list_.reset();
        sim_.stop();
        vuve_cleanup();
    }

    // A search for one address as the search-by-address dialog runs it.
    double search(const char *addr)
    {
        const load::Stopwatch sw;
        list_->ds_start_search(ip(addr), kSearchTries, kSearchWaitMs);
        while (!list_->ds_search_done())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sw.wall();
    }
    // One progress dialog with the given steps for device index; returns the
    // result of its last step.
    int32_t steps(int32_t index, std::initializer_list<int32_t> codes, double &wall)
    {
        const load::Stopwatch sw;
        LoadStatLogic dlg(*list_, kLoadSequential);
        dlg.add_device(index);
        for (int32_t code : codes)
            dlg.add_step(index, code, true, code == DS_STEP_LOCATE ? 1 : 0, 0);
        dlg.show();
        LoadTick t;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            t = dlg.tick();
        } while (!t.ended);
        wall = sw.wall();
        return dlg.device_result(index);
    }

    devsim::Simulator sim_;
    std::shared_ptr<devsim::TcpDevices> tcp_;
    std::unique_ptr<TDsList> list_;
};

TEST_P(LoadFaults, OneDeviceRightResultsAndTheTimeoutBeyondTheWait)
{
    const Case &c = GetParam();
    const char *addr = c.legacy ? "127.0.15.3" : "127.0.15.2";
    const devsim::DeviceConfig cfg = device(c.legacy, addr);
    const size_t dev = sim_.add_device(cfg);
    sim_.configure(dev, [&](devsim::DeviceConfig &d) {
        d.faults.answer_twice = c.twice;
        d.faults.delay_ms = c.delay_ms;
    });
    sim_.start();

    // Searched twice: one record, in one row.
    const double first = search(addr);
    const double second = search(addr);
    ASSERT_EQ(list_->ds_found_count(), 1);
    EXPECT_EQ(list_->ds_table_count(), 1);
    EXPECT_EQ(list_->ds_merge_results(1), 1);
    const int32_t index = list_->ds_index_at(0);
    _DSONEINFO *d = list_->ds_device_at(0);
    ASSERT_NE(d, nullptr);

    // Configuration and locate: right values, every step done.
    double load_s = 0;
    EXPECT_EQ(steps(index, {DS_STEP_LOAD_CONFIG, DS_STEP_LOCATE}, load_s), VUVE_OK);
    {
        std::lock_guard<std::mutex> g(d->lock);
        EXPECT_EQ(d->netmask, cfg.netmask);
        EXPECT_EQ(d->gateway, cfg.gateway);
        EXPECT_EQ(d->serial_no, c.legacy ? cfg.serial : cfg.status.serial);
    }
    EXPECT_TRUE(sim_.state(dev).signalling);
    // A further request to a legacy device still carries the right digest:
    // the repeated answers did not put the library's challenge out of step.
    double again_s = 0;
    EXPECT_EQ(steps(index, {DS_STEP_LOAD_CONFIG}, again_s), VUVE_OK);
    for (const devsim::RequestRecord &r : sim_.requests(dev))
        EXPECT_NE(r.outcome, devsim::Outcome::refused) << "command " << int(r.command);

    // Later than the wait: a search by address finds nothing, a command
    // times out after all its tries.
    sim_.configure(dev, [](devsim::DeviceConfig &x) {
        x.faults.delay_ms = 5 * 1000 + 600;   // beyond the 5 tries of 1 s a command waits
    });
    // An answer to an earlier request still on its way (the second copy, or
    // the answer to a retry that a loaded machine made) would reach the
    // search's fixed port, where any legacy reply counts as a search reply:
    // let those arrive first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 2 * c.delay_ms));
    list_->ds_start_search(ip(addr), kSearchTries, kSearchWaitMs);
    while (!list_->ds_search_done())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(list_->ds_found_count(), 0);
    double late_s = 0;
    EXPECT_EQ(steps(index, {DS_STEP_FIRMWARE_INFO}, late_s), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(list_->ds_table_count(), 1);

    std::printf("%-16s searches %.3f s / %.3f s, load+locate %.3f s, load %.3f s, late "
                "command gave up after %.3f s\n",
                c.name, first, second, load_s, again_s, late_s);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LoadFaults,
    ::testing::Values(Case{"FramedTwice", false, true, 0}, Case{"LegacyTwice", true, true, 0},
                      // Late, within the search's wait and a command's first try.
                      Case{"FramedLate", false, false, 250},
                      Case{"LegacyLateTwice", true, true, 250}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace sorvel
