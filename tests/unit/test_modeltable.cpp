// The model table: file format, refusals, lookups, the file search order and
// key setting, the shipped table, and the tool's readable source form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "crypto.h"
#include "modeltable.h"
#include "source.h"
#include "vuve.h"
#include "vuve_defs.h"

using namespace vuve;
namespace fs = std::filesystem;

namespace {

// Key texts are 16 capital letters, the form that model_key_text accepts from the environment. Two
// different ones let a test tell a wrong key from a malformed one.
const std::string kKeyA = "ABCDEFGHIJKLMNOP";
const std::string kKeyB = "ZYXWVUTSRQPONMLK";

// Copies at most 39 characters, leaving the last byte of the 40-byte name for the NUL. The default
// wait times of 30000 equal those reported for an unknown model, so tests that care about them
// pass other values.
ModelRecord rec(uint32_t id, uint16_t sub, const char *name, uint32_t features = 0,
                uint32_t ports = 0, uint32_t tw = 30000, uint32_t fw = 30000)
{
    ModelRecord r;
    r.id = id;
    r.sub_id = sub;
    r.features = features;
    r.ports = ports;
    std::memcpy(r.name, name, strnlen(name, sizeof r.name - 1));
    r.transmit_wait = tw;
    r.flash_wait = fw;
    return r;
}

// Writes the lowest byte first, whatever the byte order of the host, because the file layout is
// little-endian. The caller must have sized the vector beforehand.
void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t> &b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const std::vector<uint8_t> &b, size_t off)
{
    // The top byte is cast before the shift: as an int, a value of 0x80 or more moved up by 24
    // would not fit, and model ids such as 0x80005101 have just such a byte.
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
uint16_t get16(const std::vector<uint8_t> &b, size_t off)
{
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

// Adds the 16-bit words after the header block, wrapping at 65536. Starting at 16 keeps the count
// and the checksum field itself out of the sum.
uint16_t sum_words(const std::vector<uint8_t> &plain)
{
    uint16_t s = 0;
    for (size_t i = 16; i + 1 < plain.size(); i += 2)
        s = static_cast<uint16_t>(s + get16(plain, i));
    return s;
}

// The working key of a key text, straight from the block cipher: the key
// text enciphered under itself.
std::vector<uint8_t> working_key(const std::string &key)
{
    // The key text serves as both key and input block, so it must hold 16 bytes; no length check
    // is made here.
    std::vector<uint8_t> wk(16);
    const auto *k = reinterpret_cast<const uint8_t *>(key.data());
    EXPECT_TRUE(aes128_transposed_encrypt(k, k, wk.data()));
    return wk;
}

// Enciphers/deciphers a plain image block by block, independently of the code
// under test.
std::vector<uint8_t> seal(const std::vector<uint8_t> &plain, const std::string &key)
{
    const std::vector<uint8_t> wk = working_key(key);
    std::vector<uint8_t> out(plain.size());
    // Every block uses the same working key, and nothing is carried from one block to the next.
    // Only whole blocks are handled, which suits the images built here, whose lengths are
    // multiples of 16.
    for (size_t off = 0; off + 16 <= plain.size(); off += 16)
        EXPECT_TRUE(aes128_transposed_encrypt(wk.data(), plain.data() + off, out.data() + off));
    return out;
}
std::vector<uint8_t> unseal(const std::vector<uint8_t> &image, const std::string &key)
{
    // Deciphering uses the same derived key as seal, so unseal undoes seal block by block and
    // gives the tests a plain view of an encoded image.
    const std::vector<uint8_t> wk = working_key(key);
    std::vector<uint8_t> out(image.size());
    for (size_t off = 0; off + 16 <= image.size(); off += 16)
        EXPECT_TRUE(aes128_transposed_decrypt(wk.data(), image.data() + off, out.data() + off));
    return out;
}

// A plain image written field by field; count and checksum as given, or the
// true ones.
std::vector<uint8_t> plain_image(const std::vector<ModelRecord> &records, size_t extra_blocks = 0,
                                 std::optional<uint32_t> count = std::nullopt)
{
    // One header block of 16 bytes, 64 bytes per record and 16 per extra block: four records alone
    // make 272 bytes. Fields not written below, such as bytes 6 and 7 of a record, stay zero.
    std::vector<uint8_t> b(16 + 64 * records.size() + 16 * extra_blocks, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        const size_t o = 16 + 64 * i;
        put32(b, o, records[i].id);
        put16(b, o + 4, records[i].sub_id);
        put32(b, o + 8, records[i].features);
        put32(b, o + 12, records[i].ports);
        // Copies the whole 40-byte field rather than a string, so that a name without a NUL
        // reaches the image as it is.
        std::memcpy(&b[o + 16], records[i].name, 40);
        put32(b, o + 56, records[i].transmit_wait);
        put32(b, o + 60, records[i].flash_wait);
    }
    // Fills the extra blocks with non-zero bytes, 0xA0 upwards, so that leaving them out of the
    // checksum would change the sum.
    for (size_t i = 0; i < 16 * extra_blocks; ++i)
        b[16 + 64 * records.size() + i] = static_cast<uint8_t>(0xA0 + i);
    // A given count replaces the true one without touching the records. As the sum does not cover
    // the header, such an image still has a matching checksum and can be refused for its count
    // alone.
    put32(b, 0, count.value_or(static_cast<uint32_t>(records.size())));
    // Must come after all records and extra blocks are in place, since it sums the bytes as they
    // stand now.
    put16(b, 4, sum_words(b));
    return b;
}

// Compares field by field, and the name only up to its NUL, so padding and leftover bytes behind a
// short name do not matter.
void expect_same(const ModelRecord &a, const ModelRecord &b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.sub_id, b.sub_id);
    EXPECT_EQ(a.features, b.features);
    EXPECT_EQ(a.ports, b.ports);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(a.transmit_wait, b.transmit_wait);
    EXPECT_EQ(a.flash_wait, b.flash_wait);
}

// Covers the edges of the format: id 0, which matches any model, every numeric field at its
// maximum, a name of exactly 39 characters, an empty name and wait times of 0.
const std::vector<ModelRecord> kSample = {
    rec(0x80005101, 0x0001, "Sorvel 5101", 0x10000, 0, 45000, 60000),
    rec(0, 0x0101, "Legacy any", 0x420000, 2, 1, 0),
    rec(0xFFFFFFFF, 0xFFFF, "012345678901234567890123456789012345678", 0xFFFFFFFF, 0xFFFFFFFF,
        0xFFFFFFFF, 0xFFFFFFFF),
    rec(0x80005150, 0x0010, "", 0x40000, 16, 0, 0),
};

} // namespace

// ---------------------------------------------------------------------------
// File format

TEST(ModelTableCodec, EncodedImageFollowsTheFileLayout)
{
    const std::vector<uint8_t> image = model_table_encode(kSample, kKeyA);
    ASSERT_EQ(image.size(), 16u + 64u * kSample.size());
    // The encoder's output is deciphered by the test's own code and compared at fixed offsets. An
    // encoder and decoder that shared the same mistake would pass a round trip but not this.
    const std::vector<uint8_t> plain = unseal(image, kKeyA);

    EXPECT_EQ(get32(plain, 0), kSample.size());
    EXPECT_EQ(get16(plain, 4), sum_words(plain));
    for (size_t i = 6; i < 16; ++i)
        EXPECT_EQ(plain[i], 0) << "reserved header byte " << i;
    for (size_t i = 0; i < kSample.size(); ++i) {
        const size_t o = 16 + 64 * i;
        SCOPED_TRACE(i);
        EXPECT_EQ(get32(plain, o), kSample[i].id);
        EXPECT_EQ(get16(plain, o + 4), kSample[i].sub_id);
        EXPECT_EQ(get16(plain, o + 6), 0);
        EXPECT_EQ(get32(plain, o + 8), kSample[i].features);
        EXPECT_EQ(get32(plain, o + 12), kSample[i].ports);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&plain[o + 16])), kSample[i].name);
        // The last byte of the name field must be zero even for the 39-character name, which fills
        // everything before it.
        EXPECT_EQ(plain[o + 16 + 39], 0);
        EXPECT_EQ(get32(plain, o + 56), kSample[i].transmit_wait);
        EXPECT_EQ(get32(plain, o + 60), kSample[i].flash_wait);
    }
    // Each block is enciphered on its own under the working key, without
    // chaining: enciphering the plain image block by block gives the same bytes.
    const std::vector<uint8_t> twin = seal(plain, kKeyA);
    EXPECT_EQ(twin, image);
}

TEST(ModelTableCodec, DecodesAHandBuiltImage)
{
    // A name that fills all 40 bytes without a NUL is cut to 39 characters,
    // and blocks after the announced records are covered by the checksum but
    // otherwise ignored.
    ModelRecord full = rec(0x80005102, 2, "");
    // Overwrites the whole field, including the NUL that rec leaves, which makes a name no encoder
    // call in these tests produces.
    std::memset(full.name, 'N', sizeof full.name);
    const std::vector<ModelRecord> records = {kSample[0], full, kSample[1]};
    // Three extra blocks are 48 bytes, too few for another record, and the count still says three
    // records.
    const std::vector<uint8_t> image = seal(plain_image(records, 3), kKeyA);

    std::vector<ModelRecord> out;
    // Starts with an error value, so the check for none below shows that success writes the
    // variable too.
    ModelTableError why = ModelTableError::count;
    ASSERT_TRUE(model_table_decode(image.data(), image.size(), kKeyA, out, &why));
    EXPECT_EQ(why, ModelTableError::none);
    ASSERT_EQ(out.size(), 3u);
    expect_same(out[0], records[0]);
    expect_same(out[2], records[2]);
    EXPECT_EQ(std::string(out[1].name), std::string(39, 'N'));
    EXPECT_EQ(out[1].id, 0x80005102u);
}

TEST(ModelTableCodec, RoundTrip)
{
    // The empty list is the smaller edge: it encodes to the 16-byte header alone. The decoder is
    // called here without the error argument, which is optional.
    for (const std::vector<ModelRecord> &records : {kSample, std::vector<ModelRecord>{}}) {
        const std::vector<uint8_t> image = model_table_encode(records, kKeyB);
        ASSERT_EQ(image.size(), 16 + 64 * records.size());
        std::vector<ModelRecord> out;
        ASSERT_TRUE(model_table_decode(image.data(), image.size(), kKeyB, out));
        ASSERT_EQ(out.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i)
            expect_same(out[i], records[i]);
    }
}

TEST(ModelTableCodec, EncodeRefusesAKeyThatIsNot16Bytes)
{
    // An empty result means refusal and cannot be mistaken for an empty table, which still takes
    // 16 bytes.
    EXPECT_TRUE(model_table_encode(kSample, "SHORT").empty());
    EXPECT_TRUE(model_table_encode(kSample, kKeyA + "X").empty());
}

// One image with the key to read it under and the reason expected for its refusal. The name
// becomes part of the test's name, so it may hold only letters, digits and underscores.
struct RefusalCase {
    const char *name;
    std::vector<uint8_t> image;
    std::string key;
    ModelTableError why;
};

class ModelTableRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ModelTableRefusal, GivesNoRecords)
{
    const RefusalCase &c = GetParam();
    // Exactly sized heap copy, so that a read past the end is a real overrun.
    std::vector<uint8_t> bytes(c.image);
    // Starts with a stale record, so an empty vector afterwards shows that a refused image clears
    // the output instead of leaving it alone.
    std::vector<ModelRecord> out = {kSample[0]};
    ModelTableError why = ModelTableError::none;
    EXPECT_FALSE(model_table_decode(bytes.data(), bytes.size(), c.key, out, &why));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(why, c.why) << model_table_error_text(why);
}

namespace {
std::vector<uint8_t> sample_image() { return model_table_encode(kSample, kKeyA); }
// Takes the vector by value, so the caller's image keeps its length; grow does the same and
// appends the byte 0x5A.
std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n)
{
    v.resize(n);
    return v;
}
std::vector<uint8_t> grow(std::vector<uint8_t> v, size_t n)
{
    v.resize(v.size() + n, 0x5A);
    return v;
}
} // namespace

// Lengths under 16 or not divisible by 16 are refused as length. The record cut short leaves 256
// bytes, a valid multiple, but four records need 272. Three extra blocks hold 48 bytes where a
// fifth record needs 64. 0x04000001 times 64 wraps to 64 in 32 bits, so a narrow product would
// seem to fit the image.
INSTANTIATE_TEST_SUITE_P(
    Images, ModelTableRefusal,
    ::testing::Values(
        RefusalCase{"Empty", {}, kKeyA, ModelTableError::length},
        RefusalCase{"EightBytes", cut(sample_image(), 8), kKeyA, ModelTableError::length},
        RefusalCase{"FifteenBytes", cut(sample_image(), 15), kKeyA, ModelTableError::length},
        RefusalCase{"SixteenNPlusEight", grow(sample_image(), 8), kKeyA, ModelTableError::length},
        RefusalCase{"LastRecordCutShort", cut(sample_image(), 16 + 64 * 3 + 48), kKeyA,
                    ModelTableError::count},
        RefusalCase{"HeaderAnnouncesOneMore", seal(plain_image(kSample, 0, 5), kKeyA), kKeyA,
                    ModelTableError::count},
        RefusalCase{"OneMoreThanTheExtraBlocksHold", seal(plain_image(kSample, 3, 5), kKeyA), kKeyA,
                    ModelTableError::count},
        RefusalCase{"CountOverflowsAnyProduct", seal(plain_image(kSample, 0, 0xFFFFFFFFu), kKeyA), kKeyA,
                    ModelTableError::count},
        RefusalCase{"CountTimes64Wraps32Bits", seal(plain_image(kSample, 0, 0x04000001u), kKeyA), kKeyA,
                    ModelTableError::count},
        RefusalCase{"HeaderOnlyAnnouncingRecords", seal(plain_image({}, 0, 1), kKeyA), kKeyA,
                    ModelTableError::count},
        RefusalCase{"KeyTooShort", sample_image(), "ABC", ModelTableError::key}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

TEST(ModelTableCodec, AnyChangedByteAfterTheHeaderBlockFailsTheChecksum)
{
    const std::vector<uint8_t> image = sample_image();
    // Starts behind the header, because a change inside it garbles the count and the stored
    // checksum themselves and could be refused for either reason.
    for (size_t pos = 16; pos < image.size(); ++pos) {
        std::vector<uint8_t> bad = image;
        // Flipping one bit of an enciphered byte garbles the whole 16-byte block it lies in, but
        // no other block, so the count in the header stays right and the checksum has to notice
        // the change.
        bad[pos] ^= 0x01;
        std::vector<ModelRecord> out;
        ModelTableError why = ModelTableError::none;
        EXPECT_FALSE(model_table_decode(bad.data(), bad.size(), kKeyA, out, &why)) << "byte " << pos;
        EXPECT_EQ(why, ModelTableError::checksum) << "byte " << pos;
        EXPECT_TRUE(out.empty());
    }
}

TEST(ModelTableCodec, WrongKeyGivesNoRecords)
{
    const std::vector<uint8_t> image = sample_image();
    std::vector<ModelRecord> out;
    ModelTableError why = ModelTableError::none;
    EXPECT_FALSE(model_table_decode(image.data(), image.size(), kKeyB, out, &why));
    // The wrong key turns the header into noise, so either reason may come first: a count too
    // large for the image, or a sum that does not match.
    EXPECT_TRUE(why == ModelTableError::count || why == ModelTableError::checksum);
    EXPECT_TRUE(out.empty());
    // The key text alone, used directly instead of the working key, reads nothing either.
    std::vector<uint8_t> plain(16);
    const auto *k = reinterpret_cast<const uint8_t *>(kKeyA.data());
    // Reads the first block with the key text itself. Getting a number other than the true count
    // shows that the encoder enciphers under the derived key.
    ASSERT_TRUE(aes128_transposed_decrypt(k, image.data(), plain.data()));
    EXPECT_NE(get32(plain, 0), kSample.size());
}

TEST(ModelTableCodec, EmptyTableIsAValidImage)
{
    const std::vector<uint8_t> image = seal(plain_image({}), kKeyA);
    // The stale record must vanish on success as well: a table of no records replaces what the
    // vector held before.
    std::vector<ModelRecord> out = {kSample[0]};
    EXPECT_TRUE(model_table_decode(image.data(), image.size(), kKeyA, out));
    EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------
// Lookups

class ModelTableLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fills the table shared by the lookup functions. The records get the indices 0 to 5 in
        // this order, and the cases below refer to them, so an insertion in the middle shifts the
        // expected results.
        model_table_set({
            rec(0x80005101, 1, "First"),
            rec(0, 5, "Any with sub 5", 0x10000, 2, 1000, 2000),
            rec(0x80005105, 5, "Exact after wildcard"),
            rec(0x80005106, 6, "Exact before wildcard", 0x40000, 8, 15000, 25000),
            rec(0, 6, "Any with sub 6"),
            rec(0x80005101, 1, "Duplicate"),
        });
    }
    // Empties the shared table, so the records set here do not reach tests that run later in the
    // same process.
    void TearDown() override { model_table_set({}); }
};

TEST_F(ModelTableLookup, FirstMatchInTableOrder)
{
    struct Case {
        uint32_t id;
        uint16_t sub;
        int32_t index;
    };
    // The search stops at the first record that fits. Index 2 is hidden by the wildcard at 1, and
    // index 5 by its twin at 0, so neither is ever an expected result.
    const Case cases[] = {
        {0x80005101, 1, 0},       // the first of two equal records
        {0x80005105, 5, 1},       // a wildcard placed before the exact record wins
        {0x12345678, 5, 1},       // wildcard: any model id with that sub id
        {0, 5, 1},
        {0x80005106, 6, 3},       // exact record before the wildcard
        {0x80005107, 6, 4},
        {0x80005101, 2, -1},      // known id, unknown sub id
        {0x80005101, 0x0105, -1}, // sub id differs only in the high byte
        {0, 1, -1},               // id 0 asked is no wildcard by itself
        {0x80005140, 4, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.id << "," << c.sub);
        EXPECT_EQ(model_table_find(c.id, c.sub), c.index);
        EXPECT_EQ(model_find(c.id, c.sub), c.index);
    }
}

TEST_F(ModelTableLookup, ExportedLookupsReadTheFoundRecord)
{
    // No record has the id 0x777, so these values come from the wildcard with sub id 5. The second
    // group reads an exact record; different numbers in each field would expose a mixed-up column.
    EXPECT_STREQ(model_name(0x777, 5), "Any with sub 5");
    EXPECT_EQ(model_features(0x777, 5), 0x10000u);
    EXPECT_EQ(model_port_count(0x777, 5), 2u);
    EXPECT_EQ(model_transmit_wait(0x777, 5), 1000u);
    EXPECT_EQ(model_flash_wait(0x777, 5), 2000u);
    EXPECT_STREQ(model_name(0x80005106, 6), "Exact before wildcard");
    EXPECT_EQ(model_features(0x80005106, 6), 0x40000u);
    EXPECT_EQ(model_port_count(0x80005106, 6), 8u);
    EXPECT_EQ(model_transmit_wait(0x80005106, 6), 15000u);
    EXPECT_EQ(model_flash_wait(0x80005106, 6), 25000u);
}

TEST_F(ModelTableLookup, UnknownModelGivesTheDefaults)
{
    // Runs once with records that do not match and once with no records, since both must lead to
    // the same defaults.
    for (bool empty_table : {false, true}) {
        if (empty_table)
            model_table_set({});
        EXPECT_EQ(model_find(0x80005101, 9), -1);
        EXPECT_STREQ(model_name(0x80005101, 9), "Unknown model");
        EXPECT_EQ(model_features(0x80005101, 9), 0u);
        EXPECT_EQ(model_port_count(0x80005101, 9), 0u);
        EXPECT_EQ(model_transmit_wait(0x80005101, 9), 30000u);
        EXPECT_EQ(model_flash_wait(0x80005101, 9), 30000u);
        // Index -1 is what model_find returns for an unknown model, so passing it straight on must
        // give null, as must the index one past the last record.
        EXPECT_EQ(model_table_record(-1), nullptr);
        EXPECT_EQ(model_table_record(static_cast<int32_t>(model_table_count())), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Key setting and loading

namespace {

// Runs a test in a fresh temporary directory as the current directory with
// VUVE_MODEL_KEY unset; restores both afterwards.
class ModelTableFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = fs::current_path();
        // The text is copied before the variable is removed, because the pointer from getenv must
        // not be used after that.
        if (const char *k = std::getenv("VUVE_MODEL_KEY"))
            old_key_ = k;
        ::unsetenv("VUVE_MODEL_KEY");
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/modeltable-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // Resolves symbolic links, because the tests compare paths as text and the current
        // directory is reported in resolved form.
        dir_ = fs::canonical(tmpl);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // Leaves the temporary directory before it is deleted. The error code given to remove_all
        // keeps a failed deletion from throwing out of the clean-up and skipping the restoring of
        // the key.
        fs::current_path(old_cwd_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
        if (old_key_)
            ::setenv("VUVE_MODEL_KEY", old_key_->c_str(), 1);
        else
            ::unsetenv("VUVE_MODEL_KEY");
        model_table_set({});
    }
    // The stream is closed when the function returns, so the bytes are in the file before a
    // following load opens it.
    static void write(const fs::path &p, const std::vector<uint8_t> &bytes)
    {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Follows the Linux link to the running program, which gives its real directory even when the
    // current directory has been changed.
    static fs::path beside_executable() { return fs::read_symlink("/proc/self/exe").parent_path(); }

    fs::path old_cwd_;
    // Holds no value if the variable was not set, which TearDown must tell apart from one set to
    // an empty text.
    std::optional<std::string> old_key_;
    fs::path dir_;
};

} // namespace

TEST_F(ModelTableFile, KeyTextFromTheEnvironmentWhenValid)
{
    EXPECT_TRUE(model_key_valid(kDefaultModelKey));
    EXPECT_EQ(model_key_text(), kDefaultModelKey);
    struct Case {
        const char *value;
        bool used;
    };
    // Only the first two values are used. The others fail for lower case, 15 or 17 characters, a
    // digit, a space or an empty text, and each of them falls back to the default key.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOP", true},   {"ZZZZZZZZZZZZZZZZ", true},
        {"abcdefghijklmnop", false},  {"ABCDEFGHIJKLMNO", false},
        {"ABCDEFGHIJKLMNOPQ", false}, {"ABCDEFGH1JKLMNOP", false},
        {"ABCDEFGH JKLMNOP", false},  {"", false},
    };
    for (const Case &c : cases) {
        ::setenv("VUVE_MODEL_KEY", c.value, 1);
        EXPECT_EQ(model_key_text(), c.used ? std::string(c.value) : std::string(kDefaultModelKey))
            << '"' << c.value << '"';
    }
}

TEST_F(ModelTableFile, CurrentDirectoryComesFirst)
{
    // The shipped table beside the executable is enciphered under the default
    // key, so a table loaded under kKeyA can only come from this directory.
    write(dir_ / "SorvelID.dat", model_table_encode(kSample, kKeyA));
    ::setenv("VUVE_MODEL_KEY", kKeyA.c_str(), 1);
    ASSERT_TRUE(model_table_load());
    // The first candidate is a bare file name, yet the path reported for the loaded table is
    // absolute.
    EXPECT_EQ(model_table_path(), (dir_ / "SorvelID.dat").string());
    EXPECT_EQ(model_table_count(), kSample.size());
    // The name comes from kSample's record with id 0, so any model id with sub id 0x0101 finds it.
    EXPECT_STREQ(model_name(0x1234, 0x0101), "Legacy any");
}

TEST_F(ModelTableFile, ThenBesideTheExecutable)
{
    const fs::path shipped = beside_executable() / "SorvelID.dat";
    // Checked first, so that a missing file is reported as a build matter and not as a failed
    // load.
    ASSERT_TRUE(fs::exists(shipped)) << "the build places SorvelID.dat beside the programs";
    ASSERT_TRUE(model_table_load());
    EXPECT_EQ(model_table_path(), shipped.string());
    EXPECT_STREQ(model_name(0x80005140, 1), "Sorvel 7310");
}

TEST_F(ModelTableFile, FirstGoodFileInTheOrderIsLoaded)
{
    const std::vector<uint8_t> good = model_table_encode(kSample, kKeyA);
    std::vector<uint8_t> damaged = good;
    // Byte 40 lies in the first record, behind the header: the count stays readable and the file
    // fails on its checksum.
    damaged[40] ^= 0x80;
    fs::create_directory(dir_ / "a-directory");
    write(dir_ / "good.dat", good);
    write(dir_ / "other.dat", model_table_encode({rec(1, 1, "Other")}, kKeyA));
    write(dir_ / "damaged.dat", damaged);
    // 24 bytes are no multiple of 16 and fail on length. The truncated file below has 80 bytes, a
    // valid length, but its header still announces four records.
    write(dir_ / "short.dat", std::vector<uint8_t>(good.begin(), good.begin() + 24));
    write(dir_ / "truncated.dat", std::vector<uint8_t>(good.begin(), good.begin() + 16 + 64));

    struct Case {
        std::vector<std::string> paths;
        std::string loaded;   // empty: no table
    };
    const std::string d = dir_.string() + "/";
    const Case cases[] = {
        {{d + "missing.dat", d + "a-directory", d + "good.dat", d + "other.dat"}, d + "good.dat"},
        {{"good.dat"}, d + "good.dat"},   // relative to the current directory
        {{d + "damaged.dat", d + "good.dat"}, d + "good.dat"},
        {{d + "short.dat", d + "truncated.dat", d + "good.dat"}, d + "good.dat"},
        {{d + "damaged.dat", d + "short.dat"}, ""},
        {{d + "missing.dat"}, ""},
        {{}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paths.empty() ? std::string("no paths") : c.paths.front());
        // Puts a table in place before each load. Record 9,9 must be gone afterwards even if no
        // file could be read, so a failed load leaves an empty table and not the previous one.
        model_table_set({rec(9, 9, "Stale")});
        EXPECT_EQ(model_table_load_from(c.paths, kKeyA), !c.loaded.empty());
        EXPECT_EQ(model_table_path(), c.loaded);
        // good.dat holds four records and other.dat only one, so the count also shows which of the
        // two was taken.
        EXPECT_EQ(model_table_count(), c.loaded.empty() ? 0u : kSample.size());
        EXPECT_EQ(model_find(9, 9), -1);
    }
}

TEST_F(ModelTableFile, DamagedOrForeignTableIsPassedOver)
{
    // A damaged or unreadable file here does not hide the good table beside
    // the executable.
    std::vector<uint8_t> image = model_table_encode(kSample, kDefaultModelKey);
    // Eight more bytes bring the length to 280, which is no multiple of 16. The key is the right
    // one, so only the length makes the loader move on to the next candidate.
    image.resize(image.size() + 8);
    write(dir_ / "SorvelID.dat", image);
    const fs::path shipped = beside_executable() / "SorvelID.dat";
    EXPECT_TRUE(model_table_load());
    EXPECT_EQ(model_table_path(), shipped.string());
    EXPECT_STREQ(model_name(0x80005140, 1), "Sorvel 7310");
    if (::geteuid() != 0) {   // root reads any file
        // Without any permission the file cannot be opened, which the loader must treat like a
        // damaged one and go on.
        fs::permissions(dir_ / "SorvelID.dat", fs::perms::none);
        EXPECT_TRUE(model_table_load());
        EXPECT_EQ(model_table_path(), shipped.string());
    }

    // A valid key text that is not the one the shipped table was made with:
    // no file decodes, no table.
    fs::remove(dir_ / "SorvelID.dat");
    ::setenv("VUVE_MODEL_KEY", kKeyB.c_str(), 1);
    // The load just before succeeded, so a count of 0 and an empty path also show that a failure
    // drops the earlier table and its path.
    EXPECT_FALSE(model_table_load());
    EXPECT_EQ(model_table_count(), 0u);
    EXPECT_TRUE(model_table_path().empty());
    EXPECT_STREQ(model_name(0x80005140, 1), "Unknown model");

    // A malformed VUVE_MODEL_KEY is not used: the default key reads the shipped table.
    ::setenv("VUVE_MODEL_KEY", "not a key", 1);
    // Succeeds although the same file could not be read under kKeyB a moment ago, because a
    // malformed text falls back to the default key while a well-formed one is used as given.
    EXPECT_TRUE(model_table_load());
}

TEST_F(ModelTableFile, CandidatesInSearchOrder)
{
    const std::vector<std::string> c = model_table_candidates();
    ASSERT_EQ(c.size(), 3u);
    // The bare name is resolved against the current directory when the file is opened, which is
    // why the tests above can steer the search by changing directory.
    EXPECT_EQ(c[0], "SorvelID.dat");
    EXPECT_EQ(c[1], (beside_executable() / "SorvelID.dat").string());
    // Only the last two parts of the third path are checked, so the directory above them is left
    // open.
    EXPECT_EQ(fs::path(c[2]).filename(), "SorvelID.dat");
    EXPECT_EQ(fs::path(c[2]).parent_path().filename(), "sorvel-search");
}

// ---------------------------------------------------------------------------
// The shipped table (the copy the build places beside the programs)

TEST_F(ModelTableFile, ShippedTableCoversEveryFeature)
{
    ASSERT_TRUE(model_table_load());
    std::vector<ModelRecord> all;
    // Walks the table through the public lookup, which returns null one past the last record and
    // so ends the loop.
    for (int32_t i = 0; model_table_record(i) != nullptr; ++i)
        all.push_back(*model_table_record(i));
    ASSERT_FALSE(all.empty());

    uint32_t features = 0;
    std::set<uint32_t> server_ports;
    std::set<uint16_t> wildcard_subs;
    bool has_times = false;
    for (const ModelRecord &r : all) {
        SCOPED_TRACE(r.name);
        // Collects the feature bits of all records, so each bit needs to be covered by at least
        // one model and not by every one.
        features |= r.features;
        // rfind with position 0 looks only at the start of the name, so this requires the prefix
        // and does not accept it further along.
        EXPECT_EQ(std::string(r.name).rfind("Sorvel ", 0), 0u);
        // Models that keep accessible-IP rules per port take their
        // configuration without a TCP log-in, which only legacy devices can.
        if (r.features & VUVE_FEATURE_DEVICE_SERVER) {
            EXPECT_EQ(r.id, 0u) << "port-mode models are legacy device servers";
            EXPECT_GT(r.ports, 0u);
        }
        if (r.ports != 0)
            server_ports.insert(r.ports);
        if (r.id == 0)
            wildcard_subs.insert(r.sub_id);
        // Becomes true as soon as one record has a wait time other than 30000, the value also used
        // for unknown models; otherwise the table could not show that its own times are used.
        has_times |= r.transmit_wait != 30000 || r.flash_wait != 30000;
    }
    // Tests one bit at a time from the first feature constant to the last, so the table must use
    // every bit between the two, ends included.
    for (uint32_t bit = VUVE_FEATURE_HTTPS; bit <= VUVE_FEATURE_SERIAL_IDENTITY; bit <<= 1)
        EXPECT_NE(features & bit, 0u) << std::hex << bit;
    for (uint32_t ports : {1u, 2u, 4u, 8u, 16u})
        EXPECT_EQ(server_ports.count(ports), 1u) << ports << " ports";
    EXPECT_TRUE(has_times);

    // A wildcard record matches on its sub id alone, so each such sub id must be one of these
    // legacy model codes. A wildcard with another code could also catch framed devices.
    const std::set<uint16_t> legacy_codes = {0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106,
                                             0x0107, 0x0201, 0x0202, 0x0301, 0x0302, 0x0303,
                                             0x0401, 0x0501, 0x0502, 0x0503};
    EXPECT_GE(wildcard_subs.size(), 3u);
    for (uint16_t sub : wildcard_subs)
        EXPECT_EQ(legacy_codes.count(sub), 1u) << std::hex << sub;

    EXPECT_STREQ(model_name(0x80005140, 1), "Sorvel 7310");
    EXPECT_STREQ(model_name(0x80005240, 1), "Sorvel 7320");
    EXPECT_EQ(model_find(0x80005140, 4), -1) << "shown as \"80005140,4\" elsewhere";
}

// ---------------------------------------------------------------------------
// The tool's source form

namespace st = sorvel::modeltable;

TEST(ModelTableSource, ParsesNumbersQuotesCommentsAndLineEnds)
{
    // Mixes what the reader has to accept: a byte order mark, CR LF and bare LF, blank and comment
    // lines, spaces around fields, and a last line with no line end.
    const std::string text =
        "\xEF\xBB\xBF# models\r\n"
        "ID, Sub_ID ,features,ports,name,transmit_wait,flash_wait\r\n"
        "\n"
        "0x80005101,0x0001,0x10000,0,Sorvel 5101,45000,60000\r\n"
        "  # a comment\n"
        "0, 257 ,0XC0000, 16 ,\"Sorvel 6116, \"\"Rack\"\"\",0,4294967295\n"
        "1,65535,4294967295,0x10,  Spaced name  ,0x7530,0\n"
        "2,2,0,0,\"  kept  \",1,1";
    std::vector<ModelRecord> out;
    st::SourceError err;
    ASSERT_TRUE(st::parse_source(text, out, err)) << err.line << ": " << err.message;
    ASSERT_EQ(out.size(), 4u);
    expect_same(out[0], rec(0x80005101, 1, "Sorvel 5101", 0x10000, 0, 45000, 60000));
    // 257 is 0x0101, the prefix 0X is read like 0x, and a doubled quote inside a quoted field
    // stands for one.
    expect_same(out[1], rec(0, 0x0101, "Sorvel 6116, \"Rack\"", 0xC0000, 16, 0, 0xFFFFFFFF));
    expect_same(out[2], rec(1, 0xFFFF, "Spaced name", 0xFFFFFFFF, 16, 30000, 0));
    // Spaces inside quotes belong to the name, whereas the unquoted name in the record before
    // loses those around it.
    expect_same(out[3], rec(2, 2, "  kept  ", 0, 0, 1, 1));
}

TEST(ModelTableSource, FormatsTheCanonicalFormAndParsesItBack)
{
    // The names force every reason for quoting: a comma with quotes, a leading space that would be
    // trimmed, a # that would start a comment, and an empty text.
    const std::vector<ModelRecord> records = {
        rec(0x80005101, 1, "Sorvel 5101", 0x10000, 0, 45000, 60000),
        rec(0, 0x0101, "Sorvel 6116, \"Rack\"", 0xC0000, 16, 0, 0xFFFFFFFF),
        rec(3, 3, " lead"), rec(4, 4, "#hash"), rec(5, 5, ""),
    };
    std::string text;
    st::SourceError err;
    ASSERT_TRUE(st::format_source(records, text, err)) << err.message;
    // Pins the exact spelling: ids and features with eight hexadecimal digits, sub ids with four,
    // ports and times in decimal, and each line closed by a single LF.
    EXPECT_EQ(text,
              "id,sub_id,features,ports,name,transmit_wait,flash_wait\n"
              "0x80005101,0x0001,0x00010000,0,Sorvel 5101,45000,60000\n"
              "0x00000000,0x0101,0x000C0000,16,\"Sorvel 6116, \"\"Rack\"\"\",0,4294967295\n"
              "0x00000003,0x0003,0x00000000,0,\" lead\",30000,30000\n"
              "0x00000004,0x0004,0x00000000,0,\"#hash\",30000,30000\n"
              "0x00000005,0x0005,0x00000000,0,\"\",30000,30000\n");
    std::vector<ModelRecord> back;
    // Parsing the text again shows that the added quotes keep the leading space and the # in the
    // names, which an unquoted spelling would lose.
    ASSERT_TRUE(st::parse_source(text, back, err)) << err.line << ": " << err.message;
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        expect_same(back[i], records[i]);
}

TEST(ModelTableSource, FormatRefusesANameItCannotCarry)
{
    std::string text;
    st::SourceError err;
    EXPECT_FALSE(st::format_source({rec(1, 1, "ok"), rec(2, 2, "tab\there")}, text, err));
    // Records are counted from 1 in messages. The first record could be written, but the text is
    // still empty, so no partial output is handed back.
    EXPECT_NE(err.message.find("record 2"), std::string::npos) << err.message;
    EXPECT_TRUE(text.empty());
}

TEST(ModelTableSource, ReportsTheFirstErrorWithItsLine)
{
    const std::string h = "id,sub_id,features,ports,name,transmit_wait,flash_wait\n";
    struct Case {
        std::string text;
        int line;
        const char *message;
    };
    const Case cases[] = {
        {"", 0, "no header line"},
        {"# only a comment\n", 0, "no header line"},
        {"id,sub_id,features,ports,name,flash_wait,transmit_wait\n", 1, "must be the header"},
        {"1,1,0,0,A,1,1\n", 1, "must be the header"},
        {h + "1,1,0,0,A,1\n", 2, "expected 7 fields, found 6"},
        {h + "1,1,0,0,A,1,1,\n", 2, "expected 7 fields, found 8"},
        {h + "1,0x10000,0,0,A,1,1\n", 2, "sub_id \"0x10000\" is not a number from 0 to 0xFFFF"},
        {h + "0x100000000,1,0,0,A,1,1\n", 2, "id \"0x100000000\" is not a number"},
        {h + "1,1,0,0,A,4294967296,1\n", 2, "transmit_wait"},
        {h + "1,1,-1,0,A,1,1\n", 2, "features \"-1\""},
        {h + "1,1,0,0x,A,1,1\n", 2, "ports \"0x\""},
        {h + "1,1,0,0xG,A,1,1\n", 2, "ports \"0xG\""},
        {h + "1,1,0,0,A,,1\n", 2, "transmit_wait \"\""},
        {h + "1,1,0,0,0123456789012345678901234567890123456789,1,1\n", 2, "longer than 39"},
        {h + "1,1,0,0,\"open,1,1\n", 2, "unterminated quoted field"},
        {h + "1,1,0,0,\"A\"B,1,1\n", 2, "text after a closing quote"},
        {h + "1,1,0,0,A\"B,1,1\n", 2, "quote inside an unquoted field"},
        {h + "1,1,0,0,\"caf\xC3\xA9\",1,1\n", 2, "outside printable ASCII"},
        {h + "1,1,0,0,A,1,1\n\n2,2,0,0,B,1\n", 4, "expected 7 fields"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ModelRecord> out;
        st::SourceError err;
        EXPECT_FALSE(st::parse_source(c.text, out, err));
        EXPECT_EQ(err.line, c.line);
        EXPECT_NE(err.message.find(c.message), std::string::npos) << err.message;
        // The last case has a good record before the bad one, so this also shows that records
        // already read are dropped on an error.
        EXPECT_TRUE(out.empty());
    }
}

TEST(ModelTableSource, WarnsAboutRecordsThatCanNeverBeFound)
{
    const std::vector<ModelRecord> records = {
        rec(0x80005101, 1, "A"), rec(0, 5, "Any 5"), rec(0x80005105, 5, "Hidden by wildcard"),
        rec(0x80005106, 6, "B"), rec(0, 6, "Any 6 after exact"), rec(0x80005101, 1, "Duplicate"),
    };
    // Record 5 is a wildcard behind an exact record with the same sub id. It still answers for
    // other model ids, so it is not reported, and only two warnings are expected.
    const std::vector<std::string> w = st::shadowed_records(records);
    ASSERT_EQ(w.size(), 2u);
    // Each message names both the hidden record and the earlier one that hides it, counted from 1:
    // record 3 by the wildcard at 2, and record 6 by its equal at 1.
    EXPECT_NE(w[0].find("0x80005105,0x0005 (record 3) is never found: record 2"), std::string::npos) << w[0];
    EXPECT_NE(w[1].find("0x80005101,0x0001 (record 6) is never found: record 1"), std::string::npos) << w[1];
}
