// The upgrade file dialog's checks of a path, without Qt, on files made in a
// temporary folder.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "device_api.h"
#include "forwarding_api.h"
#include "upgrade_file_check.h"

using namespace sorvel;

namespace {

// Each object owns a fresh folder and removes it with all its contents when it goes, so paths from
// file() hold only while the Folder lives.
struct Folder {
    std::string path;
    Folder()
    {
        // mkdtemp() writes the chosen name over the six X characters, so the template must be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/sorvel-upgrade-file-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string file(const char *name, size_t bytes)
    {
        const std::string p = path + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the file has its full size
        // on disk before the caller gets the path.
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
        return p;
    }
};

} // namespace

TEST(UpgradeFileCheck, ProblemsOfAPath)
{
    Folder dir;
    const std::string image = dir.file("gw-1.0.8.frm", 4096);
    const std::string empty = dir.file("empty.rom", 0);
    struct Case {
        const char *name;
        std::string path;
        FileProblem problem;
        uint64_t size;
    };
    const Case cases[] = {
        {"a firmware file", image, FileProblem::none, 4096},
        {"nothing typed", "", FileProblem::empty_path, 0},
        {"no such file", dir.path + "/missing.rom", FileProblem::missing, 0},
        {"a folder", dir.path, FileProblem::not_a_file, 0},
        {"an empty file", empty, FileProblem::empty_file, 0},
    };
    for (const Case &c : cases) {
        const UpgradeFileFacts f = upgrade_file_facts(c.path);
        EXPECT_EQ(f.problem, c.problem) << c.name;
        // The size column counts only where there was a regular file to measure; for the other
        // problems it is not compared.
        if (c.problem == FileProblem::none || c.problem == FileProblem::empty_file) {
            EXPECT_EQ(f.size, c.size) << c.name;
        }
    }
    EXPECT_NE(upgrade_file_facts(image).modified, 0);
}

TEST(UpgradeFileCheck, UnreadableFile)
{
    // Permission bits do not keep root from reading, so the locked file would show no such problem
    // there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Folder dir;
    const std::string locked = dir.file("locked.rom", 16);
    // Mode 0 takes reading away from the owner too. The folder can still be removed, since
    // deleting a file needs rights on its folder, not on the file.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(upgrade_file_facts(locked).problem, FileProblem::unreadable);
}

TEST(UpgradeFileCheck, SizeInFull)
{
    // The rounded form starts at 1024 bytes and has one decimal: 33981234 / 1048576 is 32.407,
    // shown as 32.4 MiB. The last size is 5 * 2^30, which no longer fits in 32 bits.
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1,023 bytes"},
        {1024, "1,024 bytes (1.0 KiB)"},
        {33981234, "33,981,234 bytes (32.4 MiB)"},
        {5368709120ull, "5,368,709,120 bytes (5.0 GiB)"},
    };
    for (const auto &[size, text] : cases)
        EXPECT_EQ(file_size_text(size), text) << size;
}

namespace {

// The library's image check as a table: the file's own shape, and per
// firmware name in a device's block whether the image was made for it.
class ImageAnswers : public ForwardingApi {
public:
    ImageAnswers() : ForwardingApi(vuve_api()) {}
    ImageCheck shape = ImageCheck::fits;
    std::string made_for;
    int asked = 0;
    ImageCheck check_image(const char *, const uint8_t *info) override
    {
        ++asked;
        // Without a block, or with a block whose byte 0 is 0, only the file's own shape is judged;
        // otherwise the name from byte 4 decides.
        if (info == nullptr || info[0] == 0)
            return shape;
        return std::string(reinterpret_cast<const char *>(info) + 4) == made_for
                   ? ImageCheck::fits
                   : ImageCheck::other_firmware;
    }
};

// Builds the block that check_image() above reads: byte 0 set to 1 when there is a name, the name
// from byte 4. The zero fill ends the string, so a name may have at most 43 characters.
std::array<uint8_t, 48> block(const char *firmware)
{
    std::array<uint8_t, 48> b{};
    if (*firmware != '\0') {
        b[0] = 1;
        std::memcpy(b.data() + 4, firmware, std::strlen(firmware));
    }
    return b;
}

} // namespace

// What the selected devices take decides what the file must be; an image for
// another firmware is refused only when no selected device runs its firmware
// (a device whose firmware was never read lets it by).
TEST(UpgradeFileCheck, WhatTheSelectedDevicesTake)
{
    Folder dir;
    const std::string file = dir.file("gw-1.0.8.frm", 4096);
    struct Case {
        const char *what;
        bool image;
        ImageCheck shape;
        std::vector<const char *> running;   // per device; "" never read
        FileProblem expected;
    };
    // In "made for one of two" the fake answers other_firmware for GW-3G and fits for GW-4G, and
    // the one fit is enough. In "one never read" the second block has byte 0 at 0, so it gets the
    // shape, fits.
    const Case cases[] = {
        {"plain-file model", false, ImageCheck::not_an_image, {"GW-3G"}, FileProblem::none},
        {"no image", true, ImageCheck::not_an_image, {""}, FileProblem::not_an_image},
        {"cut short", true, ImageCheck::cut_short, {""}, FileProblem::cut_short},
        {"firmware never read", true, ImageCheck::fits, {"", ""}, FileProblem::none},
        {"made for it", true, ImageCheck::fits, {"GW-4G"}, FileProblem::none},
        {"made for none", true, ImageCheck::fits, {"GW-3G", "GW-2G"}, FileProblem::other_firmware},
        {"made for one of two", true, ImageCheck::fits, {"GW-3G", "GW-4G"}, FileProblem::none},
        {"one never read", true, ImageCheck::fits, {"GW-3G", ""}, FileProblem::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ImageAnswers api;
        api.shape = c.shape;
        api.made_for = "GW-4G";
        UpgradeFileNeeds needs;
        needs.image = c.image;
        for (const char *name : c.running)
            needs.firmware.push_back(block(name));
        const UpgradeFileFacts f = upgrade_file_facts(file, needs, api);
        EXPECT_EQ(f.problem, c.expected);
        // The size is expected even when the image is refused.
        EXPECT_EQ(f.size, 4096u);
        // For a plain-file model the image check must not be called at all; its answer here would
        // be not_an_image.
        if (!c.image) {
            EXPECT_EQ(api.asked, 0);
        }
    }
    // A file that is no usable file at all says that first.
    ImageAnswers api;
    UpgradeFileNeeds needs;
    needs.image = true;
    EXPECT_EQ(upgrade_file_facts(dir.file("empty.frm", 0), needs, api).problem,
              FileProblem::empty_file);
    EXPECT_EQ(api.asked, 0);
}
