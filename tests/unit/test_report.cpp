/*
 * Checks how a datagram becomes a report record, first on bytes in memory and then through a UDP
 * socket. Two helpers build the datagrams: a four-byte signature followed by items, each a type
 * byte, a length byte and the value. The socket tests send such datagrams over loopback to a
 * receiver opened for each test, and then poll it. A poll does not wait, so a datagram has to be
 * sent and delivered before the poll that should find it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "report.h"
#include "vuve.h"

using namespace vuve;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes velk(std::initializer_list<Bytes> items)
{
    Bytes b = {'V', 'E', 'L', 'K'};
    for (const Bytes &i : items)
        for (uint8_t c : i)
            b.push_back(c);
    return b;
}

// The length byte counts the value alone, so item(11, {2}) gives the bytes 11, 1, 2. It holds at
// most 255; the longest value used here has 60 bytes.
Bytes item(uint8_t type, Bytes value)
{
    Bytes b;
    b.push_back(type);
    b.push_back(static_cast<uint8_t>(value.size()));
    for (uint8_t c : value)
        b.push_back(c);
    return b;
}

} // namespace

TEST(ReportDecode, ExampleReport)
{
    // Signature, model id, MAC, a three-letter name and signal 2.
    Bytes d = velk({item(9, {0x40, 0x51, 0x00, 0x80}), item(3, {2, 0x5E, 0x7A, 1, 2, 3}),
                    item(1, {'G', 'W', '1'}), item(11, {2})});
    _IPREPORT r;
    ASSERT_TRUE(decode_report(d.data(), d.size(), r));
    EXPECT_STREQ(r.name, "GW1");
    // The id is read with its lowest byte first: 40 51 00 80 gives 0x80005140.
    EXPECT_EQ(r.id, 0x80005140u);
    EXPECT_EQ(r.mac[0], 2);
    EXPECT_EQ(r.mac[5], 3);
    EXPECT_EQ(r.signal, 2);
    // The datagram has no item for these two fields, and they must read 0.
    EXPECT_EQ(r.wan_ip, 0u);
    EXPECT_EQ(r.model, 0);
}

TEST(ReportDecode, ItemTable)
{
    struct Case {
        const char *what;
        Bytes datagram;
        bool decoded;
        uint8_t signal, rssi;
        uint32_t lan_ip;
        const char *name;
    };
    const uint32_t lan = inet_addr("192.0.2.9");
    Bytes lan_bytes(4);
    // The address goes into the item in network byte order and is expected back in the same order,
    // without a swap.
    std::memcpy(lan_bytes.data(), &lan, 4);
    Bytes long_name(60, 'x');
    const std::string forty(40, 'x');
    // A bad item costs only its own field, and the datagram still decodes. In the truncated row,
    // item 5 announces four bytes but three are left, so the walk stops and keeps signal 1 read
    // before it. An item that is complete but too short for its field is stepped over, and the
    // rssi of 9 behind it is still read.
    const Case cases[] = {
        {"empty", {}, false, 0, 0, 0, ""},
        {"no signature", {'V', 'E', 'L', 'X', 11, 1, 2}, false, 0, 0, 0, ""},
        {"signature only", velk({}), true, 0, 0, 0, ""},
        {"signal above 3 stored as 0", velk({item(11, {7}), item(12, {45})}), true, 0, 0, 0, ""},
        {"largest valid values", velk({item(11, {3}), item(12, {31})}), true, 3, 31, 0, ""},
        {"unknown items skipped", velk({item(7, {1, 2, 3}), item(5, lan_bytes)}), true, 0, 0, lan, ""},
        {"truncated item ends the walk",
         [&] { Bytes b = velk({item(11, {1}), item(5, lan_bytes)}); b.pop_back(); return b; }(),
         true, 1, 0, 0, ""},
        {"item shorter than its field ignored", velk({item(5, {1, 2}), item(12, {9})}), true, 0, 9, 0, ""},
        {"name cut at 40", velk({item(1, long_name)}), true, 0, 0, 0, forty.c_str()},
        {"lone type byte at the end", [] { Bytes b = velk({item(11, {1})}); b.push_back(5); return b; }(),
         true, 1, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _IPREPORT r;
        ASSERT_EQ(decode_report(c.datagram.data(), c.datagram.size(), r), c.decoded);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.rssi, c.rssi);
        EXPECT_EQ(r.lan_ip, c.lan_ip);
        EXPECT_STREQ(r.name, c.name);
    }
}

namespace {

class ReportSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port; getsockname then tells which one, and it
        // becomes the target of the sender.
        ASSERT_EQ(vuve_report_open(&sock, inet_addr("127.0.0.1"), 0), VUVE_OK);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&sa), &len), 0);
        to = sa;
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender, 0);
    }
    void TearDown() override
    {
        vuve_report_close(sock);
        close(sender);
    }
    void send_bytes(const Bytes &b)
    {
        // A failing ASSERT leaves only this helper, so the calling test goes on to its next poll.
        ASSERT_EQ(sendto(sender, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(b.size()));
        // Gives the datagram time to reach the receiver's queue, since the poll that follows would
        // not wait for it.
        usleep(20000);
    }
    int32_t sock = -1;
    // gtest runs TearDown even when SetUp fails, so close can meet this -1, which it rejects
    // without touching another descriptor.
    int sender = -1;
    sockaddr_in to{};
};

} // namespace

TEST_F(ReportSocket, PollTakesOneDatagramWithoutWaiting)
{
    _IPREPORT r;
    EXPECT_EQ(vuve_report_poll(sock, &r), VUVE_ERR_FAIL) << "nothing waiting";
    send_bytes(velk({item(11, {1})}));
    send_bytes(velk({item(11, {2})}));
    ASSERT_EQ(vuve_report_poll(sock, &r), VUVE_OK);
    EXPECT_EQ(r.signal, 1);
    ASSERT_EQ(vuve_report_poll(sock, &r), VUVE_OK);
    EXPECT_EQ(r.signal, 2);
    EXPECT_EQ(vuve_report_poll(sock, &r), VUVE_ERR_FAIL);
}

TEST_F(ReportSocket, OversizedAndForeignDatagramsAreDiscarded)
{
    _IPREPORT r;
    // A valid value that no datagram in this test carries, so a failed poll that wrote to the
    // record would show.
    r.signal = 3;
    Bytes big = velk({item(11, {1})});
    // One byte over the limit of 128, with a valid signature and item, so that only the size can
    // be the reason for the error.
    big.resize(129, 0);
    send_bytes(big);
    EXPECT_EQ(vuve_report_poll(sock, &r), VUVE_ERR_NETWORK);
    send_bytes({'X', 'E', 'L', 'K', 11, 1, 1});
    // The same code as for an empty queue, so a caller cannot tell a foreign datagram from none.
    EXPECT_EQ(vuve_report_poll(sock, &r), VUVE_ERR_FAIL);
    EXPECT_EQ(r.signal, 3) << "a failed poll leaves the record alone";
    Bytes exact = velk({item(11, {1})});
    exact.resize(128, 0);
    send_bytes(exact);
    EXPECT_EQ(vuve_report_poll(sock, &r), VUVE_OK) << "128 bytes is still a report";
}

TEST_F(ReportSocket, ArgumentsAndBusyPort)
{
    _IPREPORT r;
    EXPECT_EQ(vuve_report_poll(-1, &r), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_report_poll(sock, nullptr), VUVE_ERR_PARAM);
    int32_t second = -1;
    // The port is passed in host byte order, hence ntohs. The fixture's socket still holds it, so
    // a second open must fail.
    EXPECT_EQ(vuve_report_open(&second, inet_addr("127.0.0.1"), ntohs(to.sin_port)), VUVE_ERR_NETWORK);
    EXPECT_EQ(vuve_report_open(nullptr, 0, 0), VUVE_ERR_PARAM);
}
