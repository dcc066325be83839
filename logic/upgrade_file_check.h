// What the upgrade file dialog checks of a typed or chosen path before an
// upgrade starts: that it names a regular file this user can read and that
// is not empty, and, as far as the window knows the selected devices without
// asking them, that the file is what they take: a two-part image of the
// right size for a model that takes images, made for the firmware the
// devices run when their firmware information was read before. The library
// checks the image again, on the firmware information it reads then, when
// the upgrade runs.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace sorvel {

class DeviceApi;

enum class FileProblem {
    none,
    empty_path,
    missing,
    not_a_file,
    unreadable,
    empty_file,
    not_an_image,     // the devices take a two-part image; this is none
    cut_short,        // an image whose header or parts reach past its end: the wrong size
    other_firmware,   // an image for another firmware than every selected device runs
};

// What the selected devices take, as far as the window knows.
struct UpgradeFileNeeds {
    // Every selected device gets a two-part image (not the plain file).
    bool image = false;
    // The firmware information (48 bytes) of each selected device; a block
    // never read (byte 0 is 0) lets any image by.
    std::vector<std::array<uint8_t, 48>> firmware;
};

struct UpgradeFileFacts {
    FileProblem problem = FileProblem::none;
    uint64_t size = 0;          // bytes, for a file that exists
    std::time_t modified = 0;   // its last change
};

UpgradeFileFacts upgrade_file_facts(const std::string &path);
// The same, then the image checks the needs call for, through the library's
// own image check (api.check_image).
UpgradeFileFacts upgrade_file_facts(const std::string &path, const UpgradeFileNeeds &needs,
                                    DeviceApi &api);

// The size in full: "33,981,234 bytes (32.4 MiB)"; under 1 KiB the bytes alone.
std::string file_size_text(uint64_t size);

} // namespace sorvel
