// The device core on the real library against simulated devices of both
// generations on 127.0.8.x: search, load configuration, login, address
// change, save and restart, and a new search that finds the device at its new
// address in its old row; the check after a firmware write of a device that
// restarts at once, slowly or not at all. Searches and legacy exchanges bind the client's
// fixed port 1028, so CTest runs these one at a time (RESOURCE_LOCK udp1028).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <memory>
#include <thread>

#include "device_api.h"
#include "devsim.h"
#include "dslist.h"
#include "load_stat.h"
#include "modeltable.h"
#include "op_log.h"
#include "tcp_device.h"
#include "timing.h"
#include "vuve.h"

namespace sorvel {
namespace {

using devsim::DeviceConfig;
using devsim::Generation;

uint32_t ip(const char *text)
{
    return inet_addr(text);
}

constexpr uint32_t kFramedId = 0x80005100;
constexpr uint16_t kFramedModel = 0x0051;
constexpr uint16_t kLegacyModel = 0x0101;
constexpr uint32_t kSeparateNetmask = 0x00040000;

DeviceConfig framed(const char *addr)
{
    DeviceConfig c;
    c.generation = Generation::framed;
    c.address = addr;
    c.id = kFramedId;
    c.model = kFramedModel;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x08, 0x00, 0x02};
    c.password = "secret";
    c.status.serial = 51002;
    c.status.flags = 1;
    c.netmask = ip("255.255.0.0");
    c.gateway = ip("127.0.8.1");
    _DSIPENTRY e{};
    e.ip = ip(addr);
    e.netmask = ip("255.255.0.0");
    e.gateway = ip("127.0.8.1");
    c.ip_settings = {e, e};
    return c;
}

DeviceConfig legacy(const char *addr)
{
    DeviceConfig c;
    c.generation = Generation::legacy;
    c.address = addr;
    c.id = 0x0A0B0C0Du;
    c.model = kLegacyModel;
    c.serial = 0x0539;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x04, 0x05, 0x39};
    c.password = "legacypw";
    c.netmask = ip("255.255.255.0");
    c.gateway = ip("127.0.8.254");
    return c;
}

// Runs a progress dialog to its end, a tick every 20 ms as the dialog's
// timer would (CTest's timeout ends a hang).
int32_t run_dialog(LoadStatLogic &dlg)
{
    dlg.show();
    for (;;) {
        LoadTick t = dlg.tick();
        if (t.ended)
            return t.outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class DevicesSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vuve_init(), VUVE_OK);
        vuve::ModelRecord f;
        f.id = kFramedId;
        f.sub_id = kFramedModel;
        std::strcpy(f.name, "Sorvel Sim Framed");
        vuve::ModelRecord l;
        l.id = 0;   // legacy descriptors carry a challenge where the id would be
        l.sub_id = kLegacyModel;
        std::strcpy(l.name, "Sorvel Sim Legacy");
        vuve::model_table_set({f, l});
        tcp_ = devsim::TcpDevices::attach(sim_);
        DsOptions o;
        o.settle_ms = 200;
        list_ = std::make_unique<TDsList>(vuve_api(), o);
    }
    void TearDown() override
    {
        list_.reset();
        sim_.stop();
        vuve_cleanup();
    }

    void search(const char *addr)
    {
        list_->ds_start_search(ip(addr), 2, 300);
        while (!list_->ds_search_done())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One dialog with the given steps for device index, sequential mode.
    struct Step {
        int32_t code;
        uint32_t data;
        JobArgs args = {};
    };
    int32_t steps(int32_t index, std::initializer_list<Step> list, int32_t *last = nullptr)
    {
        LoadStatLogic dlg(*list_, kLoadSequential);
        dlg.add_device(index);
        for (const Step &s : list)
            dlg.add_step(index, s.code, true, s.data, 0, s.args);
        const int32_t outcome = run_dialog(dlg);
        if (last != nullptr)
            *last = dlg.device_result(index);
        return outcome;
    }

    devsim::Simulator sim_;
    std::shared_ptr<devsim::TcpDevices> tcp_;
    std::unique_ptr<TDsList> list_;
};

struct Generations {
    const char *name;
    bool is_legacy;
    uint32_t features;
};

class Workflow : public DevicesSim, public ::testing::WithParamInterface<Generations> {};

TEST_P(Workflow, SearchLoadLoginChangeAddressSaveAndFindAgain)
{
    const Generations &g = GetParam();
    const char *old_addr = g.is_legacy ? "127.0.8.3" : "127.0.8.2";
    const char *new_addr = g.is_legacy ? "127.0.8.13" : "127.0.8.12";
    if (g.features != 0) {
        vuve::ModelRecord f;
        f.id = kFramedId;
        f.sub_id = kFramedModel;
        f.features = g.features;
        vuve::ModelRecord l;
        l.sub_id = kLegacyModel;
        l.features = g.features;
        vuve::model_table_set({f, l});
    }
    const DeviceConfig cfg = g.is_legacy ? legacy(old_addr) : framed(old_addr);
    const size_t dev = sim_.add_device(cfg);
    sim_.start();

    search(old_addr);
    ASSERT_EQ(list_->ds_found_count(), 1);
    ASSERT_EQ(list_->ds_merge_results(1), 1);
    const int32_t index = list_->ds_index_at(0);
    _DSONEINFO *d = list_->ds_device_at(0);
    ASSERT_NE(d, nullptr);

    // Load the configuration.
    int32_t last = 0;
    ASSERT_EQ(steps(index, {{DS_STEP_LOAD_CONFIG, 0}}, &last), kOutcomeAllDone) << last;
    EXPECT_TRUE(ds_has_flags(*d, DSF_OPEN));
    EXPECT_TRUE(ds_has_flags(*d, DSF_PROTECTED));
    EXPECT_FALSE(ds_has_flags(*d, DSF_PW_ACCEPTED));
    {
        std::lock_guard<std::mutex> lk(d->lock);
        EXPECT_EQ(d->netmask, cfg.netmask);
        EXPECT_EQ(d->gateway, cfg.gateway);
        if (!g.is_legacy)
            EXPECT_EQ(d->serial_no, cfg.status.serial);
        else
            EXPECT_EQ(d->serial_no, cfg.serial);
    }

    // A framed device refuses configuration before the login.
    if (!g.is_legacy) {
        EXPECT_EQ(steps(index, {{DS_STEP_SET_IP, ip(new_addr)}}, &last), kOutcomeFailed);
        EXPECT_EQ(last, VUVE_ERR_NOTCONNECTED);
    }

    // A wrong password, then the right one.
    EXPECT_EQ(steps(index, {{DS_STEP_LOGIN, 0, job_password("wrong")}}, &last), kOutcomeFailed);
    EXPECT_NE(last, VUVE_OK);
    EXPECT_FALSE(ds_has_flags(*d, DSF_LOGGED_IN));
    const char *pw = cfg.password.c_str();
    EXPECT_EQ(steps(index, {{DS_STEP_LOGIN, 0, job_password(pw)},
                            {DS_STEP_SET_IP, ip(new_addr)},
                            {DS_STEP_SAVE_RESTART, 0}},
                    &last),
              kOutcomeAllDone)
        << last;
    EXPECT_TRUE(ds_has_flags(*d, DSF_LOGGED_IN | DSF_PROTECTED | DSF_PW_ACCEPTED));
    EXPECT_EQ(sim_.state(dev).config.ip1_reported, ip(new_addr));
    EXPECT_GE(sim_.state(dev).restarts, 1u);

    // The device answers at its new address: same record, same row, and its
    // handle reopened there.
    search(new_addr);
    ASSERT_EQ(list_->ds_found_count(), 1);
    EXPECT_EQ(list_->ds_found_index(0), index);
    EXPECT_EQ(list_->ds_merge_results(1), 1);
    EXPECT_EQ(list_->ds_index_at(0), index);
    EXPECT_EQ(ds_info(*d).ip1, ip(new_addr));
    sim_.clear_requests(dev);
    EXPECT_EQ(steps(index, {{DS_STEP_LOCATE, 1}}, &last), kOutcomeAllDone) << last;
    auto reqs = sim_.requests(dev);
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().to, ip(new_addr));
    EXPECT_TRUE(sim_.state(dev).signalling);
}

INSTANTIATE_TEST_SUITE_P(Generations, Workflow,
                         ::testing::Values(Generations{"Framed", false, 0},
                                           Generations{"FramedSeparateNetmask", false,
                                                       kSeparateNetmask},
                                           Generations{"Legacy", true, kSeparateNetmask}),
                         [](const auto &p) { return std::string(p.param.name); });

// Stop, and the program's end, end a running search at once: with a pass
// that would wait ten minutes for an answer that never comes, the worker is
// done as soon as it is stopped (CTest's timeout ends a search that waits on).
TEST_F(DevicesSim, StoppedSearchLeavesItsWaitAtOnce)
{
    DeviceConfig c = framed("127.0.8.30");
    c.faults.drop_next = 1000;   // hears every request, answers none
    sim_.add_device(c);
    sim_.start();
    OpLog log;
    DsOptions o;
    o.log = &log;
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "program end" : "Stop");
        sim_.clear_requests(0);
        TDsList list(vuve_api(), o);
        list.ds_start_search(ip("127.0.8.30"), 1, 600000);
        ASSERT_TRUE(sim_.wait_requests(0, 1, std::chrono::seconds(20)));
        if (release) {
            list.ds_release_all();   // joins the worker
        } else {
            list.ds_stop_search();
            while (!list.ds_search_done())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::vector<OpEntry> held = log.since(0);
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held.back().step, "search by address");
        EXPECT_EQ(held.back().result, "no device answered (cancelled), stopped");
    }
}

TEST_F(DevicesSim, UnknownModelIsDroppedAndAclReadFillsTheRecord)
{
    DeviceConfig other = framed("127.0.8.4");
    other.model = 0x0077;   // not in the table
    sim_.add_device(other);
    DeviceConfig known = framed("127.0.8.5");
    known.mac1[5] = 5;
    known.acl_enabled = true;
    known.acl[0] = {1, ip("127.0.8.100"), ip("255.255.255.255")};
    sim_.add_device(known);
    sim_.start();

    search("127.0.8.4");
    EXPECT_EQ(list_->ds_found_count(), 0);
    search("127.0.8.5");
    ASSERT_EQ(list_->ds_found_count(), 1);
    const int32_t index = list_->ds_found_index(0);
    int32_t last = 0;
    ASSERT_EQ(steps(index, {{DS_STEP_GET_ACL, 0}}, &last), kOutcomeAllDone) << last;
    _DSONEINFO *d = list_->ds_table_at(index);
    std::lock_guard<std::mutex> lk(d->lock);
    EXPECT_EQ(d->acl_enabled, 1);
    EXPECT_EQ(d->acl[0].ip, ip("127.0.8.100"));
}

// ---- the restart check after a firmware write -----------------------------------

constexpr uint8_t kStatusCommand = 22;
constexpr uint8_t kFirmwareInfoCommand = 17;

struct RestartCase {
    const char *name;
    uint32_t restart_ms;     // the device's silence after the write
    bool never_back;
    uint32_t flash_wait;     // of its model
    int32_t result;          // of the firmware step
    bool new_firmware;       // the record holds the firmware given with the write
};

class RestartAfterWrite : public DevicesSim, public ::testing::WithParamInterface<RestartCase> {
protected:
    void TearDown() override
    {
        if (!file_.empty())
            ::unlink(file_.c_str());
        DevicesSim::TearDown();
    }
    std::string firmware_file()
    {
        char path[] = "/tmp/sorvel-restart-XXXXXX";
        const int fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        const std::string body(3000, 'F');
        EXPECT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
        ::close(fd);
        file_ = path;
        return file_;
    }
    std::string file_;
};

// The device answers the status reads after the write only once its
// restart is over (the simulator drops them before), and the worker sends
// the firmware read only after an answered status read.
TEST_P(RestartAfterWrite, FirmwareStepEndsWithWhatTheDeviceDid)
{
    const RestartCase &c = GetParam();
    vuve::ModelRecord f;
    f.id = kFramedId;
    f.sub_id = kFramedModel;
    f.flash_wait = c.flash_wait;
    vuve::model_table_set({f});
    DeviceConfig cfg = framed("127.0.8.5");
    std::memcpy(cfg.firmware_info.data() + 4, "R1", 2);
    cfg.firmware_info[0] = 1;
    std::array<uint8_t, 48> after{};
    after[0] = 1;
    std::memcpy(after.data() + 4, "R2", 2);
    std::memcpy(after.data() + 36, "2.0", 3);
    cfg.firmware_after_write = after;
    cfg.faults.restart_ms = c.restart_ms;
    cfg.faults.never_back = c.never_back;
    const size_t dev = sim_.add_device(cfg);
    sim_.start();

    search("127.0.8.5");
    ASSERT_EQ(list_->ds_merge_results(1), 1);
    const int32_t index = list_->ds_index_at(0);
    _DSONEINFO *d = list_->ds_device_at(0);
    ASSERT_NE(d, nullptr);
    int32_t last = 0;
    ASSERT_EQ(steps(index, {{DS_STEP_LOAD_CONFIG, 0}, {DS_STEP_FIRMWARE_INFO, 0},
                            {DS_STEP_LOGIN, 0, job_password("secret")}},
                    &last),
              kOutcomeAllDone)
        << last;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d->fw_info + 4)), "R1");
    // One send per status read and a short wait for its answer, so that a
    // silent device costs little time.
    ASSERT_EQ(vuve::set_handle_timing(d->handle, 500, 1), VUVE_OK);
    sim_.clear_requests(dev);

    steps(index, {{DS_STEP_UPGRADE_FIRMWARE, 0, job_file(firmware_file())}}, &last);
    EXPECT_EQ(last, c.result);
    EXPECT_EQ(sim_.state(dev).firmware_writes, 1u);
    {
        std::lock_guard<std::mutex> lk(d->lock);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(d->fw_info + 4)),
                  c.new_firmware ? "R2" : "");
    }

    // The UDP requests after the write: status reads, dropped while the
    // device restarts, then (when it is back) one answered status read and
    // one firmware read.
    std::vector<std::pair<uint8_t, devsim::Outcome>> udp;
    for (const devsim::RequestRecord &r : sim_.requests(dev))
        if (!r.tcp)
            udp.emplace_back(r.command, r.outcome);
    ASSERT_FALSE(udp.empty());
    const bool back = c.result == VUVE_OK;
    const size_t dropped = udp.size() - (back ? 2 : 0);
    for (size_t i = 0; i < dropped; ++i) {
        EXPECT_EQ(udp[i].first, kStatusCommand) << i;
        EXPECT_EQ(udp[i].second, devsim::Outcome::dropped) << i;
    }
    if (back) {
        EXPECT_EQ(udp[dropped].first, kStatusCommand);
        EXPECT_EQ(udp[dropped].second, devsim::Outcome::answered);
        EXPECT_EQ(udp[dropped + 1].first, kFirmwareInfoCommand);
        EXPECT_EQ(udp[dropped + 1].second, devsim::Outcome::answered);
    }
    if (c.restart_ms > 0 || c.never_back)
        EXPECT_GE(dropped, 1u);
    else
        EXPECT_EQ(dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RestartAfterWrite,
    ::testing::Values(RestartCase{"BackAtOnce", 0, false, 5000, VUVE_OK, true},
                      RestartCase{"SlowWithinTheFlashWait", 900, false, 8000, VUVE_OK, true},
                      RestartCase{"NeverBack", 0, true, 1200, kFirmwareNotBack, false}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace sorvel
