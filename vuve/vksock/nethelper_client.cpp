/*
 * Decides whether the calling thread may change network tables itself, and otherwise runs a helper
 * program for one request and reduces its outcome to an Ir. nethelper_run checks the request,
 * turns it into an argument vector, starts the child with what SpawnSetup prepared and hands the
 * pid to wait_exit, which returns once the child is reaped or cannot be waited for. The exit code
 * is the only result, and nothing is kept between calls.
 */
#include "nethelper_client.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "result.h"
#include "timing.h"

namespace vuve {

bool net_admin_effective()
{
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface writes two 32-bit words per capability set, so both elements must
    // exist although only the first, holding capabilities 0 to 31, is read.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &hdr, data) != 0)
        return true;
    static_assert(CAP_NET_ADMIN < 32);
    return (data[0].effective & (1u << CAP_NET_ADMIN)) != 0;
}

std::string nethelper_path()
{
    if (const char *env = secure_getenv("VUVE_NETHELPER"))
        return env;
    return SORVEL_NETHELPER;
}

namespace {

class SpawnSetup {
public:
    SpawnSetup()
    {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        if (!ok_)
            return;
        // A failure here must release the file actions by hand: inited_ is still false, so the
        // destructor releases nothing.
        if (posix_spawnattr_init(&attr_) != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            ok_ = false;
            return;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // Blocked and ignored signals survive exec, so the mask is emptied and every disposition
        // reset; otherwise the child would start with the caller's. Closing begins at 3 to spare
        // the three descriptors just opened.
        ok_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
              posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
              posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
        // Set even when a step above failed, because both objects are initialised by now and need
        // destroying whatever ok_ says.
        inited_ = true;
    }
    ~SpawnSetup()
    {
        if (inited_) {
            posix_spawnattr_destroy(&attr_);
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t *actions() const { return &actions_; }
    const posix_spawnattr_t *attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool ok_ = false;
    bool inited_ = false;
};

// The exit code of child pid, or -1 when it ends by a signal, cannot be
// waited for, or is still running after wait_ms (it is then killed and
// reaped). The child is watched and killed through a process descriptor, so
// that a process id the kernel has handed on is never signalled. Kernels
// without one get kill(): the child is not reaped yet, so its id is still
// its own.
int wait_exit(pid_t pid, int wait_ms)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const uint32_t limit = wait_ms > 0 ? static_cast<uint32_t>(wait_ms) : 0;
    const uint32_t start = tick_ms();
    int code = -1;
    bool reaped = false;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            reaped = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            reaped = true;  // not ours to wait for (SIGCHLD ignored): nothing left to reap
            break;
        }
        // Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32.
        const uint32_t spent = tick_ms() - start;
        if (spent >= limit)
            break;
        const uint32_t left = limit - spent;
        // The descriptor turns readable when the child ends. The result of poll is ignored, since
        // waitpid at the top of the loop decides; an early wake-up only goes round again with less
        // time left.
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        } else {
            sleep_ms(left < 5 ? left : 5);
        }
    }
    if (!reaped) {
        if (pidfd >= 0)
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        else
            kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return code;
}

} // namespace

Ir nethelper_run(const NetRequest &req, int wait_ms)
{
    const std::string path = nethelper_path();
    if (path.empty() || !nethelper_well_formed(req))
        return Ir::fail;
    std::vector<std::string> args = nethelper_args(req);
    args.insert(args.begin(), path);
    // argv points into the strings of args, so args must not change or go away before the spawn.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char *envp[] = {nullptr};

    SpawnSetup setup;
    if (!setup.ok())
        return Ir::nomem;
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), envp) != 0)
        return Ir::fail;
    // The -1 of wait_exit never equals kNetHelperDone (0), so a timeout or a signal also ends as
    // fail.
    return wait_exit(pid, wait_ms) == kNetHelperDone ? Ir::ok : Ir::fail;
}

} // namespace vuve
