// Firmware upgrades the way the device jobs run them, through the public
// interface against whole simulated devices on 127.6.6.x: login over TCP,
// the identification block over UDP, then the upgrade over the login
// connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "devsim.h"
#include "tcp_device.h"
#include "test_bulk_support.h"
#include "vuve.h"
#include "vuve_defs.h"

using bulktest::Bytes;
using bulktest::TempFile;
using devsim::Generation;

namespace {

// Given to each device by add and passed to vuve_login by the tests, so both sides use the same
// password.
constexpr char kPassword[] = "fw-pass";

// Writes v low byte first at b[at] to b[at + 3]; 20096 (0x4E80) becomes 80 4E 00 00. Nothing
// checks the range, so b must already hold at + 4 bytes.
void put_le32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Image with part A (type 1, name and version header, 20000 bytes in all)
// and part B (type 2, 5000 bytes).
struct Image {
    // The parts are kept beside the assembled file so that a test can compare what a device
    // received with each part on its own.
    Bytes part_a, part_b, file;
};

// Builds a 25096-byte file: a 96-byte header, part A at 96 to 20095, part B from 20096. Lengths
// are not checked: a name over 32 bytes would be partly overwritten by the version, and a version
// over 12 bytes would run past the zeroed area into the pattern.
Image make_image(const std::string &name, const std::string &version)
{
    Image img;
    img.part_a = bulktest::pattern(20000, 51);
    // Clears the name and version area first; otherwise pattern bytes would follow the short
    // strings copied in next.
    std::fill(img.part_a.begin(), img.part_a.begin() + 44, 0);
    std::memcpy(img.part_a.data(), name.data(), name.size());
    std::memcpy(img.part_a.data() + 32, version.data(), version.size());
    img.part_b = bulktest::pattern(5000, 52);
    img.file.assign(96, 0);
    std::memcpy(img.file.data(), "*FRM", 4);
    // Each part has a 16-byte entry, at 64 and at 80: the type in the first byte, the offset from
    // the start of the file 4 bytes in, the length 8 bytes in.
    img.file[64] = 1;
    put_le32(img.file, 68, 96);
    put_le32(img.file, 72, 20000);
    img.file[80] = 2;
    put_le32(img.file, 84, 96 + 20000);
    put_le32(img.file, 88, 5000);
    // The parts must be appended in this order, because the offsets written above place A directly
    // after the header and B directly after A.
    img.file.insert(img.file.end(), img.part_a.begin(), img.part_a.end());
    img.file.insert(img.file.end(), img.part_b.begin(), img.part_b.end());
    return img;
}

class BulkDevsim : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vuve_init(), VUVE_OK); }
    // Runs even when an ASSERT ended the test early, so handles that open collected are still
    // closed, and closed while the simulator is running and the library is initialised.
    void TearDown() override
    {
        for (int32_t h : handles)
            vuve_close(h);
        sim.stop();
        vuve_cleanup();
    }

    // Call before start, which applies the bulk settings only to devices that exist by then. The
    // returned index is what open and records take.
    size_t add(Generation g, const char *address, const std::string &fw_name = "",
               const std::string &fw_version = "")
    {
        devsim::DeviceConfig cfg;
        cfg.generation = g;
        // The device count before the insertion keeps ids and MACs distinct: the first device gets
        // 0x80006600 and a MAC ending in 00, the second 0x80006601 and 01.
        cfg.id = 0x80006600u + static_cast<uint32_t>(sim.device_count());
        cfg.model = 0x0102;
        cfg.mac1 = {0x02, 0x66, 0x06, 0x00, 0x00, static_cast<uint8_t>(sim.device_count())};
        cfg.address = address;
        cfg.password = kPassword;
        cfg.firmware_info[0] = 1;
        // Name and version lie 32 bytes apart here, as they do in part A of make_image, which puts
        // them at 0 and 32.
        std::memcpy(cfg.firmware_info.data() + 4, fw_name.data(), fw_name.size());
        std::memcpy(cfg.firmware_info.data() + 36, fw_version.data(), fw_version.size());
        return sim.add_device(cfg);
    }
    void start(const devsim::BulkSettings &bulk = {})
    {
        tcp = devsim::TcpDevices::attach(sim);
        sim.start();
        devsim::BulkSettings keep = bulk;
        // Forced on in a copy of the caller's settings, since the tests compare the received bytes
        // through the record's data.
        keep.keep_data = true;
        for (size_t i = 0; i < sim.device_count(); ++i)
            tcp->set_bulk(i, keep);
    }
    // A handle for the device as a directed search finds it.
    int32_t open(size_t device)
    {
        // The address comes from the state's bound field and not from the configuration, so call
        // this after start.
        const devsim::DeviceState st = sim.state(device);
        _DSDEVICE d;
        std::memset(&d, 0, sizeof d);
        d.id = st.config.id;
        d.model = st.config.model;
        d.flags = VUVE_DEV_DIRECTED;
        if (st.config.generation == Generation::legacy)
            d.flags |= VUVE_DEV_LEGACY;
        d.ip1 = d.ip1_reported = st.bound;
        std::memcpy(d.mac1, st.config.mac1.data(), 6);
        int32_t h = -1;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(vuve_open(&d, &h), VUVE_OK);
        handles.push_back(h);
        return h;
    }
    // The device's transfers once n of them have ended (or 10 s passed).
    std::vector<devsim::BulkRecord> records(size_t device, size_t n)
    {
        // Polls every 5 ms, since the library call and the simulator's record are not
        // synchronised. At the deadline it returns whatever is there, so callers check the size
        // before indexing.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tcp->bulk_records(device).size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return tcp->bulk_records(device);
    }

    devsim::Simulator sim;
    // Null until start has run; records dereferences it without a check.
    std::shared_ptr<devsim::TcpDevices> tcp;
    std::vector<int32_t> handles;
};

TEST_F(BulkDevsim, ImageAfterIdentificationSkipsTheRunningPartA)
{
    const size_t dev = add(Generation::framed, "127.6.6.1", "GW-4G", "1.0.7");
    start();
    const int32_t h = open(dev);
    ASSERT_EQ(vuve_login(h, kPassword), VUVE_OK);
    // Read once and passed to all three upgrades below, so each image is compared with GW-4G
    // 1.0.7, even after 1.0.8 has been sent.
    uint8_t info[48];
    ASSERT_EQ(vuve_get_firmware_info(h, info), VUVE_OK);

    const Image same = make_image("GW-4G", "1.0.7");
    TempFile same_file(same.file);
    EXPECT_EQ(vuve_upgrade_image(h, same_file.path().c_str(), info), VUVE_OK);
    auto recs = records(dev, 1);
    // Name and version both match the running ones, so part A is skipped and part B is the only
    // transfer, under command 6.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].command, 6);
    EXPECT_TRUE(recs[0].data == same.part_b);

    const Image newer = make_image("GW-4G", "1.0.8");
    TempFile newer_file(newer.file);
    EXPECT_EQ(vuve_upgrade_image(h, newer_file.path().c_str(), info), VUVE_OK);
    // Records accumulate per device: one from the first upgrade plus parts A and B of this one
    // makes three.
    recs = records(dev, 3);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[1].command, 5);
    EXPECT_TRUE(recs[1].data == newer.part_a);
    EXPECT_EQ(recs[2].command, 6);
    EXPECT_TRUE(recs[2].data == newer.part_b);

    // A different name is refused although the version is newer, and the count staying at three
    // shows that no part was sent.
    const Image other = make_image("GW-3G", "1.0.8");
    TempFile other_file(other.file);
    EXPECT_EQ(vuve_upgrade_image(h, other_file.path().c_str(), info), VUVE_ERR_REFUSED);
    EXPECT_EQ(records(dev, 3).size(), 3u);
}

TEST_F(BulkDevsim, FirmwareFileOverEachGenerationsLogin)
{
    const size_t framed = add(Generation::framed, "127.6.6.2");
    const size_t legacy = add(Generation::legacy, "127.6.6.3");
    start();
    const Bytes content = bulktest::pattern(1 << 20, 53);
    TempFile file(content);
    for (size_t dev : {framed, legacy}) {
        SCOPED_TRACE(dev == legacy ? "legacy" : "framed");
        const int32_t h = open(dev);
        ASSERT_EQ(vuve_login(h, kPassword), VUVE_OK);
        EXPECT_EQ(vuve_upgrade_firmware(h, file.path().c_str()), VUVE_OK);
        const auto recs = records(dev, 1);
        ASSERT_EQ(recs.size(), 1u);
        // The same call starts the transfer with command 13 on a legacy device and 5 on a framed
        // one.
        EXPECT_EQ(recs[0].command, dev == legacy ? 13 : 5);
        EXPECT_EQ(recs[0].announced, content.size());
        EXPECT_TRUE(recs[0].data == content);
    }
}

TEST_F(BulkDevsim, FramedDeviceNeedsTheLogin)
{
    const size_t dev = add(Generation::framed, "127.6.6.4");
    start();
    TempFile file(bulktest::pattern(1000));
    const int32_t h = open(dev);
    EXPECT_EQ(vuve_upgrade_firmware(h, file.path().c_str()), VUVE_ERR_NOTCONNECTED);
    // The file is plain pattern data without the image header, yet the missing connection is the
    // error expected.
    EXPECT_EQ(vuve_upgrade_image(h, file.path().c_str(), nullptr), VUVE_ERR_NOTCONNECTED);
    ASSERT_EQ(vuve_login(h, kPassword), VUVE_OK);
    // Logging in and out again must leave the handle as unable to upgrade as one that never logged
    // in.
    ASSERT_EQ(vuve_logout(h), VUVE_OK);
    EXPECT_EQ(vuve_upgrade_firmware(h, file.path().c_str()), VUVE_ERR_NOTCONNECTED);
    EXPECT_TRUE(tcp->bulk_records(dev).empty());
}

TEST_F(BulkDevsim, DeviceSlowerThanTheProcessingWait)
{
    const size_t dev = add(Generation::framed, "127.6.6.5");
    devsim::BulkSettings slow;
    // Longer than the 300 ms wait set below, so the library gives up about 500 ms before the
    // device would answer.
    slow.processing_ms = 800;
    start(slow);
    TempFile file(bulktest::pattern(3000));
    const int32_t h = open(dev);
    ASSERT_EQ(vuve_login(h, kPassword), VUVE_OK);
    ASSERT_EQ(vuve_set_processing_wait(h, 300), VUVE_OK);
    EXPECT_EQ(vuve_upgrade_firmware(h, file.path().c_str()), VUVE_ERR_TIMEOUT);
    // The device got everything; only its answer came too late.
    const auto recs = records(dev, 1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].complete);
}

} // namespace
