// A broadcast search across a link: the library runs in the "host" namespace,
// simulated framed and legacy devices answer from the "device" namespace.
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim.h"
#include "netns_lab.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace {

// The result stays in network byte order, so it can be compared directly with ip1 and local_ip in
// a found record.
uint32_t ip4(const std::string &text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return a.s_addr;
}

// Globals because the search callback takes no context argument; SetUp resets both so that no test
// sees another's results.
std::vector<_DSDEVICE> g_found;
int g_passes = 0;

// A null pointer marks the end of a search pass, and anything else is a device record, copied here
// so that the tests can examine it after the search returns.
int32_t on_found(_DSDEVICE *dev)
{
    if (dev == nullptr)
        ++g_passes;
    else
        g_found.push_back(*dev);
    return 1;
}

// SetUp builds the two namespaces and their link, then a test calls start() with its devices, runs
// a search and checks g_found and g_passes. Where the lab cannot be set up, the test is skipped,
// not failed.
class SearchLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = lab::unavailable_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (!lab_.create())
            GTEST_SKIP() << lab_.error();
        const std::string &h = lab_.host;
        const std::string &d = lab_.dev;
        ASSERT_TRUE(lab_.ip(h, "addr add 192.0.2.1/24 dev vh0"));
        ASSERT_TRUE(lab_.ip(h, "link set vh0 up"));
        // Limited broadcast leaves through the lab link.
        ASSERT_TRUE(lab_.ip(h, "route add default dev vh0"));
        for (int i = 10; i < 15; ++i)
            ASSERT_TRUE(lab_.ip(d, "addr add 192.0.2." + std::to_string(i) + "/24 dev vd0"));
        ASSERT_TRUE(lab_.ip(d, "link set vd0 up"));
        g_found.clear();
        g_passes = 0;
    }

    // Runs even when SetUp skipped or failed, so each part is stopped only if it was started.
    void TearDown() override
    {
        if (sim_)
            sim_->stop();
        if (started_)
            vuve_cleanup();
    }

    void start(std::vector<devsim::DeviceConfig> devices)
    {
        devsim::Options options;
        options.mode = devsim::SocketMode::shared;
        sim_ = std::make_unique<devsim::Simulator>(options);
        for (auto &c : devices)
            sim_->add_device(std::move(c));
        ASSERT_TRUE(lab_.enter(lab_.dev));   // sockets belong to where they are opened
        sim_->start();
        // Back to the host side before the library starts, so that its requests have to cross the
        // link to reach the devices.
        ASSERT_TRUE(lab_.enter(lab_.host));
        ASSERT_EQ(vuve_init(), VUVE_OK);
        // Set only after vuve_init succeeded, which keeps vuve_cleanup paired with it.
        started_ = true;
    }

    lab::NetnsLab lab_;
    std::unique_ptr<devsim::Simulator> sim_;
    bool started_ = false;
};

devsim::DeviceConfig framed(const char *addr, uint32_t id, int form)
{
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::framed;
    c.address = addr;
    c.id = id;
    c.model = 0x0051;
    // The low byte of the id keeps the MACs distinct: 0x80000010 ends in 0x10, 0x80000011 in 0x11.
    c.mac1 = {0x02, 0x5E, 0x7A, 0x00, 0x00, static_cast<uint8_t>(id)};
    c.reply_form = form;
    return c;
}

devsim::DeviceConfig legacy(const char *addr, uint16_t serial, int form)
{
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::legacy;
    c.address = addr;
    // The same id for every legacy device; address, serial and MAC tell them apart.
    c.id = 0x11223344u;
    c.model = 0x0101;
    c.serial = serial;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x04, 0x00, static_cast<uint8_t>(serial)};
    c.reply_form = form;
    return c;
}

// The pointer refers into g_found, so it is valid only until that vector grows or is cleared.
const _DSDEVICE *find_at(const std::string &addr)
{
    for (const _DSDEVICE &d : g_found)
        if (d.ip1 == ip4(addr))
            return &d;
    return nullptr;
}

TEST_F(SearchLab, BroadcastFindsFramedAndLegacyDevicesOnce)
{
    start({framed("192.0.2.10", 0x80000010u, 24), framed("192.0.2.11", 0x80000011u, 40),
           legacy("192.0.2.12", 0x0201, 0x81), legacy("192.0.2.13", 0x0202, 0x82),
           legacy("192.0.2.14", 0x0203, 0x90)});
    vuve_set_search_timing(300, 2);
    ASSERT_EQ(vuve_search(0, on_found), VUVE_OK);

    // Exactly five records, together with the five different addresses looked up below, rules out
    // duplicates.
    ASSERT_EQ(g_found.size(), 5u);
    EXPECT_GE(g_passes, 2) << "a quiet pass follows the pass that found the devices";
    for (const char *addr : {"192.0.2.10", "192.0.2.11"}) {
        const _DSDEVICE *d = find_at(addr);
        ASSERT_NE(d, nullptr) << addr;
        EXPECT_EQ(d->flags & VUVE_DEV_LEGACY, 0) << addr;
        EXPECT_EQ(d->local_ip, ip4("192.0.2.1")) << addr;
        EXPECT_EQ(d->flags & VUVE_DEV_DIRECTED, 0) << "found by broadcast";
    }
    for (const char *addr : {"192.0.2.12", "192.0.2.13", "192.0.2.14"}) {
        const _DSDEVICE *d = find_at(addr);
        ASSERT_NE(d, nullptr) << addr;
        EXPECT_NE(d->flags & VUVE_DEV_LEGACY, 0) << addr;
        EXPECT_EQ(d->model, 0x0101) << addr;
    }
    EXPECT_EQ(find_at("192.0.2.12")->serial, 0x0201u);
    EXPECT_EQ(find_at("192.0.2.11")->ip_flags & 1, 1) << "40-byte form from its first address";

    // Each device answered the first request only: later passes list it.
    for (size_t i = 0; i < 5; ++i) {
        size_t answered = 0;
        // Adds 1 for an answered request and 0 for any other outcome, so requests left unanswered
        // in later passes do not count.
        for (const auto &r : sim_->requests(i))
            answered += r.outcome == devsim::Outcome::answered;
        EXPECT_EQ(answered, 1u) << "device " << i;
    }
}

TEST_F(SearchLab, BroadcastWithoutDevicesRunsEveryPassAndSucceeds)
{
    start({});
    vuve_set_search_timing(100, 3);
    // All ones here, where the test above passes 0: both are expected to search by broadcast.
    ASSERT_EQ(vuve_search(0xFFFFFFFFu, on_found), VUVE_OK);
    EXPECT_TRUE(g_found.empty());
    // With nothing found, the count matches the 3 set above, one null call for each pass.
    EXPECT_EQ(g_passes, 3);
}

} // namespace
