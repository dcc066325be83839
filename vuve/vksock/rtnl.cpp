/*
 * Reads the host's address, route, neighbour and link tables over rtnetlink, asks the kernel for
 * single routes, and sends prepared change messages. Addresses, routes and links come through
 * libnl caches and are copied into plain rows, while neighbour rows are parsed straight from the
 * dump. These calls share the one connected socket sock_, which stays null when the constructor
 * fails and is checked before use. query_route opens a short-lived socket of its own instead.
 * Results are given as Ir values through rtnl_result, except in send, which hands back the libnl
 * code.
 */
#include "rtnl.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <unistd.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include "result.h"

namespace vuve {

// Positive values count as success too, since libnl's send functions return a number of bytes.
// Only lack of memory is told apart; other errors become Ir::network.
Ir rtnl_result(int nl_err)
{
    if (nl_err >= 0)
        return Ir::ok;
    if (nl_err == -NLE_NOMEM)
        return Ir::nomem;
    return Ir::network;
}

RtnlSocket::RtnlSocket()
{
    nl_sock *s = nl_socket_alloc();
    if (s == nullptr)
        return;
    if (nl_connect(s, NETLINK_ROUTE) != 0) {
        nl_socket_free(s);
        return;
    }
    // Set only once the connection stands, so a non-null sock_ means a usable socket.
    sock_ = s;
}

RtnlSocket::~RtnlSocket()
{
    if (sock_ != nullptr)
        nl_socket_free(sock_);  // closes the socket as well
}

namespace {

struct CacheFree {
    void operator()(nl_cache *c) const { nl_cache_free(c); }
};
using CachePtr = std::unique_ptr<nl_cache, CacheFree>;

// The IPv4 address held in a, or false when a is not one.
bool ipv4_of(nl_addr *a, uint32_t &out)
{
    // out is left untouched when the test fails, so callers set their own fallback. The null test
    // matters because libnl returns null for an attribute that a route or address lacks.
    if (a == nullptr || nl_addr_get_family(a) != AF_INET || nl_addr_get_len(a) != sizeof out)
        return false;
    std::memcpy(&out, nl_addr_get_binary_addr(a), sizeof out);
    return true;
}

} // namespace

Ir RtnlSocket::read_addrs(std::vector<AddrRow> &out)
{
    out.clear();
    if (sock_ == nullptr)
        return Ir::network;
    nl_cache *raw_cache = nullptr;
    int err = rtnl_addr_alloc_cache(sock_, &raw_cache);
    // Takes ownership before err is looked at, so each return below frees the cache. The objects
    // in the loop belong to it, and the rows therefore copy their values.
    CachePtr cache(raw_cache);
    if (err < 0)
        return rtnl_result(err);
    for (nl_object *o = nl_cache_get_first(cache.get()); o != nullptr; o = nl_cache_get_next(o)) {
        auto *a = reinterpret_cast<rtnl_addr *>(o);
        AddrRow row;
        if (rtnl_addr_get_family(a) != AF_INET || !ipv4_of(rtnl_addr_get_local(a), row.addr))
            continue;
        row.ifindex = rtnl_addr_get_ifindex(a);
        // Turns the prefix length into a mask, the form in which decide_reach tests whether a
        // device lies inside a subnet of the host.
        row.netmask = prefix_mask(rtnl_addr_get_prefixlen(a));
        out.push_back(row);
    }
    return Ir::ok;
}

Ir RtnlSocket::read_routes(std::vector<HostRoute> &out, std::vector<uint32_t> *gateways)
{
    out.clear();
    if (gateways != nullptr)
        gateways->clear();
    if (sock_ == nullptr)
        return Ir::network;
    nl_cache *raw_cache = nullptr;
    int err = rtnl_route_alloc_cache(sock_, AF_INET, 0, &raw_cache);
    CachePtr cache(raw_cache);
    if (err < 0)
        return rtnl_result(err);
    for (nl_object *o = nl_cache_get_first(cache.get()); o != nullptr; o = nl_cache_get_next(o)) {
        auto *r = reinterpret_cast<rtnl_route *>(o);
        nl_addr *dst = rtnl_route_get_dst(r);
        HostRoute row;
        // Rows that are not IPv4 or carry no destination are left out rather than failing the
        // whole read.
        if (rtnl_route_get_family(r) != AF_INET || dst == nullptr)
            continue;
        // A default route has a destination of length zero.
        if (nl_addr_get_len(dst) != 0 && !ipv4_of(dst, row.dest))
            continue;
        row.prefix = static_cast<uint8_t>(nl_addr_get_prefixlen(dst));
        row.table = rtnl_route_get_table(r);
        row.tos = rtnl_route_get_tos(r);
        row.protocol = rtnl_route_get_protocol(r);
        row.scope = rtnl_route_get_scope(r);
        row.type = rtnl_route_get_type(r);
        row.priority = rtnl_route_get_priority(r);
        // Zero stands for a route without a preferred source, and likewise for one without a
        // gateway below.
        if (!ipv4_of(rtnl_route_get_pref_src(r), row.prefsrc))
            row.prefsrc = 0;
        // A route with one next hop is deleted by its interface and gateway;
        // a multipath route by its other keys alone.
        if (rtnl_route_get_nnexthops(r) == 1) {
            // Interface, realm and gateway belong to the next hop in libnl, not to the route. The
            // realm read here is what writer_alive compares with the start time of a process.
            rtnl_nexthop *nh = rtnl_route_nexthop_n(r, 0);
            if (nh == nullptr)
                continue;
            row.oif = rtnl_route_nh_get_ifindex(nh);
            row.realm = rtnl_route_nh_get_realms(nh);
            if (!ipv4_of(rtnl_route_nh_get_gateway(nh), row.gateway))
                row.gateway = 0;
        } else if (gateways != nullptr) {
            // A multipath row has no single gateway to hold, so its gateways go into the separate
            // list that decide_reach checks. Without this a device address that serves as one of
            // several next hops would go unnoticed.
            for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i) {
                uint32_t gw = 0;
                rtnl_nexthop *nh = rtnl_route_nexthop_n(r, i);
                if (nh != nullptr && ipv4_of(rtnl_route_nh_get_gateway(nh), gw))
                    gateways->push_back(gw);
            }
        }
        out.push_back(row);
    }
    return Ir::ok;
}

namespace {

// One row of a neighbour dump; libnl's neighbour object does not keep the
// protocol attribute, so the dump is parsed here.
int on_neigh(nl_msg *msg, void *arg)
{
    // arg is the vector that read_neighs registered with the callback. Rows that do not fit return
    // NL_OK as well, so that the dump goes on with the next message.
    auto &out = *static_cast<std::vector<NeighRow> *>(arg);
    nlmsghdr *hdr = nlmsg_hdr(msg);
    // The length is checked before the fixed header is read, as a shorter message would be read
    // past its end.
    if (hdr->nlmsg_type != RTM_NEWNEIGH || nlmsg_datalen(hdr) < static_cast<int>(sizeof(ndmsg)))
        return NL_OK;
    const auto *ndm = static_cast<const ndmsg *>(nlmsg_data(hdr));
    // Attributes missing from the message stay null in tb, hence the test before each use.
    nlattr *tb[NDA_MAX + 1] = {};
    if (ndm->ndm_family != AF_INET || nlmsg_parse(hdr, sizeof(ndmsg), tb, NDA_MAX, nullptr) < 0)
        return NL_OK;
    NeighRow row;
    if (tb[NDA_DST] == nullptr || nla_len(tb[NDA_DST]) != sizeof row.ip)
        return NL_OK;
    std::memcpy(&row.ip, nla_data(tb[NDA_DST]), sizeof row.ip);
    row.ifindex = ndm->ndm_ifindex;
    row.state = ndm->ndm_state;
    // An entry still being resolved may have no link-layer address, and other link types have
    // longer ones. In both cases has_mac is not set, and is_reach_neigh refuses the row.
    if (tb[NDA_LLADDR] != nullptr && nla_len(tb[NDA_LLADDR]) == sizeof row.mac) {
        std::memcpy(row.mac, nla_data(tb[NDA_LLADDR]), sizeof row.mac);
        row.has_mac = true;
    }
    // Without the attribute the row keeps its initial protocol, which kernel_keeps_neigh_protocol
    // and is_reach_neigh tell from a reported one by its sign.
    if (tb[NDA_PROTOCOL] != nullptr && nla_len(tb[NDA_PROTOCOL]) >= 1)
        row.protocol = nla_get_u8(tb[NDA_PROTOCOL]);
    out.push_back(row);
    return NL_OK;
}

struct CbFree {
    void operator()(nl_cb *c) const { nl_cb_put(c); }
};

} // namespace

Ir RtnlSocket::read_neighs(std::vector<NeighRow> &out)
{
    out.clear();
    if (sock_ == nullptr)
        return Ir::network;
    ndmsg ndm{};
    ndm.ndm_family = AF_INET;
    // NLM_F_DUMP asks for the whole table instead of one entry; the family in ndm limits it to
    // IPv4.
    int err = nl_send_simple(sock_, RTM_GETNEIGH, NLM_F_DUMP, &ndm, sizeof ndm);
    if (err < 0)
        return rtnl_result(err);
    // A callback set of its own, so that the socket's set keeps no pointer
    // to out.
    std::unique_ptr<nl_cb, CbFree> cb(nl_cb_alloc(NL_CB_DEFAULT));
    if (!cb)
        return Ir::nomem;
    nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, on_neigh, &out);
    // Runs on_neigh for each valid message until the dump ends. After an error out may already
    // hold some rows, so callers must look at the result first.
    return rtnl_result(nl_recvmsgs(sock_, cb.get()));
}

Ir RtnlSocket::read_links(std::vector<LinkRow> &out)
{
    out.clear();
    if (sock_ == nullptr)
        return Ir::network;
    nl_cache *raw_cache = nullptr;
    int err = rtnl_link_alloc_cache(sock_, AF_UNSPEC, &raw_cache);
    CachePtr cache(raw_cache);
    if (err < 0)
        return rtnl_result(err);
    for (nl_object *o = nl_cache_get_first(cache.get()); o != nullptr; o = nl_cache_get_next(o)) {
        auto *l = reinterpret_cast<rtnl_link *>(o);
        LinkRow row;
        row.ifindex = rtnl_link_get_ifindex(l);
        row.flags = rtnl_link_get_flags(l);
        row.arptype = static_cast<uint16_t>(rtnl_link_get_arptype(l));
        out.push_back(row);
    }
    return Ir::ok;
}

Ir RtnlSocket::read_snapshot(HostSnapshot &out)
{
    // The initializer list makes all four reads, in this order, before the loop looks at a result.
    // After a failure the other tables may therefore be filled, and the first error in the list is
    // returned. The reads follow one another, so the tables need not show the same instant.
    for (Ir r : {read_links(out.links), read_addrs(out.addrs),
                      read_routes(out.routes, &out.gateways), read_neighs(out.neighs)})
        if (r != Ir::ok)
            return r;
    return Ir::ok;
}

Ir RtnlSocket::query_route(uint32_t dest, uint32_t uid, RouteAnswer &out)
{
    // Cleared first, so that no earlier answer remains when the query fails.
    out = RouteAnswer{};
    NlMsgPtr msg = build_route_query_msg(dest, uid);
    if (!msg)
        return Ir::nomem;
    nlmsghdr *h = nlmsg_hdr(msg.get());
    constexpr uint32_t kSeq = 1;
    // The message does not pass through libnl's send functions, which would number it, so the
    // sequence is set by hand. A fixed number is enough because this socket carries a single
    // request.
    h->nlmsg_seq = kSeq;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return Ir::network;
    // A zeroed port id addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    Ir result = Ir::network;
    if (sendto(fd, h, h->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(h->nlmsg_len)) {
        // The reply is read as netlink headers in place, so the buffer needs their alignment.
        alignas(nlmsghdr) char buf[16384];
        ssize_t n = 0;
        // A signal that interrupts the wait does not lose the answer: the call is repeated until
        // data or another error arrives.
        while ((n = recv(fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
        }
        if (n > 0 && parse_route_answer(buf, static_cast<size_t>(n), kSeq, out))
            result = Ir::ok;
    }
    close(fd);
    return result;
}

// Keeps the libnl code, because reach_make has to tell -NLE_EXIST from other errors. Waiting for
// the acknowledgement makes the result that of the change itself and not merely of the sending.
int RtnlSocket::send(nl_msg *msg)
{
    if (sock_ == nullptr || msg == nullptr)
        return -NLE_BAD_SOCK;
    int err = nl_send_auto(sock_, msg);
    if (err < 0)
        return err;
    err = nl_wait_for_ack(sock_);
    // Callers compare with 0, so a positive value must not get through.
    return err < 0 ? err : 0;
}

// Does the same as send for callers that need only an Ir, in which an entry that already exists
// looks like any other network error.
Ir RtnlSocket::exec(nl_msg *msg)
{
    if (sock_ == nullptr || msg == nullptr)
        return Ir::network;
    int err = nl_send_auto(sock_, msg);
    if (err < 0)
        return rtnl_result(err);
    return rtnl_result(nl_wait_for_ack(sock_));
}

} // namespace vuve
