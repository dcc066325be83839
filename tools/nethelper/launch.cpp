// sorvel-nethelper: the program that carries CAP_NET_ADMIN (the package gives
// it cap_net_admin+ep). It links nothing but the C and C++ runtime, so that
// no library code runs on the caller's environment while the capability is
// held. It closes every descriptor above standard error, keeps CAP_NET_ADMIN
// alone, hands it on as an ambient capability, forbids any further gain of
// privileges and starts sorvel-nethelper-tables, which does the work, from
// its own folder with the same arguments and an empty environment. That
// program and its folder must be owned by root (or by this program's owner)
// and writable by nobody else; otherwise nothing is started.
// Exit code 1 with one short reason on stderr when it cannot start the
// second program; that program's exit codes otherwise
// (vuve/vksock/nethelper_request.h).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/capability.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char *kWorker = "sorvel-nethelper-tables";

int fail(const char *what)
{
    std::fprintf(stderr, "sorvel-nethelper: %s\n", what);
    return 1;  // kNetHelperFailed
}

// Keeps CAP_NET_ADMIN (when the process has it) in the permitted, effective,
// inheritable and ambient sets and drops every other capability.
bool pass_on_net_admin_only()
{
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &hdr, data) != 0)
        return false;
    static_assert(CAP_NET_ADMIN < 32);
    const uint32_t keep = data[0].permitted & (1u << CAP_NET_ADMIN);
    __user_cap_data_struct next[_LINUX_CAPABILITY_U32S_3]{};
    next[0].permitted = keep;
    next[0].effective = keep;
    next[0].inheritable = keep;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    if (syscall(SYS_capset, &hdr, next) != 0)
        return false;
    if (keep != 0 && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0)
        return false;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

bool trusted(const struct stat &st, uid_t owner)
{
    return (st.st_uid == 0 || st.st_uid == owner) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The second program, opened from this program's folder after checking
// both; -1 when either is not trusted.
int open_worker()
{
    struct stat self {};
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || stat("/proc/self/exe", &self) != 0)
        return -1;
    path[n] = '\0';
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return -1;
    dir.resize(slash == 0 ? 1 : slash);
    const int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    struct stat dst {};
    int fd = -1;
    if (fstat(dfd, &dst) == 0 && trusted(dst, self.st_uid))
        fd = openat(dfd, kWorker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(dfd);
    struct stat wst {};
    if (fd >= 0 && (fstat(fd, &wst) != 0 || !S_ISREG(wst.st_mode) || !trusted(wst, self.st_uid))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

// Standard input, output and error that the caller closed are opened on
// /dev/null, so that no descriptor opened later takes their place.
bool standard_descriptors_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        const int null = open("/dev/null", O_RDWR);
        if (null != fd)
            return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    (void)argc;
    close_range(3, ~0u, 0);
    if (!standard_descriptors_open())
        return 1;
    if (!pass_on_net_admin_only())
        return fail("cannot drop capabilities");
    const int worker = open_worker();
    if (worker < 0)
        return fail("the second stage is missing or not owned by root");
    char *empty[] = {nullptr};
    syscall(SYS_execveat, worker, "", argv, empty, AT_EMPTY_PATH);
    return fail("cannot start the second stage");
}
