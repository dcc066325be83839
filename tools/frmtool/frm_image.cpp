/*
 * Builds a firmware image from two part files and turns an existing image back into readable text.
 * Both directions open their input through open_regular and hand the descriptor to Fd, which
 * closes it on each return path. A build settles sizes and offsets from the open files' status
 * first, then writes header, part A and part B strictly in sequence to a temporary file that is
 * renamed over the output at the end. A description runs the header through vuve::frm_parse and
 * follows the offset of part A only once that check has passed. Failures come back as false with a
 * message in error.
 */
#include "frm_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "firmware.h"

namespace frmtool {

namespace {

using vuve::FrmCheck;
using vuve::FrmImage;
using vuve::FrmPart;

constexpr size_t kCopyBuffer = 65536;

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads errno, so it must run before any other call that could change it.
std::string errno_text(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// Owns a file descriptor.
class Fd {
public:
    // Takes ownership at once, and a negative value is allowed: it stands for a failed open and is
    // never closed.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor twice, the second time perhaps hitting an unrelated
    // file that had been given the number since.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reported an error (lost writes).
    bool close_now()
    {
        // The member is cleared before closing so that the destructor does not close the number
        // again. A second call finds -1 and returns true.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

bool write_all(int fd, const uint8_t *data, size_t len)
{
    // write() may take fewer bytes than asked, so the loop advances by what was accepted. With 100
    // bytes and a first result of 60, the next round offers the remaining 40.
    while (len > 0) {
        const ssize_t r = write(fd, data, len);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero counts as failure as well, since retrying without progress could loop forever.
        if (r <= 0)
            return false;
        data += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

// Copies the whole of `from` to `to`; the byte count in copied.
bool copy_all(int from, int to, uint64_t &copied)
{
    std::vector<uint8_t> buf(kCopyBuffer);
    copied = 0;
    // Reads until end of file rather than up to a known size, which lets copy_part notice a file
    // that grew or shrank.
    for (;;) {
        const ssize_t r = read(from, buf.data(), buf.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        if (!write_all(to, buf.data(), static_cast<size_t>(r)))
            return false;
        copied += static_cast<uint64_t>(r);
    }
}

const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Opens a file to read that must be a regular one. O_NONBLOCK: a FIFO
// without a writer is refused at once instead of waited on; a regular
// file reads as usual. st receives its status.
bool open_regular(const std::string &path, const std::string &what, int &fd, struct stat &st,
                  std::string &error)
{
    // fd is set even when a later check fails, and it is then still open. The caller must
    // therefore put it into an Fd before looking at the result, as build_image and describe_image
    // do.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = errno_text("cannot read " + what, path);
        return false;
    }
    // The type is taken from the open descriptor, not from the path, so the file checked is the
    // one read later.
    if (!S_ISREG(st.st_mode)) {
        error = what + " " + path + " is " + kind_of(st.st_mode) + ", not a regular file";
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

bool open_part(const PartInput &part, char which, int &fd, struct stat &st, std::string &error)
{
    // A command of 0 marks a type that no bulk command serves. This is tested before the file is
    // opened, so fd keeps the caller's -1.
    if (vuve::frm_command_of_type(part.type) == 0) {
        error = std::string("part ") + which + ": type " + std::to_string(part.type) +
                " is not 1, 2 or 3";
        return false;
    }
    return open_regular(part.path, std::string("part ") + which + " file", fd, st, error);
}

// Device and inode together identify a file, so two spellings of a path or two hard links compare
// equal.
bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Expects the size that fstat gave at opening. The header, already written by then, holds offsets
// and sizes derived from it, so any other byte count would make the descriptors wrong.
bool copy_part(int from, int to, uint64_t expected, const PartInput &part, std::string &error)
{
    uint64_t copied = 0;
    if (!copy_all(from, to, copied)) {
        error = errno_text("cannot copy", part.path);
        return false;
    }
    if (copied != expected) {
        error = part.path + " changed its size while it was copied";
        return false;
    }
    return true;
}

// Text of a fixed-size field: up to the first zero byte, other bytes outside
// printable ASCII as \xNN.
std::string field_text(const uint8_t *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && p[i] != 0; ++i) {
        // The backslash is escaped too, which keeps the output unambiguous: a stored backslash
        // prints as \x5C and a newline as \x0A. A field filled to its last byte has no zero, so n
        // ends the loop.
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
            s += static_cast<char>(p[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            s += hex;
        }
    }
    return s;
}

const char *check_text(FrmCheck c)
{
    switch (c) {
    case FrmCheck::ok:         return "valid image";
    case FrmCheck::short_file: return "file too short for an image header";
    case FrmCheck::bad_magic:  return "no \"*FRM\" magic";
    case FrmCheck::bad_type:   return "a part type is not 1, 2 or 3";
    case FrmCheck::empty:      return "both parts are empty";
    case FrmCheck::beyond_end: return "a part reaches past the end of the file";
    }
    return "unknown";
}

// The type is printed even when it has no bulk command, because describe_image also shows
// descriptors that the check refused.
std::string part_line(char which, const FrmPart &p)
{
    char line[160];
    const uint8_t cmd = vuve::frm_command_of_type(p.type);
    const std::string kind =
        cmd != 0 ? "bulk command " + std::to_string(cmd) : std::string("no bulk command");
    std::snprintf(line, sizeof line, "part %c:   type %u (%s), offset %u, size %u\n", which,
                  p.type, kind.c_str(), p.offset, p.size);
    return line;
}

} // namespace

bool build_image(const BuildRequest &request, std::string &error)
{
    // Both limits count bytes, not characters, and they keep the copies into the fixed fields of
    // head within bounds.
    if (request.name.size() > vuve::kFrmNameSize) {
        error = "the name has more than 32 bytes";
        return false;
    }
    if (request.version.size() > vuve::kFrmVersionSize) {
        error = "the version has more than 12 bytes";
        return false;
    }
    int fd_a = -1;
    int fd_b = -1;
    struct stat st_a{};
    struct stat st_b{};
    const bool opened_a = open_part(request.a, 'A', fd_a, st_a, error);
    // Wrapped before the result is tested, so a descriptor left open by a failed check is closed
    // on return.
    Fd part_a(fd_a);
    if (!opened_a)
        return false;
    const bool opened_b = open_part(request.b, 'B', fd_b, st_b, error);
    Fd part_b(fd_b);
    if (!opened_b)
        return false;
    // The image replaces the output's directory entry: an output that names
    // one of the parts (itself, not a symbolic link to it) would lose that
    // part.
    struct stat st_out{};
    // A failing lstat, as for an output that does not exist yet, means there is no entry to
    // protect.
    if (lstat(request.output.c_str(), &st_out) == 0 &&
        (same_file(st_out, st_a) || same_file(st_out, st_b))) {
        error = "the image " + request.output + " would replace its own part " +
                (same_file(st_out, st_a) ? "A" : "B") + " file; name another output";
        return false;
    }
    const auto size_a = static_cast<uint64_t>(st_a.st_size);
    const auto size_b = static_cast<uint64_t>(st_b.st_size);

    // Offsets and sizes are 32-bit fields.
    const uint64_t total_a = vuve::kFrmPartHeaderSize + size_a;
    // With part files of 1000 and 500 bytes, total_a is 44 + 1000 = 1044, offset_b is 96 + 1044 =
    // 1140 and the image ends at 1640. The sums are 64-bit, so they can pass the limit tested next
    // without wrapping, and that test makes the later casts to 32 bits lossless.
    const uint64_t offset_b = vuve::kFrmHeaderSize + total_a;
    if (offset_b + size_b > UINT32_MAX) {
        error = "the image would exceed 4 GiB";
        return false;
    }

    // Zero filled, which provides the padding behind a short name or version and the descriptor
    // bytes that are not set below.
    uint8_t head[vuve::kFrmHeaderSize + vuve::kFrmPartHeaderSize] = {};
    std::memcpy(head, vuve::kFrmMagic, sizeof vuve::kFrmMagic);
    uint8_t *desc_a = head + vuve::kFrmPartDescOffset[0];
    uint8_t *desc_b = head + vuve::kFrmPartDescOffset[1];
    put_le16(desc_a, request.a.type);
    put_le32(desc_a + 4, static_cast<uint32_t>(vuve::kFrmHeaderSize));
    // The size of part A includes its name and version header, unlike that of part B, which is the
    // bare file size.
    put_le32(desc_a + 8, static_cast<uint32_t>(total_a));
    put_le16(desc_b, request.b.type);
    put_le32(desc_b + 4, static_cast<uint32_t>(offset_b));
    put_le32(desc_b + 8, static_cast<uint32_t>(size_b));
    uint8_t *part_header = head + vuve::kFrmHeaderSize;
    std::memcpy(part_header, request.name.data(), request.name.size());
    std::memcpy(part_header + vuve::kFrmNameSize, request.version.data(), request.version.size());

    // A temporary file of a name of its own beside the output (O_EXCL), so
    // that no file already there, a part file among them, is overwritten
    // before the image is complete.
    std::string temp;
    int temp_fd = -1;
    // Only a name already taken leads to another try, with the next number at the end; any other
    // error ends the loop at once. For output fw.img and process 42 the names run from
    // fw.img.part-42-0 to fw.img.part-42-99.
    for (int attempt = 0; temp_fd < 0 && attempt < 100; ++attempt) {
        temp = request.output + ".part-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        temp_fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (temp_fd < 0 && errno != EEXIST)
            break;
    }
    Fd out(temp_fd);
    if (out.get() < 0) {
        error = errno_text("cannot create", temp);
        return false;
    }
    // Nothing seeks in the output: each piece lands at its offset because the one before it had
    // exactly the announced length. The first failure sets ok to false, which skips the remaining
    // steps and keeps its message.
    bool ok = write_all(out.get(), head, sizeof head);
    if (!ok)
        error = errno_text("cannot write", temp);
    ok = ok && copy_part(part_a.get(), out.get(), size_a, request.a, error) &&
         copy_part(part_b.get(), out.get(), size_b, request.b, error);
    // Closed before the rename, so that a write error reported only at closing still leaves the
    // old output in place.
    if (ok && !out.close_now()) {
        error = errno_text("cannot write", temp);
        ok = false;
    }
    if (ok && rename(temp.c_str(), request.output.c_str()) != 0) {
        error = errno_text("cannot rename to", request.output);
        ok = false;
    }
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// Looks at the paths on its own, before any build. A part that is missing or not a regular file
// gives no warning here, since build_image reports it as an error.
std::vector<std::string> build_warnings(const BuildRequest &request)
{
    std::vector<std::string> w;
    if (request.name.empty())
        w.push_back("the firmware name is empty");
    if (request.version.empty())
        w.push_back("the firmware version is empty");
    for (const auto &[part, which] : {std::pair{&request.a, 'A'}, std::pair{&request.b, 'B'}}) {
        struct stat st{};
        if (!part->path.empty() && stat(part->path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == 0)
            w.push_back(std::string("part ") + which + " (" + part->path + ") is empty");
    }
    return w;
}

bool describe_image(const std::string &path, std::string &out, std::string &error,
                    std::vector<std::string> *warnings)
{
    int raw = -1;
    struct stat st{};
    const bool opened = open_regular(path, "image", raw, st, error);
    Fd fd(raw);
    if (!opened)
        return false;
    const auto file_size = static_cast<uint64_t>(st.st_size);
    out = "image:    " + path + " (" + std::to_string(file_size) + " bytes)\n";

    uint8_t head[vuve::kFrmHeaderSize] = {};
    // A failed read counts as zero bytes and a short file as fewer than 96; frm_parse gets the
    // real count along with the file size.
    const ssize_t got = pread(fd.get(), head, sizeof head, 0);
    const size_t len = got > 0 ? static_cast<size_t>(got) : 0;
    FrmImage img;
    const FrmCheck check = vuve::frm_parse(head, len, file_size, img);
    // The descriptors are shown only if the whole header was read, and not after a wrong magic,
    // when these bytes would mean nothing.
    if (len >= vuve::kFrmHeaderSize && check != FrmCheck::bad_magic) {
        // The descriptors as they stand, even when the check refuses them.
        out += part_line('A', vuve::frm_part_at(head + vuve::kFrmPartDescOffset[0]));
        out += part_line('B', vuve::frm_part_at(head + vuve::kFrmPartDescOffset[1]));
    }
    if (check == FrmCheck::ok && warnings != nullptr) {
        // Part A always holds its name and version header; nothing beyond it
        // means its file was empty.
        if (img.a.size <= vuve::kFrmPartHeaderSize)
            warnings->push_back("part A holds no data beyond its name and version");
        if (img.b.size == 0)
            warnings->push_back("part B is empty");
    }
    if (check == FrmCheck::ok) {
        uint8_t ph[vuve::kFrmPartHeaderSize];
        // A part A below 44 bytes or a short read takes the other branch, so ph is never used
        // partly filled.
        if (img.a.size >= sizeof ph &&
            pread(fd.get(), ph, sizeof ph, img.a.offset) == static_cast<ssize_t>(sizeof ph)) {
            out += "name:     \"" + field_text(ph, vuve::kFrmNameSize) + "\"\n";
            out += "version:  \"" + field_text(ph + vuve::kFrmNameSize, vuve::kFrmVersionSize) +
                   "\"\n";
            if (warnings != nullptr && ph[0] == 0)
                warnings->push_back("the firmware name is empty");
            if (warnings != nullptr && ph[vuve::kFrmNameSize] == 0)
                warnings->push_back("the firmware version is empty");
        } else {
            out += "name:     (part A is too small for its name and version)\n";
        }
    }
    out += std::string("check:    ") + check_text(check) + "\n";
    // The check line is already in out, so the caller can print the description and still report
    // the reason.
    if (check != FrmCheck::ok) {
        error = check_text(check);
        return false;
    }
    return true;
}

} // namespace frmtool
