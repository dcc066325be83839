// The IP Address Report listener (library socket and the device list's
// report entries) under 10,000 datagrams on loopback: reports of 64
// simulated devices mixed with datagrams that are no reports. Every report
// that reaches the socket is merged into its device's entry, nothing else
// makes an entry, and the listener still takes a report after the flood.
// Prints the datagrams handled per second and the CPU time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_api.h"
#include "devsim.h"
#include "dslist.h"
#include "load_figures.h"
#include "report_sender.h"
#include "vuve.h"

namespace sorvel {
namespace {

constexpr char kListenAddress[] = "127.0.9.1";
constexpr char kSenderAddress[] = "127.0.9.2";
constexpr uint16_t kPort = 63100;
constexpr int kDevices = 64;
constexpr int kDatagrams = 10000;

uint32_t ip(const char *text)
{
    return inet_addr(text);
}

devsim::DeviceState reporting_device(int k)
{
    devsim::DeviceState st;
    st.config.id = 0x80009000u + static_cast<uint32_t>(k);
    st.config.model = static_cast<uint16_t>(0x0051 + k % 3);
    st.config.mac1 = {0x02, 0x5E, 0x7A, 0x09, 0x00, static_cast<uint8_t>(k)};
    st.config.ip1_reported = htonl(0xC6336400u + static_cast<uint32_t>(k));   // 198.51.100.k
    st.config.ip2 = htonl(0xCB007100u + static_cast<uint32_t>(k));            // 203.0.113.k
    return st;
}

// Datagram seq: seven of every ten are reports, of device seq % kDevices
// with signal and RSSI taken from seq (every fifth of them ends in an item
// cut short, which ends the item walk after the fields); the other three
// are no reports.
enum class Kind { report, not_report };

Kind datagram(uint32_t seq, std::vector<uint8_t> &out)
{
    const uint32_t slot = seq % 10;
    if (slot < 7) {
        devsim::ReportContent content;
        const int k = static_cast<int>(seq % kDevices);
        content.name = "load-" + std::to_string(k);
        content.signal = static_cast<uint8_t>(seq % 4);
        content.rssi = static_cast<uint8_t>(seq % 32);
        out = devsim::build_report(reporting_device(k), content);
        if (seq % 5 == 0) {
            out.push_back(0x7E);   // an item announcing 200 bytes, holding 3
            out.push_back(200);
            out.insert(out.end(), {1, 2, 3});
        }
        return Kind::report;
    }
    switch ((seq / 10 + slot) % 5) {
    case 0:   // wrong signature
        out = devsim::build_report(reporting_device(0), {});
        out[3] = 'X';
        break;
    case 1:   // empty
        out.clear();
        break;
    case 2:   // shorter than the signature
        out = {'V', 'E', 'L'};
        break;
    case 3:   // longer than a report may be
        out = devsim::build_report(reporting_device(1), {});
        out.resize(200, 0x11);
        break;
    default:  // a search request, another port's traffic
        out = {1, 0, 0, 8, 0, 0, 0, 0};
        break;
    }
    return Kind::not_report;
}

// Datagrams the kernel dropped at the listening socket (full receive
// queue), from /proc/net/udp; 0 when the line is not found.
unsigned long socket_drops(uint32_t addr, uint16_t port)
{
    std::ifstream f("/proc/net/udp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "%08X:%04X", addr, port);
    while (std::getline(f, line)) {
        if (line.find(want) == std::string::npos)
            continue;
        std::istringstream in(line);
        std::string field, last;
        while (in >> field)
            last = field;
        return std::stoul(last);
    }
    return 0;
}

TEST(LoadReport, TenThousandDatagramsEveryReportMergedNothingElse)
{
    ASSERT_EQ(vuve_init(), VUVE_OK);
    int32_t sock = -1;
    ASSERT_EQ(vuve_report_open(&sock, ip(kListenAddress), kPort), VUVE_OK);

    const int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ip(kSenderAddress);
    ASSERT_EQ(bind(out, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip(kListenAddress);
    to.sin_port = htons(kPort);
    auto send_one = [&](const std::vector<uint8_t> &b) {
        return sendto(out, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
               static_cast<ssize_t>(b.size());
    };

    DsOptions o;
    o.start_threads = false;
    TDsList list(vuve_api(), o);

    // The listener: the window's poll, without its 100 ms pause, on its own
    // thread; the sender paces itself in bursts of 50.
    std::atomic<int> merged{0}, refused{0};
    const uint32_t after_id = 0x8000A000u;
    const load::Stopwatch sw;
    std::thread listener([&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool after_seen = false;
        while (!after_seen && std::chrono::steady_clock::now() < limit) {
            _IPREPORT r{};
            const int32_t res = vuve_report_poll(sock, &r);
            if (res != VUVE_OK) {
                if (res != VUVE_ERR_FAIL)
                    refused.fetch_add(1);
                std::this_thread::yield();
                continue;
            }
            list.ds_report_merge(r);
            merged.fetch_add(1);
            if (r.id == after_id)
                after_seen = true;
        }
    });

    int reports_sent = 0, others_sent = 0;
    std::vector<uint8_t> b;
    std::vector<uint32_t> last_seq(kDevices, 0);
    std::vector<int> sent_per_device(kDevices, 0);
    for (uint32_t seq = 0; seq < static_cast<uint32_t>(kDatagrams); ++seq) {
        const Kind kind = datagram(seq, b);
        ASSERT_TRUE(send_one(b)) << seq;
        if (kind == Kind::report) {
            ++reports_sent;
            ++sent_per_device[seq % kDevices];
            last_seq[seq % kDevices] = seq;
        } else {
            ++others_sent;
        }
        if (seq % 50 == 49)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After the flood: a report of a device not heard before.
    devsim::DeviceState late = reporting_device(kDevices);
    late.config.id = after_id;
    ASSERT_TRUE(send_one(devsim::build_report(late, {"after", 3, 31, 0})));
    listener.join();
    const double wall = sw.wall(), cpu = sw.cpu();
    const unsigned long drops = socket_drops(ip(kListenAddress), kPort);
    vuve_report_close(sock);
    close(out);

    std::printf("IP Address Report listener: %d datagrams (%d reports, %d others) + 1 after\n",
                kDatagrams, reports_sent, others_sent);
    std::printf("merged %d, kernel drops %lu, over-long refused %d; %.3f s wall, %.0f "
                "datagrams/s, CPU %.3f s\n",
                merged.load(), drops, refused.load(), wall, (kDatagrams + 1) / wall, cpu);

    // The report after the flood was taken: the listener still works.
    ASSERT_EQ(list.ds_report_count(), kDevices + 1);
    const _IPLINFO *after = list.ds_report_at(kDevices);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->report.id, after_id);
    EXPECT_STREQ(after->report.name, "after");
    EXPECT_EQ(after->report.signal, 3);
    EXPECT_EQ(after->report.rssi, 31);

    // One entry per device, each holding its device's last report; the
    // repeat count is the number of further reports merged.
    int repeats = 0;
    std::vector<bool> seen(kDevices, false);
    for (int pos = 0; pos < kDevices; ++pos) {
        const _IPLINFO *e = list.ds_report_at(pos);
        ASSERT_NE(e, nullptr);
        const uint32_t k = e->report.id - 0x80009000u;
        ASSERT_LT(k, static_cast<uint32_t>(kDevices)) << "an entry no device reported";
        EXPECT_FALSE(seen[k]) << "two entries for device " << k;
        seen[k] = true;
        const devsim::DeviceState st = reporting_device(static_cast<int>(k));
        EXPECT_EQ(e->report.model, st.config.model) << k;
        EXPECT_EQ(std::memcmp(e->report.mac, st.config.mac1.data(), 6), 0) << k;
        EXPECT_EQ(e->report.lan_ip, st.config.ip1_reported) << k;
        EXPECT_EQ(e->report.wan_ip, st.config.ip2) << k;
        EXPECT_EQ(std::string(e->report.name), "load-" + std::to_string(k));
        repeats += static_cast<int>(e->repeat_count) + 1;
        if (drops == 0) {
            EXPECT_EQ(static_cast<int>(e->repeat_count) + 1, sent_per_device[k]) << k;
            // The last report sent is the one held: its signal and RSSI.
            EXPECT_EQ(e->report.signal, last_seq[k] % 4) << k;
            EXPECT_EQ(e->report.rssi, last_seq[k] % 32) << k;
        }
    }
    if (drops == 0) {
        EXPECT_EQ(repeats, reports_sent);
        EXPECT_EQ(merged.load(), reports_sent + 1);
    } else {
        // The kernel dropped some datagrams (an overloaded host): every
        // report that arrived is still merged, none invented.
        EXPECT_LE(repeats, reports_sent);
        EXPECT_GE(static_cast<unsigned long>(repeats) + drops,
                  static_cast<unsigned long>(reports_sent));
    }
    vuve_cleanup();
}

} // namespace
} // namespace sorvel
