/*
 * Turns a reach decision into rtnetlink writes and takes them back again. reach_make reads a
 * snapshot, lets reach_decide judge it, then writes the route, the uid rule and the neighbour
 * entry in that order. reach_unmake and reach_sweep delete routes first and then call the two drop
 * helpers, which remove what no marked route needs any more. The kernel's tables are the state
 * shared between processes, so the helpers read them again just before deleting. The process
 * itself keeps one value, g_keeps_neigh_protocol, the cached answer about the kernel's neighbour
 * protocol attribute.
 */
#include "reach_apply.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <netlink/errno.h>

#include "proc_identity.h"
#include "result.h"

namespace vuve {

namespace {

// Covers exactly one user, since the first and last uid are equal. Creation and deletion both
// build the rule here, so the delete request names the same fields as the create.
UidRule uid_rule(uint32_t uid, uint32_t table)
{
    return UidRule{.uid_first = uid,
                   .uid_last = uid,
                   .table = table,
                   .priority = kReachRulePriority,
                   .protocol = kReachProtocol,
                   .local_only = true};
}

// Returns 0 or a negative libnl code; a message that cannot be built becomes -NLE_NOMEM, so
// callers have one kind of result to test. send_neigh and send_rule work the same way.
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

// Drops the uid rule of table when no marked route is left in it.
void drop_rule_if_unused(RtnlSocket &sock, uint32_t table)
{
    // The routes are read afresh, so a caller must have deleted its own route before. When the
    // read fails the rule stays. The subtraction in the delete reverses reach_table: table
    // 0x500003e8 gives back uid 1000.
    std::vector<HostRoute> routes;
    if (sock.read_routes(routes) != Ir::ok || reach_routes_in(routes, table) != 0)
        return;
    (void)send_rule(sock, NlOp::rule_delete, uid_rule(table - kReachTableBase, table));
}

// Deletes the neighbour entry for a on ifindex when it is the marked one
// with mac and no marked route to a is left.
void drop_neigh_if_unused(RtnlSocket &sock, uint32_t a, const uint8_t mac[6], int ifindex)
{
    // Routes in every reach table count, so another user's route to the same address keeps the
    // entry alive. If either table cannot be read, the entry stays.
    std::vector<HostRoute> routes;
    std::vector<NeighRow> neighs;
    if (sock.read_routes(routes) != Ir::ok || reach_routes_to(routes, a, ifindex) != 0 ||
        sock.read_neighs(neighs) != Ir::ok)
        return;
    for (const NeighRow &n : neighs) {
        // The looser test first: only an entry that passes it makes the
        // kernel's way with the protocol matter.
        if (!is_reach_neigh(n, ifindex, a, mac, false) ||
            !is_reach_neigh(n, ifindex, a, mac, kernel_keeps_neigh_protocol(sock, neighs, ifindex)))
            continue;
        // The delete names the entry by link and address only; the MAC has already been compared
        // by is_reach_neigh.
        NeighEntry e;
        e.ifindex = ifindex;
        e.ip = a;
        (void)send_neigh(sock, NlOp::neigh_delete, e);
        return;
    }
}

// Leaves refused false, which tells a failed step from a policy refusal. Only the pointer is kept,
// so why must outlive the result, as string literals do.
ReachResult failed(const char *why)
{
    ReachResult r;
    r.reason = why;
    return r;
}

ReachResult refused(const char *why)
{
    ReachResult r = failed(why);
    r.refused = true;
    return r;
}

// Whether the marked routes pass a limit once the route just written is
// among them.
bool past_limits(RtnlSocket &sock, const ReachLimits &limits, uint32_t table)
{
    // Without limits there is nothing to count, and the route dump is saved.
    if (limits.per_user == 0 && limits.host == 0)
        return false;
    // Routes that cannot be read count as past the limit, so the caller takes its route back
    // rather than leave it uncounted.
    std::vector<HostRoute> routes;
    if (sock.read_routes(routes) != Ir::ok)
        return true;
    size_t host = 0;
    for (const HostRoute &r : routes)
        host += is_reach_route(r) ? 1 : 0;
    // The new route is already in both counts, hence > and not >=: with per_user 16 the sixteenth
    // route stays and the seventeenth is taken back.
    return (limits.per_user > 0 && reach_routes_in(routes, table) > limits.per_user) ||
           (limits.host > 0 && host > limits.host);
}

// -1 until found out, then 0 or 1.
std::atomic<int> g_keeps_neigh_protocol{-1};

} // namespace

std::vector<AddrRange> load_reach_ranges(const char *path)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, which
    // leads to the defaults.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return default_reach_ranges();
    struct stat st {};
    std::string text;
    // The checks use the open descriptor, so they describe the very file that is read below even
    // if the path is replaced meanwhile.
    bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                   (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size < 65536;
    if (trusted) {
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        // The loop ends with 0 at the end of the file and with -1 on an error. Text that was read
        // only in part is dropped for the defaults.
        trusted = n == 0;
    }
    close(fd);
    // A file that passes the checks but holds no valid prefix gives an empty list, and
    // decide_reach then refuses every address.
    return trusted ? parse_reach_ranges(text) : default_reach_ranges();
}

std::optional<ReachWriter> own_writer()
{
    std::optional<ProcIdentity> id = own_identity();
    if (!id)
        return std::nullopt;
    return ReachWriter{.uid = static_cast<uint32_t>(getuid()),
                       .pid = id->pid,
                       .realm = reach_writer_realm(id->start_ticks)};
}

bool writer_alive(const HostRoute &r)
{
    const uint32_t pid = r.priority;
    // kill treats 0 and negative ids as process groups, so an id that is zero or would turn
    // negative as a pid_t must not reach it.
    if (pid == 0 || pid > 0x7FFFFFFFu)
        return false;
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means that it
    // exists but belongs to another user.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    if (r.realm == 0)
        return true;
    // When the id has passed to a newer process, the different start time gives another realm and
    // the route counts as abandoned.
    std::optional<ProcIdentity> id = proc_identity(pid);
    // A process that /proc hides is taken to be the writer.
    return !id || reach_writer_realm(id->start_ticks) == r.realm;
}

bool kernel_keeps_neigh_protocol(RtnlSocket &sock, std::span<const NeighRow> neighs, int ifindex)
{
    for (const NeighRow &n : neighs)
        if (n.protocol >= 0)
            return true;
    const int known = g_keeps_neigh_protocol.load();
    if (known >= 0)
        return known == 1;
    NeighEntry probe;
    probe.ifindex = ifindex;
    // Processes whose ids differ in the low 24 bits probe different addresses: id 4660 is 0x1234
    // and gives 0.0.18.52. Zero is replaced, as it would give 0.0.0.0.
    const uint32_t low = static_cast<uint32_t>(getpid()) & 0x00FFFFFFu;
    probe.ip = htonl(low != 0 ? low : 1);  // 0.x.y.z
    const uint8_t scratch_mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(probe.mac, scratch_mac, sizeof probe.mac);
    probe.protocol = kReachProtocol;
    // This answer is not cached, so a later call probes again.
    if (send_neigh(sock, NlOp::neigh_create, probe) != 0)
        return true;  // unknown: nothing unmarked is taken for the program's own
    std::vector<NeighRow> rows;
    // Turns false only when the scratch entry is read back without the mark, so the reading has to
    // come before the delete below.
    bool keeps = true;
    if (sock.read_neighs(rows) == Ir::ok)
        for (const NeighRow &n : rows)
            if (n.ip == probe.ip && n.ifindex == ifindex)
                keeps = n.protocol == kReachProtocol;
    (void)send_neigh(sock, NlOp::neigh_delete, probe);
    g_keeps_neigh_protocol.store(keeps ? 1 : 0);
    return keeps;
}

ReachDecision reach_decide(RtnlSocket &sock, HostSnapshot &s, std::span<const AddrRange> allowed,
                           uint32_t a, const uint8_t mac[6], uint32_t l, uint32_t uid)
{
    // The verdict of a fresh decision is leave, so setting the reason is enough to refuse.
    ReachDecision refusal;
    std::optional<uint32_t> table = reach_table(uid);
    if (!table) {
        refusal.reason = "no routing table for this user";
        return refusal;
    }
    // Only a fixed entry for a without a protocol makes the answer matter.
    for (const NeighRow &n : s.neighs)
        if (n.ip == a && n.protocol < 0 && (n.state & NUD_PERMANENT) != 0)
            s.keeps_neigh_protocol = kernel_keeps_neigh_protocol(sock, s.neighs, n.ifindex);
    ReachDecision d = decide_reach(s, allowed, a, mac, l, *table);
    if (d.verdict != ReachVerdict::make)
        return d;
    // The snapshot does not show which policy rules apply to uid. The kernel's own lookup does
    // take them into account, so it is asked once the tables allow the entry.
    RouteAnswer answer;
    if (sock.query_route(a, uid, answer) != Ir::ok) {
        refusal.reason = "cannot ask the kernel for its route";
        return refusal;
    }
    if (const char *why = kernel_route_refusal(answer, d.ifindex, *table)) {
        refusal.reason = why;
        return refusal;
    }
    return d;
}

ReachResult reach_make(RtnlSocket &sock, std::span<const AddrRange> allowed, uint32_t a,
                       const uint8_t mac[6], uint32_t l, const ReachWriter &who,
                       const ReachLimits &limits)
{
    std::optional<uint32_t> table = reach_table(who.uid);
    if (!table)
        return refused("no routing table for this user");
    HostSnapshot s;
    if (sock.read_snapshot(s) != Ir::ok)
        return failed("cannot read the host's tables");
    ReachDecision d = reach_decide(sock, s, allowed, a, mac, l, who.uid);
    if (d.verdict != ReachVerdict::make)
        return refused(d.reason);

    // The same value serves the create and each rollback below, so a delete matches exactly the
    // route just written.
    const HostRoute route = reach_route(a, d.ifindex, l, *table, who.pid, who.realm);
    if (send_route(sock, NlOp::route_create, route) != 0)
        return failed("the kernel refused the route");
    // Of the three entries only the route exists yet, so deleting it undoes all that this call
    // wrote.
    if (past_limits(sock, limits, *table)) {
        (void)send_route(sock, NlOp::route_delete, route);
        return refused("too many entries");
    }
    const int rule = send_rule(sock, NlOp::rule_create, uid_rule(who.uid, *table));
    // -NLE_EXIST is the usual answer from a user's second route on, because one rule serves the
    // whole table.
    if (rule != 0 && rule != -NLE_EXIST) {
        (void)send_route(sock, NlOp::route_delete, route);
        // The route has to be deleted first: the helper counts marked routes and would keep the
        // rule for the sake of this one.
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
    // The kernel deletes a route only when table, protocol, metric, realm,
    // link and source all match: exactly the one written for who.
    // Without that route there is nothing of who's to take back: the
    // neighbour entry is left to whoever made it.
    const HostRoute route = reach_route(a, itf->ifindex, l, *table, who.pid, who.realm);
    // Comes before the two drops, which would otherwise still find this route and keep both the
    // neighbour entry and the rule.
    if (send_route(sock, NlOp::route_delete, route) != 0)
        return false;
    drop_neigh_if_unused(sock, a, mac, itf->ifindex);
    drop_rule_if_unused(sock, *table);
    return true;
}

bool reach_sweep_needed(const HostSnapshot &s)
{
    StaleEntries stale = stale_entries(s, writer_alive);
    return !stale.routes.empty() || !stale.neighs.empty();
}

int reach_sweep(RtnlSocket &sock)
{
    HostSnapshot s;
    if (sock.read_snapshot(s) != Ir::ok)
        return -1;
    StaleEntries stale = stale_entries(s, writer_alive);
    int removed = 0;
    std::set<uint32_t> tables;
    for (const HostRoute &r : stale.routes) {
        // The table is noted even when the delete fails, since another process may have removed
        // the route and left the rule.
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
    // Rules come last and once per table. A table that still holds a marked route, such as one of
    // a live process, keeps its rule.
    for (uint32_t table : tables)
        drop_rule_if_unused(sock, table);
    return removed;
}

} // namespace vuve
