// Two-part firmware images ("*FRM") and their fit to a device's
// identification block.
//
// Image layout, integers least significant byte first:
//   0   4   magic "*FRM"
//   4  60   not examined
//  64  16   part A: type u16, 2 bytes, offset u32, size u32, 4 bytes
//  80  16   part B, same layout
// Part A begins with a 44-byte header: firmware name (32) and version (12),
// which is sent with the part.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vuve {

constexpr uint8_t kFrmMagic[4] = {'*', 'F', 'R', 'M'};
constexpr size_t kFrmHeaderSize = 96;
constexpr size_t kFrmPartDescOffset[2] = {64, 80};
constexpr size_t kFrmNameSize = 32;
constexpr size_t kFrmVersionSize = 12;
constexpr size_t kFrmPartHeaderSize = kFrmNameSize + kFrmVersionSize;   // 44

// The device's identification block (48 bytes): byte 0 is 0 when the device
// has none, bytes 4..35 firmware name, bytes 36..47 firmware version.
constexpr size_t kIdBlockSize = 48;
constexpr size_t kIdNameOffset = 4;
constexpr size_t kIdVersionOffset = 36;
// A device that names itself with this text (bytes 4..29) takes any image.
constexpr char kIdAnyImage[] = "Velk File System for Zorva";
constexpr size_t kIdAnyImageLen = sizeof kIdAnyImage - 1;   // 26

struct FrmPart {
    uint16_t type = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct FrmImage {
    FrmPart a;
    FrmPart b;
};

// Decodes one 16-byte part descriptor as it stands.
FrmPart frm_part_at(const uint8_t desc[16]);

enum class FrmCheck {
    ok,
    short_file,     // fewer than 4 bytes, or the part descriptors are cut off
    bad_magic,      // not "*FRM"
    bad_type,       // a part type without bulk command
    empty,          // the two part sizes add up to 0
    beyond_end,     // a part reaches past the end of the file
};

// Reads and checks the image header of a file of file_size bytes (pread, the
// file position is not used). On ok, out holds both parts.
FrmCheck frm_read(int fd, uint64_t file_size, FrmImage &out);
// Checks a header held in memory (len bytes from the start of the image).
FrmCheck frm_parse(const uint8_t *head, size_t len, uint64_t file_size, FrmImage &out);

// Bulk command of a part type: 1 -> 5, 2 -> 6, 3 -> 8; 0 for any other type.
uint8_t frm_command_of_type(uint16_t type);

// True when the identification block asks for a check: a block is given,
// its byte 0 is not 0 and its text is not the any-image text.
bool frm_needs_check(const uint8_t *info);

enum class FrmFit {
    send_both,      // part A differs in version (or no check was asked for)
    skip_part_a,    // the device already runs part A
    wrong_name,     // the image is for another firmware
};

// Compares part A's 44-byte header with the identification block.
FrmFit frm_fit(const uint8_t part_header[kFrmPartHeaderSize], const uint8_t info[kIdBlockSize]);
// Same over the file: reads part A's header first. A part A too small to hold
// its header, or a header that cannot be read, counts as wrong_name.
FrmFit frm_fit_file(int fd, const FrmImage &img, const uint8_t *info);

// Share of the processing wait w for a part of part_size bytes out of total
// image bytes: w * part_size / total, truncated; 0 when total is 0.
uint32_t frm_wait_share(uint32_t w, uint32_t part_size, uint64_t total);

} // namespace vuve
