// Temporary reach in a network namespace: the library runs in the "host"
// namespace, a UDP echo socket in the "device" namespace stands for a device
// whose (private) address lies outside every subnet of the host. Entries the
// host already has, and addresses the reach policy keeps to the host, leave
// every table as it was.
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

#include "devsim.h"
#include "netns_lab.h"
#include "vksock/iphelp.h"
#include "vksock/nethelper_client.h"
#include "vksock/proc_identity.h"
#include "vksock/reach_policy.h"
#include "vuve.h"
#include "vuve_defs.h"

using namespace vuve;

namespace {

uint32_t ip4(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

constexpr const char *kDevIp = "10.77.0.7";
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

// The host's IPv4 neighbour, route and rule tables as text.
struct Tables {
    std::string neigh;
    std::string routes;
    std::string rules;
    bool operator==(const Tables &) const = default;
};

void PrintTo(const Tables &t, std::ostream *os)
{
    *os << "\nneigh:\n" << t.neigh << "routes:\n" << t.routes << "rules:\n" << t.rules;
}

// The routing table the program uses for user uid, as `ip` names it.
std::string table_of(uid_t uid)
{
    return std::to_string(*reach_table(static_cast<uint32_t>(uid)));
}

// How `ip route` shows the writer of a marked route: "metric PID" and the
// realm that names its start ("realm T", or "realms F/T" for the upper half).
std::string writer_text(pid_t pid)
{
    std::optional<ProcIdentity> id = proc_identity(static_cast<uint32_t>(pid));
    if (!id)
        return "metric " + std::to_string(pid) + " (unknown start)";
    const uint32_t realm = reach_writer_realm(id->start_ticks);
    const uint32_t from = realm >> 16;
    const uint32_t to = realm & 0xFFFF;
    return "metric " + std::to_string(pid) +
           (from != 0 ? " realms " + std::to_string(from) + "/" + std::to_string(to)
                      : " realm " + std::to_string(to));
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
        ASSERT_TRUE(lab_.ip(d, std::string("addr add ") + kDevIp + "/16 dev vd0"));
        ASSERT_TRUE(lab_.ip(d, "link set vd0 up"));
        // The device answers on its link whatever the sender's subnet.
        ASSERT_TRUE(lab_.ip(d, "route add 192.0.2.0/24 dev vd0"));
        ASSERT_TRUE(lab_.ip(d, "route add 198.51.100.0/24 dev vd0"));
        ASSERT_TRUE(lab_.enter(h));
    }

    Tables tables() const
    {
        // The kernel's own entries come and go with the traffic of the
        // exchange; the program writes only permanent ones.
        return {lab_.ip_out(lab_.host, "-4 neigh show nud permanent"),
                lab_.ip_out(lab_.host, "-4 route show table all"),
                lab_.ip_out(lab_.host, "-4 rule show")};
    }

    // The fixed (permanent) neighbour entry for ip, or empty.
    std::string neigh_of(const char *ip) const
    {
        return lab_.ip_out(lab_.host,
                           std::string("-4 neigh show to ") + ip + " dev vh0 nud permanent");
    }

    // Routes of a table to exactly ip/32.
    std::string host_routes(const char *ip, const std::string &table = "main") const
    {
        return lab_.ip_out(lab_.host, "-4 route show table " + table + " exact " + ip + "/32");
    }

    // The uid rule of user uid, or empty.
    std::string uid_rule(uid_t uid) const
    {
        std::string rules = lab_.ip_out(lab_.host, "-4 rule show");
        std::string want = "uidrange " + std::to_string(uid) + "-" + std::to_string(uid) +
                           " lookup " + table_of(uid);
        size_t at = rules.find(want);
        if (at == std::string::npos)
            return {};
        size_t start = rules.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        return rules.substr(start, rules.find('\n', at) - start);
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
// address of the host's interface: a host route in the user's own table,
// selected by a uid rule, and a neighbour entry, all marked and all gone
// afterwards.

class IphelpLabBracket : public IphelpLab, public ::testing::WithParamInterface<const char *> {};

TEST_P(IphelpLabBracket, EntriesExistOnlyDuringTheExchange)
{
    const char *local = GetParam();
    start_echo();
    const Tables before = tables();
    EXPECT_FALSE(exchange(kDevIp)) << "the device must be out of reach without the bracket";
    {
        TempReach reach(device(kDevIp, local));
        const std::string n = neigh_of(kDevIp);
        EXPECT_EQ(n.rfind(std::string(kDevIp) + " lladdr " + kDevMac + " ", 0), 0u) << n;
        EXPECT_NE(n.find("PERMANENT"), std::string::npos) << n;
        EXPECT_EQ(host_routes(kDevIp), "") << "the main table stays as it is";
        EXPECT_EQ(host_routes(kDevIp, table_of(0)),
                  std::string(kDevIp) + " dev vh0 proto " + std::to_string(kReachProtocol) +
                       " scope link src " + local + " " + writer_text(getpid()) + "\n");
        EXPECT_NE(uid_rule(0), "");
        EXPECT_EQ(uid_rule(0).rfind(std::to_string(kReachRulePriority) + ":", 0), 0u)
            << uid_rule(0);

        std::string source;
        EXPECT_TRUE(exchange(kDevIp, &source));
        EXPECT_EQ(source, local);
    }
    EXPECT_EQ(neigh_of(kDevIp), "");
    EXPECT_EQ(uid_rule(0), "");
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
    EXPECT_EQ(neigh_of(kDevIp).rfind(std::string(kDevIp) + " lladdr 02:00:5e:10:00:99 ", 0), 0u);
    EXPECT_FALSE(exchange(kDevIp));
}

// Brackets for the same device nest; the entries go with the last one.
TEST_F(IphelpLab, NestedBracketsShareTheEntries)
{
    start_echo();
    const Tables before = tables();
    {
        TempReach outer(device(kDevIp, kHostIp));
        {
            TempReach inner(device(kDevIp, kHostIp));
            EXPECT_TRUE(exchange(kDevIp));
        }
        EXPECT_TRUE(exchange(kDevIp)) << "the inner bracket must not take the entries away";
    }
    EXPECT_EQ(tables(), before);
}

// A hold (web console, telnet) keeps the entries past the exchange until the
// library stops.
TEST_F(IphelpLab, HeldEntriesLastUntilTheLibraryStops)
{
    start_echo();
    const Tables before = tables();
    const _DSDEVICE dev = device(kDevIp, kHostIp);
    reach_hold(dev.ip1, dev.mac1, dev.local_ip);
    { TempReach exchange_over(dev); }
    EXPECT_TRUE(exchange(kDevIp)) << "the hold must outlast an exchange";
    iphelp_cleanup();
    EXPECT_FALSE(exchange(kDevIp));
    EXPECT_EQ(tables(), before);
}

// ---------------------------------------------------------------------------
// Devices the policy keeps to the host, and entries the host already has:
// every table stays as it was, before, during and after, while the exchange
// is still tried.

struct NoChangeCase {
    const char *name;
    std::vector<std::string> setup;  // `ip` arguments in the host namespace
    _DSDEVICE dev;
};

void PrintTo(const NoChangeCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kStaticNeigh =
    std::string("neigh add ") + kDevIp + " lladdr 02:00:5e:10:00:42 dev vh0 nud permanent";

const NoChangeCase kNoChange[] = {
    {"directed_device", {}, device(kDevIp, kHostIp, VUVE_DEV_DIRECTED)},
    {"directed_legacy_device", {},
     device(kDevIp, kHostIp, VUVE_DEV_DIRECTED | VUVE_DEV_LEGACY)},
    {"device_ip_zero", {}, device("0.0.0.0", kHostIp)},
    {"device_ip_broadcast", {}, device("255.255.255.255", kHostIp)},
    {"local_ip_not_on_host", {}, device(kDevIp, "192.0.2.99")},
    {"local_ip_zero", {}, device(kDevIp, "0.0.0.0")},
    {"local_ip_broadcast", {}, device(kDevIp, "255.255.255.255")},
    {"claims_the_gateway", {"route add default via 10.77.0.1 dev vh0 onlink"},
     device("10.77.0.1", kHostIp)},
    {"claims_a_pinned_host_route",
     {std::string("route add ") + kDevIp + "/32 via 192.0.2.254 dev vh0 metric 50"},
     device(kDevIp, kHostIp)},
    {"claims_a_next_hop_of_a_multipath_route",
     {"route add 192.168.50.0/24 nexthop via 10.77.0.1 dev vh0 onlink nexthop via 10.77.0.2 dev "
      "vh0 onlink"},
     device("10.77.0.2", kHostIp)},
    {"claims_an_address_of_another_link",
     {"link add dm0 type veth peer name dm1", "link set dm0 up", "route add 10.77.0.0/16 dev dm0"},
     device(kDevIp, kHostIp)},
    {"outside_the_allowed_ranges", {"route add default via 192.0.2.254 dev vh0"},
     device("203.0.113.7", kHostIp)},
    {"has_a_static_neighbour_entry", {kStaticNeigh}, device(kDevIp, kHostIp)},
    {"address_inside_the_hosts_subnet", {}, device("192.0.2.50", kHostIp)},
};

class IphelpLabNoChange : public IphelpLab, public ::testing::WithParamInterface<NoChangeCase> {};

TEST_P(IphelpLabNoChange, TablesStayAsTheyWere)
{
    const NoChangeCase &c = GetParam();
    for (const std::string &args : c.setup)
        ASSERT_TRUE(lab_.ip(lab_.host, args)) << args;
    const Tables before = tables();
    {
        TempReach reach(c.dev);
        exchange(inet_ntoa(in_addr{c.dev.ip1}));  // tried; whether it is answered does not matter
        EXPECT_EQ(tables(), before) << "during";
    }
    EXPECT_EQ(tables(), before) << "after";
}

INSTANTIATE_TEST_SUITE_P(Cases, IphelpLabNoChange, ::testing::ValuesIn(kNoChange),
                         [](const auto &c) { return std::string(c.param.name); });

// An administrator's entry for the device that a forged reply names is used
// as it is: the exchange reaches the device through it, and it stays.
TEST_F(IphelpLab, EntriesAlreadyThereAreUsedAndKept)
{
    start_echo();
    ASSERT_TRUE(lab_.ip(lab_.host, std::string("route add ") + kDevIp + "/32 dev vh0 src " +
                                       kHostIp));
    ASSERT_TRUE(lab_.ip(lab_.host, std::string("neigh add ") + kDevIp + " lladdr " + kDevMac +
                                       " dev vh0 nud permanent"));
    const Tables before = tables();
    {
        TempReach reach(device(kDevIp, kHostIp));
        EXPECT_TRUE(exchange(kDevIp));
        EXPECT_EQ(tables(), before);
    }
    EXPECT_EQ(tables(), before);
}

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
        reach_open(dev.ip1, dev.mac1, dev.local_ip);
        reach_close(dev.ip1, dev.mac1, dev.local_ip);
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

constexpr uid_t kNobody = 65534;

// A copy of the helper of the build tree that carries cap_net_admin+ep, as
// the package installs it; empty when file capabilities cannot be set here.
class HelperCopy {
public:
    HelperCopy()
    {
        if (!lab::run("command -v setcap >/dev/null 2>&1"))
            return;
        char templ[] = "/tmp/sorvel-nethelper-XXXXXX";
        if (mkdtemp(templ) == nullptr)
            return;
        dir_ = templ;
        const std::string path = dir_ + "/sorvel-nethelper";
        const std::string tables = dir_ + "/sorvel-nethelper-tables";
        const std::filesystem::path build(SORVEL_NETHELPER_BUILD);
        std::error_code ec;
        std::filesystem::copy_file(build, path, ec);
        if (!ec)
            std::filesystem::copy_file(build.parent_path() / "sorvel-nethelper-tables", tables, ec);
        if (ec || chmod(dir_.c_str(), 0755) != 0 || chmod(path.c_str(), 0755) != 0 ||
            chmod(tables.c_str(), 0755) != 0 ||
            !lab::run("setcap cap_net_admin+ep '" + path + "' 2>/dev/null"))
            return;
        path_ = path;
    }
    ~HelperCopy()
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    HelperCopy(const HelperCopy &) = delete;
    HelperCopy &operator=(const HelperCopy &) = delete;

    const std::string &path() const { return path_; }
    // The second stage beside the copy.
    std::string tables_path() const { return dir_ + "/sorvel-nethelper-tables"; }

private:
    std::string dir_;
    std::string path_;
};

bool become_user(uid_t uid);

// In a forked child: becomes an ordinary user without any capability.
bool become_nobody()
{
    return become_user(kNobody);
}

// How the process comes to lack CAP_NET_ADMIN: root that dropped it with
// capset runs the helper of the build tree; an ordinary user (nobody) runs a
// copy that carries cap_net_admin+ep.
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
        if (copy_.path().empty())
            GTEST_SKIP() << "file capabilities cannot be set here";
        helper_ = copy_.path();
    }

    // In the forked child: gives up CAP_NET_ADMIN the way the parameter says.
    bool become_unprivileged() const
    {
        if (GetParam() == Unprivileged::dropped_by_capset)
            return drop_net_admin();
        return become_nobody();
    }

    uid_t child_uid() const { return GetParam() == Unprivileged::ordinary_user ? kNobody : 0; }

    HelperCopy copy_;
    std::string helper_;
};

// The other user's traffic (root's here) keeps its normal path, through the
// default gateway, while the helper's entries serve the user who asked.
TEST_P(IphelpLabHelper, TheHelperMakesAndRemovesTheEntriesForThisUserOnly)
{
    start_echo();
    ASSERT_TRUE(lab_.ip(lab_.host, "route add default via 192.0.2.254 dev vh0"));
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
            std::string source;
            if (!exchange(kDevIp, &source) || source != kHostIp2)
                _exit(5);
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
        const std::string n = neigh_of(kDevIp);
        EXPECT_EQ(n.rfind(std::string(kDevIp) + " lladdr " + kDevMac + " ", 0), 0u) << n;
        EXPECT_EQ(host_routes(kDevIp, table_of(child_uid())),
                  std::string(kDevIp) + " dev vh0 proto " + std::to_string(kReachProtocol) +
                       " scope link src " + kHostIp2 + " " + writer_text(child) + "\n");
        EXPECT_NE(uid_rule(child_uid()), "");
        const std::string theirs =
            lab_.ip_out(lab_.host, std::string("route get ") + kDevIp + " uid " +
                                       std::to_string(child_uid()));
        EXPECT_NE(theirs.find(std::string(kDevIp) + " dev vh0 table " + table_of(child_uid())),
                  std::string::npos)
            << theirs;
        if (child_uid() != 0) {
            // Another user, root here, still goes through the gateway.
            const std::string mine =
                lab_.ip_out(lab_.host, std::string("route get ") + kDevIp + " uid 0");
            EXPECT_NE(mine.find("via 192.0.2.254"), std::string::npos) << mine;
            EXPECT_FALSE(exchange(kDevIp));
        }
    }
    put_byte(done[1]);
    close(done[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not give up CAP_NET_ADMIN";
    EXPECT_NE(WEXITSTATUS(status), 5) << "the exchange through the helper's entries failed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tables(), before);
}

INSTANTIATE_TEST_SUITE_P(Way, IphelpLabHelper,
                         ::testing::Values(Unprivileged::dropped_by_capset,
                                           Unprivileged::ordinary_user),
                         [](const auto &c) {
                             return c.param == Unprivileged::ordinary_user ? "ordinary_user"
                                                                           : "dropped_by_capset";
                         });

// Requests sorvel-nethelper refuses, run by an ordinary user, leave every
// table as it is, whatever stands in them.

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

std::vector<std::string> add_args(const char *ip, const char *local = kHostIp,
                                  const char *mac = kDevMac)
{
    return {"add", ip, mac, local};
}

// The limit of marked routes of a process that runs (the test's own) in the
// table of user uid.
std::vector<std::string> full_table(uid_t uid, const char *prefix = "10.78.0.")
{
    std::vector<std::string> setup;
    for (size_t i = 0; i < kReachMaxEntriesPerUser; ++i)
        setup.push_back("route add " + std::string(prefix) + std::to_string(i + 1) +
                        "/32 dev vh0 table " + table_of(uid) + " proto " +
                        std::to_string(kReachProtocol) + " metric " + std::to_string(getpid()));
    return setup;
}

const HelperRefusal kRefusals[] = {
    {"claims_the_gateway", {"route add default via 10.77.0.1 dev vh0 onlink"},
     add_args("10.77.0.1"), 2},
    {"claims_a_pinned_host_route",
     {std::string("route add ") + kDevIp + "/32 via 192.0.2.254 dev vh0 metric 50"},
     add_args(kDevIp), 2},
    {"claims_an_address_of_another_link",
     {"link add dm0 type veth peer name dm1", "link set dm0 up", "route add 10.77.0.0/16 dev dm0"},
     add_args(kDevIp), 2},
    {"outside_the_allowed_ranges", {}, add_args("203.0.113.7"), 2},
    {"has_a_static_neighbour_entry", {kStaticNeigh}, add_args(kDevIp), 2},
    {"inside_the_hosts_subnet", {}, add_args("192.0.2.50"), 2},
    {"the_hosts_own_address", {}, add_args(kHostIp2), 2},
    {"local_address_not_on_host", {}, add_args(kDevIp, "192.0.2.99"), 2},
    {"local_address_on_a_tunnel",
     {"tuntap add dev tn0 mode tun", "link set tn0 up", "addr add 192.168.200.1/32 dev tn0"},
     add_args(kDevIp, "192.168.200.1"), 2},
    {"loopback_address", {}, add_args("127.0.0.5"), 2},
    {"old_request_form", {}, {"neigh", "add", kDevIp, kDevMac, kHostIp}, 2},
    {"extra_argument", {}, {"add", kDevIp, kDevMac, kHostIp, "dev"}, 2},
    {"mac_in_another_form", {}, {"add", kDevIp, "02005e100007", kHostIp}, 2},
    {"too_many_entries", full_table(kNobody), add_args(kDevIp), 2},
    {"remove_administrators_entries",
     {kStaticNeigh, std::string("route add ") + kDevIp + "/32 dev vh0 table " + table_of(kNobody) +
                        " proto static metric 0"},
     {"del", kDevIp, "02:00:5e:10:00:42", kHostIp}, 1},
    {"remove_what_is_not_there", {}, {"del", kDevIp, kDevMac, kHostIp}, 1},
};

// In a forked child: becomes user uid (group uid, no supplementary groups)
// without any capability.
bool become_user(uid_t uid)
{
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0 &&
           !net_admin_effective();
}

// In a process of the user: starts the helper at path with args and the
// environment env, its standard output and error on out_fd (or /dev/null),
// and waits for it; its exit code, or -1.
int spawn_helper(const std::string &path, const std::vector<std::string> &args,
                 const std::vector<std::string> &env = {}, int out_fd = -1)
{
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars = env;
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t helper = fork();
    if (helper < 0)
        return -1;
    if (helper == 0) {
        const int out = out_fd >= 0 ? out_fd : open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(out, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(helper, &status, 0) != helper || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs the helper at path as user uid: a process of that user starts it and
// waits for it, as the library does. Its exit code, or -1; output, when
// given, receives what the helper printed.
int run_helper_as(uid_t uid, const std::string &path, const std::vector<std::string> &args,
                  const std::vector<std::string> &env = {}, std::string *output = nullptr)
{
    int out[2] = {-1, -1};
    if (output != nullptr && pipe2(out, O_CLOEXEC) != 0)
        return -1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (!become_user(uid))
            _exit(126);
        const int code = spawn_helper(path, args, env, out[1]);
        _exit(code < 0 ? 255 : code);
    }
    if (output != nullptr) {
        close(out[1]);
        char buf[256];
        ssize_t n = 0;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            output->append(buf, static_cast<size_t>(n));
        close(out[0]);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    const int code = WEXITSTATUS(status);
    return code == 255 || code == 126 ? -1 : code;
}

int run_helper_as_nobody(const std::string &path, const std::vector<std::string> &args)
{
    return run_helper_as(kNobody, path, args);
}

class IphelpLabHelperRefuses : public IphelpLab,
                               public ::testing::WithParamInterface<HelperRefusal> {};

TEST_P(IphelpLabHelperRefuses, TablesStayAsTheyWere)
{
    const HelperRefusal &c = GetParam();
    HelperCopy copy;
    if (copy.path().empty())
        GTEST_SKIP() << "file capabilities cannot be set here";
    for (const std::string &args : c.setup)
        ASSERT_TRUE(lab_.ip(lab_.host, args)) << args;
    const Tables before = tables();
    EXPECT_EQ(run_helper_as_nobody(copy.path(), c.args), c.exit_code);
    EXPECT_EQ(tables(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, IphelpLabHelperRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto &c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// Hostile networks and shared hosts: each test below is one way a LAN host
// or another member of the helper's group could steer traffic or shut others
// out, and shows that it fails.

// The marked routes in the table of user uid.
size_t marked_routes(const lab::NetnsLab &lab, uid_t uid)
{
    const std::string routes = lab.ip_out(lab.host, "-4 route show table " + table_of(uid) +
                                                        " proto " + std::to_string(kReachProtocol));
    size_t n = 0;
    for (size_t at = routes.find(" dev "); at != std::string::npos;
         at = routes.find(" dev ", at + 1))
        ++n;
    return n;
}

// A full-tunnel VPN set up the way wg-quick does: a default route in a table
// of its own through the tunnel, chosen by policy rules, while the main table
// keeps the LAN's default. A forged search reply on the LAN names an address
// that the tunnel carries; the user's route to it never leaves the tunnel.
TEST_F(IphelpLab, FullTunnelVpnKeepsAForgedAddressInTheTunnel)
{
    const std::string &h = lab_.host;
    ASSERT_TRUE(lab_.ip(h, "route add default via 192.0.2.254 dev vh0"));
    ASSERT_TRUE(lab_.ip(h, "link add vt0 type veth peer name vt1"));
    ASSERT_TRUE(lab_.ip(h, "addr add 172.16.99.2/32 dev vt0"));
    ASSERT_TRUE(lab_.ip(h, "link set vt0 up"));
    ASSERT_TRUE(lab_.ip(h, "link set vt1 up"));
    ASSERT_TRUE(lab_.ip(h, "route add default dev vt0 table 51820"));
    ASSERT_TRUE(lab_.ip(h, "rule add not fwmark 51820 table 51820"));
    ASSERT_TRUE(lab_.ip(h, "rule add table main suppress_prefixlength 0"));
    const char *carried = "10.1.1.5";
    auto route_of = [&](uid_t uid) {
        return lab_.ip_out(h, std::string("route get ") + carried + " uid " + std::to_string(uid));
    };
    const std::string root_before = route_of(0);
    const std::string nobody_before = route_of(kNobody);
    ASSERT_NE(root_before.find(" dev vt0 "), std::string::npos) << root_before;
    const Tables before = tables();

    // The library's own path (root, CAP_NET_ADMIN).
    {
        TempReach reach(device(carried, kHostIp));
        EXPECT_EQ(route_of(0), root_before) << "during";
        EXPECT_EQ(tables(), before);
    }
    EXPECT_EQ(route_of(0), root_before) << "after";

    // The helper, for an ordinary user.
    HelperCopy copy;
    if (!copy.path().empty()) {
        EXPECT_EQ(run_helper_as_nobody(copy.path(), add_args(carried)), 2);
        EXPECT_EQ(route_of(kNobody), nobody_before);
    }
    EXPECT_EQ(tables(), before);
}

// The helper serves only a live parent of the same user: started by a process
// whose parent has exited (it then belongs to pid 1 or a subreaper), it
// records nothing, so no entry outlives every sweep.
TEST_F(IphelpLab, HelperWhoseParentExitedFirstWritesNothing)
{
    HelperCopy copy;
    if (copy.path().empty())
        GTEST_SKIP() << "file capabilities cannot be set here";
    const Tables before = tables();
    int told[2];
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        if (!become_nobody())
            _exit(3);
        const pid_t me = getpid();
        pid_t orphan = fork();
        if (orphan < 0)
            _exit(4);
        if (orphan == 0) {
            // Becomes the helper once the shell is gone.
            for (int i = 0; i < 10000 && getppid() == me; ++i)
                usleep(1000);
            std::vector<std::string> words{copy.path(), "add", kDevIp, kDevMac, kHostIp};
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            char *envp[] = {nullptr};
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execve(argv[0], argv.data(), envp);
            _exit(127);
        }
        (void)!write(told[1], &orphan, sizeof orphan);
        _exit(0);
    }
    close(told[1]);
    pid_t orphan = 0;
    ASSERT_EQ(read(told[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    close(told[0]);
    // The helper is no child of this process: watch it through a descriptor.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, orphan, 0));
    int status = 0;
    ASSERT_EQ(waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 20000), 1) << "the orphaned helper did not finish";
        close(pidfd);
    }
    EXPECT_EQ(marked_routes(lab_, kNobody), 0u);
    EXPECT_EQ(tables(), before);
}

// One member of the group at the limit shuts out only himself: another user
// still reaches a device.
TEST_F(IphelpLab, SecondUserReachesADeviceWhileTheFirstIsAtTheLimit)
{
    HelperCopy copy;
    if (copy.path().empty())
        GTEST_SKIP() << "file capabilities cannot be set here";
    constexpr uid_t kOther = 64999;  // needs no account
    for (const std::string &args : full_table(kNobody))
        ASSERT_TRUE(lab_.ip(lab_.host, args)) << args;
    const Tables full = tables();
    EXPECT_EQ(run_helper_as(kNobody, copy.path(), add_args(kDevIp)), 2);
    EXPECT_EQ(tables(), full);

    const std::string route = "route get " + std::string(kDevIp) + " uid " + std::to_string(kOther);
    EXPECT_EQ(run_helper_as(kOther, copy.path(), add_args(kDevIp)), 0);
    const std::string theirs = lab_.ip_out(lab_.host, route);
    EXPECT_NE(theirs.find(std::string(kDevIp) + " dev vh0 table " + table_of(kOther)),
              std::string::npos)
        << theirs;
    EXPECT_EQ(marked_routes(lab_, kNobody), kReachMaxEntriesPerUser);
}

// 120 requests at once by one user never leave more than the user's limit,
// and refused ones leave nothing behind: the table then fills up to exactly
// the limit, and not one further.
TEST_F(IphelpLab, ConcurrentRequestsNeverPassTheLimit)
{
    HelperCopy copy;
    if (copy.path().empty())
        GTEST_SKIP() << "file capabilities cannot be set here";
    constexpr int kRequests = 120;
    pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        if (!become_nobody())
            _exit(3);
        std::vector<pid_t> runs;
        for (int i = 0; i < kRequests; ++i) {
            pid_t c = fork();
            if (c == 0) {
                const std::string ip = "10.79." + std::to_string(i / 200) + "." +
                                       std::to_string(i % 200 + 1);
                _exit(spawn_helper(copy.path(), add_args(ip.c_str())) == 0 ? 0 : 1);
            }
            runs.push_back(c);
        }
        int made = 0;
        for (pid_t c : runs) {
            int status = 0;
            if (waitpid(c, &status, 0) == c && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                ++made;
        }
        _exit(made);
    }
    int status = 0;
    ASSERT_EQ(waitpid(user, &status, 0), user);
    ASSERT_TRUE(WIFEXITED(status));
    const size_t made = static_cast<size_t>(WEXITSTATUS(status));
    EXPECT_LE(made, kReachMaxEntriesPerUser);
    EXPECT_EQ(marked_routes(lab_, kNobody), made) << "every refused request took its route back";

    // One at a time the table fills up to the limit exactly.
    for (size_t i = marked_routes(lab_, kNobody); i < kReachMaxEntriesPerUser; ++i) {
        const std::string ip = "10.80.0." + std::to_string(i + 1);
        EXPECT_EQ(run_helper_as_nobody(copy.path(), add_args(ip.c_str())), 0) << ip;
    }
    EXPECT_EQ(marked_routes(lab_, kNobody), kReachMaxEntriesPerUser);
    EXPECT_EQ(run_helper_as_nobody(copy.path(), add_args("10.80.1.1")), 2);
    EXPECT_EQ(marked_routes(lab_, kNobody), kReachMaxEntriesPerUser);
}

// Root's rule matches the host's own traffic only: while root reaches the
// device, traffic the host forwards from another link to the same address
// keeps its ordinary route.
TEST_F(IphelpLab, RootsEntryLeavesForwardedTrafficAlone)
{
    start_echo();
    const std::string &h = lab_.host;
    ASSERT_TRUE(lab_.ip(h, "route add default via 192.0.2.254 dev vh0"));
    ASSERT_TRUE(lab_.ip(h, "link add fw0 type veth peer name fw1"));
    ASSERT_TRUE(lab_.ip(h, "addr add 203.0.113.1/24 dev fw0"));
    ASSERT_TRUE(lab_.ip(h, "link set fw0 up"));
    ASSERT_TRUE(lab_.ip(h, "link set fw1 up"));
    ASSERT_TRUE(lab::run("ip netns exec " + h + " sysctl -qw net.ipv4.ip_forward=1"));
    const std::string forwarded =
        std::string("route get ") + kDevIp + " from 203.0.113.77 iif fw0";
    const std::string before = lab_.ip_out(h, forwarded);
    ASSERT_NE(before.find("via 192.0.2.254 dev vh0"), std::string::npos) << before;
    {
        TempReach reach(device(kDevIp, kHostIp));
        EXPECT_TRUE(exchange(kDevIp)) << "root's own traffic reaches the device";
        const std::string own = lab_.ip_out(h, std::string("route get ") + kDevIp + " uid 0");
        EXPECT_NE(own.find("dev vh0 table " + table_of(0)), std::string::npos) << own;
        EXPECT_NE(uid_rule(0).find("iif lo"), std::string::npos) << uid_rule(0);
        EXPECT_EQ(lab_.ip_out(h, forwarded), before);
    }
    EXPECT_EQ(lab_.ip_out(h, forwarded), before);
}

// An administrator's own permanent entry for the device (no protocol), made
// while a user's route to it stands, survives that user's removal: the
// kernel keeps the protocol attribute, so an entry without the mark is not
// the program's.
TEST_F(IphelpLab, AdministratorsUnmarkedEntrySurvivesAnotherUsersRemoval)
{
    HelperCopy copy;
    if (copy.path().empty())
        GTEST_SKIP() << "file capabilities cannot be set here";
    int go[2];
    int added[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(added, O_CLOEXEC), 0);
    pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        // One process of the user adds and later removes, as the library does.
        if (!become_nobody())
            _exit(3);
        if (spawn_helper(copy.path(), add_args(kDevIp)) != 0)
            _exit(4);
        if (!put_byte(added[1]) || !get_byte(go[0]))
            _exit(5);
        _exit(spawn_helper(copy.path(), {"del", kDevIp, kDevMac, kHostIp}));
    }
    close(added[1]);
    close(go[0]);
    const bool made = get_byte(added[0]);
    EXPECT_TRUE(made);
    if (made) {
        EXPECT_NE(neigh_of(kDevIp).find("proto " + std::to_string(kReachProtocol)),
                  std::string::npos)
            << neigh_of(kDevIp);
        // The administrator puts in an entry of his own, same MAC, no mark.
        ASSERT_TRUE(lab_.ip(lab_.host, "neigh del " + std::string(kDevIp) + " dev vh0"));
        ASSERT_TRUE(lab_.ip(lab_.host, std::string("neigh add ") + kDevIp +
                                           " lladdr " + kDevMac + " dev vh0 nud permanent"));
    }
    put_byte(go[1]);
    close(go[1]);
    close(added[0]);
    int status = 0;
    ASSERT_EQ(waitpid(user, &status, 0), user);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the user's route was removed";
    EXPECT_EQ(host_routes(kDevIp, table_of(kNobody)), "");
    const std::string n = neigh_of(kDevIp);
    EXPECT_EQ(n.rfind(std::string(kDevIp) + " lladdr " + kDevMac + " PERMANENT", 0), 0u) << n;
    EXPECT_EQ(n.find("proto"), std::string::npos) << n;

    // The library's own path alike.
    ASSERT_TRUE(lab_.ip(lab_.host, "neigh del " + std::string(kDevIp) + " dev vh0"));
    {
        TempReach reach(device(kDevIp, kHostIp));
        ASSERT_NE(neigh_of(kDevIp).find("proto"), std::string::npos);
        ASSERT_TRUE(lab_.ip(lab_.host, "neigh del " + std::string(kDevIp) + " dev vh0"));
        ASSERT_TRUE(lab_.ip(lab_.host, "neigh add " + std::string(kDevIp) + " lladdr " +
                                           kDevMac + " dev vh0 nud permanent"));
    }
    EXPECT_EQ(neigh_of(kDevIp).rfind(std::string(kDevIp) + " lladdr " + kDevMac + " PERMANENT", 0),
              0u)
        << neigh_of(kDevIp);
}

// The capability binary hands its capability only to a second stage that
// nobody but root can have changed.
TEST_F(IphelpLab, HelperStartsNoSecondStageOthersCouldHaveChanged)
{
    HelperCopy copy;
    if (copy.path().empty())
        GTEST_SKIP() << "file capabilities cannot be set here";
    const Tables before = tables();
    for (mode_t mode : {mode_t{0775}, mode_t{0757}}) {
        ASSERT_EQ(chmod(copy.tables_path().c_str(), mode), 0);
        EXPECT_EQ(run_helper_as_nobody(copy.path(), add_args(kDevIp)), 1) << std::oct << mode;
        EXPECT_EQ(tables(), before);
    }
    ASSERT_EQ(chmod(copy.tables_path().c_str(), 0755), 0);
    ASSERT_EQ(chown(copy.tables_path().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(run_helper_as_nobody(copy.path(), add_args(kDevIp)), 1) << "owned by a user";
    EXPECT_EQ(tables(), before);
    ASSERT_EQ(chown(copy.tables_path().c_str(), 0, 0), 0);
    EXPECT_EQ(run_helper_as_nobody(copy.path(), add_args(kDevIp)), 0) << "owned by root again";
    EXPECT_NE(host_routes(kDevIp, table_of(kNobody)), "");
}

// The capability binary reads nothing of its caller's environment: libnl's
// debug switches print nothing and a configuration folder of the caller's
// choosing (with a FIFO where libnl would read its class ids, which would
// block whoever opens it) is never opened. The entries are made and removed
// as without them.
TEST_F(IphelpLab, CallersLibnlSettingsReachNothingInTheHelper)
{
    HelperCopy copy;
    if (copy.path().empty())
        GTEST_SKIP() << "file capabilities cannot be set here";
    const std::string needed = lab::capture("readelf -d '" + copy.path() + "' 2>&1");
    ASSERT_NE(needed.find("NEEDED"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libnl"), std::string::npos) << needed;

    char templ[] = "/tmp/sorvel-nlconf-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string conf = templ;
    ASSERT_EQ(chmod(conf.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((conf + "/classid").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((conf + "/pktloc").c_str(), 0644), 0);
    const std::vector<std::string> env = {"NLDBG=4", "NLCB=debug", "NLSYSCONFDIR=" + conf};
    const Tables before = tables();
    // Whoever opens a FIFO to read it is found here (a writer can open it
    // only then), and released: the helper sees an empty file and goes on.
    std::atomic<bool> finished{false};
    std::atomic<bool> opened{false};
    std::thread watch([&] {
        while (!finished) {
            for (const char *name : {"/classid", "/pktloc"}) {
                int fd = open((conf + name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    opened = true;
                    close(fd);
                }
            }
            usleep(2000);
        }
    });

    std::string out;
    EXPECT_EQ(run_helper_as(kNobody, copy.path(), add_args(kDevIp), env, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(host_routes(kDevIp, table_of(kNobody)), "");
    out.clear();
    // The process that started the add has gone: a sweep removes its entries.
    EXPECT_EQ(run_helper_as(kNobody, copy.path(), {"sweep"}, env, &out), 0);
    EXPECT_EQ(out, "");
    finished = true;
    watch.join();
    EXPECT_FALSE(opened) << "the helper opened a file of the caller's configuration folder";
    EXPECT_EQ(tables(), before) << "the sweep removes the entries of the writer that has gone";
    std::filesystem::remove_all(conf);
}

// ---------------------------------------------------------------------------
// A process killed in the middle of an exchange leaves its marked entries;
// the next start removes them, and nothing else: neither entries of a
// process that still runs nor anything unmarked.

TEST_F(IphelpLab, StartRemovesTheEntriesOfAKilledProcess)
{
    ASSERT_TRUE(lab_.ip(lab_.host, "neigh add 10.77.0.99 lladdr 02:00:5e:10:00:63 dev vh0 nud "
                                   "permanent"));
    ASSERT_TRUE(lab_.ip(lab_.host, "route add 10.77.0.98/32 dev vh0 table " + table_of(0) +
                                       " metric 1"));  // unmarked, in the program's table
    const Tables before = tables();
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TempReach reach(device(kDevIp, kHostIp));
        put_byte(ready[1]);
        pause();
        _exit(0);
    }
    close(ready[1]);
    ASSERT_TRUE(get_byte(ready[0]));
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_NE(host_routes(kDevIp, table_of(0)), "") << "the killed process left nothing";

    // This process holds a reach of its own through the cleanup.
    const _DSDEVICE mine = device("10.77.0.8", kHostIp2);
    reach_open(mine.ip1, mine.mac1, mine.local_ip);
    ASSERT_NE(host_routes("10.77.0.8", table_of(0)), "");
    iphelp_init();
    EXPECT_EQ(host_routes(kDevIp, table_of(0)), "");
    EXPECT_EQ(neigh_of(kDevIp), "");
    EXPECT_NE(host_routes("10.77.0.8", table_of(0)), "") << "a running process keeps its entries";
    EXPECT_NE(neigh_of("10.77.0.8"), "");
    reach_close(mine.ip1, mine.mac1, mine.local_ip);
    EXPECT_EQ(tables(), before);
}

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
            std::string ip = "10.77.0." + std::to_string(20 + t);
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
    // The device's answer to the search usually leaves an entry the kernel
    // learnt, which is used as it is; otherwise the program wrote one.
    if (seen->neigh.find(kDevIp) != std::string::npos) {
        EXPECT_NE(seen->neigh.find(std::string(kDevIp) + " dev vh0 lladdr " + kDevMac + " "),
                  std::string::npos)
            << seen->neigh;
    }
    EXPECT_NE(seen->routes.find(std::string(kDevIp) + " dev vh0 table " + table_of(0) + " proto " +
                                std::to_string(kReachProtocol) + " scope link src " + local +
                                " " + writer_text(getpid())),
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
    ASSERT_TRUE(lab_.ip(lab_.host, "route add 10.77.0.0/16 dev vh0"));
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
