// sorvel-nethelper-tables: the second stage of sorvel-nethelper, started by
// it with CAP_NET_ADMIN as an ambient capability and an empty environment.
// It makes or removes temporary reach for a program without CAP_NET_ADMIN
// and exits. It accepts only
//
//   add|del ADDRESS MAC LOCAL
//   sweep
//
// (forms in vuve/vksock/nethelper_request.h). It writes only what the reach
// policy allows (vuve/vksock/reach_policy.h), into the routing table of the
// user who runs it, marked with the process that started the helper as
// writer (its id and start time, read while that process is known to be the
// caller's parent). It serves only a parent that still runs as the same real
// user and is not pid 1; it keeps at most 16 marked routes per user and 1024
// on the host, and removes only marked entries. The allowed ranges come from
// the configuration file only when root owns it.
// Exit codes: 0 done, 1 the tables could not be read or the kernel refused,
// 2 a malformed request or one the policy refuses, each with one short
// reason on stderr. It refuses a non-empty environment, keeps no capability
// but CAP_NET_ADMIN, and runs nothing.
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
#include "vksock/proc_identity.h"
#include "vksock/reach_apply.h"
#include "vksock/rtnl.h"

using namespace vuve;

namespace {

int fail(int code, const char *what)
{
    std::fprintf(stderr, "sorvel-nethelper: %s\n", what);
    return code;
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

int perform(const NetRequest &req, const std::optional<ProcIdentity> &parent)
{
    RtnlSocket sock;
    if (req.action == NetAction::sweep)
        return reach_sweep(sock) < 0 ? fail(kNetHelperFailed, "cannot read the host's tables")
                                     : kNetHelperDone;
    if (!parent)
        return fail(kNetHelperRefused, "the calling process is gone or runs as another user");
    // The writer is the process that started the helper, as the user who
    // runs it.
    const ReachWriter who{.uid = static_cast<uint32_t>(getuid()),
                          .pid = parent->pid,
                          .realm = reach_writer_realm(parent->start_ticks)};
    if (req.action == NetAction::del)
        return reach_unmake(sock, req.ip, req.mac, req.local_ip, who)
                   ? kNetHelperDone
                   : fail(kNetHelperFailed, "no such entry");
    const std::vector<AddrRange> ranges = load_reach_ranges();
    const ReachLimits limits{.per_user = kReachMaxEntriesPerUser, .host = kReachMaxEntriesHost};
    ReachResult r = reach_make(sock, ranges, req.ip, req.mac, req.local_ip, who, limits);
    if (r.made)
        return kNetHelperDone;
    return fail(r.refused ? kNetHelperRefused : kNetHelperFailed, r.reason);
}

} // namespace

int main(int argc, char **argv)
{
    // First, while the caller's parent is known to be the process that
    // started the helper.
    const std::optional<ProcIdentity> parent = parent_identity();
    if (environ != nullptr && environ[0] != nullptr)
        return fail(kNetHelperFailed, "start it through sorvel-nethelper");
    close_range(3, ~0u, 0);
    if (!keep_only_net_admin())
        return fail(kNetHelperFailed, "cannot drop capabilities");
    std::optional<NetRequest> req;
    if (argc >= 1)
        req = parse_nethelper_args(
            std::span<const char *const>(argv + 1, static_cast<size_t>(argc - 1)));
    if (!req)
        return fail(kNetHelperRefused, "usage: add|del ADDRESS MAC LOCAL | sweep");
    return perform(*req, parent);
}
