/*
 * Builds two network namespaces joined by a veth pair by running `ip` commands, and uses setns to
 * move the calling thread or open sockets in them. create() must succeed before the other calls
 * have namespaces to act on. enter() and leave() share home_fd_, the way back to the thread's
 * first namespace, so both belong on one thread.
 */
#include "netns_lab.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lab {

bool run(const std::string &cmd)
{
    return std::system(cmd.c_str()) == 0;
}

std::string capture(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    std::array<char, 512> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

std::string unavailable_reason()
{
    if (geteuid() != 0)
        return "needs root (CAP_NET_ADMIN) for network namespaces";
    if (!run("ip netns list >/dev/null 2>&1"))
        return "`ip netns` is not available";
    return {};
}

namespace {
std::string ns_name(const char *role)
{
    return "sorvel-iph-" + std::to_string(getpid()) + "-" + role;
}
} // namespace

NetnsLab::NetnsLab() : host(ns_name("h")), dev(ns_name("d")) {}

NetnsLab::~NetnsLab()
{
    // Comes first because a namespace outlives the deletion of its name while a thread is still in
    // it.
    leave();
    if (created_) {
        run("ip netns del " + host + " 2>/dev/null");
        run("ip netns del " + dev + " 2>/dev/null");
    }
}

bool NetnsLab::create()
{
    // Set before the first command, so that the destructor also deletes the host namespace when
    // adding the second one fails.
    created_ = true;
    if (!run("ip netns add " + host) || !run("ip netns add " + dev)) {
        error_ = "ip netns add failed";
        return false;
    }
    if (!ip(host, "link set lo up") || !ip(dev, "link set lo up") ||
        !ip(host, "link add vh0 type veth peer name vd0 netns " + dev)) {
        error_ = "veth pair could not be made";
        return false;
    }
    return true;
}

bool NetnsLab::enter(const std::string &ns)
{
    // Recorded on the first move only: entering host and then dev still leaves to the original
    // namespace.
    if (home_fd_ < 0)
        home_fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

bool NetnsLab::leave()
{
    if (home_fd_ < 0)
        return true;
    bool ok = setns(home_fd_, CLONE_NEWNET) == 0;
    close(home_fd_);
    home_fd_ = -1;
    return ok;
}

bool NetnsLab::ip(const std::string &ns, const std::string &args) const
{
    return run("ip -n " + ns + " " + args);
}

std::string NetnsLab::ip_out(const std::string &ns, const std::string &args) const
{
    // iproute2 ends some lines with a space; drop it so tests compare lines.
    std::string out = capture("ip -n " + ns + " " + args + " 2>&1");
    std::string clean;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        // For "ab  " and a newline, end is 4 and last is 1, so "ab" is kept. On a later line of
        // spaces only, the search runs back into the line before, which `last >= start` rejects.
        size_t last = out.find_last_not_of(' ', end == start ? start : end - 1);
        if (last != std::string::npos && last >= start)
            clean.append(out, start, last + 1 - start);
        clean += '\n';
        start = end + 1;
    }
    return clean;
}

int NetnsLab::socket_in(const std::string &ns, int type)
{
    int here = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int there = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int s = -1;
    if (here >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0) {
        // A socket stays in the namespace it was created in, even after the thread has gone back.
        // The caller closes it.
        s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (setns(here, CLONE_NEWNET) != 0 && s >= 0) {
            close(s);
            s = -1;
        }
    }
    if (here >= 0)
        close(here);
    if (there >= 0)
        close(there);
    return s;
}

} // namespace lab
