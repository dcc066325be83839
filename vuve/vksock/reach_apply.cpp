#include "reach_apply.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <netlink/errno.h>

#include "result.h"

namespace vuve {

namespace {

UidRule uid_rule(uint32_t uid, uint32_t table)
{
    return UidRule{.uid_first = uid,
                   .uid_last = uid,
                   .table = table,
                   .priority = kReachRulePriority,
                   .protocol = kReachProtocol};
}

int send_route(RtnlSocket &sock, NlOp op, const HostRoute &r)
{
    NlMsgPtr msg = build_route_msg(op, r);
    return msg ? sock.send(msg.get()) : -NLE_NOMEM;
}

int send_neigh(RtnlSocket &sock, NlOp op, const NeighEntry &e)
{
    NlMsgPtr msg = build_neigh_msg(op, e);
    return msg ? sock.send(msg.get()) : -NLE_NOMEM;
}

int send_rule(RtnlSocket &sock, NlOp op, const UidRule &r)
{
    NlMsgPtr msg = build_rule_msg(op, r);
    return msg ? sock.send(msg.get()) : -NLE_NOMEM;
}

bool table_empty(std::span<const HostRoute> routes, uint32_t table)
{
    for (const HostRoute &r : routes)
        if (is_reach_route(r) && r.table == table)
            return false;
    return true;
}

// Drops the uid rule of table when no marked route is left in it.
void drop_rule_if_unused(RtnlSocket &sock, uint32_t table)
{
    std::vector<HostRoute> routes;
    if (sock.read_routes(routes) != Ir::ok || !table_empty(routes, table))
        return;
    (void)send_rule(sock, NlOp::rule_delete, uid_rule(table - kReachTableBase, table));
}

// Deletes the neighbour entry for a on ifindex when it is the marked one
// with mac and no marked route to a is left.
void drop_neigh_if_unused(RtnlSocket &sock, uint32_t a, const uint8_t mac[6], int ifindex)
{
    std::vector<HostRoute> routes;
    std::vector<NeighRow> neighs;
    if (sock.read_routes(routes) != Ir::ok || reach_routes_to(routes, a, ifindex) != 0 ||
        sock.read_neighs(neighs) != Ir::ok)
        return;
    for (const NeighRow &n : neighs) {
        if (!is_reach_neigh(n, ifindex, a, mac))
            continue;
        NeighEntry e;
        e.ifindex = ifindex;
        e.ip = a;
        (void)send_neigh(sock, NlOp::neigh_delete, e);
        return;
    }
}

ReachResult failed(const char *why)
{
    ReachResult r;
    r.reason = why;
    return r;
}

} // namespace

std::vector<AddrRange> load_reach_ranges(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return default_reach_ranges();
    struct stat st {};
    std::string text;
    bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                   (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size < 65536;
    if (trusted) {
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        trusted = n == 0;
    }
    close(fd);
    return trusted ? parse_reach_ranges(text) : default_reach_ranges();
}

bool process_alive(uint32_t pid)
{
    if (pid == 0 || pid > 0x7FFFFFFFu)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

ReachResult reach_make(RtnlSocket &sock, std::span<const AddrRange> allowed, uint32_t a,
                       const uint8_t mac[6], uint32_t l, const ReachWriter &who,
                       size_t max_entries)
{
    std::optional<uint32_t> table = reach_table(who.uid);
    if (!table) {
        ReachResult r = failed("no routing table for this user");
        r.refused = true;
        return r;
    }
    HostSnapshot s;
    if (sock.read_snapshot(s) != Ir::ok)
        return failed("cannot read the host's tables");
    ReachDecision d = decide_reach(s, allowed, a, mac, l, *table);
    if (d.verdict != ReachVerdict::make) {
        ReachResult r = failed(d.reason);
        r.refused = true;
        return r;
    }
    if (max_entries > 0) {
        size_t marked = 0;
        for (const HostRoute &r : s.routes)
            marked += is_reach_route(r) ? 1 : 0;
        if (marked >= max_entries) {
            ReachResult r = failed("too many entries");
            r.refused = true;
            return r;
        }
    }

    const HostRoute route = reach_route(a, d.ifindex, l, *table, who.pid);
    if (send_route(sock, NlOp::route_create, route) != 0)
        return failed("the kernel refused the route");
    const int rule = send_rule(sock, NlOp::rule_create, uid_rule(who.uid, *table));
    if (rule != 0 && rule != -NLE_EXIST) {
        (void)send_route(sock, NlOp::route_delete, route);
        drop_rule_if_unused(sock, *table);
        return failed("the kernel refused the rule");
    }
    if (!d.share_neigh) {
        NeighEntry e;
        e.ifindex = d.ifindex;
        e.ip = a;
        std::memcpy(e.mac, mac, sizeof e.mac);
        e.protocol = kReachProtocol;
        if (send_neigh(sock, NlOp::neigh_create, e) != 0) {
            (void)send_route(sock, NlOp::route_delete, route);
            drop_rule_if_unused(sock, *table);
            return failed("the kernel refused the neighbour entry");
        }
    }
    ReachResult r;
    r.made = true;
    return r;
}

bool reach_unmake(RtnlSocket &sock, uint32_t a, const uint8_t mac[6], uint32_t l,
                  const ReachWriter &who)
{
    std::optional<uint32_t> table = reach_table(who.uid);
    std::vector<AddrRow> addrs;
    if (!table || sock.read_addrs(addrs) != Ir::ok)
        return false;
    std::optional<IfMatch> itf = find_interface(addrs, l);
    if (!itf)
        return false;
    // The kernel deletes a route only when table, protocol, metric, link
    // and source all match: exactly the one written for who.
    // Without that route there is nothing of who's to take back: the
    // neighbour entry is left to whoever made it.
    if (send_route(sock, NlOp::route_delete, reach_route(a, itf->ifindex, l, *table, who.pid)) != 0)
        return false;
    drop_neigh_if_unused(sock, a, mac, itf->ifindex);
    drop_rule_if_unused(sock, *table);
    return true;
}

bool reach_sweep_needed(const HostSnapshot &s)
{
    StaleEntries stale = stale_entries(s, process_alive);
    return !stale.routes.empty() || !stale.neighs.empty();
}

int reach_sweep(RtnlSocket &sock)
{
    HostSnapshot s;
    if (sock.read_snapshot(s) != Ir::ok)
        return -1;
    StaleEntries stale = stale_entries(s, process_alive);
    int removed = 0;
    std::set<uint32_t> tables;
    for (const HostRoute &r : stale.routes) {
        tables.insert(r.table);
        if (send_route(sock, NlOp::route_delete, r) == 0)
            ++removed;
    }
    for (const NeighRow &n : stale.neighs) {
        // Read again: a process may have written a route beside it since.
        if (!n.has_mac)
            continue;
        drop_neigh_if_unused(sock, n.ip, n.mac, n.ifindex);
        ++removed;
    }
    for (uint32_t table : tables)
        drop_rule_if_unused(sock, table);
    return removed;
}

} // namespace vuve
