// vuve_upgrade_firmware and vuve_upgrade_image through the public interface,
// against the simulator's bulk receiver on loopback. The handle's connection
// is put in place directly, as a login would leave it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "vuve_defs.h"
#include "slots.h"
#include "bulk_receiver.h"
#include "test_bulk_support.h"
#include "vuve.h"

using bulktest::Bytes;
using bulktest::TempFile;

namespace {

// Splits evenly over the test image: 3000 and 1000 of 4000 part bytes give shares of 45000 and
// 15000.
constexpr uint32_t kWait = 60000;

// Lays out the 48-byte block handed to vuve_upgrade_image: a marker in byte 0, the name in bytes 4
// to 35, the version in bytes 36 to 47. A name must stay within 32 bytes and a version within 12,
// or it runs into the next field or past the end. The zero fill terminates shorter strings.
Bytes id_block(const std::string &name, const std::string &version, uint8_t first = 1)
{
    Bytes b(48, 0);
    b[0] = first;
    std::memcpy(b.data() + 4, name.data(), name.size());
    std::memcpy(b.data() + 36, version.data(), version.size());
    return b;
}

// Writes the low byte first whatever the host's byte order: 3000 (0x0BB8) becomes B8 0B 00 00. The
// four bytes at the offset must already exist, as nothing is appended.
void put_le32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A two-part image laid out by hand: part A (type 1) of 3000 bytes whose
// first 44 are name and version, part B (type 3) of 1000 bytes.
struct Image {
    Bytes part_a;
    Bytes part_b;
    Bytes file;
};

// The header takes 96 bytes, with 16-byte part entries at 64 and 80: type in the first byte, file
// offset at +4, length at +8. Part A therefore starts at 96 and part B at 3096, and the file ends
// at 4096. Tests that damage the image rely on these positions.
Image make_image(const std::string &name, const std::string &version)
{
    Image img;
    img.part_a = bulktest::pattern(3000, 31);
    // Cleared before the copies so that name (32 bytes) and version (12 bytes) end in zeros. The
    // field widths match those of id_block.
    std::fill(img.part_a.begin(), img.part_a.begin() + 44, 0);
    std::memcpy(img.part_a.data(), name.data(), name.size());
    std::memcpy(img.part_a.data() + 32, version.data(), version.size());
    img.part_b = bulktest::pattern(1000, 32);
    img.file.assign(96, 0);
    std::memcpy(img.file.data(), "*FRM", 4);
    img.file[64] = 1;
    put_le32(img.file, 68, 96);
    put_le32(img.file, 72, 3000);
    img.file[80] = 3;
    put_le32(img.file, 84, 96 + 3000);
    put_le32(img.file, 88, 1000);
    img.file.insert(img.file.end(), img.part_a.begin(), img.part_a.end());
    img.file.insert(img.file.end(), img.part_b.begin(), img.part_b.end());
    return img;
}

// One open handle of a device found by a directed search (no temporary
// neighbour entry), connected to a bulk receiver of its generation.
class FirmwareOps : public ::testing::Test {
protected:
    // The listener and the device flags take their generation from the same argument, so both ends
    // speak the same protocol. With connect false the handle stays open but has no connection,
    // which the error-order tests need.
    void open_device(bool legacy, devsim::BulkSettings settings = {}, bool connect = true)
    {
        // Keeps the received bytes in the records, so tests can compare them with what was sent.
        // The settings are a copy, so the caller's object is unchanged.
        settings.keep_data = true;
        device = std::make_unique<devsim::BulkListener>(legacy, settings);
        _DSDEVICE dev{};
        dev.flags = VUVE_DEV_DIRECTED | (legacy ? VUVE_DEV_LEGACY : 0);
        ASSERT_EQ(vuve_open(&dev, &handle), VUVE_OK);
        if (connect) {
            const int sock = device->connect_client();
            ASSERT_GE(sock, 0);
            // From here the handle owns the socket; closing the handle closes it too.
            vuve::slot_get(handle)->tcp_socket = sock;
        }
        ASSERT_EQ(vuve_set_processing_wait(handle, kWait), VUVE_OK);
        // The callback gets this fixture as its context, so the handle must be closed before the
        // fixture goes away; TearDown sees to that.
        ASSERT_EQ(vuve_set_callback(handle, &FirmwareOps::progress, this), VUVE_OK);
    }
    void TearDown() override
    {
        // Skips a handle that transfers() has closed already, or one that was never opened.
        if (handle >= 0)
            vuve_close(handle);   // closes the connection as well
    }
    // The transfers the device saw, once the connection is gone.
    std::vector<devsim::BulkRecord> transfers(size_t expected)
    {
        // Ends the handle for the test: current_wait() and slot_get(handle) need an open one, so
        // checks on them must come before this call. Setting -1 keeps TearDown from closing it
        // again.
        vuve_close(handle);
        handle = -1;
        // Waits at most ten seconds, so a missing transfer shows up as a wrong record count in the
        // test rather than a hang.
        device->wait_records(expected, std::chrono::seconds(10));
        return device->records();
    }
    uint32_t current_wait() const { return vuve::slot_get(handle)->timing.processing_wait; }

    // Notes the handle's processing wait each time a part's processing starts.
    static int32_t progress(int32_t, int32_t phase, int32_t, void *ctx)
    {
        auto *self = static_cast<FirmwareOps *>(ctx);
        // Several reports in a row from the processing phase count once. A second part adds its
        // own entry because other phases are reported in between.
        if (phase == VUVE_PHASE_PROCESSING && self->last_phase != VUVE_PHASE_PROCESSING)
            self->waits_seen.push_back(self->current_wait());
        self->last_phase = phase;
        // Returning 0 asks the library to stop, 1 lets it go on.
        return self->cancel_at_phase == phase ? 0 : 1;
    }

    std::unique_ptr<devsim::BulkListener> device;
    int32_t handle = -1;
    std::vector<uint32_t> waits_seen;
    int32_t last_phase = -1;
    int32_t cancel_at_phase = -1;   // the callback asks to stop in this phase
};

struct ImageCase {
    const char *name;
    // Which id_block the test passes; none passes a null pointer instead.
    enum { none, same, other_version, other_name, wildcard, empty_block } info;
    int32_t expect;
    bool sends_a;
    bool sends_b;
};

class FirmwareImage : public FirmwareOps, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(FirmwareImage, PartsSentAndWaitShared)
{
    const ImageCase &c = GetParam();
    const Image img = make_image("GW-4G", "1.0.7");
    TempFile file(img.file);
    Bytes info;
    switch (c.info) {
    case ImageCase::none: break;
    case ImageCase::same: info = id_block("GW-4G", "1.0.7"); break;
    case ImageCase::other_version: info = id_block("GW-4G", "1.0.6"); break;
    case ImageCase::other_name: info = id_block("GW-3G", "1.0.7"); break;
    // The name differs from the image's, as in other_name, yet the table expects both parts to be
    // sent.
    case ImageCase::wildcard: info = id_block("Velk File System for Zorva", "0.1"); break;
    // Byte 0 is 0, so the block must be ignored: with a marker of 1 this foreign name would be
    // refused.
    case ImageCase::empty_block: info = id_block("GW-3G", "0.1", 0); break;
    }
    open_device(false);

    EXPECT_EQ(vuve_upgrade_image(handle, file.path().c_str(), info.empty() ? nullptr : info.data()),
              c.expect);
    // The shares are set on the handle only during the upgrade; afterwards the caller's value must
    // be back.
    EXPECT_EQ(current_wait(), kWait);

    // Part A has three quarters of the image, part B one quarter.
    std::vector<uint32_t> shares;
    std::vector<std::pair<uint8_t, Bytes>> sent;
    if (c.sends_a) {
        // 60000 * 3000 / 4000. Shares are measured against the whole image, not the parts actually
        // sent: when part A is skipped, part B still gets 15000 and not the full 60000.
        shares.push_back(45000);
        sent.emplace_back(5, img.part_a);
    }
    if (c.sends_b) {
        shares.push_back(15000);
        sent.emplace_back(8, img.part_b);
    }
    EXPECT_EQ(waits_seen, shares);
    const auto recs = transfers(sent.size());
    ASSERT_EQ(recs.size(), sent.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].command, sent[i].first);
        EXPECT_TRUE(recs[i].data == sent[i].second) << "transfer " << i;
        EXPECT_TRUE(recs[i].answered);
    }
}

// Same name and version skips part A; same name with another version sends both. A different name
// in a valid block refuses the image before either part goes out.
INSTANTIATE_TEST_SUITE_P(
    Table, FirmwareImage,
    ::testing::Values(ImageCase{"device_runs_part_a", ImageCase::same, VUVE_OK, false, true},
                      ImageCase{"newer_part_a", ImageCase::other_version, VUVE_OK, true, true},
                      ImageCase{"no_block", ImageCase::none, VUVE_OK, true, true},
                      ImageCase{"block_marked_empty", ImageCase::empty_block, VUVE_OK, true, true},
                      ImageCase{"takes_any_image", ImageCase::wildcard, VUVE_OK, true, true},
                      ImageCase{"other_firmware", ImageCase::other_name, VUVE_ERR_REFUSED, false,
                                false}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(FirmwareOps, InvalidImagesAreRefusedBeforeAnythingIsSent)
{
    open_device(false);
    const Image good = make_image("GW-4G", "1.0.7");
    std::vector<std::pair<const char *, Bytes>> files;
    Bytes b = good.file;
    // Turns "*FRM" into "*fRM": the comparison has to respect case.
    b[1] = 'f';
    files.emplace_back("bad magic", b);
    files.emplace_back("three bytes", Bytes{'*', 'F', 'R'});
    b = good.file;
    // Byte 80 is the type of the second entry; the first part stays valid, yet the whole image
    // must be refused.
    b[80] = 9;
    files.emplace_back("part type 9", b);
    b = good.file;
    // Offsets 72 and 88 hold the two part lengths; the data itself stays in the file.
    put_le32(b, 72, 0);
    put_le32(b, 88, 0);
    files.emplace_back("empty parts", b);
    b = good.file;
    // The entry still announces 1000 bytes from 3096, but the file now ends at 4095.
    b.pop_back();
    files.emplace_back("part B cut off", b);
    for (const auto &[why, bytes] : files) {
        TempFile f(bytes);
        EXPECT_EQ(vuve_upgrade_image(handle, f.path().c_str(), nullptr), VUVE_ERR_REFUSED) << why;
    }
    EXPECT_EQ(current_wait(), kWait);
    EXPECT_TRUE(transfers(0).empty());
}

TEST_F(FirmwareOps, FailedPartAStopsBeforePartBAndRestoresTheWait)
{
    devsim::BulkSettings s;
    // This status must come back as VUVE_ERR_DEVICE, while 0xFC in a later test must come back as
    // VUVE_ERR_REFUSED.
    s.final_status = 0xFE;
    open_device(false, s);
    const Image img = make_image("GW-4G", "1.0.7");
    TempFile file(img.file);
    EXPECT_EQ(vuve_upgrade_image(handle, file.path().c_str(), nullptr), VUVE_ERR_DEVICE);
    EXPECT_EQ(current_wait(), kWait);
    // A single entry shows that part B never reached processing.
    EXPECT_EQ(waits_seen, std::vector<uint32_t>{45000});
    EXPECT_NE(vuve::slot_get(handle)->tcp_socket, -1)
        << "a well-formed final reply keeps the session, even one that reports a failure";
    const auto recs = transfers(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].command, 5);
}

// Out of step: no final reply within the processing wait.
// The connection is closed and the next transfer needs a new login.
TEST_F(FirmwareOps, MissingFinalReplyEndsTheSession)
{
    devsim::BulkSettings s;
    s.answer_final = false;
    open_device(false, s);
    // Replaces the 60000 set by open_device, so the timeout comes quickly; it has to follow that
    // call.
    ASSERT_EQ(vuve_set_processing_wait(handle, 600), VUVE_OK);
    TempFile file(bulktest::pattern(3000, 45));
    EXPECT_EQ(vuve_upgrade_firmware(handle, file.path().c_str()), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(vuve::slot_get(handle)->tcp_socket, -1);
    EXPECT_EQ(vuve_upgrade_firmware(handle, file.path().c_str()), VUVE_ERR_NOTCONNECTED);
}

struct WholeFileCase {
    const char *name;
    bool legacy;
    uint8_t command;
};

class FirmwareFile : public FirmwareOps, public ::testing::WithParamInterface<WholeFileCase> {};

TEST_P(FirmwareFile, SentUnchangedWithTheGenerationsCommand)
{
    const WholeFileCase &c = GetParam();
    // More than 65535 bytes, so an announced length cut to 16 bits would fail the check below.
    const Bytes content = bulktest::pattern(70000, 41);
    TempFile file(content);
    open_device(c.legacy);
    EXPECT_EQ(vuve_upgrade_firmware(handle, file.path().c_str()), VUVE_OK);
    // A plain file is one transfer and gets the whole wait, unlike the parts of an image.
    EXPECT_EQ(waits_seen, std::vector<uint32_t>{kWait});
    const auto recs = transfers(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].command, c.command);
    EXPECT_EQ(recs[0].announced, content.size());
    EXPECT_TRUE(recs[0].data == content);
}

INSTANTIATE_TEST_SUITE_P(Table, FirmwareFile,
                         ::testing::Values(WholeFileCase{"framed", false, 5},
                                           WholeFileCase{"legacy", true, 13}),
                         [](const auto &p) { return std::string(p.param.name); });

// A final reply that arrives well-formed but reports a failure leaves both
// ends in step: the handle stays logged in, and the next transfer goes out on
// the same connection (the device sees both), however often it fails.
TEST_P(FirmwareFile, RepeatedFailedFinalStatusKeepsTheSession)
{
    const WholeFileCase &c = GetParam();
    devsim::BulkSettings s;
    s.final_status = 0xFC;
    open_device(c.legacy, s);
    // Compared after each failure: a dropped session would show as -1 here.
    const int sock = vuve::slot_get(handle)->tcp_socket;
    TempFile file(bulktest::pattern(3000, 44));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vuve_upgrade_firmware(handle, file.path().c_str()), VUVE_ERR_REFUSED) << i;
        EXPECT_EQ(vuve::slot_get(handle)->tcp_socket, sock) << i;
    }
    s.final_status = 1;
    // Changes the reply of the running listener without reconnecting. These settings lack the
    // keep_data that open_device set in its own copy, so the checks below look only at completion.
    device->set(s);
    EXPECT_EQ(vuve_upgrade_firmware(handle, file.path().c_str()), VUVE_OK);
    // Three failed transfers and the one that succeeded.
    const auto recs = transfers(4);
    ASSERT_EQ(recs.size(), 4u);
    for (const auto &r : recs)
        EXPECT_TRUE(r.complete && r.answered);
}

// A transfer stopped half-way leaves the device waiting for the rest of the
// data; the session must not be used for anything else afterwards.
TEST_F(FirmwareOps, CancelledTransferEndsTheSession)
{
    open_device(false);
    // The callback refuses at the first report of the sending phase, before the device has all
    // 200000 bytes.
    cancel_at_phase = VUVE_PHASE_SENDING;
    TempFile file(bulktest::pattern(200000, 43));
    EXPECT_EQ(vuve_upgrade_firmware(handle, file.path().c_str()), VUVE_ERR_CANCELLED);
    EXPECT_EQ(vuve::slot_get(handle)->tcp_socket, -1);
    EXPECT_EQ(vuve_upgrade_firmware(handle, file.path().c_str()), VUVE_ERR_NOTCONNECTED);
    EXPECT_EQ(vuve_logout(handle), VUVE_ERR_NOTCONNECTED);
    // The second upgrade call must leave no record, so just the cancelled transfer is expected.
    const auto recs = transfers(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_FALSE(recs[0].complete);
}

TEST_F(FirmwareOps, ArgumentConnectionAndFileChecksInThatOrder)
{
    open_device(false, {}, false);
    const Image img = make_image("GW-4G", "1.0.7");
    TempFile file(img.file);
    // A framed device without connection, whatever the file.
    EXPECT_EQ(vuve_upgrade_firmware(handle, "/nonexistent/fw.rom"), VUVE_ERR_NOTCONNECTED);
    EXPECT_EQ(vuve_upgrade_image(handle, file.path().c_str(), nullptr), VUVE_ERR_NOTCONNECTED);
    // Still without a connection, so getting VUVE_ERR_PARAM shows that arguments are checked
    // before the connection.
    EXPECT_EQ(vuve_upgrade_firmware(handle, nullptr), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_upgrade_image(handle, nullptr, nullptr), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_upgrade_firmware(-1, file.path().c_str()), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_upgrade_image(1024, file.path().c_str(), nullptr), VUVE_ERR_PARAM);

    // With a connection in place the calls get as far as the file checks.
    const int sock = device->connect_client();
    ASSERT_GE(sock, 0);
    vuve::slot_get(handle)->tcp_socket = sock;
    // A missing path and a directory must give the same error, although the directory exists.
    for (const char *path : {"/nonexistent/fw.rom", "/"}) {
        EXPECT_EQ(vuve_upgrade_firmware(handle, path), VUVE_ERR_FILE) << path;
        EXPECT_EQ(vuve_upgrade_image(handle, path, nullptr), VUVE_ERR_FILE) << path;
    }
    // A FIFO without writer: refused at once instead of waiting in open()
    // for a writer that never comes; an empty file is no firmware.
    char dir[] = "/tmp/sorvel-fifo-XXXXXX";
    // mkdtemp replaces the X characters in place, hence the writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fw.rom";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(vuve_upgrade_firmware(handle, fifo.c_str()), VUVE_ERR_FILE);
    EXPECT_EQ(vuve_upgrade_image(handle, fifo.c_str(), nullptr), VUVE_ERR_FILE);
    // The FIFO goes first, as rmdir removes only an empty directory.
    unlink(fifo.c_str());
    rmdir(dir);
    TempFile empty(Bytes{});
    EXPECT_EQ(vuve_upgrade_firmware(handle, empty.path().c_str()), VUVE_ERR_FILE);
    EXPECT_NE(vuve::slot_get(handle)->tcp_socket, -1) << "a refused file keeps the session";
    EXPECT_TRUE(transfers(0).empty());
}

TEST_F(FirmwareOps, LegacyDeviceWithoutConnectionIsANetworkFailure)
{
    // The same missing connection gives VUVE_ERR_NETWORK here, not the VUVE_ERR_NOTCONNECTED of a
    // framed device. The empty waits_seen shows that processing never started.
    open_device(true, {}, false);
    TempFile file(bulktest::pattern(100));
    EXPECT_EQ(vuve_upgrade_firmware(handle, file.path().c_str()), VUVE_ERR_NETWORK);
    EXPECT_TRUE(waits_seen.empty());
}

} // namespace
