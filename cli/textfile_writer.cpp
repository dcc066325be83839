/*
 * Replaces a file in one step by writing a temporary file beside it and renaming that over the
 * target. The order in replace_file matters: mode, content, flush and close all come before the
 * rename, so the target's name never leads to a half-written file. Each failure up to and
 * including the rename removes the temporary file and leaves a reason in error. can_replace_file
 * makes the early checks without creating anything, and replace_file repeats the file kind check
 * itself.
 */
#include "textfile_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // write may take only part of the text, hence the loop; a return of 0 counts as failure,
        // since retrying it could loop forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // "page.prom" gives ".", "/page.prom" gives "/" (the substring would be empty), and
    // "/a/page.prom" gives "/a".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Only a regular file is replaced: renaming over a FIFO, a device such as
// /dev/null or a socket would put a plain file in its place.
bool replaceable_kind(const std::string &path, std::string &error)
{
    struct stat st {};
    // A path that lstat cannot find passes, as the file is then new. A symbolic link passes too,
    // and the later rename replaces the link itself, not what it points to.
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        error = "'" + path + "' is not a regular file; only a regular file is replaced";
        return false;
    }
    return true;
}

} // namespace

bool can_replace_file(const std::string &path, std::string &error)
{
    if (!replaceable_kind(path, error))
        return false;
    const std::string folder = folder_of(path);
    // Creating an entry in a folder needs both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool replace_file(const std::string &path, const std::string &text, std::string &error,
                  unsigned mode)
{
    const size_t slash = path.rfind('/');
    const std::string folder = folder_of(path);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!replaceable_kind(path, error))
        return false;
    // A leading dot and no ".prom" at the end: the textfile collector skips it.
    std::string temp = folder + "/." + base + ".XXXXXX";
    // mkostemp writes the chosen name into temp in place, so later messages and unlink calls use
    // the real name.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    auto give_up = [&](const char *what) {
        // The message is built first because close and unlink may change errno.
        error = std::string(what) + " " + temp + ": " + std::strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    };
    // mkostemp creates the file for its owner only; fchmod sets the wanted mode exactly, without
    // the umask.
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return give_up("cannot set the mode of");
    if (!write_all(fd, text))
        return give_up("cannot write");
    if (fsync(fd) != 0)
        return give_up("cannot flush");
    // give_up is not used from here on, because it would close the descriptor a second time.
    if (close(fd) != 0) {
        error = "cannot close " + temp + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target is already replaced by now, so a failure to open or flush the folder does not
    // change the result.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

} // namespace sorvel
