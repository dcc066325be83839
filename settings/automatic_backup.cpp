/*
 * Prepares the two halves of a backup: the document with what the devices hold, and a path to
 * store it at. They do not depend on each other, and neither writes the file. Making the path does
 * create the folder, so it can fail with a reason, while building the document only copies what
 * was read earlier.
 */
#include "automatic_backup.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "ds_text.h"
#include "op_log.h"

namespace sorvel {

namespace {

std::string backup_folder()
{
    const std::string log = op_log_path();   // .../sorvel/operations.log
    if (log.empty())
        return {};
    // Swaps the log's file name for the folder: ".../sorvel/operations.log" becomes
    // ".../sorvel/backups".
    return log.substr(0, log.rfind('/')) + "/backups";
}

bool make_folder(const std::string &dir, std::string &why)
{
    // Starts at 1 to pass over the root slash. "/a/b" makes "/a" at position 2 and "/a/b" at
    // position 4, the end of the text, so parents come before children.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        // A folder that is already there is accepted and keeps its mode.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

SettingsDocument automatic_backup(const std::vector<PlannedDevice> &devs)
{
    SettingsDocument doc;
    for (const PlannedDevice &p : devs) {
        if (p.pending())
            doc.devices.push_back(p.now.entry);
    }
    doc.taken = iso_time_now();
    return doc;
}

bool automatic_backup_path(std::string &path, std::string &why)
{
    const std::string dir = backup_folder();
    if (dir.empty()) {
        why = "no folder for the backup (neither XDG_STATE_HOME nor HOME is an absolute path)";
        return false;
    }
    if (!make_folder(dir, why))
        return false;
    char stamp[40];
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same now as the seconds, so the two parts of the name belong to one moment.
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    // Adding 1000 and dropping the first digit pads with zeros: 7 becomes "1007", then "007".
    // Names of equal width sort by time.
    path = dir + "/" + stamp + "." + std::to_string(1000 + ms).substr(1) + "Z.json";
    return true;
}

} // namespace sorvel
