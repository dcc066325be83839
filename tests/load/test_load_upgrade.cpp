// A device that disappears in the middle of a firmware transfer, through the
// public interface against simulated devices on 127.0.14.x: it leaves its
// address (its connections close) while the data flow or while it
// processes, or it stops reading. The upgrade ends with the failure code of
// what happened, and an upgrade of another device right after works.
// Prints how long each failure took to show and the CPU time.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim.h"
#include "load_figures.h"
#include "tcp_device.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace {

constexpr char kPassword[] = "vanish";

// A firmware file of n bytes in the test's temporary folder.
class FirmwareFile {
public:
    explicit FirmwareFile(size_t n)
    {
        char tmpl[] = "/tmp/load_fw_XXXXXX";
        const int fd = mkstemp(tmpl);
        path_ = tmpl;
        std::vector<uint8_t> chunk(1 << 16);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint8_t>(i * 31 + 7);
        for (size_t done = 0; fd >= 0 && done < n;) {
            const size_t k = std::min(chunk.size(), n - done);
            if (write(fd, chunk.data(), k) != static_cast<ssize_t>(k))
                break;
            done += k;
        }
        if (fd >= 0)
            close(fd);
    }
    ~FirmwareFile() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

enum class Vanish {
    closes_while_sending,     // leaves its address while the data flow
    stops_reading,            // takes no more data and says nothing
    closes_while_processing,  // leaves its address before its final reply
};

struct Case {
    const char *name;
    bool legacy;
    Vanish how;
    size_t file_bytes;
    int32_t expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}


// The progress callback's view of one transfer: where the device vanishes.
struct Trigger {
    devsim::Simulator *sim = nullptr;
    size_t device = 0;
    Vanish how = Vanish::closes_while_sending;
    bool fired = false;
};

int32_t on_progress(int32_t, int32_t phase, int32_t percent, void *context)
{
    auto *t = static_cast<Trigger *>(context);
    if (t->fired)
        return 1;
    const bool due =
        (t->how == Vanish::closes_while_sending && phase == VUVE_PHASE_SENDING && percent >= 30) ||
        (t->how == Vanish::closes_while_processing && phase == VUVE_PHASE_PROCESSING);
    if (due) {
        t->fired = true;
        // The device moves to another address: its sockets, and with them
        // the connection of the transfer, are closed at once.
        t->sim->configure(t->device, [](devsim::DeviceConfig &c) {
            c.ip1_reported = inet_addr("127.0.14.250");
        });
        t->sim->restart_device(t->device);
    }
    return 1;
}

class LoadUpgrade : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_EQ(vuve_init(), VUVE_OK); }
    void TearDown() override
    {
        for (int32_t h : handles_)
            vuve_close(h);
        sim_.stop();
        vuve_cleanup();
    }

    size_t add(const char *address, bool legacy)
    {
        devsim::DeviceConfig c;
        c.generation = legacy ? devsim::Generation::legacy : devsim::Generation::framed;
        c.id = 0x80001000u + static_cast<uint32_t>(sim_.device_count());
        c.model = 0x0102;
        c.mac1 = {0x02, 0x5E, 0x7A, 0x0A, 0x00, static_cast<uint8_t>(sim_.device_count())};
        c.address = address;
        c.password = kPassword;
        return sim_.add_device(c);
    }
    int32_t open_and_login(size_t device)
    {
        const devsim::DeviceState st = sim_.state(device);
        _DSDEVICE d{};
        d.id = st.config.id;
        d.model = st.config.model;
        d.flags = VUVE_DEV_DIRECTED;
        if (st.config.generation == devsim::Generation::legacy)
            d.flags |= VUVE_DEV_LEGACY;
        d.ip1 = d.ip1_reported = st.bound;
        std::memcpy(d.mac1, st.config.mac1.data(), 6);
        int32_t h = -1;
        EXPECT_EQ(vuve_open(&d, &h), VUVE_OK);
        handles_.push_back(h);
        EXPECT_EQ(vuve_login(h, kPassword), VUVE_OK);
        return h;
    }

    devsim::Simulator sim_;
    std::shared_ptr<devsim::TcpDevices> tcp_;
    std::vector<int32_t> handles_;
};

TEST_P(LoadUpgrade, FailureCodeThenTheNextDeviceUpgrades)
{
    const Case &c = GetParam();
    const size_t gone = add("127.0.14.1", c.legacy);
    const size_t next = add("127.0.14.2", c.legacy);
    tcp_ = devsim::TcpDevices::attach(sim_);
    sim_.start();
    devsim::BulkSettings slow;
    if (c.how == Vanish::stops_reading) {
        slow.pause_after = 1 << 20;
        slow.pause_ms = 120000;
    }
    if (c.how == Vanish::closes_while_processing)
        slow.processing_ms = 120000;
    tcp_->set_bulk(gone, slow);

    FirmwareFile file(c.file_bytes);
    const int32_t h = open_and_login(gone);
    Trigger trigger{&sim_, gone, c.how, false};
    ASSERT_EQ(vuve_set_callback(h, on_progress, &trigger), VUVE_OK);
    ASSERT_EQ(vuve_set_processing_wait(h, 20000), VUVE_OK);

    const load::Stopwatch sw;
    const int32_t r = vuve_upgrade_firmware(h, file.path());
    const double wall = sw.wall(), cpu = sw.cpu();
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(trigger.fired, c.how != Vanish::stops_reading);

    // The device got part of the stream at most, or all of it without
    // getting to answer.
    std::vector<devsim::BulkRecord> recs = tcp_->bulk_records(gone);
    if (c.how != Vanish::stops_reading) {
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_FALSE(recs[0].answered);
        // A device that vanishes while processing may or may not have read
        // the last bytes from its socket by then; one that vanishes while
        // the data flows never has them all.
        if (c.how != Vanish::closes_while_processing) {
            EXPECT_FALSE(recs[0].complete);
        }
    }

    // Another device right after: login and a whole upgrade.
    FirmwareFile small(256 * 1024);
    const int32_t h2 = open_and_login(next);
    const load::Stopwatch sw2;
    EXPECT_EQ(vuve_upgrade_firmware(h2, small.path()), VUVE_OK);
    const double wall2 = sw2.wall();
    recs = tcp_->bulk_records(next);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].complete);
    EXPECT_TRUE(recs[0].answered);

    std::printf("%-28s result %3d after %6.3f s (CPU %.3f s, %zu KiB file); next device's "
                "upgrade %.3f s\n",
                c.name, r, wall, cpu, c.file_bytes / 1024, wall2);
}

INSTANTIATE_TEST_SUITE_P(
    Vanishing, LoadUpgrade,
    ::testing::Values(
        // A closed connection makes the next send fail: a network failure.
        Case{"FramedClosesWhileSending", false, Vanish::closes_while_sending, 16u << 20,
             VUVE_ERR_NETWORK},
        Case{"LegacyClosesWhileSending", true, Vanish::closes_while_sending, 16u << 20,
             VUVE_ERR_NETWORK},
        // Nothing more is taken: the stalls run out (tries + 1 waits of 1 s).
        Case{"FramedStopsReading", false, Vanish::stops_reading, 16u << 20, VUVE_ERR_TIMEOUT},
        // The end of the connection is read as the final reply, which it is
        // not: a failed transfer.
        Case{"FramedClosesWhileProcessing", false, Vanish::closes_while_processing, 64u << 10,
             VUVE_ERR_FAIL}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
