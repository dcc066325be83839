// The export texts of the device list and the IP Address Report list
// (CSV, JSON, tab-separated), without Qt: values that need quoting or
// replacing survive, unknown values stay empty or null, and each device's
// facts land under their keys.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "csv_text.h"
#include "list_export.h"
#include "vuve_defs.h"

using namespace sorvel;

namespace {

// Leaves serial number, netmask, gateway and firmware data at their defaults, so a test that does
// not set them expects these facts to be exported as unknown.
DeviceFacts framed(const std::string &name)
{
    DeviceFacts f;
    f.info.id = 0x80005140;
    f.info.model = 0x0001;
    f.info.ip1 = inet_addr("192.0.2.10");
    f.info.ip2 = 0;   // no WAN
    f.info.local_ip = inet_addr("192.0.2.1");
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(f.info.mac1, mac, 6);
    f.model_name = name;
    return f;
}

// Finds a cell's position by key, so the tests do not depend on the column order. A missing key is
// recorded as a failure and gives 0, which lets the caller go on with an index that exists in a
// table with columns.
size_t column(const ExportTable &t, const std::string &key)
{
    for (size_t i = 0; i < t.keys.size(); ++i) {
        if (t.keys[i] == key)
            return i;
    }
    ADD_FAILURE() << "no key " << key;
    return 0;
}

// Names that need quoting in CSV, escaping in JSON or replacing in
// tab-separated text, and non-ASCII ones.
const std::vector<std::string> kNames = {
    "Sorvel 5140",
    "Gateway, north",
    "The \"big\" one",
    "two\nlines",
    "cr\r\nlf",
    "tab\there",
    "Ger\xC3\xA4t S\xC3\xBC" "d \xE6\x9D\xB1\xE4\xBA\xAC",
    "",
};

} // namespace

// Writes one device per name and reads the text back with parse_csv, so quoting is judged by
// whether each value survives and not only by its spelling.
TEST(ListExport, CsvReadsBackEveryValue)
{
    std::vector<DeviceFacts> devices;
    for (const std::string &n : kNames)
        devices.push_back(framed(n));
    const ExportTable t = device_table(devices);
    const std::string text = table_csv(t);

    std::string error;
    const auto rows = parse_csv(text, error);
    ASSERT_TRUE(rows.has_value()) << error;
    // One record more than there are devices, because the keys come first as a header. Device i is
    // therefore record i + 1, even when its name contains line ends.
    ASSERT_EQ(rows->size(), kNames.size() + 1);
    EXPECT_EQ((*rows)[0], t.keys);
    const size_t model = column(t, "model");
    const size_t wan = column(t, "wan_ip");
    for (size_t i = 0; i < kNames.size(); ++i) {
        const std::vector<std::string> &r = (*rows)[i + 1];
        ASSERT_EQ(r.size(), t.keys.size()) << i;
        EXPECT_EQ(r[model], kNames[i]) << i;
        EXPECT_EQ(r[column(t, "mac")], "00:11:22:33:44:55");
        EXPECT_EQ(r[column(t, "lan_ip")], "192.0.2.10");
        EXPECT_EQ(r[wan], "");   // unknown: an empty field, never "null"
        EXPECT_EQ(r[column(t, "directed")], "false");
    }
    // Every record ends in CR LF, and a line end inside a value is quoted.
    EXPECT_NE(text.find("\"two\nlines\""), std::string::npos);
    // Inside a quoted field each quote is doubled, so the name The "big" one is written with two
    // quotes on either side of big and one more at each end.
    EXPECT_NE(text.find("\"The \"\"big\"\" one\""), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(ListExport, JsonIsAnArrayOfObjectsWithNulls)
{
    std::vector<DeviceFacts> devices;
    for (const std::string &n : kNames)
        devices.push_back(framed(n));
    // Only the last device gets a serial number, so the checks after the loop see both a number
    // and a null under the same key.
    devices.back().serial_no = 4711;
    const ExportTable t = device_table(devices);
    // The ordered type keeps the keys as they stand in the text. The plain json type sorts them,
    // and the comparison with t.keys below would then say nothing about the written order.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(table_json(t));
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), kNames.size());
    for (size_t i = 0; i < kNames.size(); ++i) {
        const auto &o = j[i];
        std::vector<std::string> keys;
        for (const auto &item : o.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, t.keys);
        // An empty model name counts as unknown and becomes null here, while the CSV text shows
        // the same value as an empty field.
        if (kNames[i].empty())
            EXPECT_TRUE(o["model"].is_null());
        else
            EXPECT_EQ(o["model"], kNames[i]);
        EXPECT_TRUE(o["wan_ip"].is_null());
        EXPECT_TRUE(o["netmask"].is_null());
        EXPECT_EQ(o["directed"], false);
    }
    EXPECT_EQ(j.back()["serial"], 4711);
    EXPECT_TRUE(j.front()["serial"].is_null());
}

TEST(ListExport, TabSeparatedKeepsOneLinePerRow)
{
    std::vector<DeviceFacts> devices;
    for (const std::string &n : kNames)
        devices.push_back(framed(n));
    const ExportTable t = device_table(devices);
    const std::string text = table_tsv(t);

    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    // Splits the text by hand at bare line feeds and tabs, with no quoting rules. A tab or line
    // feed left inside a value would show up as an extra cell or line.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // The last line must end in a line feed too; without one the search finds nothing and the
        // test stops here.
        ASSERT_NE(end, std::string::npos);
        std::vector<std::string> cells;
        std::string line = text.substr(start, end - start);
        size_t from = 0;
        for (;;) {
            const size_t tab = line.find('\t', from);
            // For the last cell tab is npos, and the huge length that results is cut by substr to
            // the rest of the line. An empty last cell is still pushed, so the cell count stays
            // exact.
            cells.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        lines.push_back(cells);
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), kNames.size() + 1);
    EXPECT_EQ(lines[0], t.keys);
    const size_t model = column(t, "model");
    EXPECT_EQ(lines[4][model], "two lines");
    EXPECT_EQ(lines[5][model], "cr  lf");
    EXPECT_EQ(lines[6][model], "tab here");
    EXPECT_EQ(lines[7][model], kNames[6]);
    for (const auto &cells : lines)
        EXPECT_EQ(cells.size(), t.keys.size());
}

// Each fact under its key: the generation decides model id and serial, the
// state bits decide lock and found_by, and a WAN side only when there is one.
TEST(ListExport, DeviceFactsUnderTheirKeys)
{
    // A case lists only the keys it is about. std::monostate stands for an unknown value, and the
    // variant comparison requires the same type as well as the same content.
    struct Case {
        const char *what;
        uint16_t dev_flags;
        uint16_t state;
        uint32_t ip2;
        bool fw;
        std::vector<std::pair<const char *, ExportValue>> expect;
    };
    const std::vector<Case> cases = {
        {"framed open by broadcast", 0, 0, 0, false,
         {{"model_id", std::string("0x80005140")}, {"serial", std::monostate{}},
          {"lock", std::string("open")}, {"found_by", std::string("broadcast")},
          {"wan_mac", std::monostate{}}, {"firmware_name", std::monostate{}},
          {"generation", std::string("framed")}}},
        {"legacy locked by address", VUVE_DEV_LEGACY | VUVE_DEV_DIRECTED,
         DSF_PROTECTED | DSF_FIXED, 0, false,
         {{"model_id", std::monostate{}}, {"serial", int64_t{0x0A13}},
          {"lock", std::string("locked")}, {"found_by", std::string("address")},
          {"generation", std::string("legacy")}, {"directed", true}}},
        {"unlocked with WAN and firmware", 0, DSF_PROTECTED | DSF_PW_ACCEPTED,
         inet_addr("198.51.100.7"), true,
         {{"lock", std::string("unlocked")}, {"wan_ip", std::string("198.51.100.7")},
          {"wan_mac", std::string("00:11:22:33:44:66")},
          {"firmware_name", std::string("GW-FW")}, {"firmware_version", std::string("2.1.0")},
          {"netmask", std::string("255.255.255.0")}, {"gateway", std::string("192.0.2.254")}}},
    };
    // The serial field 0x0A13 and the second MAC are filled in for every case. A null serial or
    // WAN MAC in the result therefore comes from the generation or from ip2 being 0, not from
    // missing input.
    for (const Case &c : cases) {
        DeviceFacts f = framed("Sorvel 5140");
        f.info.flags = c.dev_flags;
        f.info.serial = 0x0A13;
        f.info.ip2 = c.ip2;
        const uint8_t mac2[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
        std::memcpy(f.info.mac2, mac2, 6);
        f.flags = c.state;
        if (c.fw) {
            // The name is read from offset 4 of the firmware block and the version from offset 36.
            // Five characters are copied to each place without a terminating NUL.
            std::memcpy(f.fw_info + 4, "GW-FW", 5);
            std::memcpy(f.fw_info + 36, "2.1.0", 5);
            f.netmask = inet_addr("255.255.255.0");
            f.gateway = inet_addr("192.0.2.254");
        }
        const ExportTable t = device_table({f});
        ASSERT_EQ(t.rows.size(), 1u);
        ASSERT_EQ(t.rows[0].size(), t.keys.size());
        for (const auto &[key, value] : c.expect)
            EXPECT_EQ(t.rows[0][column(t, key)], value) << c.what << ": " << key;
    }
}

// Report rows carry every report field, both times in ISO 8601 with the zone
// of their moment (winter and summer time in a zone that has both).
TEST(ListExport, ReportRowsWithLocalTimes)
{
    const char *old = std::getenv("TZ");
    // Copies the value before setenv, because the pointer from getenv may no longer hold the old
    // text once the variable is changed.
    const std::string saved = old != nullptr ? old : "";
    // A POSIX rule counts offsets westward, so CET-1 means UTC+1. Summer time runs from the last
    // Sunday in March to the last Sunday in October. Spelling out the rule avoids any need for an
    // installed zone database.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();

    ReportFacts r;
    std::strcpy(r.report.name, "Depot, \"east\"");
    r.report.id = 0x80005240;
    r.report.model = 0x0001;
    r.report.lan_ip = inet_addr("192.0.2.30");
    r.report.signal = 3;
    r.report.rssi = 40;   // out of range: shown as 0
    r.model_name = "Sorvel 7320";
    r.count = 5;
    // Dates are day numbers in which 25569 is 1970-01-01: 46204 - 25569 = 20635 days, which leads
    // to 2026-07-01.
    r.prev_date = 46204;        // 2026-07-01
    r.prev_time = 0.5;          // 12:00:00
    r.last_date = 46371;        // 2026-12-15
    // Times are fractions of a day: 14:03:07 is 50587 seconds, divided by 86400. The quotient has
    // no exact binary form, so the expected :07 also shows that no second is lost in the
    // conversion.
    r.last_time = (14 * 3600 + 3 * 60 + 7) / 86400.0;
    // Copied after all fields are set, and only the date is cleared. The time of 0.5 remains, so
    // the null expected for the second row depends on the date being 0.
    ReportFacts first = r;
    first.prev_date = 0;        // no earlier report
    const ExportTable t = report_table({r, first});

    const nlohmann::json j = nlohmann::json::parse(table_json(t));
    // The offset belongs to the exported moment: July gets +02:00 and December +01:00, whatever
    // season the test runs in.
    EXPECT_EQ(j[0]["previous_time"], "2026-07-01T12:00:00+02:00");
    EXPECT_EQ(j[0]["last_time"], "2026-12-15T14:03:07+01:00");
    EXPECT_TRUE(j[1]["previous_time"].is_null());
    EXPECT_EQ(j[0]["name"], "Depot, \"east\"");
    EXPECT_EQ(j[0]["signal"], 3);
    EXPECT_EQ(j[0]["rssi"], 0);
    EXPECT_EQ(j[0]["count"], 5);
    EXPECT_EQ(j[0]["model_id"], "0x80005240");
    EXPECT_TRUE(j[0]["wan_ip"].is_null());

    std::string error;
    const auto rows = parse_csv(table_csv(t), error);
    ASSERT_TRUE(rows.has_value()) << error;
    EXPECT_EQ((*rows)[1][column(t, "name")], "Depot, \"east\"");

    // A variable that was not set before must be removed again, since an empty TZ is not the same
    // as an absent one. The tzset call then makes the C library take up the restored zone.
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
