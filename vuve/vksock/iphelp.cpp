#include "iphelp.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "nethelper_client.h"
#include "reach_apply.h"
#include "result.h"
#include "rtnl.h"
#include "vuve_defs.h"

namespace vuve {

namespace {

using Mac = std::array<uint8_t, 6>;
using Key = std::tuple<uint32_t, uint32_t, Mac>;  // device, local address, MAC

struct Held {
    int users = 0;
    bool made = false;  // this process wrote the entries and removes them
};

// One lock serialises every table change of the process and guards the
// count of users per device. It lives as long as the process, so a bracket
// that runs while the library stops still finds it.
std::mutex g_lock;
std::map<Key, Held> g_held;
std::vector<Key> g_kept;  // reach_hold's, closed at iphelp_cleanup

Key key_of(uint32_t ip, const uint8_t mac[6], uint32_t local_ip)
{
    Mac m{};
    std::memcpy(m.data(), mac, m.size());
    return {ip, local_ip, m};
}

// The process's identity, read once per process (a forked child reads its
// own); a process whose /proc cannot be read writes nothing. Called under
// g_lock.
std::optional<ReachWriter> me()
{
    static std::optional<ReachWriter> writer;
    if (!writer || writer->pid != static_cast<uint32_t>(getpid()))
        writer = own_writer();
    return writer;
}

Ir by_helper(NetAction action, uint32_t ip, const uint8_t *mac, uint32_t local_ip)
{
    NetRequest req;
    req.action = action;
    req.ip = ip;
    if (mac != nullptr)
        std::memcpy(req.mac, mac, sizeof req.mac);
    req.local_ip = local_ip;
    return nethelper_run(req);
}

// Writes the entries; true when this process made them. Without
// CAP_NET_ADMIN the policy is asked first, so that a device that needs
// nothing, or that the helper would refuse, costs no helper run.
bool make(uint32_t ip, const uint8_t mac[6], uint32_t local_ip)
{
    const std::vector<AddrRange> ranges = load_reach_ranges();
    RtnlSocket sock;
    std::optional<ReachWriter> who = me();
    if (!who)
        return false;
    if (net_admin_effective())
        return reach_make(sock, ranges, ip, mac, local_ip, *who).made;
    HostSnapshot s;
    if (sock.read_snapshot(s) != Ir::ok)
        return false;
    if (reach_decide(sock, s, ranges, ip, mac, local_ip, who->uid).verdict != ReachVerdict::make)
        return false;
    return by_helper(NetAction::add, ip, mac, local_ip) == Ir::ok;
}

void unmake(uint32_t ip, const uint8_t mac[6], uint32_t local_ip)
{
    if (net_admin_effective()) {
        RtnlSocket sock;
        if (std::optional<ReachWriter> who = me())
            (void)reach_unmake(sock, ip, mac, local_ip, *who);
        return;
    }
    (void)by_helper(NetAction::del, ip, mac, local_ip);
}

void close_locked(const Key &k)
{
    auto it = g_held.find(k);
    if (it == g_held.end() || --it->second.users > 0)
        return;
    const bool made = it->second.made;
    g_held.erase(it);
    if (made)
        unmake(std::get<0>(k), std::get<2>(k).data(), std::get<1>(k));
}

// Runs change and swallows whatever it throws: no table change may alter the
// outcome of the exchange it surrounds.
template <typename F>
void silently(F &&change) noexcept
{
    try {
        change();
    } catch (...) {
    }
}

} // namespace

void iphelp_init()
{
    silently([] {
        std::lock_guard<std::mutex> guard(g_lock);
        RtnlSocket sock;
        if (net_admin_effective()) {
            (void)reach_sweep(sock);
            return;
        }
        HostSnapshot s;
        if (sock.read_snapshot(s) == Ir::ok && reach_sweep_needed(s)) {
            NetRequest req;
            req.action = NetAction::sweep;
            (void)nethelper_run(req);
        }
    });
}

void iphelp_cleanup()
{
    silently([] {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const Key &k : g_kept)
            close_locked(k);
        g_kept.clear();
    });
}

void reach_open(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept
{
    silently([&] {
        std::lock_guard<std::mutex> guard(g_lock);
        const Key k = key_of(ip, mac, local_ip);
        Held &h = g_held[k];
        if (h.users++ == 0)
            h.made = make(ip, mac, local_ip);
    });
}

void reach_close(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept
{
    silently([&] {
        std::lock_guard<std::mutex> guard(g_lock);
        close_locked(key_of(ip, mac, local_ip));
    });
}

void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept
{
    silently([&] {
        std::lock_guard<std::mutex> guard(g_lock);
        const Key k = key_of(ip, mac, local_ip);
        for (const Key &kept : g_kept)
            if (kept == k)
                return;  // one hold per device is enough
        Held &h = g_held[k];
        if (h.users++ == 0)
            h.made = make(ip, mac, local_ip);
        g_kept.push_back(k);
    });
}

uint32_t local_address_for(uint32_t source)
{
    RtnlSocket sock;
    std::vector<AddrRow> addrs;
    if (source == 0 || sock.read_addrs(addrs) != Ir::ok)
        return 0;
    for (const AddrRow &row : addrs)
        if ((source & row.netmask) == (row.addr & row.netmask))
            return row.addr;
    return 0;
}

TempReach::TempReach(const _DSDEVICE &dev)
    : active_((dev.flags & VUVE_DEV_DIRECTED) == 0), ip_(dev.ip1), local_ip_(dev.local_ip)
{
    std::memcpy(mac_, dev.mac1, 6);
    if (active_)
        reach_open(ip_, mac_, local_ip_);
}

TempReach::~TempReach()
{
    if (active_)
        reach_close(ip_, mac_, local_ip_);
}

} // namespace vuve
