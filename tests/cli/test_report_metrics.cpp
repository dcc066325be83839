// The report listener's metrics without sockets: the store's bound and stale
// time, the page in the text exposition format with its label escaping, and
// the text file that is replaced whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "metrics_page.h"
#include "report_metrics.h"
#include "textfile_writer.h"

using namespace sorvel;

namespace {

// Follows a device report from the store to the page: ReportMetrics records reports, snapshot()
// hands out a copy of its state, and metrics_page() turns such a snapshot into text;
// replace_file(), which puts a page on disk, is tested apart. The store tests pass every time in
// as a plain number, so silence and staleness are exact and nothing waits for a clock. Reports
// built by device() differ in the last MAC byte, and macs() reduces a snapshot to those bytes. The
// page tests fill a snapshot by hand, so they do not depend on how the store behaves.
DeviceReport device(uint8_t last_mac_byte, std::string name = "gw", unsigned signal = 2, unsigned rssi = 20)
{
    DeviceReport r;
    r.mac = {0x02, 0x5E, 0x7A, 0x0B, 0x00, last_mac_byte};
    r.name = std::move(name);
    r.model = "Gateway 4G";
    r.lan_ip = "192.0.2.10";
    r.signal = signal;
    r.rssi = rssi;
    return r;
}

// One byte is enough to tell devices apart because device() fixes the other five. The snapshot's
// order is kept, so comparing the result checks the sorting as well as who is present.
std::vector<uint8_t> macs(const MetricsSnapshot &s)
{
    std::vector<uint8_t> out;
    for (const DeviceMetrics &d : s.devices)
        out.push_back(d.last.mac[5]);
    return out;
}

} // namespace

// ---- label values ----------------------------------------------------------

struct TextCase {
    // Becomes the test's name through the generator at the end of each table, so it may hold only
    // letters, digits and underscores and must be unique within its table.
    const char *what;
    std::string in;
    std::string out;
};

class ValidUtf8 : public testing::TestWithParam<TextCase> {};

TEST_P(ValidUtf8, KeepsValidSequencesAndReplacesEachIllFormedPart)
{
    EXPECT_EQ(valid_utf8(GetParam().in), GetParam().out);
}

// The number of R's in an expected value is the number of separate ill-formed parts, not of bad
// bytes.
const std::string R = "\xEF\xBF\xBD";   // U+FFFD

// A sequence that begins well and is then cut gives one mark for all its bytes: E2 82 at the end
// of the text becomes one R. When the second byte is already impossible after its lead, each byte
// is marked alone: after ED only 80 to 9F may follow, so ED A0 80 becomes three. Literals such as
// "a\x80" "b" are split because a hex escape would otherwise take the following b as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidUtf8,
    testing::Values(TextCase{"ascii", "plain", "plain"},
                    TextCase{"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    TextCase{"lone_continuation", "a\x80" "b", "a" + R + "b"},
                    TextCase{"cut_at_end", "x\xE2\x82", "x" + R},
                    TextCase{"cut_before_ascii", "\xE2\x82" "A", R + "A"},
                    TextCase{"overlong", "\xC0\x80", R + R},
                    TextCase{"overlong_three", "\xE0\x80\x80", R + R + R},
                    TextCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    TextCase{"above_10ffff", "\xF4\x90\x80\x80", R + R + R + R},
                    TextCase{"never_a_lead", "\xF5" "A\xFF\xFE", R + "A" + R + R},
                    TextCase{"four_cut", "\xF0\x9F\x98", R}),
    [](const testing::TestParamInfo<TextCase> &i) { return std::string(i.param.what); });

class LabelValue : public testing::TestWithParam<TextCase> {};

TEST_P(LabelValue, EscapesBackslashQuoteAndLineFeedOnly)
{
    EXPECT_EQ(label_value(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelValue,
    testing::Values(TextCase{"plain", "Depot 7", "Depot 7"},
                    TextCase{"quote", "say \"hi\"", "say \\\"hi\\\""},
                    TextCase{"backslash", "C:\\gw", "C:\\\\gw"},
                    TextCase{"line_feed", "a\nb", "a\\nb"},
                    TextCase{"escape_lookalike", "\\n\\\"", "\\\\n\\\\\\\""},
                    TextCase{"other_controls_kept", "a\rb\tc\x7f", "a\rb\tc\x7f"},
                    TextCase{"closing_brace_and_comma", "x\"} 1\n#", "x\\\"} 1\\n#"},
                    TextCase{"invalid_then_quote", "\xFF\"", R + "\\\""}),
    [](const testing::TestParamInfo<TextCase> &i) { return std::string(i.param.what); });

// ---- the store -------------------------------------------------------------

TEST(ReportMetrics, KeepsTheLastReportOfEachDeviceAndCountsThem)
{
    ReportMetrics m({}, 1000.0);
    m.record_report(device(2, "first", 1, 10), 1001.0);
    m.record_report(device(1, "other"), 1002.0);
    // A repeated MAC replaces the stored name, signal, rssi and time but adds to the count, so
    // device 2 ends with 2 reports while datagrams_ok reaches 3.
    m.record_report(device(2, "renamed", 3, 31), 1003.5);
    m.record_malformed();
    const MetricsSnapshot s = m.snapshot(1004.0);
    ASSERT_EQ(macs(s), (std::vector<uint8_t>{1, 2}));   // in MAC order
    const DeviceMetrics &d = s.devices[1];
    EXPECT_EQ(d.last.name, "renamed");
    EXPECT_EQ(d.last.signal, 3u);
    EXPECT_EQ(d.last.rssi, 31u);
    EXPECT_EQ(d.reports, 2u);
    EXPECT_DOUBLE_EQ(d.last_seen, 1003.5);
    EXPECT_EQ(s.devices[0].reports, 1u);
    EXPECT_EQ(s.datagrams_ok, 3u);
    EXPECT_EQ(s.datagrams_malformed, 1u);
    EXPECT_DOUBLE_EQ(s.started, 1000.0);
}

TEST(ReportMetrics, BeyondTheBoundTheLongestSilentDeviceIsDropped)
{
    // The limits are the greatest number of devices and then the stale time in seconds, where 0
    // turns staleness off. Only the bound can drop a device here.
    ReportMetrics m({2, 0}, 0);
    m.record_report(device(1), 1);
    m.record_report(device(2), 2);
    m.record_report(device(1), 3);   // 1 reported again: 2 is now the oldest
    m.record_report(device(3), 4);
    MetricsSnapshot s = m.snapshot(5);
    EXPECT_EQ(macs(s), (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(s.dropped_bound, 1u);
    EXPECT_EQ(s.devices[0].reports, 2u);

    // A dropped device that comes back starts counting again.
    m.record_report(device(2), 6);
    // Before device 2 returned, 1 had last reported at 3 and 3 at 4, so this time 1 has to go. The
    // total of bound drops is now 2, while the returned device's own count is back at 1.
    s = m.snapshot(7);
    EXPECT_EQ(macs(s), (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(s.devices[0].reports, 1u);
    EXPECT_EQ(s.dropped_bound, 2u);
}

TEST(ReportMetrics, StaleDevicesLeaveThePageAndOnlyThey)
{
    // Three devices stay far below the bound of 10, so whatever leaves does so by age.
    ReportMetrics m({10, 60}, 0);
    m.record_report(device(1), 100);
    m.record_report(device(2), 130);
    m.record_report(device(3), 150);
    // This report keeps device 1 on the page to the end of the test: at 210 it is 55 s old, where
    // its first report would be 110 s old.
    m.record_report(device(1), 155);   // 1 is fresh again
    MetricsSnapshot s = m.snapshot(160);
    EXPECT_EQ(macs(s), (std::vector<uint8_t>{1, 2, 3}));
    // No report arrives between the two snapshots, so the time given to snapshot() alone must be
    // enough to remove a stale device and count it.
    s = m.snapshot(190.5);   // 2 last reported 60.5 s ago
    EXPECT_EQ(macs(s), (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(s.dropped_stale, 1u);
    s = m.snapshot(210);   // exactly 60 s after 3's report: kept
    EXPECT_EQ(macs(s), (std::vector<uint8_t>{1, 3}));

    ReportMetrics never({10, 0}, 0);
    never.record_report(device(1), 1);
    EXPECT_EQ(never.snapshot(1e9).devices.size(), 1u);
}

TEST(ReportMetrics, RecordsFromOneThreadWhileAnotherTakesSnapshots)
{
    // The bound is below the 100 MACs in use, so devices are being dropped while the other thread
    // copies the store.
    ReportMetrics m({64, 0}, 0);
    constexpr int kReports = 20000;
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (int i = 0; i < kReports; ++i) {
            // The time rises with i, so the 64 devices kept are those of the last 64 reports. A
            // MAC returns only after 100 reports and is gone by then, which makes every arrival
            // after the first 64 push one out: 20000 - 64 = 19936 drops.
            m.record_report(device(static_cast<uint8_t>(i % 100)), i);
            if (i % 10 == 0)
                m.record_malformed();
        }
        // Set after the last record, so the reading loop overlaps the whole run of the receiver.
        done = true;
    });
    size_t pages = 0;
    while (!done) {
        const MetricsSnapshot s = m.snapshot(0);
        EXPECT_LE(s.devices.size(), 64u);
        pages += metrics_page(s).empty() ? 0 : 1;
    }
    // The exact totals below hold only once the receiver has ended; inside the loop just the bound
    // can be checked.
    receiver.join();
    const MetricsSnapshot s = m.snapshot(0);
    EXPECT_GT(pages, 0u);
    EXPECT_EQ(s.datagrams_ok, uint64_t{kReports});
    EXPECT_EQ(s.datagrams_malformed, uint64_t{kReports / 10});
    EXPECT_EQ(s.devices.size(), 64u);
    // 100 MACs in turn through 64 places: every new arrival drops one.
    EXPECT_EQ(s.dropped_bound, uint64_t{kReports - 64});
}

// ---- the page --------------------------------------------------------------

TEST(MetricsPage, OneDeviceGivesEverySeriesWithItsValues)
{
    MetricsSnapshot s;
    DeviceMetrics d;
    // The name holds all three characters a label must escape: a quote, a line feed and a
    // backslash.
    d.last = device(0x63, "Depot \"7\"\n\\east", 3, 27);
    d.last.wan_ip = "203.0.113.5";
    d.reports = 12;
    // A quarter is exact in binary, so the three printed decimals are .250 with no rounding in
    // play.
    d.last_seen = 1766000000.25;
    s.devices.push_back(d);
    // Its wan_ip is left unset, so it gets no sorvel_report_wan_info sample, while every other
    // device series lists both devices.
    DeviceMetrics no_wan;
    no_wan.last = device(0x64, "\xFFgw");
    no_wan.reports = 1;
    no_wan.last_seen = 1766000001;
    s.devices.push_back(no_wan);
    s.datagrams_ok = 13;
    s.datagrams_malformed = 4;
    s.dropped_bound = 1;
    s.dropped_stale = 2;
    s.started = 1765999000;

    std::vector<std::string> samples;
    std::istringstream lines(metrics_page(s));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            samples.push_back(line);
    // Samples are grouped by family and only then by device, as the exposition format wants all
    // lines of one metric together. Writing all series of one device and then the next would fail
    // this comparison.
    const std::vector<std::string> expected = {
        "sorvel_device_info{mac=\"02:5E:7A:0B:00:63\",name=\"Depot \\\"7\\\"\\n\\\\east\","
        "model=\"Gateway 4G\",lan_ip=\"192.0.2.10\"} 1",
        "sorvel_device_info{mac=\"02:5E:7A:0B:00:64\",name=\"" + R + "gw\",model=\"Gateway 4G\","
        "lan_ip=\"192.0.2.10\"} 1",
        "sorvel_report_wan_info{mac=\"02:5E:7A:0B:00:63\",wan_ip=\"203.0.113.5\"} 1",
        "sorvel_report_signal_level{mac=\"02:5E:7A:0B:00:63\"} 3",
        "sorvel_report_signal_level{mac=\"02:5E:7A:0B:00:64\"} 2",
        "sorvel_report_rssi{mac=\"02:5E:7A:0B:00:63\"} 27",
        "sorvel_report_rssi{mac=\"02:5E:7A:0B:00:64\"} 20",
        "sorvel_report_last_timestamp_seconds{mac=\"02:5E:7A:0B:00:63\"} 1766000000.250",
        "sorvel_report_last_timestamp_seconds{mac=\"02:5E:7A:0B:00:64\"} 1766000001.000",
        "sorvel_reports_total{mac=\"02:5E:7A:0B:00:63\"} 12",
        "sorvel_reports_total{mac=\"02:5E:7A:0B:00:64\"} 1",
        "sorvel_report_datagrams_total{result=\"ok\"} 13",
        "sorvel_report_datagrams_total{result=\"malformed\"} 4",
        "sorvel_report_devices_dropped_total{reason=\"bound\"} 1",
        "sorvel_report_devices_dropped_total{reason=\"stale\"} 2",
        "sorvel_report_listener_start_time_seconds 1765999000.000",
    };
    EXPECT_EQ(samples, expected);
}

TEST(MetricsPage, EveryFamilyHasHelpAndTypeBeforeItsSamples)
{
    MetricsSnapshot s;
    DeviceMetrics d;
    d.last = device(1);
    d.last.wan_ip = "198.51.100.1";
    s.devices.push_back(d);
    std::istringstream lines(metrics_page(s));
    std::string family;   // the name the last TYPE line gave
    std::vector<std::string> families;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty());
        if (line.rfind("# HELP ", 0) == 0) {
            std::string next;
            ASSERT_TRUE(std::getline(lines, next));
            // The name starts after the 7 characters of "# HELP " and ends at the next space: for
            // sorvel_device_info that space is at 25, giving 18 characters.
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            // rfind with position 0 tests for a prefix. The space after the name keeps a longer
            // name that merely begins the same from passing.
            ASSERT_EQ(next.rfind("# TYPE " + name + " ", 0), 0u) << next;
            family = name;
            families.push_back(name);
            continue;
        }
        // A sample's name ends at the brace of its labels or, for one without labels such as the
        // listener's start time, at the space before the value.
        const std::string sample = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(sample, family) << line;
    }
    const std::vector<std::string> expected = {
        "sorvel_device_info", "sorvel_report_wan_info", "sorvel_report_signal_level",
        "sorvel_report_rssi", "sorvel_report_last_timestamp_seconds", "sorvel_reports_total",
        "sorvel_report_datagrams_total", "sorvel_report_devices_dropped_total",
        "sorvel_report_listener_start_time_seconds"};
    // Comparing the whole list also catches a family that is announced twice or out of order.
    EXPECT_EQ(families, expected);
}

// ---- the text file ---------------------------------------------------------

class ReplaceFile : public testing::Test {
protected:
    // Each test gets a new folder of its own, so entries() shows exactly what the test left there.
    // mkdtemp writes the final name into its argument, which is why the template is a local array
    // and not a literal.
    void SetUp() override
    {
        char tmpl[] = "/tmp/sorvel-textfile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // unlink removes no folders and rmdir only an empty one, so a test that makes a subfolder must
    // remove it itself.
    void TearDown() override
    {
        for (const std::string &f : entries())
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
    // readdir promises no order; the comparisons hold because each expects a single name.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    static std::string contents(const std::string &path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

TEST_F(ReplaceFile, ReplacesTheFileWholeAndLeavesNothingElse)
{
    const std::string path = dir + "/sorvel.prom";
    std::string error;
    ASSERT_TRUE(replace_file(path, "first\n", error)) << error;
    // The open stream must still deliver the old page after the replacement. That works when a new
    // file takes over the name and the old one lives on for whoever has it open; writing into the
    // same file would show this reader the new text.
    std::ifstream old_reader(path);   // a reader that opened the old page
    ASSERT_TRUE(replace_file(path, "second page\n", error)) << error;
    EXPECT_EQ(contents(path), "second page\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_reader), {}), "first\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"sorvel.prom"}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ReplaceFile, AFolderThatCannotBeWrittenLeavesTheOldFile)
{
    const std::string path = dir + "/sorvel.prom";
    std::string error;
    ASSERT_TRUE(replace_file(path, "kept\n", error)) << error;
    EXPECT_FALSE(replace_file(dir + "/missing/sorvel.prom", "x", error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    // The target is a folder: it is refused and no temporary file is left.
    ASSERT_EQ(mkdir((dir + "/taken").c_str(), 0755), 0);
    // Emptied so that the next check cannot be met by the message of the failure before it.
    error.clear();
    EXPECT_FALSE(replace_file(dir + "/taken", "x", error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // Removed before the listing below, which expects only the text file, and because TearDown
    // could not remove it.
    rmdir((dir + "/taken").c_str());
    EXPECT_EQ(entries(), (std::vector<std::string>{"sorvel.prom"}));
    EXPECT_EQ(contents(path), "kept\n");
}

// A target that is not a regular file (a FIFO here; /dev/null alike) stays
// what it is: it is never replaced by a plain file.
TEST_F(ReplaceFile, ATargetThatIsNotARegularFileIsLeftAlone)
{
    // Nobody reads from this FIFO, so an ordinary open for writing would block the test. The kind
    // of target has to be found out without such an open.
    const std::string fifo = dir + "/sorvel.prom";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string error;
    EXPECT_FALSE(replace_file(fifo, "page\n", error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    struct stat st {};
    // lstat looks at what stands at the name itself, without following a link.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), (std::vector<std::string>{"sorvel.prom"}));
}
