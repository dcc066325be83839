/*
 * Establishes a process's start time and real uid from its stat and status files under /proc.
 * proc_identity reads both and passes the text to two parsers that need no file access;
 * own_identity and parent_identity build on it, the latter adding checks that the pid did not
 * change hands meanwhile. A file that can't be read or parsed yields nothing, never a partly
 * filled identity.
 */
#include "proc_identity.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace vuve {

namespace {

bool read_text(const std::string &path, std::string &out)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n = 0;
    // Reads until end of file and stops growing soon after 64 KiB. n keeps the last result, so a
    // read error makes the function return false even after some text arrived.
    while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() < 65536)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return n >= 0;
}

std::optional<uint64_t> parse_u64(std::string_view word)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    if (word.empty() || word.size() > 20)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
        // A wrapped product no longer divides back to v: 1844674407370955161 followed by 6 wraps
        // to 0, and 0 / 10 differs from v.
        if (next / 10 != v)
            return std::nullopt;
        v = next;
    }
    return v;
}

} // namespace

std::optional<uint64_t> parse_stat_start(std::string_view stat)
{
    // "PID (COMM) STATE PPID ..." : the start time is the 20th field after
    // the command name.
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = stat.substr(close_paren + 1);
    // Fields count from the start of the line, where PID is 1 and COMM is 2, so the text after the
    // last parenthesis begins with field 3.
    for (int field = 3; field <= 22; ++field) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(start);
        const size_t end = rest.find_first_of(" \n");
        const std::string_view word = rest.substr(0, end);
        if (field == 22)
            return parse_u64(word);
        if (end == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(end);
    }
    return std::nullopt;
}

std::optional<uint32_t> parse_status_real_uid(std::string_view status)
{
    size_t at = 0;
    while (at < status.size()) {
        size_t end = status.find('\n', at);
        std::string_view line = status.substr(at, end == std::string_view::npos ? end : end - at);
        if (line.starts_with("Uid:")) {
            line.remove_prefix(4);
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                return std::nullopt;
            line.remove_prefix(start);
            // The line lists real, effective, saved and filesystem uid in that order, so the first
            // number is the one wanted.
            std::optional<uint64_t> v = parse_u64(line.substr(0, line.find_first_of(" \t")));
            if (!v || *v > UINT32_MAX)
                return std::nullopt;
            return static_cast<uint32_t>(*v);
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<ProcIdentity> proc_identity(uint32_t pid)
{
    if (pid == 0 || pid > 0x7FFFFFFFu)
        return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat;
    std::string status;
    // The files are read one after the other, so a caller asking about another process must make
    // sure itself that the pid stays with it, as parent_identity does.
    if (!read_text(dir + "/stat", stat) || !read_text(dir + "/status", status))
        return std::nullopt;
    std::optional<uint64_t> start = parse_stat_start(stat);
    std::optional<uint32_t> uid = parse_status_real_uid(status);
    if (!start || !uid)
        return std::nullopt;
    return ProcIdentity{.pid = pid, .start_ticks = *start, .real_uid = *uid};
}

std::optional<ProcIdentity> own_identity()
{
    return proc_identity(static_cast<uint32_t>(getpid()));
}

std::optional<ProcIdentity> parent_identity()
{
    const pid_t parent = getppid();
    // getppid gives 0 for a parent outside the caller's pid namespace, and 1 means init.
    if (parent <= 1)
        return std::nullopt;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (pidfd < 0)
        return std::nullopt;
    std::optional<ProcIdentity> id;
    // While the caller's parent is still parent, the id cannot have been
    // handed on, so the descriptor names that very process.
    if (getppid() == parent)
        id = proc_identity(static_cast<uint32_t>(parent));
    // ...and while the descriptor's process still runs, what was read is
    // that process's.
    const bool alive = syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
    close(pidfd);
    // Signal 0 still succeeds on a parent that has exited but is not yet reaped. Its children are
    // handed on at exit, so the repeated getppid catches that case.
    if (!id || !alive || getppid() != parent || id->real_uid != static_cast<uint32_t>(getuid()))
        return std::nullopt;
    return id;
}

} // namespace vuve
