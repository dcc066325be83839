// Two-part firmware images and their fit to a device's identification block.
// Input: size mode (0 the file is the image, else the next 8 bytes give the
// file size), the 48-byte identification block, then the image.
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "firmware.h"
#include "fuzz_targets.h"

namespace fuzz {

namespace {

// Puts the bytes into an anonymous memory file, because frm_read and frm_fit_file take a
// descriptor. fd is -1 when the file could not be made or filled.
struct MemFile {
    int fd = -1;
    explicit MemFile(const std::vector<uint8_t> &bytes)
    {
        fd = memfd_create("image", MFD_CLOEXEC);
        // A short write counts as a failure, while an empty image gives a valid empty file.
        if (fd >= 0 && !bytes.empty() &&
            write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            close(fd);
            fd = -1;
        }
    }
    ~MemFile()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

const char *firmware_image(const uint8_t *data, size_t len)
{
    Reader in(data, len);
    const bool own_size = in.u8() == 0;
    // These eight bytes are consumed in both modes, low half first, so the identification block
    // starts at offset 9 either way.
    uint64_t given = in.u32();
    given |= uint64_t{in.u32()} << 32;
    std::vector<uint8_t> info(vuve::kIdBlockSize);
    for (uint8_t &b : info)
        b = in.u8();
    const std::vector<uint8_t> image(in.rest(), in.rest() + in.left());
    const uint64_t file_size = own_size ? image.size() : given;

    // The header as a read of at most its size would hold it.
    const size_t head_len = image.size() < vuve::kFrmHeaderSize ? image.size()
                                                                : vuve::kFrmHeaderSize;
    const std::vector<uint8_t> head(image.begin(),
                                    image.begin() + static_cast<ptrdiff_t>(head_len));
    vuve::FrmImage img;
    const vuve::FrmCheck check =
        vuve::frm_parse(head.empty() ? nullptr : head.data(), head.size(), file_size, img);
    // Refusing an image breaks no rule; the checks below apply to accepted ones.
    if (check != vuve::FrmCheck::ok)
        return nullptr;
    for (const vuve::FrmPart &p : {img.a, img.b}) {
        if (vuve::frm_command_of_type(p.type) == 0)
            return "part type without a bulk command taken";
        // Widened before adding, so the sum cannot wrap at 32 bits: 0xFFFFFFF0 + 0x20 gives
        // 0x100000010, not 0x10.
        if (uint64_t{p.offset} + p.size > file_size)
            return "part reaching past the end of the file taken";
    }
    const uint64_t total = uint64_t{img.a.size} + img.b.size;
    if (total == 0)
        return "empty image taken";
    // rest() consumes nothing, so left() is still the image's size and both bytes exist. They are
    // read low byte first: 0x10, 0x27 give 10000.
    const uint32_t w = in.left() >= 4 ? static_cast<uint32_t>(image[0] | image[1] << 8) : 60000;
    if (vuve::frm_wait_share(w, img.a.size, total) > w ||
        vuve::frm_wait_share(w, img.b.size, total) > w)
        return "share of the processing wait above the whole";

    // A given size may differ from the bytes at hand, so only an image with its own size can be
    // replayed as a file.
    if (own_size) {
        MemFile file(image);
        // Failing to get a memory file says nothing about the decoder, so the input passes.
        if (file.fd < 0)
            return nullptr;
        vuve::FrmImage again;
        if (vuve::frm_read(file.fd, file_size, again) != vuve::FrmCheck::ok)
            return "the file reads differently from its header in memory";
        const vuve::FrmFit fit = vuve::frm_fit_file(file.fd, img, info.data());
        // Without a requested check, send_both is the only answer allowed.
        if (fit != vuve::FrmFit::send_both && !vuve::frm_needs_check(info.data()))
            return "fit checked although the block asks for no check";
        // With a check requested, a part A shorter than its header may only give wrong_name.
        if (fit != vuve::FrmFit::wrong_name && vuve::frm_needs_check(info.data()) &&
            img.a.size < vuve::kFrmPartHeaderSize)
            return "part A too small for its header passed the fit";
    }
    return nullptr;
}

} // namespace fuzz
