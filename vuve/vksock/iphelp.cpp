#include "iphelp.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "device_flags.h"
#include "hosttables.h"
#include "nethelper_client.h"
#include "result.h"
#include "rtnl.h"

namespace vuve {

namespace {

// One lock serialises neighbour changes, the other route changes; each is
// held for one table read and the change that follows, never both at once.
// They are static objects that live as long as the process, so a bracket that
// runs while the library stops still finds them.
std::mutex g_arp_lock;
std::mutex g_route_lock;

const uint32_t kHostMask = 0xFFFFFFFFu;

// Reads the address table and applies op to the neighbour entry that plan_neigh
// derives from it.
int32_t neigh_change(NlOp op, uint32_t ip, const uint8_t mac[6], uint32_t local_ip)
{
    std::lock_guard<std::mutex> guard(g_arp_lock);
    RtnlSocket sock;
    std::vector<AddrRow> addrs;
    int32_t r = sock.read_addrs(addrs);
    if (r != raw(Ir::ok))
        return r;
    std::optional<NeighEntry> entry = plan_neigh(addrs, ip, mac, local_ip);
    if (!entry)
        return raw(Ir::fail);
    NlMsgPtr msg = build_neigh_msg(op, *entry);
    return msg ? sock.exec(msg.get()) : raw(Ir::nomem);
}

// The same change made by the network helper, for a process without
// CAP_NET_ADMIN; under the same lock as the direct change.
int32_t by_helper(std::mutex &lock, NetKind kind, NetAction action, uint32_t ip,
                  const uint8_t *mac, uint32_t local_ip)
{
    NetRequest req;
    req.kind = kind;
    req.action = action;
    req.ip = ip;
    if (mac != nullptr)
        std::memcpy(req.mac, mac, sizeof req.mac);
    req.local_ip = local_ip;
    std::lock_guard<std::mutex> guard(lock);
    return nethelper_run(req);
}

// Runs change and swallows whatever it throws: no table change may alter the
// outcome of the exchange it surrounds.
template <typename F>
void silently(F &&change) noexcept
{
    try {
        (void)change();
    } catch (...) {
    }
}

} // namespace

void iphelp_init() {}
void iphelp_cleanup() {}

void arp_add(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept
{
    silently([&] {
        if (!net_admin_effective())
            return by_helper(g_arp_lock, NetKind::neigh, NetAction::add, ip, mac, local_ip);
        return neigh_change(NlOp::neigh_set, ip, mac, local_ip);
    });
}

void arp_remove(uint32_t ip, uint32_t local_ip, const uint8_t mac[6]) noexcept
{
    silently([&] {
        if (!net_admin_effective())
            return by_helper(g_arp_lock, NetKind::neigh, NetAction::del, ip, mac, local_ip);
        return neigh_change(NlOp::neigh_delete, ip, mac, local_ip);
    });
}

void route_add(uint32_t dest, uint32_t mask, uint32_t next_hop, uint32_t local_ip) noexcept
{
    silently([&]() -> int32_t {
        if (!net_admin_effective()) {
            // The helper writes host routes on the link of the local address only.
            if (mask != kHostMask || next_hop != local_ip)
                return raw(Ir::fail);
            return by_helper(g_route_lock, NetKind::route, NetAction::add, dest, nullptr,
                             local_ip);
        }
        std::lock_guard<std::mutex> guard(g_route_lock);
        RtnlSocket sock;
        std::vector<AddrRow> addrs;
        int32_t r = sock.read_addrs(addrs);
        if (r != raw(Ir::ok))
            return r;
        std::optional<HostRoute> route = plan_route(addrs, dest, mask, next_hop, local_ip);
        if (!route)
            return raw(Ir::fail);
        NlMsgPtr msg = build_route_msg(NlOp::route_set, *route);
        return msg ? sock.exec(msg.get()) : raw(Ir::nomem);
    });
}

void route_remove(uint32_t dest, uint32_t local_ip) noexcept
{
    silently([&]() -> int32_t {
        if (!net_admin_effective())
            return by_helper(g_route_lock, NetKind::route, NetAction::del, dest, nullptr,
                             local_ip);
        std::lock_guard<std::mutex> guard(g_route_lock);
        RtnlSocket sock;
        std::vector<HostRoute> routes;
        int32_t r = sock.read_routes(routes);
        if (r != raw(Ir::ok))
            return r;
        for (const HostRoute &route : routes_to(routes, dest)) {
            NlMsgPtr msg = build_route_msg(NlOp::route_delete, route);
            r = msg ? sock.exec(msg.get()) : raw(Ir::nomem);
            if (r != raw(Ir::ok))
                return r;  // stop at the first deletion that fails
        }
        return raw(Ir::ok);
    });
}

TempReach::TempReach(const _DSDEVICE &dev)
    : active_((dev.flags & VUVE_DEV_DIRECTED) == 0), ip_(dev.ip1), local_ip_(dev.local_ip)
{
    std::memcpy(mac_, dev.mac1, 6);
    if (!active_)
        return;
    arp_add(ip_, mac_, local_ip_);
    route_add(ip_, kHostMask, local_ip_, local_ip_);
}

TempReach::~TempReach()
{
    if (!active_)
        return;
    route_remove(ip_, local_ip_);
    arp_remove(ip_, local_ip_, mac_);
}

} // namespace vuve
