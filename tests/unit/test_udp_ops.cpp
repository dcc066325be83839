// The public operations that run over UDP, end to end through the exported
// functions against a scripted peer on a loopback address: the request bytes
// the peer received and what the caller got back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ir_compare.h"
#include "crypto.h"
#include "slots.h"
#include "udp_commands.h"
#include "vuve.h"
#include "vuve_defs.h"

using namespace vuve;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value in the host's own byte order. memcpy keeps this valid at unaligned offsets such
// as 6 or 42. There is no bounds check, so b must already hold at least at + 4 bytes.
void put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
uint32_t get32(const Bytes &b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// A device stand-in: a UDP socket on 127.0.4.x that records every request and
// answers it with what the script returns (nothing when the script returns an
// empty reply). Replies go back to the request's source address and port.
class FakePeer {
public:
    using Script = std::function<Bytes(const Bytes &request)>;

    FakePeer(uint16_t port, Script script) : script_(std::move(script))
    {
        for (int host = 1; host < 255 && fd_ < 0; ++host) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = htonl(0x7F000400u | static_cast<uint32_t>(host));
            if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
                fd_ = fd;
                // Kept in network byte order, the form that the device descriptor's address fields
                // and inet_addr also use.
                addr_ = sa.sin_addr.s_addr;
            } else {
                close(fd);
            }
        }
        // Started in the constructor body, not in the initialiser list: stop_, lock_ and requests_
        // are declared after thread_ and must exist before run() touches them.
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }

    // The order matters: raise the flag, wait for the thread, then close the socket. Closing first
    // would leave run() polling a descriptor number that the process may already have reused. The
    // join also means that nothing a script captured by reference is used after this returns.
    ~FakePeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }

    bool ok() const { return fd_ >= 0; }
    uint32_t addr() const { return addr_; }

    // Returns a copy taken under the lock, because the peer thread may still be appending while a
    // test looks at the list.
    std::vector<Bytes> requests() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    // Handles one datagram at a time in arrival order. The request is stored before the reply is
    // sent, so once a caller has its answer, the request is certain to be in requests(). The
    // script runs on this thread, outside the lock.
    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit bounds how long the destructor waits for an idle peer: a timeout
            // comes back here as 0 and the loop looks at stop_ again.
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from),
                                 &from_len);
            if (n < 0)
                continue;
            Bytes req(buf, buf + n);
            {
                std::lock_guard<std::mutex> g(lock_);
                requests_.push_back(req);
            }
            Bytes reply = script_(req);
            if (!reply.empty())
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                       from_len);
        }
    }

    Script script_;
    int fd_ = -1;
    uint32_t addr_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<Bytes> requests_;
};

// Builds a zeroed reply of len bytes whose first byte is the request's command with the top bit
// set, so 22 (0x16) is answered by 0x96. The length goes high byte first into bytes 2 and 3: 216
// becomes 0x00 0xD8. The scripts write their values from offset 20, after the header.
Bytes framed_reply(const Bytes &req, size_t len)
{
    Bytes r(len, 0);
    r[0] = static_cast<uint8_t>(req[0] | 0x80);
    r[2] = static_cast<uint8_t>(len >> 8);
    r[3] = static_cast<uint8_t>(len);
    return r;
}

// Same command and length bytes as the framed form, but byte 1 carries a result code (0 for
// success) and the next challenge sits at offset 6, straight after the six-byte header. len must
// therefore be at least 10.
Bytes legacy_reply(const Bytes &req, size_t len, uint32_t next_challenge, uint8_t result = 0)
{
    Bytes r(len, 0);
    r[0] = static_cast<uint8_t>(req[0] | 0x80);
    r[1] = result;
    r[2] = static_cast<uint8_t>(len >> 8);
    r[3] = static_cast<uint8_t>(len);
    put32(r, 6, next_challenge);
    return r;
}

// Gives the integer whose bytes in memory are a, b, c, d in that order on any host. A
// little-endian machine sees held32(1, 2, 3, 4) as 0x04030201, but the bytes sent or hashed stay
// 1, 2, 3, 4.
uint32_t held32(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t raw4[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, raw4, 4);
    return v;
}

// The expected digest comes from the library's own password_proof, so comparing against it shows
// which password and challenge went into a request, not that the digest algorithm itself is right.
Bytes proof(const char *password, uint32_t challenge)
{
    uint8_t d[16];
    password_proof(password, challenge, d);
    return Bytes(d, d + 16);
}

// The 16 digest bytes follow the six-byte legacy header, at offsets 6 to 21. The request must be
// at least 22 bytes long.
Bytes digest_of(const Bytes &req) { return Bytes(req.begin() + 6, req.begin() + 22); }

// The challenge a legacy handle starts with. open() puts it in the descriptor's id field, which is
// where the tests later read the current challenge.
const uint32_t kChallenge0 = held32(0x01, 0x02, 0x03, 0x04);

// Opens a handle on a device at the peer's address, found by a directed
// search (so no neighbour entry or host route is made), with short waits.
class UdpOps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vuve_init(), VUVE_OK); }

    // Closes only a handle that is still open; a test that closes its own must set handle_ back to
    // -1.
    void TearDown() override
    {
        if (handle_ >= 0)
            vuve_close(handle_);
    }

    // With legacy set, the id argument is ignored and kChallenge0 takes its place. The timing is
    // written after vuve_open because the slot is found through the handle which that call
    // returns. The default wait and number of tries apply unless a test passes shorter ones.
    void open(uint32_t addr, bool legacy, uint32_t id = 0x80001234u, uint32_t wait_ms = 400,
              int32_t tries = 2)
    {
        _DSDEVICE dev{};
        dev.id = legacy ? kChallenge0 : id;
        dev.model = 0x0203;
        dev.flags = static_cast<uint16_t>(VUVE_DEV_DIRECTED | (legacy ? VUVE_DEV_LEGACY : 0));
        dev.ip1 = dev.ip1_reported = addr;
        const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
        std::memcpy(dev.mac1, mac, 6);
        dev.serial = 0x0539;
        ASSERT_EQ(vuve_open(&dev, &handle_), VUVE_OK);
        slot()->timing.wait_ms = wait_ms;
        slot()->timing.tries = tries;
    }

    // Looks the slot up again on each call, so it follows handle_ when a test closes one device
    // and opens another.
    Slot *slot() { return slot_get(handle_); }

    int32_t handle_ = -1;
};

// ---- Framed devices ---------------------------------------------------------------

TEST_F(UdpOps, FramedStatusAddressesFirmwareAndLocate)
{
    // One script serves the whole sequence by switching on the command byte: 22 status, 34
    // netmask, 35 gateway, 17 firmware information. Locate falls to the default and gets a bare
    // 20-byte header.
    FakePeer peer(kFramedUdpPort, [](const Bytes &req) {
        switch (req[0]) {
        case 22: {
            Bytes r = framed_reply(req, 36);
            put32(r, 20, 7);
            put32(r, 28, 0x00C0FFEEu);
            r[32] = 1;
            return r;
        }
        case 34: case 35: {
            Bytes r = framed_reply(req, 24);
            put32(r, 20, req[0] == 34 ? inet_addr("255.255.255.0") : inet_addr("192.0.2.1"));
            return r;
        }
        case 17: {
            Bytes r = framed_reply(req, 68);
            // Each payload byte holds its own offset, so info[0] == 20 and info[47] == 67 prove
            // that exactly the 48 bytes from offset 20 to 67 were copied, without a shift.
            for (size_t i = 20; i < 68; ++i)
                r[i] = static_cast<uint8_t>(i);
            return r;
        }
        default:
            return framed_reply(req, 20);
        }
    });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), false);

    _DSSTATUS st{};
    ASSERT_EQ(vuve_get_status(handle_, &st), VUVE_OK);
    EXPECT_EQ(st.value0, 7u);
    EXPECT_EQ(st.serial, 0x00C0FFEEu);
    EXPECT_EQ(st.flags, 1);

    uint32_t mask = 0, gw = 0;
    ASSERT_EQ(vuve_get_netmask(handle_, 255, &mask), VUVE_OK);
    ASSERT_EQ(vuve_get_gateway(handle_, 255, &gw), VUVE_OK);
    EXPECT_EQ(mask, inet_addr("255.255.255.0"));
    EXPECT_EQ(gw, inet_addr("192.0.2.1"));

    uint8_t info[48] = {};
    ASSERT_EQ(vuve_get_firmware_info(handle_, info), VUVE_OK);
    EXPECT_EQ(info[0], 20);
    EXPECT_EQ(info[47], 67);

    ASSERT_EQ(vuve_locate(handle_, 1), VUVE_OK);
    ASSERT_EQ(vuve_locate(handle_, 0), VUVE_OK);

    const auto reqs = peer.requests();
    // Status, netmask, gateway, firmware information and two locates make six, so no answered
    // request was sent twice.
    ASSERT_EQ(reqs.size(), 6u);
    // The comparison skips the first four bytes, as command and length differ per request. The
    // rest is what open() put in the descriptor: id 0x80001234 and model 0x0203, both low byte
    // first, then the six MAC bytes.
    const Bytes head = {0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0x00, 0x80, 0x03, 0x02,
                        0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    for (const Bytes &r : reqs)
        EXPECT_TRUE(std::equal(head.begin() + 4, head.end(), r.begin() + 4));   // names the device
    EXPECT_EQ(reqs[0].size(), 20u);   // status: the header alone
    EXPECT_EQ(reqs[0][0], 22);
    EXPECT_EQ(reqs[0][3], 20);
    EXPECT_EQ(reqs[1].size(), 22u);
    EXPECT_EQ(reqs[1][0], 34);
    EXPECT_EQ(reqs[1][20], 0xFF);   // port 255 as held
    EXPECT_EQ(reqs[1][21], 0x00);
    EXPECT_EQ(reqs[2][0], 35);
    EXPECT_EQ(reqs[3][0], 17);
    EXPECT_EQ(reqs[4][0], 2);
    EXPECT_EQ(reqs[4][20], 1);
    EXPECT_EQ(reqs[5][20], 0);
}

// A reply shorter than the fields read is refused; the caller's record stays.
TEST_F(UdpOps, ShortFramedReplyIsRefused)
{
    // The reply is well formed and states its true length of 30, but the status fields reach
    // offset 32, where the flags byte is read, so it is too short for this command.
    FakePeer peer(kFramedUdpPort, [](const Bytes &req) { return framed_reply(req, 30); });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), false);
    _DSSTATUS st;
    // The 0xEE pattern makes a partial write visible: value0 would be covered by the 30 bytes
    // received, and must still be left alone.
    std::memset(&st, 0xEE, sizeof st);
    EXPECT_EQ(vuve_get_status(handle_, &st), VUVE_ERR_FAIL);
    EXPECT_EQ(st.value0, 0xEEEEEEEEu);
    EXPECT_EQ(peer.requests().size(), 1u);   // an accepted reply is not asked again
}

// IP settings: the maximum travels big-endian; one device family reports its
// address in the second entry, and with a maximum of 1 gets a zeroed entry.
TEST_F(UdpOps, IpSettingsPickTheEntryByDeviceId)
{
    // Answers with at most three entries of 16 bytes after a 24-byte start, each holding its index
    // at +0 and its address at +4. A maximum of 8 gives 3 entries and 72 bytes; a maximum of 1
    // gives 1 entry and 40 bytes.
    FakePeer peer(kFramedUdpPort, [](const Bytes &req) {
        const uint16_t max = static_cast<uint16_t>(req[20] << 8 | req[21]);
        const uint16_t n = max < 3 ? max : 3;
        Bytes r = framed_reply(req, 24 + 16 * n);
        std::memcpy(&r[20], &n, 2);
        for (uint16_t i = 0; i < n; ++i) {
            r[24 + 16 * i] = static_cast<uint8_t>(i);
            put32(r, 24 + 16 * i + 4, inet_addr("192.0.2.10") + (static_cast<uint32_t>(i) << 24));
        }
        return r;
    });
    ASSERT_TRUE(peer.ok());

    // The id decides which entry is returned: the ordinary one takes entry 0 (.10),
    // kSecondEntryDeviceId takes entry 1 (.11). In the last case only entry 0 arrives, so the call
    // still succeeds with count 1 but an address of 0.
    struct Case {
        uint32_t id;
        int32_t max;
        int32_t count;
        uint32_t ip;
    } cases[] = {
        {0x80001234u, 8, 3, inet_addr("192.0.2.10")},
        {kSecondEntryDeviceId, 8, 3, inet_addr("192.0.2.11")},
        {kSecondEntryDeviceId, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        open(peer.addr(), false, c.id);
        int32_t count = -1;
        _DSIPENTRY entry;
        // Filled with a pattern so that the address of 0 in the last case has to be written by the
        // call.
        std::memset(&entry, 0xEE, sizeof entry);
        ASSERT_EQ(vuve_get_ip_settings(handle_, c.max, &count, &entry), VUVE_OK);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(entry.ip, c.ip);
        vuve_close(handle_);
        // Keeps TearDown from closing the same handle a second time.
        handle_ = -1;
    }
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0][20], 0x00);
    EXPECT_EQ(reqs[0][21], 0x08);
}

TEST_F(UdpOps, FramedAclListIsCappedAt16)
{
    // Byte 21 claims 20 entries while the reply has room for 16: 24 + 16 * 12 = 216 bytes. The
    // caller's array also holds 16, so following the claimed number would run past both.
    FakePeer peer(kFramedUdpPort, [](const Bytes &req) {
        Bytes r = framed_reply(req, 216);
        r[21] = 20;
        r[22] = 1;
        for (size_t i = 0; i < 16; ++i)
            put32(r, 24 + 12 * i + 4, inet_addr("198.51.100.0") + static_cast<uint32_t>(i << 24));
        return r;
    });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), false);
    int32_t enabled = -1;
    _DSACLITEM items[16] = {};
    ASSERT_EQ(vuve_get_acl(handle_, 0, &enabled, items), VUVE_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(items[15].ip, inet_addr("198.51.100.15"));
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].size(), 21u);
    EXPECT_EQ(reqs[0][0], 81);
}

// A key the table does not hold is an error and sends nothing: the first
// request the peer sees is the one of the known key dispatched after it.
TEST_F(UdpOps, UnknownKeySendsNothing)
{
    FakePeer peer(kFramedUdpPort, [](const Bytes &req) { return framed_reply(req, 36); });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), false);
    // None of these calls reaches the peer, so passing null for the input and output is enough.
    for (int key : {3, 42, 300})
        EXPECT_EQ(udp_dispatch(static_cast<UdpKey>(key), *slot()->device, nullptr, nullptr, slot()->timing), Ir::no_command);
    _DSSTATUS st{};
    // Serves as a marker. The peer handles datagrams in order, so when this answer is back,
    // anything sent earlier would already be in the list; checking for an empty list right after
    // the loop could miss a late datagram.
    ASSERT_EQ(udp_dispatch(UdpKey::status, *slot()->device, nullptr, &st, slot()->timing), Ir::ok);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0][0], 22);
}

// Key 29 asks again with the count still wanted and the page word plus one.
TEST_F(UdpOps, PagedListFollowsThePageWord)
{
    // The request carries the page low byte first at offset 22; the reply puts its count at 20 and
    // the page word at 22. Entry indexes are page * 10 + i, so each entry shows which request
    // produced it.
    FakePeer peer(kFramedUdpPort, [](const Bytes &req) {
        const uint16_t page = static_cast<uint16_t>(req[22] | req[23] << 8);
        const uint16_t n = 2;
        Bytes r = framed_reply(req, 24 + 16 * n);
        std::memcpy(&r[20], &n, 2);
        const uint16_t word = page == 0 ? 4 : 0;   // a second page, then the end
        std::memcpy(&r[22], &word, 2);
        for (uint16_t i = 0; i < n; ++i)
            r[24 + 16 * i] = static_cast<uint8_t>(page * 10 + i);
        return r;
    });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), false);
    auto list = std::make_unique<UdpIpList>();
    // Five is more than the two pages of two entries supply, so the walk ends because the page
    // word is 0 and not because the count is reached. The list then holds 4.
    uint32_t max = 5;
    ASSERT_EQ(udp_dispatch(UdpKey::ip_pages, *slot()->device, &max, list.get(), slot()->timing), Ir::ok);
    ASSERT_EQ(list->count, 4);
    EXPECT_EQ(list->entry[1].index, 1);
    // The first page word is 4, so the next request asks for page 5 and its first entry has index
    // 5 * 10 + 0 = 50, placed directly after the two entries of the first page.
    EXPECT_EQ(list->entry[2].index, 50);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The wanted count travels high byte first and the page low byte first. After two of five
    // entries have arrived, the second request asks for 3 from page 5: 0, 3, 5, 0.
    EXPECT_EQ(Bytes(reqs[0].begin() + 20, reqs[0].end()), (Bytes{0, 5, 0, 0}));
    EXPECT_EQ(Bytes(reqs[1].begin() + 20, reqs[1].end()), (Bytes{0, 3, 5, 0}));
}

// ---- Checks made before anything is sent --------------------------------------------

TEST_F(UdpOps, ArgumentAndConnectionChecks)
{
    // Never answers, but still records, so a call that got past its checks would show up in
    // requests().
    FakePeer peer(kFramedUdpPort, [](const Bytes &) { return Bytes{}; });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), false);
    const int32_t h = handle_;
    uint32_t v = 0;
    int32_t count = 0, enabled = 0;
    _DSIPENTRY entry{};
    _DSACLITEM items[16] = {};
    const uint32_t ip = inet_addr("192.0.2.10");
    // Each call is wrapped in a lambda so that the table can mix signatures. Port 999 with
    // vuve_set_ip expects VUVE_ERR_NOTCONNECTED, which fixes the order on a framed device: the
    // login check comes before the port check.
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"netmask_port_257", [&] { return vuve_get_netmask(h, 257, &v); }, VUVE_ERR_PARAM},
        {"netmask_port_-1", [&] { return vuve_get_netmask(h, -1, &v); }, VUVE_ERR_PARAM},
        {"gateway_null_out", [&] { return vuve_get_gateway(h, 255, nullptr); }, VUVE_ERR_PARAM},
        {"ip_settings_max_0", [&] { return vuve_get_ip_settings(h, 0, &count, &entry); }, VUVE_ERR_PARAM},
        {"ip_settings_max_257", [&] { return vuve_get_ip_settings(h, 257, &count, &entry); }, VUVE_ERR_PARAM},
        {"set_ip_not_logged_in", [&] { return vuve_set_ip(h, 255, ip); }, VUVE_ERR_NOTCONNECTED},
        {"set_ip_bad_port_still_not_connected", [&] { return vuve_set_ip(h, 999, ip); }, VUVE_ERR_NOTCONNECTED},
        {"set_netmask", [&] { return vuve_set_netmask(h, 255, ip); }, VUVE_ERR_NOTCONNECTED},
        {"set_gateway", [&] { return vuve_set_gateway(h, 255, ip); }, VUVE_ERR_NOTCONNECTED},
        {"set_ip_config", [&] { return vuve_set_ip_config(h, 255, 1); }, VUVE_ERR_NOTCONNECTED},
        {"set_acl", [&] { return vuve_set_acl(h, 1, items); }, VUVE_ERR_NOTCONNECTED},
        {"save_restart", [&] { return vuve_save_restart(h); }, VUVE_ERR_NOTCONNECTED},
        {"locate_bad_handle", [&] { return vuve_locate(1024, 1); }, VUVE_ERR_PARAM},
        {"acl_null_items", [&] { return vuve_get_acl(h, 0, &enabled, nullptr); }, VUVE_ERR_PARAM},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_TRUE(peer.requests().empty());
}

// On a legacy device the same setters report VUVE_ERR_PARAM without any login, unlike the framed
// handle in the test above.
TEST_F(UdpOps, LegacyAddressChecksComeBeforeSending)
{
    FakePeer peer(kLegacyUdpPort, [](const Bytes &) { return Bytes{}; });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), true);
    // Addresses whose last octet is 0 or 255 are refused.
    for (const char *bad : {"192.0.2.0", "192.0.2.255"})
        EXPECT_EQ(vuve_set_ip(handle_, 255, inet_addr(bad)), VUVE_ERR_PARAM) << bad;
    // The address is acceptable here, so the error can come only from port 257.
    EXPECT_EQ(vuve_set_ip(handle_, 257, inet_addr("192.0.2.9")), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_set_netmask(handle_, 400, 0), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_set_gateway(handle_, -2, 0), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_set_ip_config(handle_, 1000, 0), VUVE_ERR_PARAM);
    EXPECT_TRUE(peer.requests().empty());
}

// ---- Legacy devices -------------------------------------------------------------------

TEST_F(UdpOps, LegacyStatusFillsTheSlot)
{
    const uint32_t next = held32(0xA1, 0xB2, 0xC3, 0xD4);
    // Declared before the peer because the script holds a reference to it: locals are destroyed in
    // reverse order, so the peer's thread is joined before this goes away.
    uint8_t answered = 0;   // every answer names a new challenge
    FakePeer peer(kLegacyUdpPort, [&](const Bytes &req) {
        const uint8_t last = static_cast<uint8_t>(0xD4 + answered++);
        // The reply is the six-byte header plus an 80-byte block; the offsets below are written as
        // 6 + position in that block.
        Bytes r = legacy_reply(req, 86, held32(0xA1, 0xB2, 0xC3, last));
        r[6 + 6] = 0x39; r[6 + 7] = 0x05;                 // serial number
        put32(r, 6 + 16, 0x01020304u);                   // status word
        r[6 + 20] = 1;                                   // a password is set
        put32(r, 6 + 68, inet_addr("192.0.2.10"));
        put32(r, 6 + 72, inet_addr("255.255.255.0"));
        put32(r, 6 + 76, inet_addr("192.0.2.1"));
        return r;
    });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), true);

    _DSSTATUS st;
    std::memset(&st, 0xEE, sizeof st);
    ASSERT_EQ(vuve_get_status(handle_, &st), VUVE_OK);
    EXPECT_EQ(st.value0, 0x01020304u);
    // The record was filled with 0xEE, so the zeros in value1 and value2 must have been written by
    // the call.
    EXPECT_EQ(st.value1, 0u);
    EXPECT_EQ(st.serial, 0x0539u);
    EXPECT_EQ(st.flags, 1);
    EXPECT_EQ(st.value2, 0);
    EXPECT_EQ(slot()->dev_serial, 0x0539u);
    EXPECT_EQ(slot()->dev_ip, inet_addr("192.0.2.10"));
    EXPECT_EQ(slot()->dev_netmask, inet_addr("255.255.255.0"));
    // The first answer ends in 0xD4 and so equals next. This is checked before the reads below,
    // whose answers name challenges ending in 0xD5 and 0xD6.
    EXPECT_EQ(slot()->device->id, next);

    // Netmask and gateway read the same block without touching the slot.
    slot()->dev_netmask = 0;
    uint32_t mask = 0, gw = 0;
    ASSERT_EQ(vuve_get_netmask(handle_, 255, &mask), VUVE_OK);
    ASSERT_EQ(vuve_get_gateway(handle_, 0, &gw), VUVE_OK);
    EXPECT_EQ(mask, inet_addr("255.255.255.0"));
    EXPECT_EQ(gw, inet_addr("192.0.2.1"));
    // The slot's netmask was cleared before the reads, so the right mask above came from the
    // device, and the 0 still here shows the read did not store it.
    EXPECT_EQ(slot()->dev_netmask, 0u);

    for (const Bytes &r : peer.requests())
        EXPECT_EQ(r, (Bytes{1, 0, 0, 6, 0, 0}));   // the info query carries no digest
}

// The challenge rolls with every successful legacy reply; a timed-out or
// refused request leaves it, so the next digest uses the last one received.
TEST_F(UdpOps, LegacyChallengeRollsOnlyOnSuccess)
{
    enum Behaviour { info, answer, drop, refuse };
    std::mutex m;
    // One entry is used up per datagram received, not per call, which is why the single timed-out
    // call needs two drops. Changing the number of tries means changing this list too.
    std::deque<std::pair<Behaviour, uint32_t>> script = {
        {info, held32(0x05, 0x06, 0x07, 0x08)},     // the netmask, read before set ip
        {answer, held32(0x11, 0x12, 0x13, 0x14)},   // set ip
        {drop, 0}, {drop, 0},                        // set gateway: both sends time out
        {refuse, held32(0x77, 0x77, 0x77, 0x77)},    // set ip config: result 6
        {answer, held32(0x21, 0x22, 0x23, 0x24)},    // save and restart
        {answer, 0},                                 // locate on
    };
    FakePeer peer(kLegacyUdpPort, [&](const Bytes &req) {
        std::lock_guard<std::mutex> g(m);
        // A request beyond the script gets no answer, so an unexpected extra send is still
        // recorded and breaks the count of seven.
        if (script.empty())
            return Bytes{};
        // Copies the pair before the pop destroys the front element; a reference binding would
        // dangle.
        auto [what, next] = script.front();
        script.pop_front();
        if (what == drop)
            return Bytes{};
        if (what == info) {
            Bytes r = legacy_reply(req, 86, next);
            put32(r, 6 + 68, inet_addr("192.0.2.10"));
            put32(r, 6 + 72, inet_addr("255.255.0.0"));
            return r;
        }
        // The refusal also carries a challenge, 0x77 four times, so the test can tell that a
        // challenge in a refused reply is not taken over.
        return legacy_reply(req, 18, next, what == refuse ? 6 : 0);
    });
    ASSERT_TRUE(peer.ok());
    // The id of 0 has no effect on a legacy open. Two tries match the two drops, and the 150 ms
    // wait keeps the timeout short.
    open(peer.addr(), true, 0, 150, 2);

    const uint32_t ip = inet_addr("192.0.2.77");
    ASSERT_EQ(vuve_set_ip(handle_, 255, ip), VUVE_OK);
    // A successful set also updates the slot's copy of the address.
    EXPECT_EQ(slot()->dev_ip, ip);
    EXPECT_EQ(vuve_set_gateway(handle_, 255, inet_addr("192.0.2.1")), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(slot()->device->id, held32(0x11, 0x12, 0x13, 0x14));
    EXPECT_EQ(vuve_set_ip_config(handle_, 255, 0x0101), VUVE_ERR_DENIED);
    EXPECT_EQ(slot()->device->id, held32(0x11, 0x12, 0x13, 0x14));
    ASSERT_EQ(vuve_save_restart(handle_), VUVE_OK);
    EXPECT_EQ(slot()->device->id, held32(0x21, 0x22, 0x23, 0x24));
    ASSERT_EQ(vuve_locate(handle_, 1), VUVE_OK);

    const auto reqs = peer.requests();
    // One netmask read, one set ip, two sends of set gateway, one refused set ip config, one save
    // and one locate.
    ASSERT_EQ(reqs.size(), 7u);
    // set ip after a fresh open reads the device's netmask first, then sends
    // it with the new address: the empty password and the challenge of the read.
    EXPECT_NE(reqs[0][0], 51);
    EXPECT_EQ(reqs[1][0], 51);
    // The digest uses the challenge from the netmask read, not kChallenge0 from open(), so the
    // read has to finish before the set request is built.
    EXPECT_EQ(digest_of(reqs[1]), proof("", held32(0x05, 0x06, 0x07, 0x08)));
    EXPECT_EQ(get32(reqs[1], 26), ip);
    EXPECT_EQ(get32(reqs[1], 30), inet_addr("255.255.0.0"));
    // Both sends of the timed-out request and the refused one: the new challenge.
    for (size_t i : {2, 3, 4})
        EXPECT_EQ(digest_of(reqs[i]), proof("", held32(0x11, 0x12, 0x13, 0x14))) << i;
    EXPECT_EQ(reqs[2][0], 52);
    EXPECT_EQ(reqs[4][0], 69);
    EXPECT_EQ(reqs[4][26], 0x01);   // low byte of the mode
    // Save and restart is command 53, proven against the last challenge received.
    EXPECT_EQ(reqs[5][0], 53);
    EXPECT_EQ(reqs[5].size(), 26u);
    EXPECT_EQ(digest_of(reqs[5]), proof("", held32(0x11, 0x12, 0x13, 0x14)));
    // Locate: model and serial number, no digest.
    EXPECT_EQ(reqs[6], (Bytes{49, 0, 0, 10, 0, 0, 0x03, 0x02, 0, 0}));
}

TEST_F(UdpOps, LegacyAclReadPicksValidEntries)
{
    uint32_t answered = 0;   // every answer names a new challenge
    FakePeer peer(kLegacyUdpPort, [&](const Bytes &req) {
        // 424 bytes are 24 plus 40 entries of 10 bytes: address, netmask and a two-byte active
        // word.
        Bytes r = legacy_reply(req, 424, ++answered);
        r[18] = 40;
        r[22] = 5;   // entries to examine
        struct E { const char *ip; uint16_t active; } e[6] = {
            {"192.0.2.1", 1}, {"0.0.0.0", 1}, {"192.0.2.2", 0},
            {"192.0.2.3", 3}, {"255.255.255.255", 1}, {"192.0.2.6", 1}};   // the 6th is not examined
        for (size_t i = 0; i < 6; ++i) {
            put32(r, 24 + 10 * i, inet_addr(e[i].ip));
            put32(r, 24 + 10 * i + 4, inet_addr("255.255.255.0"));
            std::memcpy(&r[24 + 10 * i + 8], &e[i].active, 2);
        }
        return r;
    });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), true);

    int32_t enabled = 0;
    _DSACLITEM items[16];
    std::memset(items, 0xEE, sizeof items);
    ASSERT_EQ(vuve_get_acl(handle_, 0, &enabled, items), VUVE_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(items[0].ip, inet_addr("192.0.2.1"));
    EXPECT_EQ(items[1].ip, inet_addr("192.0.2.3"));
    EXPECT_EQ(items[1].active, 3u);
    EXPECT_EQ(items[1].netmask, inet_addr("255.255.255.0"));
    // Items after the last valid one are cleared; the 0xEE fill would show through otherwise.
    EXPECT_EQ(items[2].ip, 0u);

    std::memset(items, 0xEE, sizeof items);
    ASSERT_EQ(vuve_get_acl(handle_, 2, &enabled, items), VUVE_OK);
    EXPECT_EQ(items[0].ip, inet_addr("192.0.2.3"));
    EXPECT_EQ(items[1].ip, 0u);
    EXPECT_EQ(items[15].active, 0u);

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].size(), 28u);
    EXPECT_EQ(reqs[0][0], 59);
    EXPECT_EQ(reqs[0][24], 0x39);   // the descriptor's serial number
    EXPECT_EQ(reqs[0][25], 0x05);
}

TEST_F(UdpOps, LegacyAclWriteSendsUsedItemsFirst)
{
    FakePeer peer(kLegacyUdpPort, [](const Bytes &req) { return legacy_reply(req, 22, 0); });
    ASSERT_TRUE(peer.ok());
    open(peer.addr(), true);
    // Zeroed items count as unused, so only items 1 and 9 qualify, with gaps between them to show
    // that the request closes the gaps.
    _DSACLITEM items[16] = {};
    items[1] = {1, inet_addr("192.0.2.0"), inet_addr("255.255.255.0")};
    items[4] = {0, inet_addr("192.0.2.9"), 0xFFFFFFFFu};          // not active
    items[7] = {2, 0xFFFFFFFFu, 0xFFFFFFFFu};                     // broadcast address
    items[9] = {5, inet_addr("203.0.113.5"), 0xFFFFFFFFu};
    ASSERT_EQ(vuve_set_acl(handle_, 0, items), VUVE_OK);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const Bytes &r = reqs[0];
    // 32 bytes before the list plus 40 entries of 10 bytes. The request always carries the full
    // list, however few items are used.
    ASSERT_EQ(r.size(), 432u);
    EXPECT_EQ(r[0], 60);
    EXPECT_EQ(Bytes(r.begin() + 26, r.begin() + 32), (Bytes{40, 0, 0, 0, 40, 0}));
    EXPECT_EQ(get32(r, 32), inet_addr("192.0.2.0"));
    EXPECT_EQ(r[40], 1);
    // The second used item, items[9], starts at 32 + 10 = 42, directly behind the first; its
    // active word follows eight bytes later, at 50.
    EXPECT_EQ(get32(r, 42), inet_addr("203.0.113.5"));
    EXPECT_EQ(r[50], 5);
    // The two entries end at 52, and the remaining 38 entries must be sent as zeros.
    EXPECT_EQ(Bytes(r.begin() + 52, r.end()), Bytes(432 - 52, 0));
}

} // namespace
