// Text helpers, parsers, column captions and the string table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ds_strings.h"
#include "ds_text.h"
#include "fake_api.h"

namespace sorvel {
namespace {

using test::ip;

// A name is found only when both halves of the key match: 0x0005 misses on the sub id, 0x80005240
// on the id. A miss gives both numbers in lower-case hexadecimal without prefix or leading zeros,
// so 0x0000000A with 0xFFFF reads "a,ffff" and a zero pair still reads "0,0".
TEST(ModelText, NameFromTableElseHexPair)
{
    test::FakeApi api;
    api.add_model(0x0004, {0, 30000, 30000, "Sorvel 7310"}, 0x80005140);
    EXPECT_EQ(model_text(api, 0x80005140, 0x0004), "Sorvel 7310");
    EXPECT_EQ(model_text(api, 0x80005140, 0x0005), "80005140,5");
    EXPECT_EQ(model_text(api, 0x80005240, 0x0004), "80005240,4");
    EXPECT_EQ(model_text(api, 0x0000000A, 0xFFFF), "a,ffff");
    EXPECT_EQ(model_text(api, 0, 0), "0,0");
}

// Covers the raw name, the escaped name and the bare table lookup side by side, because they
// differ on a missing model and on a record whose name is empty.
TEST(ModelText, SafeFormForTerminalsAndFiles)
{
    test::FakeApi api;
    api.add_model(0x0004, {0, 30000, 30000, "Sorvel 7310"}, 0x80005140);
    // This name holds an escape byte and a single backslash before the 7. The hexadecimal escape
    // ends by itself at "[", which is no hexadecimal digit.
    api.add_model(0x0006, {0, 30000, 30000, "Sorvel\x1b[2J\\7"}, 0x80005140);
    api.add_model(0x0007, {0, 30000, 30000, ""}, 0x80005140);
    // The lists show the name as the table holds it; the command line shows
    // it made safe, and the hex pair where the table gives no name.
    EXPECT_EQ(model_text(api, 0x80005140, 0x0006), "Sorvel\x1b[2J\\7");
    // The escape byte turns into the four visible characters \x1B and the backslash is doubled.
    // Without the doubling, a name that literally contains "\x1B" could not be told from an
    // escaped control byte.
    EXPECT_EQ(safe_model_text(api, 0x80005140, 0x0006), "Sorvel\\x1B[2J\\\\7");
    EXPECT_EQ(known_model_name(api, 0x80005140, 0x0004), "Sorvel 7310");
    EXPECT_EQ(known_model_name(api, 0x80005140, 0x0005), "");
    EXPECT_EQ(safe_model_text(api, 0x80005140, 0x0005), "80005140,5");
    // An empty name in the table still counts as a hit for model_text, which returns it as it is.
    // Only safe_model_text treats it like a miss and falls back to the hex pair.
    EXPECT_EQ(model_text(api, 0x80005140, 0x0007), "");
    EXPECT_EQ(safe_model_text(api, 0x80005140, 0x0007), "80005140,7");
    // Single ids have a prefix, upper-case digits and a fixed width of eight or, for the sub id,
    // four digits. The pair form above has none of these.
    EXPECT_EQ(model_id_text(0x80005140), "0x80005140");
    EXPECT_EQ(model_id_text(0xA), "0x0000000A");
    EXPECT_EQ(sub_id_text(0x1A), "0x001A");
}

// The input is a std::string so that a case can carry a NUL in the middle; the expected text is a
// plain C string. The name becomes part of the test's name, so it must be unique and keep to
// letters, digits and underscores.
struct SafeTextCase {
    const char *name;
    std::string in;
    const char *out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SafeTextCase. It makes messages show the case's name instead of a dump of the struct's bytes.
void PrintTo(const SafeTextCase &c, std::ostream *os) { *os << c.name; }

class SafeText : public ::testing::TestWithParam<SafeTextCase> {};

TEST_P(SafeText, Escapes)
{
    const SafeTextCase &c = GetParam();
    EXPECT_EQ(safe_text(c.in), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeText,
    ::testing::Values(
        SafeTextCase{"plain", "Sorvel 7310", "Sorvel 7310"},
        SafeTextCase{"utf8_kept", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC",
                     "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        SafeTextCase{"controls", "a\tb\r\n\x7F", "a\\x09b\\x0D\\x0A\\x7F"},
        SafeTextCase{"backslash_doubled", "C:\\x41", "C:\\\\x41"},
        SafeTextCase{"ends_at_nul", std::string("ab\0cd", 5), "ab"},
        SafeTextCase{"invalid_byte", "a\xFFz", "a\\xFFz"},
        SafeTextCase{"overlong_slash", "\xC0\xAF", "\\xC0\\xAF"},
        SafeTextCase{"cut_sequence", "\xE2\x82", "\\xE2\\x82"},
        SafeTextCase{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        SafeTextCase{"c1_control", "\xC2\x85", "\\u{0085}"},
        SafeTextCase{"reorders", "a\xE2\x80\xAE" "b", "a\\u{202E}b"},
        SafeTextCase{"isolate", "\xE2\x81\xA6", "\\u{2066}"},
        SafeTextCase{"line_separator", "\xE2\x80\xA8", "\\u{2028}"}),
    [](const ::testing::TestParamInfo<SafeTextCase> &i) { return std::string(i.param.name); });

TEST(SafeText, StopsAfterCountAndTakesNull)
{
    // The count is in bytes, not characters, which is why the two-byte character in the next check
    // can be cut in half.
    EXPECT_EQ(safe_text("abcdef", 3), "abc");
    // A multi-byte character cut by the count is escaped, not half kept.
    EXPECT_EQ(safe_text("a\xC3\xBC", 2), "a\\xC3");
    // A null pointer gives an empty text even though the count claims five bytes.
    EXPECT_EQ(safe_text(nullptr, 5), "");
}

TEST(WanText, DashesForNoSecondAddress)
{
    EXPECT_EQ(wan_text(0), "---");
    EXPECT_EQ(wan_text(0xFFFFu), "---");
    EXPECT_EQ(wan_text(0xFFFFFFFFu), "");
    EXPECT_EQ(wan_text(ip("198.51.100.9")), "198.51.100.9");
    EXPECT_EQ(wan_text(ip("0.0.255.255")), "0.0.255.255") << "only the 32-bit value 0xFFFF";
}

TEST(ResultText, WindowAndCommandLineWords)
{
    struct Case {
        int32_t code;
        const char *brief;
        const char *detail;
    };
    // The last two rows are codes without words of their own, one negative and one positive. The
    // brief form then carries the number, while the detailed form does not.
    const Case cases[] = {
        {VUVE_OK, "success", "success"},
        {VUVE_ERR_TIMEOUT, "no answer (timeout)", "timeout: no valid reply after all tries"},
        {VUVE_ERR_FULL, "too many open devices", "all device handles are taken"},
        {VUVE_ERR_NOTCONNECTED, "not connected (no login)", "not logged in"},
        {VUVE_ERR_DENIED, "password refused by the device", "password refused by the device"},
        {-8, "error -8", "unknown error"},
        {2, "error 2", "unknown error"},
    };
    // The brief form is compared by value and the detailed one with STREQ, since it is a C string
    // and EXPECT_EQ would compare pointers.
    for (const Case &c : cases) {
        EXPECT_EQ(ds_result_text(c.code), c.brief) << c.code;
        EXPECT_STREQ(ds_result_detail(c.code), c.detail) << c.code;
    }
    // Every public code has words of its own in both forms.
    for (int32_t code = VUVE_ERR_DENIED; code <= VUVE_OK; ++code) {
        // -8 lies inside the range of public codes but has no words of its own, so the checks
        // below would fail on it. Both skipped codes are pinned in the table above.
        if (code == 0 || code == -8)
            continue;
        // rfind with position 0 returns 0 only if the text begins with "error ", so this rejects
        // the generic fallback but allows that word further on.
        EXPECT_NE(ds_result_text(code).rfind("error ", 0), 0u) << code;
        EXPECT_STRNE(ds_result_detail(code), "unknown error") << code;
    }
}

// A MAC of six zero bytes is printed in full, unlike a zero IP address, which ip_text leaves
// blank. Only a null pointer gives an empty text.
TEST(MacText, UpperCaseHexPairs)
{
    const uint8_t a[6] = {0x00, 0x1A, 0x2B, 0x01, 0x0A, 0xFF};
    const uint8_t zero[6] = {};
    EXPECT_EQ(mac_text(a), "00:1A:2B:01:0A:FF");
    EXPECT_EQ(mac_text(zero), "00:00:00:00:00:00");
    EXPECT_EQ(mac_text(nullptr), "");
}

struct IpTextCase {
    const char *addr;
    bool blank_all_ones;
    const char *text;
};

class IpText : public ::testing::TestWithParam<IpTextCase> {};

TEST_P(IpText, Formats)
{
    const IpTextCase &c = GetParam();
    EXPECT_EQ(ip_text(ip(c.addr), c.blank_all_ones), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, IpText,
                         ::testing::Values(IpTextCase{"255.255.255.255", true, ""},
                                           IpTextCase{"255.255.255.255", false, "255.255.255.255"},
                                           IpTextCase{"0.0.0.0", true, ""},
                                           IpTextCase{"0.0.0.0", false, ""},
                                           IpTextCase{"192.168.127.254", true, "192.168.127.254"},
                                           IpTextCase{"10.0.0.9", false, "10.0.0.9"},
                                           IpTextCase{"0.0.0.1", true, "0.0.0.1"},
                                           IpTextCase{"1.0.0.0", true, "1.0.0.0"}));

TEST(IpText, OctetsInMemoryOrder)
{
    // Network byte order: the first octet is the lowest-addressed byte.
    uint32_t v = 0;
    const uint8_t b[4] = {10, 20, 30, 40};
    // Copying the bytes fixes their order in memory whatever the host's endianness; a
    // little-endian host then reads v as 0x281E140A. Building the number by shifts would tie the
    // test to one byte order.
    std::memcpy(&v, b, 4);
    EXPECT_EQ(ip_text(v, true), "10.20.30.40");
}

struct ParseIpCase {
    const char *text;
    bool reject_zero;
    const char *expect;   // dotted form of the expected value
};

class ParseIp : public ::testing::TestWithParam<ParseIpCase> {};

TEST_P(ParseIp, InetAddrRules)
{
    const ParseIpCase &c = GetParam();
    // The all-ones value must be printed here, hence the false: with blanking on, a refused text
    // and an accepted zero would both show as "" and the cases could not tell them apart.
    EXPECT_EQ(ip_text(parse_ip(c.text, c.reject_zero), false), c.expect)
        << "text \"" << c.text << "\" reject_zero " << c.reject_zero;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIp,
    ::testing::Values(
        ParseIpCase{"0.0.0.0", false, ""},                    // 0 (shown as empty)
        ParseIpCase{"0.0.0.0", true, "255.255.255.255"},
        ParseIpCase{"0", true, "255.255.255.255"},
        ParseIpCase{"", false, "255.255.255.255"},
        ParseIpCase{"", true, "255.255.255.255"},
        ParseIpCase{"not an address", false, "255.255.255.255"},
        ParseIpCase{"192.168.1.256", false, "255.255.255.255"},
        ParseIpCase{"1.2.3.4.5", false, "255.255.255.255"},
        ParseIpCase{"192.168.127.254", true, "192.168.127.254"},
        ParseIpCase{"255.255.255.255", false, "255.255.255.255"},
        ParseIpCase{"10", false, "0.0.0.10"},                 // one part: 32 bits
        ParseIpCase{"10.1", false, "10.0.0.1"},               // a.b: 24-bit tail
        ParseIpCase{"10.1.2", false, "10.1.0.2"},             // a.b.c: 16-bit tail
        ParseIpCase{"10.65535", false, "10.0.255.255"},
        ParseIpCase{"0x7f.1", false, "127.0.0.1"},            // hexadecimal part
        ParseIpCase{"0X0A.0.0.1", false, "10.0.0.1"},
        ParseIpCase{"010.0.0.1", false, "8.0.0.1"},           // octal part
        ParseIpCase{"0xC0A80101", false, "192.168.1.1"},
        ParseIpCase{"08.0.0.1", false, "255.255.255.255"}));  // 8 is no octal digit

// Null is handled like text that cannot be parsed and gives the same all-ones value.
TEST(ParseIp, NullTextIsNoAddress)
{
    EXPECT_EQ(parse_ip(static_cast<const char *>(nullptr), false), 0xFFFFFFFFu);
}

struct HostCase {
    const char *addr;
    bool host;
};

class IsHostIp : public ::testing::TestWithParam<HostCase> {};

TEST_P(IsHostIp, FirstAndLastOctet)
{
    EXPECT_EQ(is_host_ip(ip(GetParam().addr)), GetParam().host) << GetParam().addr;
}

INSTANTIATE_TEST_SUITE_P(Cases, IsHostIp,
                         ::testing::Values(HostCase{"0.1.2.3", false}, HostCase{"255.1.2.3", false},
                                           HostCase{"10.1.2.0", false},
                                           HostCase{"10.1.2.255", false},
                                           HostCase{"10.1.2.3", true},
                                           HostCase{"255.255.255.255", false},
                                           HostCase{"10.0.0.1", true},
                                           HostCase{"192.168.127.254", true}));

TEST(ParseMac, BothCasesAndPartialText)
{
    // The 0xEE fill makes bytes that the parser leaves alone visible, and proves that the first
    // 0x00 is really written.
    uint8_t mac[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    parse_mac("00:1a:2B:01:0a:ff", mac);
    const uint8_t full[6] = {0x00, 0x1A, 0x2B, 0x01, 0x0A, 0xFF};
    EXPECT_EQ(std::memcmp(mac, full, 6), 0);

    // Parsing stores what it can and leaves the rest as it was: the lone digit "5" becomes 0x05
    // and the last three bytes keep their fill. A caller that needs defined bytes after a short
    // text must set them beforehand.
    uint8_t part[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    parse_mac("12:34:5", part);
    const uint8_t want[6] = {0x12, 0x34, 0x05, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(part, want, 6), 0);

    uint8_t none[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t same[6] = {1, 2, 3, 4, 5, 6};
    // Parsing stops at the first pair that is no hexadecimal number, so the valid "00" behind it
    // is not stored either.
    parse_mac("zz:00", none);
    EXPECT_EQ(std::memcmp(none, same, 6), 0);
    // Empty and null text must both leave the array alone; one comparison after the two calls
    // covers them.
    parse_mac("", none);
    parse_mac(nullptr, none);
    EXPECT_EQ(std::memcmp(none, same, 6), 0);
    parse_mac("00:11", nullptr);   // no output: nothing happens
}

TEST(InRange, InclusiveUnsigned)
{
    EXPECT_TRUE(in_range(5, 5, 10));
    EXPECT_TRUE(in_range(10, 5, 10));
    EXPECT_FALSE(in_range(4, 5, 10));
    EXPECT_FALSE(in_range(11, 5, 10));
    // Read as a signed number this value would be -1 and fall below the lower bound.
    EXPECT_TRUE(in_range(0xFFFFFFFFu, 1, 0xFFFFFFFFu));   // unsigned, not -1
    EXPECT_FALSE(in_range(0xFFFFFFFFu, 0, 0x7FFFFFFF));
    // The bounds are not swapped when they come in the wrong order: 3 lies between 1 and 5 but is
    // still refused.
    EXPECT_FALSE(in_range(3, 5, 1));                        // empty range
}

TEST(OsClass, ThisPlatformIsTheNewestClass)
{
    EXPECT_EQ(os_class(), 3);
}

TEST(Columns, CaptionsFromTableAndDefaultWidths)
{
    // These are string table ids, so each caption is the table's text for its id. The widths are
    // defaults: 60 for the id 10 and 130 for the other two.
    const int ids[] = {10, 11, 12};
    auto cols = columns_by_id(ids, 3);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].caption, "No");
    EXPECT_EQ(cols[0].width, 60);
    EXPECT_EQ(cols[1].caption, "Model");
    EXPECT_EQ(cols[1].width, 130);
    EXPECT_EQ(cols[2].caption, "MAC Address");
    EXPECT_EQ(cols[2].width, 130);
    for (const auto &c : cols)
        EXPECT_EQ(c.sort_tag, 2);

    // Each entry is a width followed by a string id, so {100, 18} gives the caption "Netmask" at
    // width 100.
    const ColumnDef defs[] = {{30, 10}, {90, 13}, {100, 18}, {80, 22}};
    auto acl = columns_by_table(defs, 4);
    ASSERT_EQ(acl.size(), 4u);
    EXPECT_EQ(acl[2].caption, "Netmask");
    EXPECT_EQ(acl[2].width, 100);
    EXPECT_EQ(acl[3].caption, "Port mask");
    EXPECT_EQ(acl[3].width, 80);

    // A null list is accepted even with a count of 3, and a count of 0 even with a valid list;
    // both give no columns.
    EXPECT_TRUE(columns_by_id(nullptr, 3).empty());
    EXPECT_TRUE(columns_by_id(ids, 0).empty());
}

// Every text the program shows is pinned here: a changed character in the
// table is a changed user interface.
TEST(StringTable, EveryIdAndText)
{
    const StringEntry expected[] = {
        {10, "No"},
        {11, "Model"},
        {12, "MAC Address"},
        {13, "IP Address"},
        {14, "Status"},
        {15, "Sorvel(s)"},
        {16, "Search Result"},
        {17, "Count"},
        {18, "Netmask"},
        {19, "Gateway"},
        {20, "Enabled"},
        {21, "Disabled"},
        {22, "Port mask"},
        {24, "Enabled"},
        {235, "Process Fail."},
        {236, "ACL Item is duplicated."},
        {237, "ACL Item list is full."},
        {238, "The file telnet.exe is not found."},
        {239, "Telnet process failed, please see FAQ to solve this problem."},
        {250, "System Sockets Error!"},
        {251, "Invalid IP Address."},
        {252, "Specified Sorvel not Found."},
        {254, "This function only supports one Sorvel selected each time."},
        {258, "Process Abort."},
        {259, "Duplicate Sorvel IPs detected. Please make sure the Sorvel IP Address is unique."},
        {261, "Assign IP Fail."},
        {262, "Sorvel is password protected. Please [Un-Lock] first."},
        {263, "Configuration is applied ok."},
        {264, "Please select the same Sorvel Model."},
        {265, "Un-Lock OK."},
        {266, "Un-Lock Fail."},
        {267, "This model doesn't support this function."},
        {274, "Invalid Number."},
        {275, "The LAN IP field is empty or invalid."},
        {276, "The WAN IP field is empty or invalid."},
        {277, "Invalid Netmask."},
        {300, "Product Name: "},
        {301, "Version: "},
        {302, "Copyright: "},
        {303, "Signal Level"},
        {304, "RSSI"},
        {305, "Previous Time"},
        {306, "Last Time"},
        {307, "The IP Address Report can not go. The UDP port might be opened by another "
              "application."},
        {308, "Server Name"},
        {309, "LAN MAC Address"},
        {310, "LAN IP"},
        {311, "WAN IP"},
        {313, "AutoIpReport"},
        {314, "Warning: Only static IP address is allowed for LAN IP of Sorvel 7310/7320."},
        {315, "is LAN Interface can't be assigned any value to gateway."},
        {401, "Sorvel Search Utility"},
        {402, "1.14 Build 13070914"},
        {404, "SoftWare\\VELK\\SorvelSearch\\"},
        {405, "SerCnt"},
        {406, "SerTim"},
        {601, "Found %d Sorvel(s), %d second(s) left."},
    };
    for (const StringEntry &e : expected) {
        const char *t = ds_string(e.id);
        ASSERT_NE(t, nullptr) << "id " << e.id;
        EXPECT_STREQ(t, e.text) << "id " << e.id;
    }
    // The copyright holder is ours to choose, but it exists.
    ASSERT_NE(ds_string(sid::copyright_holder), nullptr);
    // strlen must not get a null pointer; the ASSERT before this line leaves the test first if the
    // text is missing.
    EXPECT_GT(std::strlen(ds_string(sid::copyright_holder)), 0u);

    int count = 0;
    const StringEntry *all = ds_string_table(&count);
    EXPECT_EQ(count, static_cast<int>(std::size(expected)) + 1);
    // Strictly rising ids also rule out duplicates. The loop starts at 1 because each entry is
    // compared with the one before it.
    for (int i = 1; i < count; ++i)
        EXPECT_LT(all[i - 1].id, all[i].id);
}

TEST(StringTable, UnknownIdsAndWidthTexts)
{
    // The ids include gaps inside the table, such as 23 and 253, and neighbours just outside a
    // run, such as 9 and 407. ds_string answers null for them, so its callers must check before
    // using the text.
    for (int id : {0, 9, 23, 25, 253, 312, 400, 407, 602, 910, 911, 1209})
        EXPECT_EQ(ds_string(id), nullptr) << id;
    // For an id that is not in the table, ds_text gives an empty text where ds_string gives null.
    EXPECT_EQ(ds_text(23), "");
    EXPECT_EQ(ds_text(sid::duplicate_ip),
              "Duplicate Sorvel IPs detected. Please make sure the Sorvel IP Address is unique.");
}

TEST(StringTable, CountdownFormat)
{
    char buf[80];
    // The format comes from the table at run time, so its two %d must keep matching two int
    // arguments, the number found first and the seconds second. The result here has 36 characters,
    // well within the buffer.
    std::snprintf(buf, sizeof buf, ds_string(sid::search_countdown), 3, 5);
    EXPECT_STREQ(buf, "Found 3 Sorvel(s), 5 second(s) left.");
}

} // namespace
} // namespace sorvel
