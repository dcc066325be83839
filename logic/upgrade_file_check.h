// What the upgrade file dialog checks of a typed or chosen path before an
// upgrade starts: that it names a regular file this user can read and that
// is not empty. The image's own checks (parts, model, sizes) are the
// library's, on the device's firmware information, when the upgrade runs.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace sorvel {

enum class FileProblem { none, empty_path, missing, not_a_file, unreadable, empty_file };

struct UpgradeFileFacts {
    FileProblem problem = FileProblem::none;
    uint64_t size = 0;          // bytes, for a file that exists
    std::time_t modified = 0;   // its last change
};

UpgradeFileFacts upgrade_file_facts(const std::string &path);

// The size in full: "33,981,234 bytes (32.4 MiB)"; under 1 KiB the bytes alone.
std::string file_size_text(uint64_t size);

} // namespace sorvel
