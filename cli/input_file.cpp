/*
 * Opens a named file, proves it fit on the descriptor, and reads it into memory. open() comes
 * first: it records the size that read_all() later uses as its limit, and the path and description
 * for its messages. The destructor closes the descriptor, including after a refusal.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

} // namespace

InputFile::~InputFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::string InputFile::open(const std::string &path, const std::string &what, uint64_t max_bytes)
{
    m_path = path;
    m_what = what;
    const std::string named = what + " '" + path + "'";
    // O_NONBLOCK: opening a FIFO without a writer returns at once; O_NOCTTY:
    // a terminal named here never becomes the controlling one.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0)
        return "cannot open " + named + ": " + std::strerror(errno);
    struct stat st{};
    if (fstat(m_fd, &st) != 0)
        return "cannot read " + named + ": " + std::strerror(errno);
    // The type is tested before the size because st_size is a dependable length only for a regular
    // file.
    if (!S_ISREG(st.st_mode))
        return named + " is " + kind_of(st.st_mode) + ", not a regular file";
    m_size = static_cast<uint64_t>(st.st_size);
    if (m_size == 0)
        return named + " is empty";
    if (m_size > max_bytes)
        return named + " is larger than " + size_text(max_bytes) + " (" + std::to_string(m_size) +
               " bytes)";
    // A regular file: reads block as usual again.
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    return {};
}

bool InputFile::read_all(std::string &out, std::string &error) const
{
    // Never more than open() allowed, even when the file grew since.
    out.assign(static_cast<size_t>(m_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
        // pread takes its offset from got, so the descriptor's own position stays put and a second
        // call reads from the start again. A short read just leads to another round.
        const ssize_t r = pread(m_fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            error = "cannot read " + m_what + " '" + m_path + "': " + std::strerror(errno);
            return false;
        }
        // The file has shrunk since open(); out is cut to the bytes that came, and the call still
        // succeeds.
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return true;
}

// Uses a larger unit only when it divides evenly, so no message rounds: 1572864 gives "1536 KiB",
// and 1500 stays "1500 bytes".
std::string size_text(uint64_t bytes)
{
    if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace sorvel
