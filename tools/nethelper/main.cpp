// sorvel-nethelper: makes one neighbour or host-route change for a program
// without CAP_NET_ADMIN and exits. It accepts only
//
//   sorvel-nethelper neigh add|del ADDRESS MAC LOCAL
//   sorvel-nethelper route add|del ADDRESS LOCAL
//
// (forms and rules in vuve/vksock/nethelper_request.h) and exits with 0 when
// the change was made, 1 when the tables could not be read, the kernel
// refused the change or there is nothing of its own to remove, 2 for any
// other request. It ignores its environment, keeps no capability but
// CAP_NET_ADMIN, runs nothing, and writes only a short error to stderr.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <linux/capability.h>
#include <span>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "result.h"
#include "vksock/nethelper_request.h"
#include "vksock/rtnl.h"

using namespace vuve;

namespace {

int fail(int code, const char *what)
{
    std::fprintf(stderr, "sorvel-nethelper: %s\n", what);
    return code;
}

// Starts again with an empty environment, so that nothing the caller set
// (libnl's debug switches among it) reaches code that runs before main.
void restart_without_environment(char **argv)
{
    if (environ == nullptr || environ[0] == nullptr)
        return;
    char *empty[] = {nullptr};
    execve("/proc/self/exe", argv, empty);
    clearenv();  // no /proc: go on with the environment cleared
}

// Keeps CAP_NET_ADMIN (when the process has it) and drops every other
// capability from all sets, the ambient set included.
bool keep_only_net_admin()
{
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &hdr, data) != 0)
        return false;
    const uint32_t keep = data[0].permitted & (1u << CAP_NET_ADMIN);
    __user_cap_data_struct next[_LINUX_CAPABILITY_U32S_3]{};
    next[0].permitted = keep;
    next[0].effective = keep;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    return syscall(SYS_capset, &hdr, next) == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

int exec_all(RtnlSocket &sock, std::span<const HostRoute> routes)
{
    for (const HostRoute &route : routes) {
        NlMsgPtr msg = build_route_msg(NlOp::route_delete, route);
        if (!msg || sock.exec(msg.get()) != raw(Ir::ok))
            return fail(kNetHelperFailed, "the kernel refused the change");
    }
    return kNetHelperDone;
}

int exec_one(RtnlSocket &sock, NlMsgPtr msg)
{
    if (!msg || sock.exec(msg.get()) != raw(Ir::ok))
        return fail(kNetHelperFailed, "the kernel refused the change");
    return kNetHelperDone;
}

int perform(const NetRequest &req)
{
    RtnlSocket sock;
    std::vector<AddrRow> addrs;
    if (sock.read_addrs(addrs) != raw(Ir::ok))
        return fail(kNetHelperFailed, "cannot read the address table");
    if (!nethelper_permits(req, addrs))
        return fail(kNetHelperBadRequest, "request refused");

    if (req.kind == NetKind::neigh) {
        std::optional<NeighEntry> entry = nethelper_neigh(req, addrs);
        if (!entry)
            return fail(kNetHelperBadRequest, "request refused");
        if (req.action == NetAction::add)
            return exec_one(sock, build_neigh_msg(NlOp::neigh_set, *entry));
        std::vector<NeighRow> neighs;
        if (sock.read_neighs(neighs) != raw(Ir::ok))
            return fail(kNetHelperFailed, "cannot read the neighbour table");
        for (const NeighRow &row : neighs)
            if (nethelper_owns(row, *entry))
                return exec_one(sock, build_neigh_msg(NlOp::neigh_delete, *entry));
        return fail(kNetHelperFailed, "no such entry");
    }

    std::optional<HostRoute> route = nethelper_route(req, addrs);
    if (!route)
        return fail(kNetHelperBadRequest, "request refused");
    if (req.action == NetAction::add)
        return exec_one(sock, build_route_msg(NlOp::route_set, *route));
    std::vector<HostRoute> routes;
    if (sock.read_routes(routes) != raw(Ir::ok))
        return fail(kNetHelperFailed, "cannot read the route table");
    std::vector<HostRoute> owned = nethelper_owned_routes(routes, *route);
    if (owned.empty())
        return fail(kNetHelperFailed, "no such route");
    return exec_all(sock, owned);
}

} // namespace

int main(int argc, char **argv)
{
    restart_without_environment(argv);
    close_range(3, ~0u, 0);
    if (!keep_only_net_admin())
        return fail(kNetHelperFailed, "cannot drop capabilities");
    std::optional<NetRequest> req;
    if (argc >= 1)
        req = parse_nethelper_args(
            std::span<const char *const>(argv + 1, static_cast<size_t>(argc - 1)));
    if (!req)
        return fail(kNetHelperBadRequest,
                    "usage: neigh add|del ADDRESS MAC LOCAL | route add|del ADDRESS LOCAL");
    return perform(*req);
}
