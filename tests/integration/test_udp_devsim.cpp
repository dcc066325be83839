// The UDP operations through the public interface against simulated devices
// of both generations on 127.0.6.x. Legacy exchanges use the client's fixed
// port 1028, so CTest runs these tests one at a time (RESOURCE_LOCK udp1028).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include "devsim.h"
#include "slots.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace {

using devsim::DeviceConfig;
using devsim::Generation;
using devsim::Outcome;

uint32_t ip(const char *text) { return inet_addr(text); }

class UdpDevsim : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vuve_init(), VUVE_OK); }

    void TearDown() override
    {
        if (handle_ >= 0)
            vuve_close(handle_);
        sim_.stop();
        vuve_cleanup();
    }

    // Starts the simulator with one device and opens a handle on it, as if a
    // directed search had found it (no neighbour entry or route is made).
    void start(const DeviceConfig &c)
    {
        sim_.add_device(c);
        sim_.start();
        _DSDEVICE d{};
        d.id = c.id;
        d.model = c.model;
        d.flags = static_cast<uint16_t>(VUVE_DEV_DIRECTED |
                                        (c.generation == Generation::legacy ? VUVE_DEV_LEGACY : 0));
        d.ip1 = d.ip1_reported = ip(c.address.c_str());
        std::memcpy(d.mac1, c.mac1.data(), 6);
        d.serial = c.serial;
        ASSERT_EQ(vuve_open(&d, &handle_), VUVE_OK);
        vuve::Slot *s = vuve::slot_get(handle_);
        s->timing.wait_ms = 500;
        s->timing.tries = 2;
    }

    int32_t handle_ = -1;
    devsim::Simulator sim_;
};

DeviceConfig framed_device()
{
    DeviceConfig c;
    c.generation = Generation::framed;
    c.address = "127.0.6.1";
    c.id = 0x80001234u;
    c.model = 0x0051;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x10, 0x20, 0x30};
    c.netmask = ip("255.255.0.0");
    c.gateway = ip("192.0.2.1");
    c.status.value0 = 42;
    c.status.serial = 0x00ABCDEFu;
    for (size_t i = 0; i < c.firmware_info.size(); ++i)
        c.firmware_info[i] = static_cast<uint8_t>(i + 1);
    c.ip_settings = {{0, 0, ip("192.0.2.10"), ip("255.255.255.0"), ip("192.0.2.1")},
                     {1, 0, ip("198.51.100.10"), ip("255.255.255.0"), 0}};
    c.acl_enabled = true;
    c.acl[0] = {1, ip("192.0.2.0"), ip("255.255.255.0")};
    c.acl[1] = {1, ip("203.0.113.7"), 0xFFFFFFFFu};
    return c;
}

DeviceConfig legacy_device(const char *address)
{
    DeviceConfig c;
    c.generation = Generation::legacy;
    c.address = address;
    c.id = 0x0A0B0C0Du;   // the first challenge
    c.model = 0x0101;
    c.serial = 0x0539;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x04, 0x05, 0x39};
    c.netmask = ip("255.255.255.0");
    c.gateway = ip("192.0.2.1");
    c.status.value0 = 0x01020304u;
    c.legacy_acl[0] = {ip("192.0.2.0"), ip("255.255.255.0"), 1};
    c.legacy_acl[1] = {0, 0, 1};                               // no address: skipped
    c.legacy_acl[2] = {ip("198.51.100.5"), 0xFFFFFFFFu, 1};
    return c;
}

TEST_F(UdpDevsim, FramedQueriesAndLocate)
{
    const DeviceConfig c = framed_device();
    start(c);

    _DSSTATUS st{};
    ASSERT_EQ(vuve_get_status(handle_, &st), VUVE_OK);
    EXPECT_EQ(st.value0, 42u);
    EXPECT_EQ(st.serial, 0x00ABCDEFu);
    EXPECT_EQ(st.flags & 1, 0);   // no password set

    uint32_t mask = 0, gw = 0;
    ASSERT_EQ(vuve_get_netmask(handle_, 255, &mask), VUVE_OK);
    ASSERT_EQ(vuve_get_gateway(handle_, 255, &gw), VUVE_OK);
    EXPECT_EQ(mask, c.netmask);
    EXPECT_EQ(gw, c.gateway);

    uint8_t info[48] = {};
    ASSERT_EQ(vuve_get_firmware_info(handle_, info), VUVE_OK);
    EXPECT_EQ(std::memcmp(info, c.firmware_info.data(), 48), 0);

    int32_t count = 0;
    _DSIPENTRY entry{};
    ASSERT_EQ(vuve_get_ip_settings(handle_, 16, &count, &entry), VUVE_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entry.ip, ip("192.0.2.10"));

    int32_t enabled = 0;
    _DSACLITEM items[16] = {};
    ASSERT_EQ(vuve_get_acl(handle_, 0, &enabled, items), VUVE_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(items[1].ip, ip("203.0.113.7"));
    EXPECT_EQ(items[2].ip, 0u);

    ASSERT_EQ(vuve_locate(handle_, 1), VUVE_OK);
    EXPECT_TRUE(sim_.state(0).signalling);
    ASSERT_EQ(vuve_locate(handle_, 0), VUVE_OK);
    EXPECT_FALSE(sim_.state(0).signalling);

    for (const devsim::RequestRecord &r : sim_.requests(0)) {
        EXPECT_EQ(r.port, 4800) << int(r.command);
        EXPECT_EQ(r.outcome, Outcome::answered) << int(r.command);
    }
}

TEST_F(UdpDevsim, LegacyQueriesLocateAndAcl)
{
    const DeviceConfig c = legacy_device("127.0.6.2");
    start(c);

    _DSSTATUS st{};
    ASSERT_EQ(vuve_get_status(handle_, &st), VUVE_OK);
    EXPECT_EQ(st.value0, 0x01020304u);
    EXPECT_EQ(st.serial, 0x0539u);
    vuve::Slot *s = vuve::slot_get(handle_);
    EXPECT_EQ(s->dev_serial, 0x0539u);
    EXPECT_EQ(s->dev_ip, ip("127.0.6.2"));
    EXPECT_EQ(s->dev_netmask, c.netmask);
    EXPECT_EQ(s->device->id, sim_.state(0).challenge);

    uint32_t mask = 0, gw = 0;
    ASSERT_EQ(vuve_get_netmask(handle_, 255, &mask), VUVE_OK);
    ASSERT_EQ(vuve_get_gateway(handle_, 255, &gw), VUVE_OK);
    EXPECT_EQ(mask, c.netmask);
    EXPECT_EQ(gw, c.gateway);

    ASSERT_EQ(vuve_locate(handle_, 1), VUVE_OK);
    EXPECT_TRUE(sim_.state(0).signalling);
    ASSERT_EQ(vuve_locate(handle_, 0), VUVE_OK);
    EXPECT_FALSE(sim_.state(0).signalling);

    int32_t enabled = 0;
    _DSACLITEM items[16] = {};
    ASSERT_EQ(vuve_get_acl(handle_, 0, &enabled, items), VUVE_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(items[0].ip, ip("192.0.2.0"));
    EXPECT_EQ(items[1].ip, ip("198.51.100.5"));
    EXPECT_EQ(items[2].ip, 0u);
    ASSERT_EQ(vuve_get_acl(handle_, 2, &enabled, items), VUVE_OK);
    EXPECT_EQ(items[0].ip, ip("198.51.100.5"));
    EXPECT_EQ(items[1].ip, 0u);

    // Write a new list and read it back.
    _DSACLITEM fresh[16] = {};
    fresh[3] = {1, ip("203.0.113.0"), ip("255.255.255.0")};
    ASSERT_EQ(vuve_set_acl(handle_, 1, fresh), VUVE_OK);
    ASSERT_EQ(vuve_get_acl(handle_, 0, &enabled, items), VUVE_OK);
    EXPECT_EQ(items[0].ip, ip("203.0.113.0"));
    EXPECT_EQ(items[1].ip, 0u);

    for (const devsim::RequestRecord &r : sim_.requests(0))
        EXPECT_EQ(r.outcome, Outcome::answered) << int(r.command);
    // Every reply moved the challenge, and the library followed it.
    EXPECT_EQ(s->device->id, sim_.state(0).challenge);
}

TEST_F(UdpDevsim, LegacyConfigurationChangesTheDevice)
{
    const DeviceConfig c = legacy_device("127.0.6.3");
    start(c);
    _DSSTATUS st{};
    ASSERT_EQ(vuve_get_status(handle_, &st), VUVE_OK);

    // The address stays the one the device is bound to, so that it answers
    // there after the restart.
    ASSERT_EQ(vuve_set_netmask(handle_, 255, ip("255.255.0.0")), VUVE_OK);
    ASSERT_EQ(vuve_set_gateway(handle_, 255, ip("192.0.2.254")), VUVE_OK);
    ASSERT_EQ(vuve_set_ip_config(handle_, 255, 0x0102), VUVE_OK);
    ASSERT_EQ(vuve_set_ip(handle_, 255, ip("127.0.6.3")), VUVE_OK);
    ASSERT_EQ(vuve_save_restart(handle_), VUVE_OK);

    const devsim::DeviceState state = sim_.state(0);
    EXPECT_EQ(state.config.netmask, ip("255.255.0.0"));
    EXPECT_EQ(state.config.gateway, ip("192.0.2.254"));
    EXPECT_EQ(state.config.ip_mode, 2);
    EXPECT_EQ(state.config.ip1_reported, ip("127.0.6.3"));
    EXPECT_EQ(state.restarts, 1u);
    for (const devsim::RequestRecord &r : sim_.requests(0))
        EXPECT_EQ(r.outcome, Outcome::answered) << int(r.command);
}

// Address and netmask travel together on a legacy device. A fresh handle
// that changes one of them sends the other as the device holds it (read
// first), never a zero it did not read.
TEST_F(UdpDevsim, LegacyAddressOrNetmaskAloneKeepsTheOther)
{
    const DeviceConfig c = legacy_device("127.0.6.5");
    start(c);
    ASSERT_EQ(vuve_set_ip(handle_, 255, ip("127.0.6.5")), VUVE_OK);
    EXPECT_EQ(sim_.state(0).config.netmask, c.netmask);
    EXPECT_EQ(sim_.state(0).config.ip1_reported, ip("127.0.6.5"));

    vuve_close(handle_);
    handle_ = -1;
    _DSDEVICE d{};
    d.id = sim_.state(0).challenge;
    d.model = c.model;
    d.flags = static_cast<uint16_t>(VUVE_DEV_DIRECTED | VUVE_DEV_LEGACY);
    d.ip1 = d.ip1_reported = ip(c.address.c_str());
    std::memcpy(d.mac1, c.mac1.data(), 6);
    d.serial = c.serial;
    ASSERT_EQ(vuve_open(&d, &handle_), VUVE_OK);
    ASSERT_EQ(vuve_set_netmask(handle_, 255, ip("255.255.0.0")), VUVE_OK);
    EXPECT_EQ(sim_.state(0).config.netmask, ip("255.255.0.0"));
    EXPECT_EQ(sim_.state(0).config.ip1_reported, ip("127.0.6.5"));
}

// A device with a password refuses digests formed with the empty password of
// a handle that never logged in; the challenge stays where it was.
TEST_F(UdpDevsim, LegacyDeviceWithPasswordRefusesTheEmptyPassword)
{
    DeviceConfig c = legacy_device("127.0.6.4");
    c.password = "pw";
    start(c);
    vuve::Slot *s = vuve::slot_get(handle_);
    const uint32_t before = s->device->id;
    EXPECT_EQ(vuve_set_gateway(handle_, 255, ip("192.0.2.254")), VUVE_ERR_DENIED);
    EXPECT_EQ(s->device->id, before);
    EXPECT_EQ(sim_.state(0).config.gateway, c.gateway);

    // With the device's password in the slot (as a login leaves it) the same
    // request is accepted.
    std::strcpy(s->password, "pw");
    EXPECT_EQ(vuve_set_gateway(handle_, 255, ip("192.0.2.254")), VUVE_OK);
    EXPECT_EQ(sim_.state(0).config.gateway, ip("192.0.2.254"));
}

} // namespace
