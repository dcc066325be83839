// The neighbour entries and host routes in a network namespace: the library
// runs in the "host" namespace, a UDP echo socket in the "device" namespace
// stands for a device whose address lies outside every subnet of the host.
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <mutex>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "device_flags.h"
#include "devsim.h"
#include "netns_lab.h"
#include "vksock/iphelp.h"
#include "vksock/nethelper_client.h"
#include "vuve.h"

using namespace vuve;

namespace {

uint32_t ip4(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

constexpr const char *kDevIp = "203.0.113.7";
constexpr const char *kDevMac = "02:00:5e:10:00:07";
constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};
constexpr const char *kHostIp = "192.0.2.1";       // primary address of vh0
constexpr const char *kHostIp2 = "198.51.100.1";   // secondary address of vh0
constexpr uint16_t kEchoPort = 4800;

_DSDEVICE device(const char *ip, const char *local_ip, uint16_t flags = 0,
                 const uint8_t *mac = kMac)
{
    _DSDEVICE d{};
    d.flags = flags;
    d.ip1 = ip4(ip);
    d.ip1_reported = d.ip1;
    d.local_ip = ip4(local_ip);
    std::memcpy(d.mac1, mac, 6);
    return d;
}

// The host's IPv4 neighbour and route tables as text.
struct Tables {
    std::string neigh;
    std::string routes;
    bool operator==(const Tables &) const = default;
};

void PrintTo(const Tables &t, std::ostream *os)
{
    *os << "\nneigh:\n" << t.neigh << "routes:\n" << t.routes;
}

class IphelpLab : public ::testing::Test {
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
        ASSERT_TRUE(lab_.ip(h, std::string("addr add ") + kHostIp + "/24 dev vh0"));
        ASSERT_TRUE(lab_.ip(h, std::string("addr add ") + kHostIp2 + "/24 dev vh0"));
        ASSERT_TRUE(lab_.ip(h, "link set vh0 up"));
        ASSERT_TRUE(lab_.ip(d, std::string("link set vd0 address ") + kDevMac));
        ASSERT_TRUE(lab_.ip(d, std::string("addr add ") + kDevIp + "/24 dev vd0"));
        ASSERT_TRUE(lab_.ip(d, "link set vd0 up"));
        // The device answers on its link whatever the sender's subnet.
        ASSERT_TRUE(lab_.ip(d, "route add 192.0.2.0/24 dev vd0"));
        ASSERT_TRUE(lab_.ip(d, "route add 198.51.100.0/24 dev vd0"));
        ASSERT_TRUE(lab_.enter(h));
    }

    Tables tables() const
    {
        return {lab_.ip_out(lab_.host, "-4 neigh show"),
                lab_.ip_out(lab_.host, "-4 route show table all")};
    }

    std::string neigh_of(const char *ip) const
    {
        return lab_.ip_out(lab_.host, std::string("-4 neigh show to ") + ip + " dev vh0");
    }

    // Routes of the main table to exactly ip/32.
    std::string host_routes(const char *ip, const char *table = "main") const
    {
        return lab_.ip_out(lab_.host, std::string("-4 route show table ") + table + " exact " +
                                          ip + "/32");
    }

    // Starts the device's echo socket on kDevIp.
    void start_echo()
    {
        echo_fd_ = lab_.socket_in(lab_.dev, SOCK_DGRAM);
        ASSERT_GE(echo_fd_, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kEchoPort);
        a.sin_addr.s_addr = ip4(kDevIp);
        ASSERT_EQ(bind(echo_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        echo_ = std::thread([fd = echo_fd_] {
            char buf[256];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = 0;
            while ((n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from),
                                 &len)) > 0) {
                if (n == 4 && std::memcmp(buf, "stop", 4) == 0)
                    break;
                sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from),
                       len);
                len = sizeof from;
            }
        });
    }

    void TearDown() override
    {
        if (echo_.joinable()) {
            shutdown(echo_fd_, SHUT_RDWR);
            echo_.join();
        }
        if (echo_fd_ >= 0)
            close(echo_fd_);
    }

    // One request to the device from the host namespace; true when the echo
    // came back. The source address is whatever the route chooses.
    static bool exchange(const char *ip, std::string *source = nullptr)
    {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kEchoPort);
        to.sin_addr.s_addr = ip4(ip);
        bool answered = false;
        if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
            send(s, "ping", 4, 0) == 4) {
            pollfd p{s, POLLIN, 0};
            char buf[8];
            answered = poll(&p, 1, 2000) == 1 && recv(s, buf, sizeof buf, 0) == 4 &&
                       std::memcmp(buf, "ping", 4) == 0;
            sockaddr_in me{};
            socklen_t len = sizeof me;
            char text[INET_ADDRSTRLEN] = {};
            if (source != nullptr && getsockname(s, reinterpret_cast<sockaddr *>(&me), &len) == 0)
                *source = inet_ntop(AF_INET, &me.sin_addr, text, sizeof text);
        }
        close(s);
        return answered;
    }

    // True when the host has a route to ip (a connected UDP socket needs one);
    // source receives the address the route selects.
    static bool routed(uint32_t ip, uint32_t *source = nullptr)
    {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kEchoPort);
        to.sin_addr.s_addr = ip;
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        sockaddr_in me{};
        socklen_t len = sizeof me;
        if (ok && source != nullptr && getsockname(s, reinterpret_cast<sockaddr *>(&me), &len) == 0)
            *source = me.sin_addr.s_addr;
        close(s);
        return ok;
    }

    lab::NetnsLab lab_;
    int echo_fd_ = -1;
    std::thread echo_;
};

// ---------------------------------------------------------------------------
// A device found by broadcast is reached through the bracket, from either
// address of the host's interface.

class IphelpLabBracket : public IphelpLab, public ::testing::WithParamInterface<const char *> {};

TEST_P(IphelpLabBracket, EntriesExistOnlyDuringTheExchange)
{
    const char *local = GetParam();
    start_echo();
    const Tables before = tables();
    EXPECT_FALSE(exchange(kDevIp)) << "the device must be out of reach without the bracket";
    {
        TempReach reach(device(kDevIp, local));
        EXPECT_EQ(neigh_of(kDevIp), std::string(kDevIp) + " lladdr " + kDevMac + " PERMANENT\n");
        std::string route = host_routes(kDevIp);
        EXPECT_NE(route.find(std::string(kDevIp) + " dev vh0 "), std::string::npos) << route;
        EXPECT_NE(route.find(" proto static "), std::string::npos) << route;
        EXPECT_NE(route.find(" scope link "), std::string::npos) << route;
        EXPECT_NE(route.find(std::string(" src ") + local + " "), std::string::npos) << route;
        EXPECT_NE(route.find(" metric 276"), std::string::npos) << route;

        std::string source;
        EXPECT_TRUE(exchange(kDevIp, &source));
        EXPECT_EQ(source, local);
    }
    EXPECT_EQ(neigh_of(kDevIp), "");
    EXPECT_EQ(host_routes(kDevIp), "");
    EXPECT_FALSE(exchange(kDevIp));
    EXPECT_EQ(tables(), before);
}

INSTANTIATE_TEST_SUITE_P(LocalAddress, IphelpLabBracket, ::testing::Values(kHostIp, kHostIp2));

// The kernel sends to the MAC address of the neighbour entry and resolves
// nothing by itself: with a wrong MAC the datagram does not reach the device.
TEST_F(IphelpLab, ExchangeGoesToTheMacOfTheNeighbourEntry)
{
    start_echo();
    const uint8_t wrong[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x99};
    TempReach reach(device(kDevIp, kHostIp, 0, wrong));
    EXPECT_EQ(neigh_of(kDevIp), std::string(kDevIp) + " lladdr 02:00:5e:10:00:99 PERMANENT\n");
    EXPECT_FALSE(exchange(kDevIp));
}

// A route and a neighbour entry for the device that existed before the
// bracket go with it; other routes and entries stay.
TEST_F(IphelpLab, EarlierEntriesForTheDeviceAreRemovedOthersStay)
{
    const std::string h = lab_.host;
    ASSERT_TRUE(lab_.ip(h, std::string("route add ") + kDevIp + "/32 dev vh0"));
    ASSERT_TRUE(lab_.ip(h, std::string("route add ") + kDevIp + "/32 dev vh0 metric 50 table 100"));
    ASSERT_TRUE(lab_.ip(h, "route add 203.0.113.0/24 dev vh0 metric 10"));
    ASSERT_TRUE(lab_.ip(h, "route add 203.0.113.8/32 dev vh0"));
    ASSERT_TRUE(lab_.ip(h, "route add default dev vh0 metric 900"));
    ASSERT_TRUE(lab_.ip(h, std::string("neigh add ") + kDevIp +
                               " lladdr 02:00:5e:10:00:42 dev vh0 nud permanent"));
    ASSERT_TRUE(lab_.ip(h, "neigh add 203.0.113.8 lladdr 02:00:5e:10:00:08 dev vh0 nud permanent"));
    const std::string others_before = lab_.ip_out(h, "-4 route show table main");
    const std::string other_table = host_routes(kDevIp, "100");
    ASSERT_NE(other_table, "");

    {
        TempReach reach(device(kDevIp, kHostIp));
        // Set, not added beside: the earlier entry now carries the device's MAC.
        EXPECT_EQ(neigh_of(kDevIp), std::string(kDevIp) + " lladdr " + kDevMac + " PERMANENT\n");
        std::string routes = host_routes(kDevIp);
        EXPECT_NE(routes.find(std::string(kDevIp) + " dev vh0 scope link\n"), std::string::npos)
            << routes;
        EXPECT_NE(routes.find(" metric 276\n"), std::string::npos) << routes;
    }

    EXPECT_EQ(neigh_of(kDevIp), "");
    EXPECT_EQ(host_routes(kDevIp), "");
    EXPECT_EQ(host_routes(kDevIp, "100"), other_table);
    EXPECT_EQ(neigh_of("203.0.113.8"), "203.0.113.8 lladdr 02:00:5e:10:00:08 PERMANENT\n");
    std::string others_after = lab_.ip_out(h, "-4 route show table main");
    for (const char *kept : {"default dev vh0 scope link metric 900",
                             "203.0.113.0/24 dev vh0 scope link metric 10",
                             "203.0.113.8 dev vh0 scope link"})
        EXPECT_NE(others_after.find(kept), std::string::npos) << kept << "\n" << others_after;
    // Only the device's route is missing from the main table.
    std::string expected = others_before;
    size_t at = expected.find(std::string(kDevIp) + " dev vh0 scope link\n");
    ASSERT_NE(at, std::string::npos) << expected;
    expected.erase(at, expected.find('\n', at) + 1 - at);
    EXPECT_EQ(others_after, expected);
}

// ---------------------------------------------------------------------------
// Calls that must leave both tables as they are, before, during and after.

struct NoChangeCase {
    const char *name;
    std::vector<std::string> setup;  // `ip` arguments in the host namespace
    std::function<void(const std::function<void()> &during)> act;
};

void PrintTo(const NoChangeCase &c, std::ostream *os)
{
    *os << c.name;
}

void bracket(const _DSDEVICE &dev, const std::function<void()> &during)
{
    TempReach reach(dev);
    during();
}

const NoChangeCase kNoChange[] = {
    {"directed_device", {},
     [](auto &during) { bracket(device(kDevIp, kHostIp, VUVE_DEV_DIRECTED), during); }},
    {"directed_legacy_device", {},
     [](auto &during) {
         bracket(device(kDevIp, kHostIp, VUVE_DEV_DIRECTED | VUVE_DEV_LEGACY), during);
     }},
    {"device_ip_zero", {}, [](auto &during) { bracket(device("0.0.0.0", kHostIp), during); }},
    {"device_ip_broadcast", {},
     [](auto &during) { bracket(device("255.255.255.255", kHostIp), during); }},
    {"local_ip_not_on_host", {},
     [](auto &during) { bracket(device(kDevIp, "192.0.2.99"), during); }},
    {"local_ip_zero", {}, [](auto &during) { bracket(device(kDevIp, "0.0.0.0"), during); }},
    {"local_ip_broadcast", {},
     [](auto &during) { bracket(device(kDevIp, "255.255.255.255"), during); }},
    {"remove_zero_keeps_default_route", {"route add default dev vh0"},
     [](auto &during) {
         route_remove(0, ip4(kHostIp));
         during();
     }},
    {"remove_broadcast_keeps_its_route", {"route add 255.255.255.255/32 dev vh0"},
     [](auto &during) {
         route_remove(0xFFFFFFFFu, ip4(kHostIp));
         during();
     }},
    {"route_next_hop_off_subnet", {},
     [](auto &during) {
         route_add(ip4(kDevIp), 0xFFFFFFFFu, ip4("203.0.113.1"), ip4(kHostIp));
         during();
     }},
    {"route_dest_outside_mask", {},
     [](auto &during) {
         route_add(ip4(kDevIp), ip4("255.255.255.0"), ip4(kHostIp), ip4(kHostIp));
         during();
     }},
    {"remove_entries_never_written", {"route add 203.0.113.0/24 dev vh0"},
     [](auto &during) {
         route_remove(ip4(kDevIp), ip4(kHostIp));
         arp_remove(ip4(kDevIp), ip4(kHostIp), kMac);
         during();
     }},
};

class IphelpLabNoChange : public IphelpLab, public ::testing::WithParamInterface<NoChangeCase> {};

TEST_P(IphelpLabNoChange, TablesStayAsTheyWere)
{
    const NoChangeCase &c = GetParam();
    for (const std::string &args : c.setup)
        ASSERT_TRUE(lab_.ip(lab_.host, args)) << args;
    const Tables before = tables();
    bool ran_during = false;
    c.act([&] {
        ran_during = true;
        EXPECT_EQ(tables(), before) << "during";
    });
    EXPECT_TRUE(ran_during);
    EXPECT_EQ(tables(), before) << "after";
}

INSTANTIATE_TEST_SUITE_P(Cases, IphelpLabNoChange, ::testing::ValuesIn(kNoChange),
                         [](const auto &c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// Without CAP_NET_ADMIN and without a usable network helper every change is
// refused; the calls return normally and the tables stay as they are.

bool drop_net_admin()
{
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0)
        return false;
    const uint32_t bit = 1u << CAP_NET_ADMIN;  // CAP_NET_ADMIN is below 32
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
    if (syscall(SYS_capset, &hdr, data) != 0)
        return false;
    __user_cap_data_struct check[2]{};
    return syscall(SYS_capget, &hdr, check) == 0 && (check[0].effective & bit) == 0;
}

// The helper the library would run: none, or a program that is not there.
class IphelpLabNoHelper : public IphelpLab, public ::testing::WithParamInterface<const char *> {};

TEST_P(IphelpLabNoHelper, WithoutNetAdminNothingChanges)
{
    const Tables before = tables();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!drop_net_admin())
            _exit(3);
        setenv("VUVE_NETHELPER", GetParam(), 1);
        const _DSDEVICE dev = device(kDevIp, kHostIp);
        arp_add(dev.ip1, dev.mac1, dev.local_ip);
        route_add(dev.ip1, 0xFFFFFFFFu, dev.local_ip, dev.local_ip);
        { TempReach reach(dev); }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the calls must not crash";
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop CAP_NET_ADMIN";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tables(), before);
}

INSTANTIATE_TEST_SUITE_P(Helper, IphelpLabNoHelper,
                         ::testing::Values("", "/nonexistent/sorvel-nethelper"));

// ---------------------------------------------------------------------------
// Without CAP_NET_ADMIN the library has sorvel-nethelper make the changes.

// One byte over a pipe; false when the other side went away.
bool put_byte(int fd)
{
    return write(fd, "x", 1) == 1;
}

bool get_byte(int fd)
{
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 20000) == 1 && read(fd, &c, 1) == 1;
}

// How the process comes to lack CAP_NET_ADMIN: root that dropped it with
// capset runs the helper of the build tree; an ordinary user (nobody) runs a
// copy that carries cap_net_admin+ep, as the package installs it.
enum class Unprivileged { dropped_by_capset, ordinary_user };

class IphelpLabHelper : public IphelpLab, public ::testing::WithParamInterface<Unprivileged> {
protected:
    void SetUp() override
    {
        IphelpLab::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        helper_ = SORVEL_NETHELPER_BUILD;
        if (GetParam() != Unprivileged::ordinary_user)
            return;
        if (!lab::run("command -v setcap >/dev/null 2>&1"))
            GTEST_SKIP() << "setcap is not available";
        char templ[] = "/tmp/sorvel-nethelper-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        helper_ = dir_ + "/sorvel-nethelper";
        std::error_code ec;
        std::filesystem::copy_file(SORVEL_NETHELPER_BUILD, helper_, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_EQ(chmod(helper_.c_str(), 0755), 0);
        if (!lab::run("setcap cap_net_admin+ep '" + helper_ + "' 2>/dev/null"))
            GTEST_SKIP() << "file capabilities cannot be set in " << dir_;
    }

    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        IphelpLab::TearDown();
    }

    // In the forked child: gives up CAP_NET_ADMIN the way the parameter says.
    bool become_unprivileged() const
    {
        if (GetParam() == Unprivileged::dropped_by_capset)
            return drop_net_admin();
        const uid_t nobody = 65534;
        return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0 &&
               !net_admin_effective();
    }

    std::string dir_;
    std::string helper_;
};

TEST_P(IphelpLabHelper, WithoutNetAdminTheHelperMakesAndRemovesTheEntries)
{
    start_echo();
    const Tables before = tables();
    EXPECT_FALSE(exchange(kDevIp));
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!become_unprivileged())
            _exit(3);
        setenv("VUVE_NETHELPER", helper_.c_str(), 1);
        {
            TempReach reach(device(kDevIp, kHostIp2));
            if (!put_byte(ready[1]) || !get_byte(done[0]))
                _exit(4);
        }
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    const bool in_bracket = get_byte(ready[0]);
    EXPECT_TRUE(in_bracket);
    if (in_bracket) {
        EXPECT_EQ(neigh_of(kDevIp), std::string(kDevIp) + " lladdr " + kDevMac + " PERMANENT\n");
        EXPECT_EQ(host_routes(kDevIp), std::string(kDevIp) + " dev vh0 proto static scope link src " +
                                           kHostIp2 + " metric 276\n");
        std::string source;
        EXPECT_TRUE(exchange(kDevIp, &source));
        EXPECT_EQ(source, kHostIp2);
    }
    put_byte(done[1]);
    close(done[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not give up CAP_NET_ADMIN";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tables(), before);
    EXPECT_FALSE(exchange(kDevIp));
}

INSTANTIATE_TEST_SUITE_P(Way, IphelpLabHelper,
                         ::testing::Values(Unprivileged::dropped_by_capset,
                                           Unprivileged::ordinary_user),
                         [](const auto &c) {
                             return c.param == Unprivileged::ordinary_user ? "ordinary_user"
                                                                           : "dropped_by_capset";
                         });

// Requests sorvel-nethelper refuses leave both tables as they are, whatever
// stands in them.

struct HelperRefusal {
    const char *name;
    std::vector<std::string> setup;  // `ip` arguments in the host namespace
    std::vector<std::string> args;
    int exit_code;
};

void PrintTo(const HelperRefusal &c, std::ostream *os)
{
    *os << c.name;
}

const HelperRefusal kRefusals[] = {
    {"neighbour_on_the_hosts_subnet", {},
     {"neigh", "add", "192.0.2.50", kDevMac, kHostIp}, 2},
    {"route_to_the_hosts_own_address", {}, {"route", "add", kHostIp2, kHostIp}, 2},
    {"local_address_not_on_host", {}, {"route", "add", kDevIp, "192.0.2.99"}, 2},
    {"loopback_address", {}, {"route", "add", "127.0.0.5", kHostIp}, 2},
    {"extra_argument", {}, {"neigh", "add", kDevIp, kDevMac, kHostIp, "dev"}, 2},
    {"mac_in_another_form", {}, {"neigh", "add", kDevIp, "02005e100007", kHostIp}, 2},
    {"remove_entry_with_another_mac",
     {std::string("neigh add ") + kDevIp + " lladdr 02:00:5e:10:00:42 dev vh0 nud permanent"},
     {"neigh", "del", kDevIp, kDevMac, kHostIp}, 1},
    {"remove_learnt_entry",
     {std::string("neigh add ") + kDevIp + " lladdr " + kDevMac + " dev vh0 nud stale"},
     {"neigh", "del", kDevIp, kDevMac, kHostIp}, 1},
    {"remove_administrators_route", {std::string("route add ") + kDevIp + "/32 dev vh0"},
     {"route", "del", kDevIp, kHostIp}, 1},
    {"remove_route_of_another_source",
     {std::string("route add ") + kDevIp + "/32 dev vh0 proto static src " + kHostIp2 +
      " metric 276"},
     {"route", "del", kDevIp, kHostIp}, 1},
    {"remove_route_of_another_table",
     {std::string("route add ") + kDevIp + "/32 dev vh0 proto static src " + kHostIp +
      " metric 276 table 100"},
     {"route", "del", kDevIp, kHostIp}, 1},
    {"remove_what_is_not_there", {}, {"neigh", "del", kDevIp, kDevMac, kHostIp}, 1},
};

// Runs the helper with args and an empty environment; its exit code, or -1.
int run_helper(const std::vector<std::string> &args)
{
    std::vector<std::string> words{SORVEL_NETHELPER_BUILD};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    char *envp[] = {nullptr};
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class IphelpLabHelperRefuses : public IphelpLab,
                               public ::testing::WithParamInterface<HelperRefusal> {};

TEST_P(IphelpLabHelperRefuses, TablesStayAsTheyWere)
{
    const HelperRefusal &c = GetParam();
    for (const std::string &args : c.setup)
        ASSERT_TRUE(lab_.ip(lab_.host, args)) << args;
    const Tables before = tables();
    EXPECT_EQ(run_helper(c.args), c.exit_code);
    EXPECT_EQ(tables(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, IphelpLabHelperRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto &c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// Brackets of several devices overlap in time; each keeps its own route for
// its whole exchange and removes only its own entries.

TEST_F(IphelpLab, OverlappingBracketsKeepEachOthersEntries)
{
    const Tables before = tables();
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> missing{0};
    std::atomic<int> lingering{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            std::string ip = "203.0.113." + std::to_string(20 + t);
            _DSDEVICE dev = device(ip.c_str(), t % 2 == 0 ? kHostIp : kHostIp2);
            for (int round = 0; round < kRounds; ++round) {
                {
                    TempReach reach(dev);
                    uint32_t source = 0;
                    if (!routed(dev.ip1, &source) || source != dev.local_ip)
                        ++missing;
                    std::this_thread::yield();
                    if (!routed(dev.ip1))
                        ++missing;
                }
                if (routed(dev.ip1))
                    ++lingering;
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(lingering.load(), 0);
    EXPECT_EQ(tables(), before);
}

// ---------------------------------------------------------------------------
// Through the public interface: a simulated device in the device namespace
// answers a broadcast search although its address lies in no subnet of the
// host, and a UDP command to it works only through the bracket.

// The search callback has no context argument; one test runs at a time.
std::vector<_DSDEVICE> g_found;

int32_t on_found(_DSDEVICE *dev)
{
    if (dev != nullptr)
        g_found.push_back(*dev);
    return 1;
}

constexpr uint8_t kStatusCommand = 22;

class ReachLab : public IphelpLab {
protected:
    void SetUp() override
    {
        IphelpLab::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_found.clear();
        ASSERT_EQ(vuve_init(), VUVE_OK);
        started_ = true;
        vuve_set_search_timing(300, 2);

        devsim::Options options;
        options.mode = devsim::SocketMode::shared;  // receives the broadcast
        options.on_request = [this](size_t, const devsim::RequestRecord &r) {
            if (r.command != kStatusCommand)
                return;
            // The library is waiting for this reply: its entries are in place.
            Tables now = tables();
            std::lock_guard<std::mutex> guard(during_lock_);
            during_ = now;
            status_from_ = r.from;
        };
        sim_ = std::make_unique<devsim::Simulator>(options);
        devsim::DeviceConfig c;
        c.generation = devsim::Generation::framed;
        c.address = kDevIp;
        c.id = 0x80001234u;
        c.model = 0x0051;
        std::memcpy(c.mac1.data(), kMac, 6);
        c.status = _DSSTATUS{0x11223344u, 0x55667788u, 0x0102u, 0x0003u, 0x0004u};
        sim_->add_device(c);
        // The simulator's sockets belong to the namespace they are opened in.
        ASSERT_TRUE(lab_.enter(lab_.dev));
        sim_->start();
        ASSERT_TRUE(lab_.enter(lab_.host));
    }

    void TearDown() override
    {
        if (sim_)
            sim_->stop();
        if (started_)
            vuve_cleanup();
        IphelpLab::TearDown();
    }

    // Searches and returns the one device found.
    bool find(uint32_t target, _DSDEVICE &out)
    {
        g_found.clear();
        if (vuve_search(target, on_found) != VUVE_OK || g_found.empty())
            return false;
        out = g_found.front();
        return true;
    }

    int32_t get_status(const _DSDEVICE &dev, _DSSTATUS &status)
    {
        int32_t handle = -1;
        if (vuve_open(&dev, &handle) != VUVE_OK)
            return VUVE_ERR_FAIL;
        int32_t r = vuve_get_status(handle, &status);
        vuve_close(handle);
        return r;
    }

    std::optional<Tables> during()
    {
        std::lock_guard<std::mutex> guard(during_lock_);
        return during_;
    }

    std::unique_ptr<devsim::Simulator> sim_;
    bool started_ = false;
    std::mutex during_lock_;
    std::optional<Tables> during_;
    uint32_t status_from_ = 0;
};

TEST_F(ReachLab, DeviceFoundByBroadcastIsReachedThroughTheBracket)
{
    const Tables before = tables();
    _DSDEVICE dev{};
    ASSERT_TRUE(find(0xFFFFFFFFu, dev));
    EXPECT_EQ(dev.flags & VUVE_DEV_DIRECTED, 0);
    EXPECT_EQ(dev.ip1, ip4(kDevIp));
    EXPECT_TRUE(dev.local_ip == ip4(kHostIp) || dev.local_ip == ip4(kHostIp2));
    EXPECT_EQ(0, std::memcmp(dev.mac1, kMac, 6));

    // The same descriptor marked as found by a directed search gets no
    // bracket, and the host has no route to the device.
    _DSDEVICE unbracketed = dev;
    unbracketed.flags |= VUVE_DEV_DIRECTED;
    _DSSTATUS status{};
    EXPECT_NE(get_status(unbracketed, status), VUVE_OK);
    EXPECT_FALSE(during()) << "the request must not have reached the device";

    ASSERT_EQ(get_status(dev, status), VUVE_OK);
    EXPECT_EQ(status.value0, 0x11223344u);
    EXPECT_EQ(status.value1, 0x55667788u);
    std::optional<Tables> seen = during();
    ASSERT_TRUE(seen);
    const std::string local = inet_ntoa(in_addr{dev.local_ip});
    EXPECT_EQ(status_from_, dev.local_ip);
    EXPECT_NE(seen->neigh.find(std::string(kDevIp) + " dev vh0 lladdr " + kDevMac + " PERMANENT"),
              std::string::npos)
        << seen->neigh;
    EXPECT_NE(seen->routes.find(std::string(kDevIp) +
                                " dev vh0 proto static scope link src " + local + " metric 276"),
              std::string::npos)
        << seen->routes;

    // Afterwards neither entry remains.
    EXPECT_EQ(neigh_of(kDevIp), "");
    EXPECT_EQ(host_routes(kDevIp), "");
    EXPECT_EQ(tables(), before);
}

TEST_F(ReachLab, DeviceFoundByDirectedSearchGetsNoEntries)
{
    // Ordinary routing reaches the device's subnet here.
    ASSERT_TRUE(lab_.ip(lab_.host, "route add 203.0.113.0/24 dev vh0"));
    _DSDEVICE dev{};
    ASSERT_TRUE(find(ip4(kDevIp), dev));
    EXPECT_EQ(dev.flags & VUVE_DEV_DIRECTED, VUVE_DEV_DIRECTED);
    const Tables before = tables();

    _DSSTATUS status{};
    ASSERT_EQ(get_status(dev, status), VUVE_OK);
    EXPECT_EQ(status.value0, 0x11223344u);
    std::optional<Tables> seen = during();
    ASSERT_TRUE(seen);
    // The kernel's own neighbour entry for the device may appear; nothing
    // permanent and no host route.
    EXPECT_EQ(seen->neigh.find("PERMANENT"), std::string::npos) << seen->neigh;
    EXPECT_EQ(seen->routes, before.routes);
    EXPECT_EQ(host_routes(kDevIp), "");
    EXPECT_EQ(tables().routes, before.routes);
}

} // namespace
