// Firmware images: the header checks, the fit to a device's identification
// block, the processing-wait shares, and the images sorvel-frmtool builds.
#include <gtest/gtest.h>

#include <glob.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "firmware.h"
#include "frm_image.h"
#include "test_bulk_support.h"
#include "vuve_host.h"

using namespace vuve;
using bulktest::Bytes;
using bulktest::TempFile;

namespace {

// Writes the low byte first whatever the byte order of the machine running the test. The caller
// makes sure that b already holds at + 2 bytes.
void put_le16(Bytes &b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Same order over four bytes: 0x0102 becomes 02 01 00 00.
void put_le32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The values of one part descriptor. In the file a descriptor takes 16 bytes, with the type at +0,
// the offset at +4 and the size at +8; image_with leaves the bytes between and after them zero.
struct Desc {
    uint16_t type;
    uint32_t offset;
    uint32_t size;
};

// An image of file_size bytes with the two descriptors written as given.
Bytes image_with(Desc a, Desc b, size_t file_size)
{
    // At least 96 bytes are allocated even for a shorter file, so the header writes below stay
    // inside the buffer; the resize at the end cuts it to the length asked for. The body is 0xEE
    // so that it differs from the zeroed header.
    Bytes img(std::max<size_t>(file_size, 96), 0xEE);
    std::memcpy(img.data(), "*FRM", 4);
    std::fill(img.begin() + 4, img.begin() + 96, 0);
    put_le16(img, 64, a.type);
    put_le32(img, 68, a.offset);
    put_le32(img, 72, a.size);
    put_le16(img, 80, b.type);
    put_le32(img, 84, b.offset);
    put_le32(img, 88, b.size);
    img.resize(file_size);
    return img;
}

// ---------------------------------------------------------------------------

struct ParseCase {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and no duplicates.
    const char *name;
    Bytes file;
    FrmCheck expect;
};

// The instances run as suite Table/FirmwareParse, so the plain TESTs of suite FirmwareParse
// further down do not use this fixture.
class FirmwareParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FirmwareParse, RefusesWhatCannotBeSent)
{
    const ParseCase &c = GetParam();
    TempFile file(c.file);
    FrmImage img;
    // The length is handed over separately from the descriptor, so it has to be the length of what
    // TempFile wrote. What img holds after a refusal is not checked.
    EXPECT_EQ(frm_read(file.fd(), c.file.size(), img), c.expect);
}

Bytes bad_magic()
{
    // Starts from the image of row "valid", so the changed fourth byte is the one thing left to
    // refuse.
    Bytes b = image_with({1, 96, 10}, {2, 106, 10}, 116);
    b[3] = 'X';
    return b;
}

// In the 116-byte rows, part A normally covers bytes 96 to 105 and part B 106 to 115. An end equal
// to the file size is accepted (96 + 20 = 116), one byte more is not (106 + 11 = 117). One empty
// part is accepted, two are not.
INSTANTIATE_TEST_SUITE_P(
    Table, FirmwareParse,
    ::testing::Values(
        ParseCase{"valid", image_with({1, 96, 10}, {2, 106, 10}, 116), FrmCheck::ok},
        ParseCase{"parts_to_the_last_byte", image_with({3, 96, 0}, {3, 96, 20}, 116), FrmCheck::ok},
        ParseCase{"empty_file", {}, FrmCheck::short_file},
        ParseCase{"three_bytes", {'*', 'F', 'R'}, FrmCheck::short_file},
        ParseCase{"bad_magic", bad_magic(), FrmCheck::bad_magic},
        ParseCase{"magic_only", {'*', 'F', 'R', 'M', 0, 0, 0, 0}, FrmCheck::short_file},
        ParseCase{"type_a_0", image_with({0, 96, 10}, {2, 106, 10}, 116), FrmCheck::bad_type},
        ParseCase{"type_b_4", image_with({1, 96, 10}, {4, 106, 10}, 116), FrmCheck::bad_type},
        ParseCase{"both_empty", image_with({1, 96, 0}, {2, 96, 0}, 116), FrmCheck::empty},
        ParseCase{"part_b_one_past_end", image_with({1, 96, 10}, {2, 106, 11}, 116),
                  FrmCheck::beyond_end},
        ParseCase{"part_a_past_end", image_with({1, 96, 100}, {2, 106, 10}, 116),
                  FrmCheck::beyond_end},
        // offset + size wraps in 32 bits to a small number
        ParseCase{"offset_wraps", image_with({1, 0xFFFFFF00u, 0x200}, {2, 106, 10}, 116),
                  FrmCheck::beyond_end}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(FirmwareParse, ReadsDescriptorsLittleEndian)
{
    // The sizes have two different nonzero bytes, so a reader with the wrong order gets another
    // number: 0x0102 would come out as 0x0201 in its low half. The file is exactly as long as both
    // parts need, 96 + 258 + 2571 = 2925 bytes.
    const Bytes file = image_with({2, 96, 0x0102}, {3, 96 + 0x0102, 0x0A0B}, 96 + 0x0102 + 0x0A0B);
    TempFile f(file);
    FrmImage img;
    ASSERT_EQ(frm_read(f.fd(), file.size(), img), FrmCheck::ok);
    EXPECT_EQ(img.a.type, 2);
    EXPECT_EQ(img.a.offset, 96u);
    EXPECT_EQ(img.a.size, 0x0102u);
    EXPECT_EQ(img.b.type, 3);
    EXPECT_EQ(img.b.offset, 96u + 0x0102);
    EXPECT_EQ(img.b.size, 0x0A0Bu);
}

TEST(FirmwareParse, PartTypeCommands)
{
    EXPECT_EQ(frm_command_of_type(1), 5);
    EXPECT_EQ(frm_command_of_type(2), 6);
    EXPECT_EQ(frm_command_of_type(3), 8);
    EXPECT_EQ(frm_command_of_type(0), 0);
    EXPECT_EQ(frm_command_of_type(4), 0);
    // The low byte alone would be a valid type 1; the whole 16-bit value has to be compared.
    EXPECT_EQ(frm_command_of_type(0x0101), 0);
}

// ---------------------------------------------------------------------------

Bytes id_block(const std::string &name, const std::string &version, uint8_t first = 1)
{
    // Layout of the block: a leading byte, the name in 32 bytes from 4, the version in 12 bytes
    // from 36, which ends at 48. Longer strings are clipped and shorter ones padded with zeros.
    Bytes b(48, 0);
    b[0] = first;
    std::memcpy(b.data() + 4, name.data(), std::min<size_t>(name.size(), 32));
    std::memcpy(b.data() + 36, version.data(), std::min<size_t>(version.size(), 12));
    return b;
}

// The header at the start of part A: 32 bytes of name, then 12 of version, zero padded. Nothing is
// clipped here, so callers keep to those two lengths.
Bytes part_header(const std::string &name, const std::string &version)
{
    Bytes h(44, 0);
    std::memcpy(h.data(), name.data(), name.size());
    std::memcpy(h.data() + 32, version.data(), version.size());
    return h;
}

TEST(FirmwareFit, WhichBlocksAskForACheck)
{
    EXPECT_FALSE(frm_needs_check(nullptr));
    EXPECT_FALSE(frm_needs_check(id_block("GW-4G", "1.0", 0).data()));
    EXPECT_FALSE(frm_needs_check(id_block("Velk File System for Zorva", "").data()));
    // Only the 26 characters count; what follows them does not.
    EXPECT_FALSE(frm_needs_check(id_block("Velk File System for Zorva 2.1", "9").data()));
    // Differs from the exempt name in its 26th character, the last one that counts.
    EXPECT_TRUE(frm_needs_check(id_block("Velk File System for Zorvb", "").data()));
    EXPECT_TRUE(frm_needs_check(id_block("GW-4G", "1.0").data()));
}

TEST(FirmwareFit, NameDecidesVersionSkips)
{
    const Bytes dev = id_block("GW-4G", "1.0.7");
    EXPECT_EQ(frm_fit(part_header("GW-4G", "1.0.7").data(), dev.data()), FrmFit::skip_part_a);
    EXPECT_EQ(frm_fit(part_header("GW-4G", "1.0.8").data(), dev.data()), FrmFit::send_both);
    // The version matches but the name does not: the name is decided first, and an equal version
    // cannot turn the result into skip_part_a.
    EXPECT_EQ(frm_fit(part_header("GW-4H", "1.0.7").data(), dev.data()), FrmFit::wrong_name);
    // All 32 name bytes count, padding included.
    Bytes h = part_header("GW-4G", "1.0.7");
    h[31] = ' ';
    EXPECT_EQ(frm_fit(h.data(), dev.data()), FrmFit::wrong_name);
    // All 12 version bytes count.
    h = part_header("GW-4G", "1.0.7");
    h[43] = '1';
    EXPECT_EQ(frm_fit(h.data(), dev.data()), FrmFit::send_both);
}

TEST(FirmwareFit, PartTooSmallForItsHeaderDoesNotFit)
{
    // Part A has 40 bytes, 4 fewer than the header. The last 4 header bytes land in part B at 136
    // to 139, so reading 44 bytes from offset 96 without regard to the part's size would find a
    // perfect match.
    Bytes file = image_with({1, 96, 40}, {2, 136, 10}, 146);
    const Bytes h = part_header("GW-4G", "1.0.7");
    std::copy(h.begin(), h.end(), file.begin() + 96);   // header bytes run into part B
    TempFile f(file);
    FrmImage img;
    ASSERT_EQ(frm_read(f.fd(), file.size(), img), FrmCheck::ok);
    EXPECT_EQ(frm_fit_file(f.fd(), img, id_block("GW-4G", "1.0.7").data()), FrmFit::wrong_name);
    // Without a check the small part goes out as it is.
    EXPECT_EQ(frm_fit_file(f.fd(), img, nullptr), FrmFit::send_both);
}

// The share is w * part / total, rounded down: 60000 * 3000 / 4000 = 45000. Because of the
// rounding, two shares can add up to less than the whole wait, as 333 + 666 = 999 of 1000 does. A
// total of 0 must give 0 instead of a division by zero. The last row needs the product in 64 bits,
// where the square of UINT32_MAX still fits.
TEST(FirmwareShare, ProcessingWaitSplitsBySize)
{
    struct {
        uint32_t w, part;
        uint64_t total;
        uint32_t expect;
    } const cases[] = {
        {60000, 3000, 4000, 45000},
        {60000, 1000, 4000, 15000},
        {1000, 1, 3, 333},                     // truncated
        {1000, 2, 3, 666},
        {60000, 0, 4000, 0},
        {60000, 10, 0, 0},                     // no image bytes at all
        {UINT32_MAX, UINT32_MAX, 2ull * UINT32_MAX, UINT32_MAX / 2},   // no overflow
    };
    for (const auto &c : cases)
        EXPECT_EQ(frm_wait_share(c.w, c.part, c.total), c.expect)
            << c.w << " x " << c.part << " / " << c.total;
}

// ---------------------------------------------------------------------------
// Images built by sorvel-frmtool's builder, read back byte by byte.

class FrmToolBuild : public ::testing::Test {
protected:
    // A file that cannot be opened reads as empty, so a missing output shows up as a wrong size or
    // content in the caller's check.
    Bytes read_all(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The builder creates out, so no TempFile owns it. Removing it when a test built nothing just
    // fails, and the result is ignored.
    void TearDown() override { std::remove(out.c_str()); }

    // Different lengths and pattern arguments, so that swapped or mixed-up parts show in the
    // comparisons.
    Bytes a = bulktest::pattern(1000, 21);
    Bytes b = bulktest::pattern(300, 22);
    TempFile fa{a};
    TempFile fb{b};
    // Members are initialized in the order of declaration; out is made from fa's path and must
    // stay below it.
    std::string out = fa.path() + ".frm";
};

// Files whose names begin with the output's name and a dot: the builder's
// temporary files.
size_t files_beside(const std::string &out)
{
    // The path is used as a glob pattern, in which out itself does not match because of the added
    // dot. No match and a failed glob both count as 0. The zeroed g can be passed to globfree in
    // either case.
    glob_t g{};
    const size_t n = glob((out + ".*").c_str(), 0, nullptr, &g) == 0 ? g.gl_pathc : 0;
    globfree(&g);
    return n;
}

TEST_F(FrmToolBuild, LayoutIsTheOneDevicesRead)
{
    frmtool::BuildRequest req{{fa.path(), 1}, {fb.path(), 3}, "GW-4G", "1.0.7", out};
    std::string error;
    ASSERT_TRUE(frmtool::build_image(req, error)) << error;
    const Bytes img = read_all(out);
    // Header, part A's name and version, then the two parts: 1440 bytes. The builder adds the 44
    // bytes itself; the part file does not contain them.
    ASSERT_EQ(img.size(), 96u + 44 + 1000 + 300);
    EXPECT_EQ(Bytes(img.begin(), img.begin() + 4), (Bytes{'*', 'F', 'R', 'M'}));
    EXPECT_TRUE(std::all_of(img.begin() + 4, img.begin() + 64, [](uint8_t v) { return v == 0; }));
    // part A: type 1 at 96, 1044 bytes; part B: type 3 at 1140, 300 bytes
    EXPECT_EQ(Bytes(img.begin() + 64, img.begin() + 80),
              (Bytes{1, 0, 0, 0, 96, 0, 0, 0, 0x14, 0x04, 0, 0, 0, 0, 0, 0}));
    // The numbers are little-endian: 1140 is 0x0474, stored as 74 04, and 300 is 0x012C, stored as
    // 2C 01. Part A's size above is 44 + 1000 = 1044, or 0x0414.
    EXPECT_EQ(Bytes(img.begin() + 80, img.begin() + 96),
              (Bytes{3, 0, 0, 0, 0x74, 0x04, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(img.begin() + 96, img.begin() + 140), part_header("GW-4G", "1.0.7"));
    EXPECT_EQ(Bytes(img.begin() + 140, img.begin() + 1140), a);
    EXPECT_EQ(Bytes(img.begin() + 1140, img.end()), b);

    // The library takes it, and skips part A for a device that runs it.
    TempFile f(img);
    // Reads the built file back through the library's own parser, so the builder and the reader
    // are held to the same layout and not just to the bytes spelled out above.
    FrmImage parsed;
    ASSERT_EQ(frm_read(f.fd(), img.size(), parsed), FrmCheck::ok);
    EXPECT_EQ(frm_fit_file(f.fd(), parsed, id_block("GW-4G", "1.0.7").data()),
              FrmFit::skip_part_a);

    std::string text;
    EXPECT_TRUE(frmtool::describe_image(out, text, error)) << error;
    EXPECT_NE(text.find("\"GW-4G\""), std::string::npos) << text;
    // Type 3 maps to bulk command 8, as in PartTypeCommands, and the offset is 96 + 1044.
    EXPECT_NE(text.find("type 3 (bulk command 8), offset 1140, size 300"), std::string::npos)
        << text;
}

// The check the device core makes before an upgrade finds what the upgrade
// would refuse, and only that.
TEST_F(FrmToolBuild, TheHostCheckTellsWhyAnImageWouldBeRefused)
{
    using host::ImageCheck;
    frmtool::BuildRequest req{{fa.path(), 1}, {fb.path(), 2}, "GW-4G", "1.0.8", out};
    std::string error;
    ASSERT_TRUE(frmtool::build_image(req, error)) << error;
    EXPECT_EQ(host::check_image(out.c_str(), id_block("GW-4G", "1.0.7").data()),
              ImageCheck::fits);
    EXPECT_EQ(host::check_image(out.c_str(), id_block("GW-4G", "1.0.8").data()),
              ImageCheck::fits);   // part A is skipped, part B still goes
    EXPECT_EQ(host::check_image(out.c_str(), id_block("GW-3G", "1.0.7").data()),
              ImageCheck::other_firmware);
    // Without an identification block there is nothing to compare with, so the name is not checked
    // and the image fits.
    EXPECT_EQ(host::check_image(out.c_str(), nullptr), ImageCheck::fits);

    // A plain firmware file is no image, nor are three bytes; an image cut
    // in its parts or in its header has the wrong size.
    EXPECT_EQ(host::check_image(fa.path().c_str(), nullptr), ImageCheck::not_an_image);
    const Bytes whole = read_all(out);
    // Of 1440 bytes these keep 1439, which cuts part B, 50, which ends inside the header, and 4,
    // which is just the magic. The complete magic is enough to be taken for an image that was cut;
    // three bytes of it are not.
    for (const size_t keep : {whole.size() - 1, size_t{50}, size_t{4}}) {
        TempFile cut(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
        EXPECT_EQ(host::check_image(cut.path().c_str(), nullptr), ImageCheck::cut_short) << keep;
    }
    TempFile three(Bytes(whole.begin(), whole.begin() + 3));
    EXPECT_EQ(host::check_image(three.path().c_str(), nullptr), ImageCheck::not_an_image);

    // What cannot be opened as a file is left to the upgrade's own code.
    EXPECT_EQ(host::check_image((out + ".missing").c_str(), nullptr), ImageCheck::unreadable);
    EXPECT_EQ(host::check_image("/", nullptr), ImageCheck::unreadable);
    // A missing file, a directory and a null path all give the same answer.
    EXPECT_EQ(host::check_image(nullptr, nullptr), ImageCheck::unreadable);
}

TEST_F(FrmToolBuild, RefusesWhatDoesNotFitTheLayout)
{
    // Each row breaks one rule of an otherwise buildable request. The lengths 33 and 13 are one
    // more than the name and version fields hold.
    struct {
        const char *why;
        frmtool::BuildRequest req;
    } const cases[] = {
        {"name of 33 bytes", {{fa.path(), 1}, {fb.path(), 2}, std::string(33, 'n'), "1", out}},
        {"version of 13 bytes", {{fa.path(), 1}, {fb.path(), 2}, "GW", std::string(13, 'v'), out}},
        {"type 4", {{fa.path(), 4}, {fb.path(), 2}, "GW", "1", out}},
        {"type 0", {{fa.path(), 1}, {fb.path(), 0}, "GW", "1", out}},
        {"missing part", {{fa.path() + ".none", 1}, {fb.path(), 2}, "GW", "1", out}},
        {"directory as part", {{"/", 1}, {fb.path(), 2}, "GW", "1", out}},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(frmtool::build_image(c.req, error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
        // access returns 0 if the file exists, so a nonzero result is wanted here. Since a refused
        // build leaves nothing behind, the rows can share one output name.
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.why << ": left an output file";
        EXPECT_EQ(files_beside(out), 0u) << c.why << ": left a temporary file";
    }
    // Exactly 32 and 12 bytes fill the fields with no terminator.
    frmtool::BuildRequest full{{fa.path(), 2}, {fb.path(), 2}, std::string(32, 'n'),
                               std::string(12, 'v'), out};
    std::string error;
    ASSERT_TRUE(frmtool::build_image(full, error)) << error;
    const Bytes img = read_all(out);
    EXPECT_EQ(Bytes(img.begin() + 96, img.begin() + 140),
              part_header(std::string(32, 'n'), std::string(12, 'v')));
}

// The image replaces its output whole: never a part file, neither named as
// the output nor as a temporary file beside it.
TEST_F(FrmToolBuild, NeverOverwritesAPartFile)
{
    // The name lies beside the output and is not covered by TearDown, so the test removes the link
    // itself.
    const std::string link = out + ".link";
    ASSERT_EQ(symlink(fa.path().c_str(), link.c_str()), 0);
    // The last row reaches part A by two different names, the link and the real path: comparing
    // the path strings would not notice that they are the same file.
    struct {
        const char *why;
        frmtool::BuildRequest req;
        const char *names;   // the part the error must name
    } const cases[] = {
        {"output is part A", {{fa.path(), 1}, {fb.path(), 2}, "GW", "1", fa.path()}, "part A"},
        {"output is part B", {{fa.path(), 1}, {fb.path(), 2}, "GW", "1", fb.path()}, "part B"},
        {"part A through a link, output the file", {{link, 1}, {fb.path(), 2}, "GW", "1", fa.path()},
         "part A"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(frmtool::build_image(c.req, error)) << c.why;
        EXPECT_NE(error.find(c.names), std::string::npos) << c.why << ": " << error;
        // Both parts are compared byte for byte after each refusal: an error message alone would
        // not show that a file had already been truncated.
        EXPECT_EQ(read_all(fa.path()), a) << c.why << ": part A changed";
        EXPECT_EQ(read_all(fb.path()), b) << c.why << ": part B changed";
    }

    // Output through a symbolic link to part A: the link is replaced, the part stays.
    std::string error;
    ASSERT_TRUE(frmtool::build_image({{fa.path(), 1}, {fb.path(), 2}, "GW", "1", link}, error)) << error;
    EXPECT_EQ(read_all(fa.path()), a);
    // Had the build written through the link, part A would now hold the image. Reading the link's
    // name gives the full 1440 bytes while part A is unchanged.
    EXPECT_EQ(read_all(link).size(), 96u + 44 + a.size() + b.size());
    std::remove(link.c_str());

    // A part whose name is the output's with a suffix, as a temporary file
    // beside the output might be named.
    const std::string near = out + ".part";
    // Part B is moved for a moment to a name that starts with the output's. The fixture's fb still
    // expects its old path, so the file has to go back.
    ASSERT_EQ(rename(fb.path().c_str(), near.c_str()), 0);
    // The result is stored and not asserted at once: an ASSERT here would leave the test before
    // the file is moved back. For the same reason the contents are read into kept first.
    const bool built = frmtool::build_image({{fa.path(), 1}, {near, 2}, "GW", "1", out}, error);
    const Bytes kept = read_all(near);
    ASSERT_EQ(rename(near.c_str(), fb.path().c_str()), 0);
    EXPECT_TRUE(built) << error;
    EXPECT_EQ(kept, b);
    EXPECT_EQ(read_all(out).size(), 96u + 44 + a.size() + b.size());
}

// What is not a regular file is refused at once, a FIFO without a writer
// included, with what it is.
TEST(FrmToolDescribe, RefusesWhatIsNoRegularFile)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and dir is
    // the real path only after the call.
    char dir[] = "/tmp/frmtool_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/image.frm";
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here: a
    // tool that opened it that way would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char *kind;
    } cases[] = {{fifo, "a FIFO"}, {dir, "a directory"}, {"/dev/zero", "a device"}};
    for (const auto &c : cases) {
        std::string text, error;
        EXPECT_FALSE(frmtool::describe_image(c.path, text, error)) << c.path;
        EXPECT_NE(error.find(c.kind), std::string::npos) << c.path << ": " << error;
        // The same path serves as both parts, so the request is refused whichever part is looked
        // at first.
        frmtool::BuildRequest req{{c.path, 1}, {c.path, 2}, "GW", "1", std::string(dir) + "/out.frm"};
        EXPECT_FALSE(frmtool::build_image(req, error)) << c.path;
        EXPECT_NE(error.find(c.kind), std::string::npos) << c.path << ": " << error;
    }
    // rmdir removes only an empty directory, so the FIFO has to go first.
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST(FrmToolDescribe, ReportsRefusedImages)
{
    TempFile f(bad_magic());
    std::string text, error;
    EXPECT_FALSE(frmtool::describe_image(f.path(), text, error));
    // For a regular file with a bad header the reason is in text, although the call returns false;
    // for a path that is no regular file, the test above finds it in error.
    EXPECT_NE(text.find("no \"*FRM\" magic"), std::string::npos) << text;

    // The sizes and offsets are valid, so type 7 is the one reason for refusal, and the
    // description still has to list the descriptor.
    TempFile t(image_with({7, 96, 10}, {2, 106, 10}, 116));
    EXPECT_FALSE(frmtool::describe_image(t.path(), text, error));
    EXPECT_NE(text.find("type 7 (no bulk command)"), std::string::npos) << text;
    EXPECT_NE(text.find("not 1, 2 or 3"), std::string::npos) << text;
}

// The program itself: the exit codes, and an image that round-trips.
int run_tool(const std::string &args)
{
    // args goes to the shell as written, so callers put quotes around paths. The tool's output is
    // dropped, as only the exit code matters here.
    const std::string cmd = std::string("'") + SORVEL_FRMTOOL + "' " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // system returns a wait status, not the exit code. A tool ended by a signal gives -1, which no
    // caller expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FrmToolBuild, ProgramExitCodes)
{
    // --type-a is left out in the first call, so the tool has to fill in a type itself.
    const std::string parts = "--part-a '" + fa.path() + "' --part-b '" + fb.path() + "'";
    EXPECT_EQ(run_tool(parts + " --type-b 3 --name GW-4G --fw-version 1.0.7 -o '" + out + "'"), 0);
    EXPECT_EQ(run_tool("--info '" + out + "'"), 0);
    const Bytes img = read_all(out);
    ASSERT_EQ(img.size(), 96u + 44 + 1000 + 300);
    // Byte 80 is the low byte of part B's type, which shows that --type-b reached the image.
    EXPECT_EQ(img[80], 3);
    EXPECT_EQ(Bytes(img.begin() + 96, img.begin() + 140), part_header("GW-4G", "1.0.7"));

    EXPECT_EQ(run_tool("--info '" + fa.path() + "'"), 1);                      // no magic
    EXPECT_EQ(run_tool(parts + " --name " + std::string(33, 'n') + " --fw-version 1 -o '" +
                       out + ".2'"),
              1);                                                              // name too long
    // Exit code 2 stands for arguments the tool does not accept, such as this type, a missing
    // version or two modes at once; the name that is too long above gives 1.
    EXPECT_EQ(run_tool(parts + " --type-a 4 --name GW --fw-version 1 -o '" + out + ".2'"), 2);
    EXPECT_EQ(run_tool(parts + " --name GW -o '" + out + ".2'"), 2);           // no version
    EXPECT_EQ(run_tool("--info '" + out + "' -o x"), 2);                        // both modes
    // The refused calls name a second output, so the good image in out cannot hide a file they
    // left.
    EXPECT_NE(access((out + ".2").c_str(), F_OK), 0);
}

// Empty names, versions and parts are no error, but a device compares the
// name and version to decide whether it needs part A: the tool warns, both
// when it builds such an image and when it describes one.
TEST_F(FrmToolBuild, WarnsAboutEmptyNamesVersionsAndParts)
{
    TempFile empty{Bytes{}};
    const std::string err_file = out + ".err";
    // Runs the tool and returns what it wrote to stderr, with stdout dropped. Warnings must not
    // change the exit code, so 0 is expected. A nonfatal EXPECT is needed because an ASSERT does
    // not compile in a function that returns a value.
    auto warnings = [&](const std::string &args) {
        const std::string cmd = std::string("'") + SORVEL_FRMTOOL + "' " + args + " >/dev/null 2>'" +
                                err_file + "'";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args;
        std::ifstream in(err_file);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(err_file.c_str());
        return all;
    };
    const std::string parts = "--part-a '" + fa.path() + "' --part-b '" + fb.path() + "'";
    // The complete image comes first: without warnings stderr stays empty, so the texts found
    // below can only come from the empty fields.
    EXPECT_EQ(warnings(parts + " --name GW --fw-version 1.0 -o '" + out + "'"), "");
    EXPECT_EQ(warnings("--info '" + out + "'"), "");

    std::string built = warnings("--part-a '" + fa.path() + "' --part-b '" + empty.path() +
                                 "' --name '' --fw-version '' -o '" + out + "'");
    std::string shown = warnings("--info '" + out + "'");
    for (const std::string &text : {built, shown}) {
        // With position 0, rfind looks at the start alone, so this checks that the output begins
        // with the prefix.
        EXPECT_EQ(text.rfind("sorvel-frmtool: warning: ", 0), 0u) << text;
        EXPECT_NE(text.find("the firmware name is empty"), std::string::npos) << text;
        EXPECT_NE(text.find("the firmware version is empty"), std::string::npos) << text;
        EXPECT_NE(text.find("part B"), std::string::npos) << text;
    }
    built = warnings("--part-a '" + empty.path() + "' --part-b '" + fb.path() +
                     "' --name GW --fw-version 1 -o '" + out + "'");
    shown = warnings("--info '" + out + "'");
    EXPECT_NE(built.find("warning: part A"), std::string::npos) << built;
    // By the layout above, part A's size includes the 44-byte header, so an empty file still gives
    // a nonzero size. The description has to look past the header to say that there is no data.
    EXPECT_NE(shown.find(": part A holds no data"), std::string::npos) << shown;
}

} // namespace
