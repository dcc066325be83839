// sorvel-nethelper: makes or removes temporary reach for a program without
// CAP_NET_ADMIN and exits. It accepts only
//
//   sorvel-nethelper add|del ADDRESS MAC LOCAL
//   sorvel-nethelper sweep
//
// (forms in vuve/vksock/nethelper_request.h). It writes only what the reach
// policy allows (vuve/vksock/reach_policy.h), into the routing table of the
// user who runs it, marked with the calling process as writer; it keeps at
// most 64 marked routes on the host, and removes only marked entries. The
// allowed ranges come from the configuration file only when root owns it.
// Exit codes: 0 done, 1 the tables could not be read or the kernel refused,
// 2 a malformed request or one the policy refuses, each with one short
// reason on stderr. It ignores its environment, keeps no capability but
// CAP_NET_ADMIN, and runs nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <linux/capability.h>
#include <span>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "vksock/nethelper_request.h"
#include "vksock/reach_apply.h"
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
// False when that cannot be done; the helper then stops.
bool restart_without_environment(char **argv)
{
    if (environ == nullptr || environ[0] == nullptr)
        return true;
    char *empty[] = {nullptr};
    execve("/proc/self/exe", argv, empty);
    return false;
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

int perform(const NetRequest &req)
{
    RtnlSocket sock;
    if (req.action == NetAction::sweep)
        return reach_sweep(sock) < 0 ? fail(kNetHelperFailed, "cannot read the host's tables")
                                     : kNetHelperDone;
    // The writer is the process that started the helper, as the user who
    // runs it.
    const ReachWriter who{.uid = static_cast<uint32_t>(getuid()),
                          .pid = static_cast<uint32_t>(getppid())};
    if (req.action == NetAction::del)
        return reach_unmake(sock, req.ip, req.mac, req.local_ip, who)
                   ? kNetHelperDone
                   : fail(kNetHelperFailed, "no such entry");
    const std::vector<AddrRange> ranges = load_reach_ranges();
    ReachResult r = reach_make(sock, ranges, req.ip, req.mac, req.local_ip, who, kReachMaxEntries);
    if (r.made)
        return kNetHelperDone;
    return fail(r.refused ? kNetHelperRefused : kNetHelperFailed, r.reason);
}

} // namespace

int main(int argc, char **argv)
{
    if (!restart_without_environment(argv))
        return fail(kNetHelperFailed, "cannot restart without the environment");
    close_range(3, ~0u, 0);
    if (!keep_only_net_admin())
        return fail(kNetHelperFailed, "cannot drop capabilities");
    std::optional<NetRequest> req;
    if (argc >= 1)
        req = parse_nethelper_args(
            std::span<const char *const>(argv + 1, static_cast<size_t>(argc - 1)));
    if (!req)
        return fail(kNetHelperRefused, "usage: add|del ADDRESS MAC LOCAL | sweep");
    return perform(*req);
}
