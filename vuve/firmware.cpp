/*
 * Decodes and checks the header of a two-part firmware image and decides whether it suits a
 * device. frm_read fetches the header and frm_parse validates it; frm_fit_file then takes part A's
 * offset from the parsed image and compares that part's own header with the identification block.
 * File access uses pread at absolute offsets, so the caller's file position does not move.
 */
#include "firmware.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vuve {

namespace {

uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t get_le32(const uint8_t *p)
{
    // Each byte is widened before its shift: p[3] << 24 as an int could run into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool inside(const FrmPart &p, uint64_t file_size)
{
    // The sum is made in 64 bits. In 32 bits, offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10
    // and seem to fit.
    return uint64_t{p.offset} + p.size <= file_size;
}

// Reads up to n bytes at offset; the count read.
size_t pread_full(int fd, uint8_t *buf, size_t n, uint64_t offset)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r == 0 || errno != EINTR)
            break;
    }
    return got;
}

} // namespace

FrmPart frm_part_at(const uint8_t desc[16])
{
    FrmPart p;
    p.type = get_le16(desc);
    p.offset = get_le32(desc + 4);
    p.size = get_le32(desc + 8);
    return p;
}

// Part type -> bulk command, searched in order.
static constexpr struct {
    uint16_t type;
    uint8_t command;
} kPartCommands[] = {
    {.type = 1, .command = 5},
    {.type = 2, .command = 6},
    {.type = 3, .command = 8},
};

uint8_t frm_command_of_type(uint16_t type)
{
    for (const auto &row : kPartCommands)
        if (row.type == type)
            return row.command;
    // 0 is no command in the table, so frm_parse can use it to reject a type.
    return 0;
}

FrmCheck frm_parse(const uint8_t *head, size_t len, uint64_t file_size, FrmImage &out)
{
    // The magic is compared before the full length is required, so 50 bytes that begin with it
    // give short_file, while 50 other bytes give bad_magic.
    if (len < sizeof kFrmMagic)
        return FrmCheck::short_file;
    if (std::memcmp(head, kFrmMagic, sizeof kFrmMagic) != 0)
        return FrmCheck::bad_magic;
    if (len < kFrmHeaderSize)
        return FrmCheck::short_file;
    FrmImage img;
    img.a = frm_part_at(head + kFrmPartDescOffset[0]);
    img.b = frm_part_at(head + kFrmPartDescOffset[1]);
    // No bulk command is defined for other types, and a processing-wait share
    // of an empty image is undefined: such images are refused before anything
    // is sent, as are parts that the file does not hold.
    if (frm_command_of_type(img.a.type) == 0 || frm_command_of_type(img.b.type) == 0)
        return FrmCheck::bad_type;
    if (uint64_t{img.a.size} + img.b.size == 0)
        return FrmCheck::empty;
    if (!inside(img.a, file_size) || !inside(img.b, file_size))
        return FrmCheck::beyond_end;
    // Written only here: after a refusal the caller's image is unchanged.
    out = img;
    return FrmCheck::ok;
}

FrmCheck frm_read(int fd, uint64_t file_size, FrmImage &out)
{
    uint8_t head[kFrmHeaderSize];
    const size_t got = pread_full(fd, head, sizeof head, 0);
    return frm_parse(head, got, file_size, out);
}

bool frm_needs_check(const uint8_t *info)
{
    if (info == nullptr || info[0] == 0)
        return false;
    // Compares the text's 26 bytes without its terminator, so whatever follows it in the name
    // field does not matter.
    return std::memcmp(info + kIdNameOffset, kIdAnyImage, kIdAnyImageLen) != 0;
}

FrmFit frm_fit(const uint8_t part_header[kFrmPartHeaderSize], const uint8_t info[kIdBlockSize])
{
    // The name decides first; an equal version under another name is still wrong_name. Both fields
    // are compared over their full width, padding included.
    if (std::memcmp(part_header, info + kIdNameOffset, kFrmNameSize) != 0)
        return FrmFit::wrong_name;
    if (std::memcmp(part_header + kFrmNameSize, info + kIdVersionOffset, kFrmVersionSize) == 0)
        return FrmFit::skip_part_a;
    return FrmFit::send_both;
}

FrmFit frm_fit_file(int fd, const FrmImage &img, const uint8_t *info)
{
    if (!frm_needs_check(info))
        return FrmFit::send_both;
    uint8_t header[kFrmPartHeaderSize];
    // The size is tested first, so that bytes lying after a short part A are not taken for its
    // header.
    if (img.a.size < sizeof header ||
        pread_full(fd, header, sizeof header, img.a.offset) != sizeof header)
        return FrmFit::wrong_name;
    return frm_fit(header, info);
}

uint32_t frm_wait_share(uint32_t w, uint32_t part_size, uint64_t total)
{
    if (total == 0)
        return 0;
    // w * part_size < 2^64, and part_size <= total keeps the share <= w.
    return static_cast<uint32_t>(uint64_t{w} * part_size / total);
}

} // namespace vuve
