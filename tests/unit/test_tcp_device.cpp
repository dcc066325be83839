// Login, logout and the configuring commands through the public interface,
// against simulated framed and legacy devices on 127.5.1.x (TCP ports 4900
// and 4000), with the simulator's TCP faults.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ir_compare.h"
#include "bulk.h"
#include "crypto.h"
#include "devsim.h"
#include "slots.h"
#include "tcp.h"
#include "tcp_device.h"
#include "vuve.h"
#include "vuve_defs.h"

using namespace std::chrono_literals;
using devsim::Generation;

namespace {

uint32_t addr(const char *text)
{
    return inet_addr(text);
}

// Waits until pred holds or 5 seconds pass; the simulator sees a closed
// connection only when its loop gets to it.
template <typename Pred>
bool eventually(Pred pred)
{
    const auto until = std::chrono::steady_clock::now() + 5s;
    // The predicate is tested before the clock, so a condition that already holds returns at once
    // without a sleep. The deadline is looked at only between polls.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Filters out the requests that did not come over TCP and keeps the rest in the simulator's order;
// the tests rely on that order when they index reqs[0] or take back().
std::vector<devsim::RequestRecord> tcp_requests(const devsim::Simulator &sim, size_t device)
{
    std::vector<devsim::RequestRecord> out;
    for (const devsim::RequestRecord &r : sim.requests(device)) {
        if (r.tcp)
            out.push_back(r);
    }
    return out;
}

// A test adds its devices, calls start(), then opens handles. The size_t that add() returns names
// the device in every later call to sim and tcp.
class TcpDevice : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override { ASSERT_EQ(vuve_init(), VUVE_OK); }
    void TearDown() override
    {
        sim.stop();
        vuve_cleanup();
    }

    size_t add(Generation g, const char *address, const char *password = "s3cret")
    {
        devsim::DeviceConfig cfg;
        cfg.generation = g;
        // The id and the last MAC byte come from the device count before the add, so devices in
        // one test differ: the first gets 0x80001234 and 0, the second 0x80001235 and 1.
        cfg.id = 0x80001234u + static_cast<uint32_t>(sim.device_count());
        cfg.model = 0x0102;
        cfg.mac1 = {0x00, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(sim.device_count())};
        cfg.address = address;
        cfg.password = password;
        return sim.add_device(cfg);
    }
    void start()
    {
        // tcp is null until this line has run, so set_faults, set_bulk and connections may be used
        // only after start().
        tcp = devsim::TcpDevices::attach(sim);
        sim.start();
    }
    // A handle for the device as a directed search finds it.
    int32_t open(size_t device)
    {
        // The state is read at the time of the call, so opening a device again after it restarted
        // at another address gives a handle for the new address.
        const devsim::DeviceState st = sim.state(device);
        _DSDEVICE d;
        std::memset(&d, 0, sizeof d);
        d.id = st.config.id;
        d.model = st.config.model;
        d.flags = VUVE_DEV_DIRECTED;
        if (st.config.generation == Generation::legacy)
            d.flags |= VUVE_DEV_LEGACY;
        // Uses the address the simulator is bound to now, not the one passed to add().
        d.ip1 = d.ip1_reported = st.bound;
        std::memcpy(d.mac1, st.config.mac1.data(), 6);
        int32_t h = -1;
        // An ASSERT cannot be used in a function that returns a value, so on failure the test goes
        // on, with h still -1 unless vuve_open wrote to it.
        EXPECT_EQ(vuve_open(&d, &h), VUVE_OK);
        return h;
    }
    // Short waits for the tests that run into them.
    static void quick(int32_t handle)
    {
        // The slot belongs to an open handle, so this must come after open() and before the login
        // whose waits it shortens. Other handles keep their timing.
        vuve::Slot *s = vuve::slot_get(handle);
        ASSERT_NE(s, nullptr);
        s->timing.wait_ms = 50;
        s->timing.tries = 2;
    }

    // Declared before tcp, so that the fixture's reference to the TCP side is dropped before the
    // simulator is destroyed.
    devsim::Simulator sim;
    std::shared_ptr<devsim::TcpDevices> tcp;
};

} // namespace

TEST_F(TcpDevice, LoginProvesThePasswordOverBothGenerations)
{
    const size_t framed = add(Generation::framed, "127.5.1.1");
    const size_t legacy = add(Generation::legacy, "127.5.1.2");
    start();
    for (size_t dev : {framed, legacy}) {
        const bool is_legacy = dev == legacy;
        SCOPED_TRACE(is_legacy ? "legacy" : "framed");
        const int32_t h = open(dev);
        ASSERT_EQ(vuve_login(h, "s3cret"), VUVE_OK);
        EXPECT_EQ(tcp->logged_in(dev), 1u);

        const auto reqs = tcp_requests(sim, dev);
        // One request fetches the challenge and one sends the digest. The assertion is fatal
        // because the lines below index both.
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].port, is_legacy ? 4000 : 4900);
        if (is_legacy) {
            // The legacy challenge request is the bare command byte 20, with no header.
            EXPECT_EQ(reqs[0].bytes, (std::vector<uint8_t>{20}));
            // One command byte, 0, followed by the 16-byte digest.
            EXPECT_EQ(reqs[1].bytes.size(), 17u);
            EXPECT_EQ(reqs[1].command, 0);
        } else {
            // A framed header ends in a big-endian payload length: here command 0 with length 0.
            EXPECT_EQ(reqs[0].bytes, (std::vector<uint8_t>{0, 1, 0, 0}));
            // Command 1 with length 0 * 256 + 16 = 16, which with the 4 header bytes makes the 20
            // bytes checked below.
            EXPECT_EQ(std::vector<uint8_t>(reqs[1].bytes.begin(), reqs[1].bytes.begin() + 4),
                      (std::vector<uint8_t>{1, 1, 0, 16}));
            EXPECT_EQ(reqs[1].bytes.size(), 20u);
        }
        // The slot keeps the password and the challenge the digest was made with.
        const vuve::Slot *s = vuve::slot_get(h);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->password, "s3cret");
        uint8_t proof[16];
        vuve::password_proof("s3cret", s->challenge, proof);
        // The digest starts after the single command byte (offset 1) or after the framed header
        // (offset 4). Recomputing it from the slot's challenge shows that this challenge is the
        // one the device was answered with.
        EXPECT_EQ(std::memcmp(proof, reqs[1].bytes.data() + (is_legacy ? 1 : 4), 16), 0);
        EXPECT_GE(s->tcp_socket, 0);
        EXPECT_EQ(vuve_close(h), VUVE_OK);
    }
}

TEST_F(TcpDevice, RefusedLoginClosesTheConnectionAndKeepsNoPassword)
{
    const size_t framed = add(Generation::framed, "127.5.1.3");
    const size_t legacy = add(Generation::legacy, "127.5.1.4");
    start();
    struct Case {
        size_t dev;
        int32_t expect;   // framed: refusal status; legacy: a reply other than 0, 1
    } cases[] = {{framed, VUVE_ERR_REFUSED}, {legacy, VUVE_ERR_FAIL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dev);
        const int32_t h = open(c.dev);
        EXPECT_EQ(vuve_login(h, "wrong"), c.expect);
        const vuve::Slot *s = vuve::slot_get(h);
        EXPECT_EQ(s->tcp_socket, -1);
        EXPECT_STREQ(s->password, "");
        // The slot is already cleared when login returns, but the simulator's count drops only
        // once its loop notices the close, so it is polled.
        EXPECT_TRUE(eventually([&] { return tcp->connections(c.dev) == 0; }));
        // The last request is the digest; the challenge request before it was not the one refused.
        EXPECT_EQ(tcp_requests(sim, c.dev).back().outcome, devsim::Outcome::refused);
    }
}

TEST_F(TcpDevice, PasswordOfSixteenIsUsedWholeAndSeventeenRefusedUnsent)
{
    const size_t dev = add(Generation::framed, "127.5.1.5", "0123456789abcdef");
    start();
    const int32_t h = open(dev);
    EXPECT_EQ(vuve_login(h, "0123456789abcdefg"), VUVE_ERR_PARAM);
    // Neither a request nor a connection may exist, so the length is checked before the library
    // connects.
    EXPECT_TRUE(tcp_requests(sim, dev).empty());
    EXPECT_EQ(tcp->connections(dev), 0u);
    // Only the 16 characters prove the password; a shorter prefix does not.
    EXPECT_EQ(vuve_login(h, "0123456789abcde"), VUVE_ERR_REFUSED);
    // Succeeds on the same handle after a refusal, so a failed login leaves the handle usable.
    EXPECT_EQ(vuve_login(h, "0123456789abcdef"), VUVE_OK);
}

TEST_F(TcpDevice, LogoutAndCloseEndTheConnection)
{
    const size_t framed = add(Generation::framed, "127.5.1.6");
    const size_t legacy = add(Generation::legacy, "127.5.1.7");
    start();
    const int32_t h = open(framed);
    // A framed device reports a logout without a connection as an error, unlike the legacy device
    // further down.
    EXPECT_EQ(vuve_logout(h), VUVE_ERR_NOTCONNECTED);
    ASSERT_EQ(vuve_login(h, "s3cret"), VUVE_OK);
    EXPECT_EQ(tcp->connections(framed), 1u);
    EXPECT_EQ(vuve_logout(h), VUVE_OK);
    EXPECT_EQ(vuve::slot_get(h)->tcp_socket, -1);
    EXPECT_TRUE(eventually([&] { return tcp->connections(framed) == 0; }));
    // The first logout cleared the socket, so a repeated one reports the same error as before any
    // login.
    EXPECT_EQ(vuve_logout(h), VUVE_ERR_NOTCONNECTED);

    // A second login replaces the first connection; closing the handle ends it.
    ASSERT_EQ(vuve_login(h, "s3cret"), VUVE_OK);
    ASSERT_EQ(vuve_login(h, "s3cret"), VUVE_OK);
    // The simulator may count both connections for a moment until it sees the first one closed,
    // hence the wait for exactly 1.
    EXPECT_TRUE(eventually([&] { return tcp->connections(framed) == 1; }));
    EXPECT_EQ(vuve_close(h), VUVE_OK);
    EXPECT_TRUE(eventually([&] { return tcp->connections(framed) == 0; }));

    // A legacy device needs no connection to log out.
    const int32_t hl = open(legacy);
    EXPECT_EQ(vuve_logout(hl), VUVE_OK);
    ASSERT_EQ(vuve_login(hl, "s3cret"), VUVE_OK);
    EXPECT_EQ(vuve_logout(hl), VUVE_OK);
    EXPECT_TRUE(eventually([&] { return tcp->connections(legacy) == 0; }));
}

struct FaultCase {
    const char *what;
    const char *address;   // one per case, so that the cases can run side by side
    Generation generation;
    devsim::TcpFaults faults;
    bool quick;          // short waits: the fault makes the library wait them out
    int32_t expect;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FaultCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.what;
}

// WithParamInterface adds only GetParam(). TestWithParam would bring in a second ::testing::Test
// base beside the one TcpDevice already has.
class TcpDeviceFaults : public TcpDevice, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TcpDeviceFaults, FailedLoginLeavesNoConnection)
{
    const FaultCase &c = GetParam();
    const size_t dev = add(c.generation, c.address);
    start();
    // Set after start(), which creates tcp, and before the login that has to meet the fault.
    tcp->set_faults(dev, c.faults);
    const int32_t h = open(dev);
    if (c.quick)
        quick(h);
    EXPECT_EQ(vuve_login(h, "s3cret"), c.expect);
    // Whatever the error code, each case must end with no socket in the slot and none at the
    // device.
    EXPECT_EQ(vuve::slot_get(h)->tcp_socket, -1);
    EXPECT_TRUE(eventually([&] { return tcp->connections(dev) == 0; }));
}

namespace {

// Sets the status for one command and leaves the other faults at their defaults. With command 1
// the challenge exchange still works and the login fails at the digest; with command 0 it fails at
// the first exchange.
devsim::TcpFaults status_of(uint8_t cmd, uint8_t status)
{
    devsim::TcpFaults f;
    f.status[cmd] = status;
    return f;
}
devsim::TcpFaults split()
{
    devsim::TcpFaults f;
    f.split_ms = 200;
    return f;
}
devsim::TcpFaults silent()
{
    devsim::TcpFaults f;
    f.silent = true;
    return f;
}
devsim::TcpFaults refuse()
{
    devsim::TcpFaults f;
    f.refuse = true;
    return f;
}

} // namespace

// A framed status maps to its own error: 0xFE to DEVICE, 0xFB to PARAM, 0xFD to TIMEOUT, 0 to
// FAIL. The 0xFD case needs no short waits, since its timeout is reported by the device and not
// waited out. The split cases expect FAIL, so a reply arriving in parts is not put together.
INSTANTIATE_TEST_SUITE_P(
    TcpFaults, TcpDeviceFaults,
    ::testing::Values(
        FaultCase{"digest answered 0xFE", "127.5.2.1", Generation::framed, status_of(1, 0xFE), false,
                  VUVE_ERR_DEVICE},
        FaultCase{"digest answered 0xFB", "127.5.2.2", Generation::framed, status_of(1, 0xFB), false,
                  VUVE_ERR_PARAM},
        FaultCase{"challenge answered 0xFD", "127.5.2.3", Generation::framed, status_of(0, 0xFD), false,
                  VUVE_ERR_TIMEOUT},
        FaultCase{"challenge answered 0", "127.5.2.4", Generation::framed, status_of(0, 0), false,
                  VUVE_ERR_FAIL},
        FaultCase{"legacy challenge without 4", "127.5.2.5", Generation::legacy, status_of(20, 5), false,
                  VUVE_ERR_FAIL},
        FaultCase{"split challenge reply", "127.5.2.6", Generation::framed, split(), false, VUVE_ERR_FAIL},
        FaultCase{"split legacy challenge reply", "127.5.2.7", Generation::legacy, split(), false,
                  VUVE_ERR_FAIL},
        FaultCase{"silent device", "127.5.2.8", Generation::framed, silent(), true, VUVE_ERR_TIMEOUT},
        FaultCase{"silent legacy device", "127.5.2.9", Generation::legacy, silent(), true, VUVE_ERR_TIMEOUT},
        FaultCase{"nothing listens", "127.5.2.10", Generation::framed, refuse(), true, VUVE_ERR_TIMEOUT},
        FaultCase{"nothing listens, legacy", "127.5.2.11", Generation::legacy, refuse(), true,
                  VUVE_ERR_TIMEOUT}));

TEST_F(TcpDevice, ConfigurationAppliesAndShowsInALaterRead)
{
    const size_t dev = add(Generation::framed, "127.5.1.9");
    start();
    const int32_t h = open(dev);
    ASSERT_EQ(vuve_login(h, "s3cret"), VUVE_OK);

    // Unset entries stay zero. Filling 0 and 3 with a gap between them lets the check below show
    // that an entry is stored at its own index.
    _DSACLITEM items[16] = {};
    items[0] = {1, addr("198.51.100.0"), addr("255.255.255.0")};
    items[3] = {1, addr("203.0.113.9"), addr("255.255.255.255")};
    EXPECT_EQ(vuve_set_ip(h, 255, addr("127.5.1.10")), VUVE_OK);
    EXPECT_EQ(vuve_set_netmask(h, 255, addr("255.255.0.0")), VUVE_OK);
    EXPECT_EQ(vuve_set_gateway(h, 255, addr("127.5.1.254")), VUVE_OK);
    EXPECT_EQ(vuve_set_ip_config(h, 255, 2), VUVE_OK);
    EXPECT_EQ(vuve_set_acl(h, 1, items), VUVE_OK);
    // Has to come last: the new address takes effect with the restart, and the commands above
    // still travel over the connection to the old one.
    EXPECT_EQ(vuve_save_restart(h), VUVE_OK);

    // The accessible-IP list goes out as 17 requests: entries 0 to 15, then
    // the enable setting with entry 0.
    size_t acl_requests = 0;
    for (const devsim::RequestRecord &r : tcp_requests(sim, dev))
        acl_requests += r.command == 81 ? 1 : 0;
    EXPECT_EQ(acl_requests, 17u);

    // The device restarts at its new address.
    ASSERT_TRUE(eventually([&] { return sim.state(dev).bound == addr("127.5.1.10"); }));
    const devsim::DeviceState st = sim.state(dev);
    EXPECT_EQ(st.restarts, 1u);
    EXPECT_EQ(st.config.netmask, addr("255.255.0.0"));
    EXPECT_EQ(st.config.gateway, addr("127.5.1.254"));
    EXPECT_EQ(st.config.ip_mode, 2);
    EXPECT_TRUE(st.config.acl_enabled);
    EXPECT_EQ(std::memcmp(&st.config.acl[3], &items[3], sizeof items[3]), 0);
    // A framed logout without a connection would return VUVE_ERR_NOTCONNECTED, so OK shows that
    // the old handle still held its socket after the restart.
    EXPECT_EQ(vuve_logout(h), VUVE_OK);

    // A query at the new address reads the netmask that was set.
    const int32_t moved = open(dev);
    // Starts at 0 so that a call that reports success without writing a value fails the
    // comparison.
    uint32_t netmask = 0;
    EXPECT_EQ(vuve_get_netmask(moved, 255, &netmask), VUVE_OK);
    EXPECT_EQ(netmask, addr("255.255.0.0"));
}

TEST_F(TcpDevice, ConfiguringWithoutLoginIsRefused)
{
    const size_t dev = add(Generation::framed, "127.5.1.11");
    start();
    const int32_t h = open(dev);
    vuve::Slot *s = vuve::slot_get(h);
    int sock = -1;
    ASSERT_EQ(vuve::tcp_connect(addr("127.5.1.11"), &sock, s->timing, true), vuve::Ir::ok);
    // Placing a hand-made connection in the slot lets the dispatch reach the device without a
    // digest ever being sent, so the refusal comes from the device.
    s->tcp_socket = sock;
    EXPECT_EQ(vuve::tcp_dispatch(vuve::TcpKey::set_netmask, *s, 255, addr("255.0.0.0"), s->timing), vuve::Ir::refused);
    // add() sets no netmask, so this is the configuration's default and shows that the refused
    // command changed nothing.
    EXPECT_EQ(sim.state(dev).config.netmask, addr("255.255.255.0"));
    EXPECT_EQ(tcp_requests(sim, dev).back().outcome, devsim::Outcome::refused);
    // A logged-in connection gets the index check of the accessible-IP entry.
    EXPECT_EQ(vuve_login(h, "s3cret"), VUVE_OK);
    // Index 16 is one past the last entry, 15, and must be rejected as a parameter error.
    const uint32_t rec[2] = {16, 1};
    const _DSACLITEM item{1, addr("198.51.100.1"), addr("255.255.255.255")};
    // The dispatcher takes its arguments as integers, so pointers are passed as uintptr_t; rec and
    // item must stay alive until the call returns.
    EXPECT_EQ(vuve::tcp_dispatch(vuve::TcpKey::acl_write, *s, reinterpret_cast<uintptr_t>(rec),
                                 reinterpret_cast<uintptr_t>(&item), s->timing),
              vuve::Ir::param);
}

TEST_F(TcpDevice, BulkTransferOverTheLoggedInConnection)
{
    const size_t framed = add(Generation::framed, "127.5.1.12");
    const size_t legacy = add(Generation::legacy, "127.5.1.13");
    start();
    const int file = memfd_create("firmware", 0);
    ASSERT_GE(file, 0);
    std::vector<uint8_t> data(300);
    // The product is cut to a byte, for example 20 * 13 = 260 gives 4. As 13 is odd, the pattern
    // repeats only after 256 bytes, so shifted or swapped data shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(write(file, data.data(), data.size()), static_cast<ssize_t>(data.size()));

    // A plain file goes in the device's own form; the parts of a two-part
    // image go in the framed form to either generation (commands 5, 6, 8).
    const struct {
        const char *what;
        size_t device;
        // Selects the sending function, not the device's generation: the last three cases send the
        // framed form to the legacy device.
        bool legacy_form;
        uint8_t command;
    } cases[] = {
        {"framed device, framed form", framed, false, 5},
        {"legacy device, legacy form", legacy, true, 13},
        {"legacy device, image part of type 1", legacy, false, 5},
        {"legacy device, image part of type 2", legacy, false, 6},
        {"legacy device, image part of type 3", legacy, false, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        devsim::BulkSettings bs;
        // Needed for the comparison of rec.data with the file at the end of the loop.
        bs.keep_data = true;
        tcp->set_bulk(c.device, bs);
        // Records add up per device, and the legacy device serves four cases. Waiting for the
        // count to pass this value makes back() the record of the present case.
        const size_t before = tcp->bulk_records(c.device).size();
        const int32_t h = open(c.device);
        ASSERT_EQ(vuve_login(h, "s3cret"), VUVE_OK);
        const vuve::Slot *s = vuve::slot_get(h);
        // Writing the file, and each transfer before this one, may leave the offset away from the
        // start, so it is rewound for every case.
        ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
        const vuve::Ir r =
            c.legacy_form ? vuve::tcp_bulk_send_legacy(c.command, s->tcp_socket, file, 300, s->timing, nullptr)
                          : vuve::tcp_bulk_send(c.command, s->tcp_socket, file, 300, s->timing, nullptr);
        EXPECT_EQ(r, vuve::Ir::ok);
        ASSERT_TRUE(eventually([&] { return tcp->bulk_records(c.device).size() > before; }));
        const devsim::BulkRecord rec = tcp->bulk_records(c.device).back();
        EXPECT_EQ(rec.command, c.command);
        EXPECT_EQ(rec.legacy, c.legacy_form);
        EXPECT_EQ(rec.announced, 300u);
        EXPECT_TRUE(rec.complete);
        EXPECT_TRUE(rec.answered);
        EXPECT_EQ(rec.data, data);
        EXPECT_EQ(vuve_close(h), VUVE_OK);
    }
    close(file);
}

TEST_F(TcpDevice, BulkStartWithoutLoginIsRefused)
{
    const size_t dev = add(Generation::framed, "127.5.1.14");
    start();
    int sock = -1;
    vuve::Timing t;
    ASSERT_EQ(vuve::tcp_connect(addr("127.5.1.14"), &sock, t, true), vuve::Ir::ok);
    // A framed start request for command 5: length 0 * 256 + 4 = 4, then four payload bytes, 8 in
    // all.
    const uint8_t start_req[8] = {5, 1, 0, 4, 0, 0, 1, 0};
    uint8_t reply[4];
    EXPECT_EQ(vuve::tcp_transact(5, sock, start_req, 8, reply, 4, nullptr, t), vuve::Ir::refused);
    // A refused start must not open a transfer at the device, so no record appears.
    EXPECT_TRUE(tcp->bulk_records(dev).empty());
    (void)vuve::tcp_close(sock);
}

TEST_F(TcpDevice, AccessibleIpListStopsAtTheFirstFailure)
{
    const size_t dev = add(Generation::framed, "127.5.1.15");
    start();
    const int32_t h = open(dev);
    ASSERT_EQ(vuve_login(h, "s3cret"), VUVE_OK);
    devsim::TcpFaults f;
    f.status[81] = 0xFE;
    // Set after the login and only for command 81, so the first list entry is the first request to
    // fail.
    tcp->set_faults(dev, f);
    _DSACLITEM items[16] = {};
    items[0] = {1, addr("192.0.2.0"), addr("255.255.255.0")};
    EXPECT_EQ(vuve_set_acl(h, 1, items), VUVE_ERR_DEVICE);
    // One request went out; neither the other entries nor the enable setting followed.
    size_t acl_requests = 0;
    for (const devsim::RequestRecord &r : tcp_requests(sim, dev))
        acl_requests += r.command == 81 ? 1 : 0;
    // A full list would count 17 here, as in the configuration test.
    EXPECT_EQ(acl_requests, 1u);
}
