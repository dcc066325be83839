// IP Address Reports sent by simulated devices and taken by the library's
// report listener on loopback.
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include <gtest/gtest.h>

#include "devsim.h"
#include "report_sender.h"
#include "vuve.h"

namespace {

// Checks that reports sent on behalf of three simulated devices reach the library's report socket
// over loopback and decode into the right fields. The fixture opens the socket, learns its port
// and starts the simulator; each test then points its own sender at that port and takes reports
// through the polling helper. Address, model and MAC all derive from the device's index, so a
// report can be traced to its sender.
uint32_t ip4(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

class ReportFromDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so getsockname must read back the real one
        // before a sender can be aimed at it.
        ASSERT_EQ(vuve_report_open(&sock_, ip4("127.0.0.1"), 0), VUVE_OK);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ASSERT_EQ(getsockname(sock_, reinterpret_cast<sockaddr *>(&sa), &len), 0);
        port_ = ntohs(sa.sin_port);
        for (int i = 0; i < 3; ++i) {
            devsim::DeviceConfig c;
            c.address = "127.0.7." + std::to_string(2 + i);
            c.id = 0x80005140u;
            c.model = static_cast<uint16_t>(1 + i);
            c.mac1 = {0x02, 0x5E, 0x7A, 0x51, 0x40, static_cast<uint8_t>(i)};
            c.ip2 = ip4("198.51.100.7");
            sim_.add_device(c);
        }
        sim_.start();
    }
    void TearDown() override
    {
        sim_.stop();
        vuve_report_close(sock_);
    }

    // Polls until a report arrives or a second passes.
    bool next(_IPREPORT &r)
    {
        for (int i = 0; i < 100; ++i) {
            // Any result other than VUVE_OK counts as nothing yet, so a lasting error also ends in
            // false after 100 tries.
            if (vuve_report_poll(sock_, &r) == VUVE_OK)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    devsim::Simulator sim_;
    int32_t sock_ = -1;
    uint16_t port_ = 0;
};

TEST_F(ReportFromDevices, ReportCarriesTheDeviceState)
{
    devsim::ReportSender sender(sim_, ip4("127.0.0.1"), port_);
    sender.set_content(1, {"Pump house", 3, 31, 0});
    ASSERT_TRUE(sender.send_once(1));
    _IPREPORT r;
    ASSERT_TRUE(next(r));
    EXPECT_STREQ(r.name, "Pump house");
    EXPECT_EQ(r.id, 0x80005140u);
    EXPECT_EQ(r.model, 2);
    EXPECT_EQ(r.mac[5], 1);
    EXPECT_EQ(r.lan_ip, ip4("127.0.7.3"));
    EXPECT_EQ(r.wan_ip, ip4("198.51.100.7"));
    EXPECT_EQ(r.signal, 3);
    EXPECT_EQ(r.rssi, 31);
}

TEST_F(ReportFromDevices, RoundsAtARateReachEveryDevice)
{
    devsim::ReportSender sender(sim_, ip4("127.0.0.1"), port_);
    sender.start(300, 2);   // two rounds of three devices
    int per_device[3] = {};
    _IPREPORT r;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(next(r)) << "report " << i;
        // These bounds must hold before the model is used as an index below; arrival order is not
        // checked, only the totals.
        ASSERT_GE(r.model, 1);
        ASSERT_LE(r.model, 3);
        ++per_device[r.model - 1];
    }
    sender.stop();
    EXPECT_EQ(per_device[0], 2);
    EXPECT_EQ(per_device[1], 2);
    EXPECT_EQ(per_device[2], 2);
    EXPECT_EQ(sender.sent(), 6u);
}

} // namespace
