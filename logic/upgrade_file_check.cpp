/*
 * Sorts a path into one FileProblem, first by the file system alone and then, when the devices
 * take an image, by the library's image check. The longer overload starts with the shorter one and
 * goes on only if that found no problem, so the first problem met is the one reported. Size and
 * time are filled in as soon as stat succeeds, even when a later test fails.
 */
#include "upgrade_file_check.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device_api.h"

namespace sorvel {

UpgradeFileFacts upgrade_file_facts(const std::string &path)
{
    UpgradeFileFacts f;
    if (path.empty()) {
        f.problem = FileProblem::empty_path;
        return f;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // EACCES from stat means a folder on the way may not be searched, so the file may well
        // exist; any other error counts as missing.
        f.problem = errno == EACCES ? FileProblem::unreadable : FileProblem::missing;
        return f;
    }
    f.size = static_cast<uint64_t>(st.st_size);
    f.modified = st.st_mtime;
    // Tested before the open, so a path that stat shows to be a pipe or a device is not opened.
    // stat follows symbolic links, so a link to a regular file passes.
    if (!S_ISREG(st.st_mode)) {
        f.problem = FileProblem::not_a_file;
        return f;
    }
    // Opened without blocking, as the transfer will open it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        f.problem = FileProblem::unreadable;
        return f;
    }
    ::close(fd);
    if (f.size == 0)
        f.problem = FileProblem::empty_file;
    return f;
}

UpgradeFileFacts upgrade_file_facts(const std::string &path, const UpgradeFileNeeds &needs,
                                    DeviceApi &api)
{
    UpgradeFileFacts f = upgrade_file_facts(path);
    if (f.problem != FileProblem::none || !needs.image)
        return f;
    switch (api.check_image(path.c_str(), nullptr)) {
    case ImageCheck::not_an_image:
        f.problem = FileProblem::not_an_image;
        return f;
    case ImageCheck::cut_short:
        f.problem = FileProblem::cut_short;
        return f;
    case ImageCheck::fits:
    case ImageCheck::other_firmware:
    case ImageCheck::unreadable:   // the upgrade says that itself
        break;
    }
    // Refused only when no selected device would take it.
    bool any_takes = needs.firmware.empty();
    // One device that does not answer other_firmware is enough: with three blocks and one match
    // the file passes. An empty list starts as true and refuses nothing.
    for (const std::array<uint8_t, 48> &block : needs.firmware) {
        if (api.check_image(path.c_str(), block.data()) != ImageCheck::other_firmware) {
            any_takes = true;
            break;
        }
    }
    if (!any_takes)
        f.problem = FileProblem::other_firmware;
    return f;
}

std::string file_size_text(uint64_t size)
{
    const std::string plain = std::to_string(size);
    std::string out;
    for (size_t i = 0; i < plain.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: "33981234" has eight, so
        // before index 2 and index 5, giving 33,981,234.
        if (i > 0 && (plain.size() - i) % 3 == 0)
            out += ',';
        out += plain[i];
    }
    out += size == 1 ? " byte" : " bytes";
    if (size < 1024)
        return out;
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(size) / 1024.0;
    size_t u = 0;
    // The second condition stops at TiB, the last unit. 33981234 starts as 33184.8 KiB and is
    // divided once more to 32.4 MiB.
    while (v >= 1024.0 && u + 1 < sizeof units / sizeof *units) {
        v /= 1024.0;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, " (%.1f %s)", v, units[u]);
    return out + buf;
}

} // namespace sorvel
