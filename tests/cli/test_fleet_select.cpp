// The selection rules of the fleet commands: inventories in every form they
// are written in, the match of a selection against found devices, the
// address sequence and the per-device password file.
#include <gtest/gtest.h>

#include "ds_text.h"
#include "fleet_select.h"

namespace sorvel {
namespace {

std::vector<InventoryEntry> inventory_of(const std::string &text)
{
    std::vector<InventoryEntry> out;
    std::string error;
    EXPECT_TRUE(parse_inventory(text, out, error)) << error << "\n" << text;
    return out;
}

TEST(FleetInventory, ReadsEveryFormSearchAndTheWindowWrite)
{
    const std::string rows_json =
        R"([{"model":"Sorvel 7310","model_id":"0x80005140","mac":"02:5e:7a:00:00:01","lan_ip":"192.0.2.10","extra":[1,2]},)"
        R"({"model":null,"mac":null,"lan_ip":"192.0.2.11","wan_ip":null}])";
    const std::string search_json =
        R"({"ok":true,"unknown_models":0,"devices":)" + rows_json + "}";
    // search --csv: CR LF, every column, empty cells for unknown values; a
    // spreadsheet adds a byte order mark and may move the columns.
    const std::string csv = "model,model_id,sub_id,mac,lan_ip,wan_ip\r\n"
                            "Sorvel 7310,0x80005140,0x0001,02-5E-7A-00-00-01,192.0.2.10,\r\n"
                            ",,,,192.0.2.11,\r\n";
    const std::string csv_moved = "\xEF\xBB\xBF" "LAN_IP,Mac,notes\n"
                                  "192.0.2.10,02:5E:7A:00:00:01,\"rack 2, top\"\n"
                                  "192.0.2.11,,\n";
    for (const std::string &text : {rows_json, search_json, csv, csv_moved}) {
        const auto inv = inventory_of(text);
        ASSERT_EQ(inv.size(), 2u) << text;
        EXPECT_EQ(inv[0].mac, "02:5E:7A:00:00:01") << text;
        EXPECT_EQ(inv[0].lan_ip, "192.0.2.10") << text;
        EXPECT_EQ(inv[1].mac, "") << text;
        EXPECT_EQ(inv[1].lan_ip, "192.0.2.11") << text;
    }
    EXPECT_EQ(inventory_of(rows_json)[0].model, "Sorvel 7310");
    EXPECT_EQ(inventory_of(csv)[0].model, "Sorvel 7310");
    EXPECT_EQ(inventory_of(csv_moved)[0].model, "");
}

TEST(FleetInventory, RefusesWhatNamesNoDevice)
{
    const struct {
        const char *text;
        const char *error_part;
    } cases[] = {
        {R"([{"model":"Sorvel 7310"}])", "device 1 has neither"},
        {R"([{"mac":"02:5E:7A:00:00:01"},{"lan_ip":"192.0.2.300"}])", "device 2"},
        {R"({"ok":true})", "\"devices\""},
        {R"([{"mac":"02:5E:7A:00:00:01",)", "not valid JSON"},
        {"model,serial\r\nSorvel 7310,5\r\n", "neither \"mac\" nor \"lan_ip\""},
        {"mac,lan_ip\r\n02:5E:7A:00:00:01,\r\n,\r\n", "row 3"},
        {"mac,lan_ip\r\nnot-a-mac,192.0.2.1\r\n", "row 2"},
        {"mac,lan_ip\r\n\"02:5E,192.0.2.1\r\n", "line"},
        {"mac,lan_ip\r\n", "no device"},
        {"[]", "no device"},
    };
    for (const auto &c : cases) {
        std::vector<InventoryEntry> out;
        std::string error;
        EXPECT_FALSE(parse_inventory(c.text, out, error)) << c.text;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(FleetInventory, MacSpellings)
{
    EXPECT_EQ(normalize_mac("02:5e:7a:0a:00:ff"), "02:5E:7A:0A:00:FF");
    EXPECT_EQ(normalize_mac(" 02-5E-7A-0A-00-FF "), "02:5E:7A:0A:00:FF");
    for (const char *bad : {"", "02:5E:7A:0A:00", "02:5E-7A:0A:00:FF", "02:5E:7A:0A:00:FG",
                            "025E.7A0A.00FF", "02:5E:7A:0A:00:FF:01"})
        EXPECT_EQ(normalize_mac(bad), "") << bad;
}

const std::vector<Candidate> kFound = {
    {"02:5E:7A:00:00:0A", "192.0.2.10", "Sorvel 7310"},
    {"02:5E:7A:00:00:02", "192.0.2.9", "Sorvel 6104"},
    {"02:5E:7A:00:00:03", "192.0.2.100", "Sorvel 7310"},
    {"02:5E:7A:00:00:04", "192.0.2.11", ""},
};

TEST(FleetMatch, SourcesOrderAndFilters)
{
    const struct {
        const char *name;
        Selection sel;
        std::vector<InventoryEntry> inv;
        std::vector<size_t> chosen;
        size_t missing;
        std::vector<size_t> left_out = {};
    } cases[] = {
        // Addresses in the order given; one that did not answer is named.
        {"addresses", {{"192.0.2.100", "192.0.2.9", "192.0.2.77"}, false, {}, ""}, {}, {2, 1}, 1},
        // A broadcast search in the order of the addresses, not of the text;
        // a model the table does not know is left out, as search lists it.
        {"all", {{}, true, {}, ""}, {}, {1, 0, 2}, 0, {3}},
        // Model names as the model table writes them, in any case; alone they
        // select from a broadcast search.
        {"model", {{}, false, {"sorvel 7310"}, ""}, {}, {0, 2}, 0},
        {"two models", {{}, false, {"Sorvel 6104", "Sorvel 7310"}, ""}, {}, {1, 0, 2}, 0},
        {"model filters addresses", {{"192.0.2.9", "192.0.2.10"}, false, {"Sorvel 7310"}, ""}, {}, {0}, 0},
        {"unknown model never matches", {{}, false, {""}, ""}, {}, {}, 0},
        // Inventory rows: by MAC wherever the device is now, else by address;
        // a row naming another model is not taken; a device listed twice
        // runs once.
        {"inventory",
         {{}, false, {}, "inv"},
         {{"02:5E:7A:00:00:03", "192.0.2.55", ""},
          {"", "192.0.2.9", ""},
          {"02:5E:7A:00:00:0A", "", "Sorvel 6104"},
          {"02:5E:7A:00:00:99", "", ""},
          {"", "192.0.2.100", ""}},
         {2, 1},
         2},
        // Named by its address, a device of an unknown model is taken (the
        // command's plan decides); --all beside it adds the known ones.
        {"addresses and all", {{"192.0.2.11"}, true, {}, ""}, {}, {3, 1, 0, 2}, 0},
        {"unknown model by address", {{"192.0.2.11"}, false, {}, ""}, {}, {3}, 0},
        {"unknown model by inventory", {{}, false, {}, "inv"}, {{"02:5E:7A:00:00:04", "", ""}}, {3}, 0},
    };
    for (const auto &c : cases) {
        const Match m = match_selection(c.sel, c.inv, kFound);
        EXPECT_EQ(m.chosen, c.chosen) << c.name;
        EXPECT_EQ(m.missing.size(), c.missing) << c.name;
        EXPECT_EQ(m.left_out, c.left_out) << c.name;
    }
}

TEST(FleetMatch, MissingRowsSayWhy)
{
    Selection sel;
    sel.inventory = "inv";
    const Match m = match_selection(sel, {{"02:5E:7A:00:00:0A", "", "Sorvel 6104"}}, kFound);
    ASSERT_EQ(m.missing.size(), 1u);
    EXPECT_NE(m.missing[0].find("is a Sorvel 7310, not a Sorvel 6104"), std::string::npos)
        << m.missing[0];
}

TEST(FleetAddresses, SequenceAsTheWindowNumbersRows)
{
    const struct {
        const char *first;
        size_t count;
        std::vector<std::string> want;   // empty: refused
        const char *error_part;
        Refusal reason;
    } cases[] = {
        {"192.0.2.10", 3, {"192.0.2.10", "192.0.2.11", "192.0.2.12"}, "", Refusal::none},
        {"198.51.100.254", 1, {"198.51.100.254"}, "", Refusal::none},
        // The last number wraps without carry; the window refuses .255 and .0.
        {"198.51.100.253", 3, {}, "device 3 of 3, address 198.51.100.255 is not a host address",
         Refusal::not_an_address},
        {"203.0.113.255", 1, {}, "203.0.113.255 is not a host address", Refusal::not_an_address},
        {"203.0.113.0", 2, {}, "203.0.113.0 is not a host address", Refusal::not_an_address},
        {"224.0.2.1", 2, {}, "device 1 of 2, address 224.0.2.1 is a multicast address",
         Refusal::multicast},
        {"250.0.2.1", 2, {}, "address 250.0.2.1 is in the reserved range", Refusal::reserved},
        {"192.0.2", 2, {}, "not an IPv4 address", Refusal::none},
    };
    for (const auto &c : cases) {
        std::vector<uint32_t> out;
        std::string error;
        Refusal reason = Refusal::this_network;   // overwritten on every path
        const bool ok = address_sequence(c.first, c.count, out, error, reason);
        EXPECT_EQ(ok, !c.want.empty()) << c.first << ": " << error;
        EXPECT_EQ(reason, c.reason) << c.first << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.first << ": " << error;
            // The command line's own words, not the window's grid rows.
            EXPECT_EQ(error.find("Row "), std::string::npos) << error;
            continue;
        }
        std::vector<std::string> got;
        for (uint32_t ip : out)
            got.push_back(ip_text(ip, true));
        EXPECT_EQ(got, c.want) << c.first;
    }
}

TEST(FleetPasswords, OneForAllOrOnePerDevice)
{
    PasswordBook one;
    std::string error;
    ASSERT_TRUE(one.parse("pw with a space\nignored second line\n", error)) << error;
    EXPECT_FALSE(one.keyed());
    ASSERT_NE(one.find("02:5E:7A:00:00:01", "192.0.2.1"), nullptr);
    EXPECT_EQ(*one.find("02:5E:7A:00:00:01", "192.0.2.1"), "pw with a space");

    PasswordBook book;
    ASSERT_TRUE(book.parse("# gateways of site A\r\n"
                           "02-5e-7a-00-00-01  first pw\r\n"
                           "192.0.2.2\tsecond\r\n"
                           "\r\n"
                           "02:5E:7A:00:00:03 by-mac\r\n"
                           "192.0.2.3 by-address\r\n"
                           "* fallback\r\n",
                           error))
        << error;
    EXPECT_TRUE(book.keyed());
    const struct {
        const char *mac, *ip, *want;
    } lookups[] = {
        {"02:5E:7A:00:00:01", "192.0.2.1", "first pw"},
        {"02:5E:7A:00:00:09", "192.0.2.2", "second"},
        {"02:5E:7A:00:00:03", "192.0.2.3", "by-mac"},   // the MAC before the address
        {"02:5E:7A:00:00:09", "192.0.2.9", "fallback"},
    };
    for (const auto &l : lookups) {
        const std::string *pw = book.find(l.mac, l.ip);
        ASSERT_NE(pw, nullptr) << l.mac;
        EXPECT_EQ(*pw, l.want) << l.mac;
    }

    PasswordBook strict;
    ASSERT_TRUE(strict.parse("192.0.2.1 only\n", error)) << error;
    EXPECT_EQ(strict.find("02:5E:7A:00:00:09", "192.0.2.9"), nullptr);
}

// A key alone is a device without a password (an open device), once the
// file is keyed per device; a file of keys alone is still one password.
TEST(FleetPasswords, AKeyAloneIsADeviceWithoutPassword)
{
    const struct {
        const char *text;
        bool keyed;
        const char *mac, *ip, *want;   // want nullptr: no password known for the device
    } cases[] = {
        {"192.0.2.1 good\n192.0.2.2\n", true, "02:5E:7A:00:00:02", "192.0.2.2", ""},
        {"192.0.2.1 good\n192.0.2.2\n", true, "02:5E:7A:00:00:01", "192.0.2.1", "good"},
        {"192.0.2.1 good\n192.0.2.2\n", true, "02:5E:7A:00:00:03", "192.0.2.3", nullptr},
        // The first line may be the key alone; blanks after it change nothing.
        {"# open ones first\n02-5e-7a-00-00-05 \t\n* fallback\n", true, "02:5E:7A:00:00:05",
         "192.0.2.5", ""},
        {"# open ones first\n02-5e-7a-00-00-05 \t\n* fallback\n", true, "02:5E:7A:00:00:06",
         "192.0.2.6", "fallback"},
        {"192.0.2.1 pw\n*\n", true, "02:5E:7A:00:00:07", "192.0.2.7", ""},
        // No key with a password anywhere: the first line is the one password.
        {"192.0.2.9\n", false, "02:5E:7A:00:00:01", "192.0.2.1", "192.0.2.9"},
        {"192.0.2.9\n192.0.2.8\n", false, "02:5E:7A:00:00:08", "192.0.2.8", "192.0.2.9"},
        {"secret\n192.0.2.1 other\n", false, "02:5E:7A:00:00:01", "192.0.2.1", "secret"},
    };
    for (const auto &c : cases) {
        PasswordBook book;
        std::string error;
        ASSERT_TRUE(book.parse(c.text, error)) << c.text << " -> " << error;
        EXPECT_EQ(book.keyed(), c.keyed) << c.text;
        const std::string *pw = book.find(c.mac, c.ip);
        if (c.want == nullptr) {
            EXPECT_EQ(pw, nullptr) << c.text << " " << c.ip;
        } else {
            ASSERT_NE(pw, nullptr) << c.text << " " << c.ip;
            EXPECT_EQ(*pw, c.want) << c.text << " " << c.ip;
        }
    }
}

TEST(FleetPasswords, RefusesLinesItCannotUse)
{
    const struct {
        const char *text;
        const char *error_part;
    } cases[] = {
        {"192.0.2.1 good\nsomething else\n", "line 2"},
        {"192.0.2.1 good\nnot-a-key\n", "line 2"},
        {"192.0.2.1 seventeen-bytes-xx\n", "16 bytes"},
        {"seventeen-bytes-xx\n", "16 bytes"},
    };
    for (const auto &c : cases) {
        PasswordBook book;
        std::string error;
        EXPECT_FALSE(book.parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << " -> " << error;
        EXPECT_EQ(book.find("02:5E:7A:00:00:01", "192.0.2.1"), nullptr) << c.text;
    }
}

} // namespace
} // namespace sorvel
