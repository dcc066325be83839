// The two firmware operations: a whole firmware file, or the parts of a
// two-part image after its check against the device, each sent as one bulk
// transfer over the handle's TCP connection.
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bulk.h"
#include "firmware.h"
#include "ops.h"
#include "ops_common.h"
#include "result.h"
#include "vksock/iphelp.h"
#include "vuve_defs.h"

namespace vuve {

namespace {

constexpr uint8_t kFramedFirmwareCommand = 5;
constexpr uint8_t kLegacyFirmwareCommand = 13;

// An open firmware file, closed on every way out. The open does not block
// (a FIFO without writer would wait forever, with the device's session
// open); only a regular file has the size the transfer announces, so anything
// else is refused before a byte is read.
class FirmwareFile {
public:
    explicit FirmwareFile(const char *path)
        : fd_(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY))
    {
        struct stat st{};
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0)
            size_ = static_cast<uint64_t>(st.st_size);
    }
    ~FirmwareFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FirmwareFile(const FirmwareFile &) = delete;
    FirmwareFile &operator=(const FirmwareFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }

private:
    int fd_;
    uint64_t size_ = 0;
};

// A transfer that did not end with the device's well-formed final reply (a
// cancel, a stall, processing time exceeded, a missing or malformed reply)
// leaves the device waiting for the rest of the data or answering late on this
// connection, and whatever it sends later would be read as the answer to the
// next request: the connection is closed so that the next session starts with
// a fresh login. A final reply that reports a failure leaves both ends in step,
// and the caller keeps its session.
Ir end_transfer(Slot &s, Ir r, bool answered)
{
    if (r != Ir::ok && !answered)
        op_drop_connection(s);
    return r;
}

// Sends one image part with the slot's timing, its processing wait set to
// the part's share; the wait is back at w afterwards.
Ir send_part(Slot &s, const FirmwareFile &file, const FrmPart &part, uint32_t w,
             uint64_t total, bool &answered)
{
    answered = true;   // nothing was sent yet when the seek fails
    if (lseek(file.fd(), static_cast<off_t>(part.offset), SEEK_SET) < 0)
        return Ir::fail;
    TempReach reach(*s.device);
    s.timing.processing_wait = frm_wait_share(w, part.size, total);
    const Ir r = tcp_bulk_send(frm_command_of_type(part.type), s.tcp_socket, file.fd(),
                                    part.size, s.timing, nullptr, &answered);
    s.timing.processing_wait = w;
    return r;
}

} // namespace

Ir op_upgrade_firmware(Slot &s, const char *path)
{
    if (connection_missing(s))
        return Ir::not_connected;
    FirmwareFile file(path);
    if (!file.ok())
        return Ir::file;
    // The start request announces the size in 32 bits; an empty file is no
    // firmware.
    if (file.size() == 0 || file.size() > UINT32_MAX)
        return Ir::file;
    const auto total = static_cast<uint32_t>(file.size());
    TempReach reach(*s.device);
    bool answered = false;
    const Ir r =
        is_legacy(s)
            ? tcp_bulk_send_legacy(kLegacyFirmwareCommand, s.tcp_socket, file.fd(), total,
                                   s.timing, nullptr, &answered)
            : tcp_bulk_send(kFramedFirmwareCommand, s.tcp_socket, file.fd(), total, s.timing,
                            nullptr, &answered);
    return end_transfer(s, r, answered);
}

Ir op_upgrade_image(Slot &s, const char *path, const uint8_t *info)
{
    if (connection_missing(s))
        return Ir::not_connected;
    FirmwareFile file(path);
    if (!file.ok())
        return Ir::file;
    FrmImage img;
    if (frm_read(file.fd(), file.size(), img) != FrmCheck::ok)
        return Ir::refused;
    const FrmFit fit = frm_fit_file(file.fd(), img, info);
    if (fit == FrmFit::wrong_name)
        return Ir::refused;

    const uint32_t w = s.timing.processing_wait;
    const uint64_t total = uint64_t{img.a.size} + img.b.size;
    bool answered = false;
    if (fit != FrmFit::skip_part_a) {
        const Ir r = send_part(s, file, img.a, w, total, answered);
        if (r != Ir::ok)
            return end_transfer(s, r, answered);
    }
    const Ir r = send_part(s, file, img.b, w, total, answered);
    return end_transfer(s, r, answered);
}

} // namespace vuve
