/*
 * Builds the words of each log entry and carries the entry to memory, to a size-limited file and
 * to listeners. An added entry is cleaned and numbered, written as one tab-separated line when a
 * descriptor is open, put in the ring, and then announced. One mutex covers the ring, the
 * numbering and the file state, and functions ending in _locked expect it to be held already. A
 * second mutex covers the listeners, who are called after the first is released. File trouble is
 * recorded as text and never stops an entry from reaching the ring.
 */
#include "op_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "device_api.h"
#include "ds_text.h"

namespace sorvel {
namespace {

bool absolute(const char *path)
{
    return path != nullptr && path[0] == '/';
}

// Makes every missing folder of dir with mode 0700 (an existing one is left
// as it is). Returns 0 or the errno of the failing step.
int make_dirs(const std::string &dir)
{
    // Starts at 1 to skip the root slash, and runs to size() so the full path is made too: "/a/b"
    // makes "/a" at 2 and "/a/b" at 4.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so the final path is checked
    // to be a folder.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string numbered(const std::string &path, int n)
{
    return path + "." + std::to_string(n);
}

} // namespace

OpDevice op_device(DeviceApi &api, const _DSDEVICE &dev)
{
    OpDevice d;
    d.model = model_text(api, dev.id, dev.model);
    d.mac = mac_text(dev.mac1);
    d.ip = ip_text(dev.ip1, false);
    return d;
}

std::string op_result_text(int32_t result, ImageCheck refused)
{
    // The image check matters only together with this result code. Findings that name no fault of
    // the image fall through to the general text.
    if (result == VUVE_ERR_REFUSED) {
        switch (refused) {
        case ImageCheck::not_an_image:
            return "not sent: refused by this program (not a two-part firmware image)";
        case ImageCheck::cut_short:
            return "not sent: refused by this program (the image is cut short: its parts reach "
                   "past the end of the file)";
        case ImageCheck::other_firmware:
            return "not sent: refused by this program (the image is made for another firmware "
                   "than the device runs)";
        case ImageCheck::fits:
        case ImageCheck::unreadable:
            break;
        }
    }
    return ds_result_text(result);
}

std::string op_time_text(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    const auto ms_total = duration_cast<milliseconds>(t.time_since_epoch()).count();
    auto secs = static_cast<std::time_t>(ms_total / 1000);
    auto ms = static_cast<int>(ms_total % 1000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ms
    // gives 0 s and -1, corrected to -1 s and 999 ms.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    std::tm local{};
    localtime_r(&secs, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is in seconds. The sign is printed separately because an offset of -30 minutes has
    // an hour part of 0, which would lose it; -12600 becomes "-03:30".
    const long off = local.tm_gmtoff / 60;
    const long abs_off = off < 0 ? -off : off;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", stamp, ms, off < 0 ? '-' : '+',
                  abs_off / 60, abs_off % 60);
    return out;
}

std::string op_log_line(const OpEntry &e)
{
    std::string line = op_time_text(e.time);
    // Nothing is escaped here: the columns hold only because add() has passed the fields through
    // safe_text.
    for (const std::string *f : {&e.model, &e.mac, &e.ip, &e.step, &e.result}) {
        line += '\t';
        line += *f;
    }
    return line;
}

std::string op_log_dir(const char *xdg_state_home, const char *home)
{
    if (absolute(xdg_state_home))
        return std::string(xdg_state_home) + "/sorvel";
    if (absolute(home)) {
        std::string h(home);
        // Avoids doubled slashes: "/home/u/" becomes "/home/u", and a home of "/" becomes empty,
        // giving "/.local/state/sorvel".
        while (h.size() > 1 && h.back() == '/')
            h.pop_back();
        if (h == "/")
            h.clear();
        return h + "/.local/state/sorvel";
    }
    return std::string();
}

std::string op_log_path()
{
    const std::string dir = op_log_dir(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    return dir.empty() ? dir : dir + "/operations.log";
}

// At least one entry is held, so add() never pops from an empty ring.
OpLog::OpLog(size_t ring_max) : m_ring_max(ring_max > 0 ? ring_max : 1) {}

OpLog::~OpLog()
{
    close_file();
}

void OpLog::add(const OpDevice &dev, std::string step, std::string result)
{
    OpEntry e;
    e.time = std::chrono::system_clock::now();
    e.model = safe_text(dev.model);
    e.mac = safe_text(dev.mac);
    e.ip = safe_text(dev.ip);
    e.step = safe_text(step);
    e.result = safe_text(result);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Numbering, file write and ring insertion share one lock, so file and ring keep the same
        // order across threads. The line is written before the entry is moved away.
        e.seq = ++m_seq;
        if (m_fd >= 0)
            write_line_locked(op_log_line(e) + "\n");
        if (m_ring.size() >= m_ring_max)
            m_ring.pop_front();
        m_ring.push_back(std::move(e));
    }
    // Held during the calls, which makes unlisten() wait for a running listener. A listener that
    // calls listen() or unlisten() would block on its own lock.
    std::lock_guard<std::mutex> g(m_listen_lock);
    for (const auto &l : m_listeners)
        l.second();
}

void OpLog::add_outcome(const OpDevice &dev, const DeviceOutcome &o)
{
    add(dev, kOutcomeStep, outcome_log_text(o));
}

std::vector<OpEntry> OpLog::since(uint64_t seq) const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<OpEntry> out;
    // Entries already pushed out of the ring are not returned, so a slow reader can see a gap in
    // the numbers.
    for (const OpEntry &e : m_ring) {
        if (e.seq > seq)
            out.push_back(e);
    }
    return out;
}

int OpLog::listen(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(m_listen_lock);
    const int id = m_next_listener++;
    m_listeners.emplace_back(id, std::move(fn));
    return id;
}

void OpLog::unlisten(int id)
{
    std::lock_guard<std::mutex> g(m_listen_lock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (it->first == id) {
            m_listeners.erase(it);
            return;
        }
    }
}

bool OpLog::open_file(const std::string &path, uint64_t max_bytes, int keep)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fd >= 0)
        ::close(m_fd);
    // Cleared before the steps that can fail, so an early return leaves the sink closed.
    m_fd = -1;
    m_path = path;
    m_max_bytes = max_bytes;
    m_keep = keep < 0 ? 0 : keep;
    if (path.empty()) {
        fail_locked("has no folder (neither XDG_STATE_HOME nor HOME is an absolute path)", 0);
        return false;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (const int err = make_dirs(path.substr(0, slash))) {
            fail_locked("cannot make the folder of " + path, err);
            return false;
        }
    }
    return open_fd_locked();
}

void OpLog::close_file()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::string OpLog::file_path() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_path;
}

std::string OpLog::file_error() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_error;
}

bool OpLog::open_fd_locked()
{
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // if the last path component is a symbolic link.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        fail_locked("cannot open " + m_path, errno);
        return false;
    }
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail_locked("cannot use " + m_path, errno != 0 ? errno : EINVAL);
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // A file left by an older run keeps no wider access than a new one.
    if ((st.st_mode & 077) != 0)
        (void)fchmod(m_fd, 0600);
    // Counting starts from the existing length, so text from earlier runs counts toward the limit.
    m_size = static_cast<uint64_t>(st.st_size);
    return true;
}

void OpLog::rotate_locked()
{
    ::close(m_fd);
    m_fd = -1;
    if (m_keep == 0) {
        (void)::unlink(m_path.c_str());
    } else {
        // Goes from the highest number down so that no file is overwritten before it has moved:
        // with keep 3, .2 replaces .3, then .1 becomes .2. Missing files are normal until enough
        // rotations have happened.
        for (int n = m_keep; n > 1; --n)
            (void)::rename(numbered(m_path, n - 1).c_str(), numbered(m_path, n).c_str());
        if (::rename(m_path.c_str(), numbered(m_path, 1).c_str()) != 0 && errno != ENOENT)
            fail_locked("cannot rotate " + m_path, errno);
    }
    open_fd_locked();
}

void OpLog::write_line_locked(const std::string &line)
{
    // With a limit of 100, a 20-byte line still fits at size 80 but rotates at 90. An empty file
    // takes a line of any length, since rotating would not make it fit.
    if (m_size > 0 && m_size + line.size() > m_max_bytes) {
        rotate_locked();
        if (m_fd < 0)
            return;
    }
    // One write per line: a second program appending to the same file never
    // splits it.
    const ssize_t n = ::write(m_fd, line.data(), line.size());
    if (n < 0) {
        fail_locked("cannot write " + m_path, errno);
        return;
    }
    m_size += static_cast<uint64_t>(n);
    // A short write sets no errno, so a full disk is reported in its place.
    if (static_cast<size_t>(n) != line.size())
        fail_locked("cannot write " + m_path, ENOSPC);
}

void OpLog::fail_locked(const std::string &what, int err)
{
    // The first failure stays for the life of the log, even across a later open_file(), which also
    // limits stderr to one message.
    if (!m_error.empty())
        return;
    m_error = what;
    if (err != 0) {
        m_error += ": ";
        m_error += std::strerror(err);
    }
    std::fprintf(stderr, "sorvel-search: operation log %s\n", m_error.c_str());
}

OpLog &op_log()
{
    // Built on first use, which C++ makes safe between threads. It keeps entries in memory only
    // until open_file() succeeds.
    static OpLog log;
    return log;
}

} // namespace sorvel
