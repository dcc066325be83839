/*
 * Gives a statically linked program a thin C++ layer over the library's internals. Most functions
 * forward to a namesake in the enclosing namespace or copy a table into a vector; search also
 * turns exceptions into public codes. check_image does work of its own: it opens the file, has the
 * firmware code parse it and test its fit, and reduces the outcome to one enum value.
 */
#include "vuve_host.h"

#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "firmware.h"
#include "localaddr.h"
#include "modeltable.h"
#include "ops.h"
#include "result.h"
#include "search.h"
#include "vksock/iphelp.h"

namespace vuve::host {

int32_t search(uint32_t ip, vuve_search_cb on_device, int stop_fd)
{
    if (on_device == nullptr)
        return VUVE_ERR_PARAM;
    // Exceptions end here and become codes; bad_alloc comes first because the catch-all would
    // otherwise report it as a plain failure.
    try {
        return public_code(library_search(ip, on_device, stop_fd));
    } catch (const std::bad_alloc &) {
        return VUVE_ERR_NOMEM;
    } catch (...) {
        return VUVE_ERR_FAIL;
    }
}

std::vector<uint32_t> local_addresses()
{
    std::vector<uint32_t> out;
    const int32_t n = local_addr_count();
    for (int32_t i = 0; i < n; ++i)
        out.push_back(local_addr_get(i));
    return out;
}

uint32_t local_address_for(uint32_t source)
{
    // The qualification matters: unqualified, the name would find this function and call it again
    // without end.
    return vuve::local_address_for(source);
}

void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept
{
    vuve::reach_hold(ip, mac, local_ip);
}

ImageCheck check_image(const char *path, const uint8_t *info)
{
    if (path == nullptr)
        return ImageCheck::unreadable;
    // Opened as the upgrade opens it: a FIFO does not block, and only a
    // regular file has a size to check the part table against.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return ImageCheck::unreadable;
    struct stat st {};
    // Stays unreadable unless a regular file is found below. There is no return between open and
    // close, so the descriptor is released on every path.
    ImageCheck out = ImageCheck::unreadable;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        FrmImage img;
        const FrmCheck shape = frm_read(fd, static_cast<uint64_t>(st.st_size), img);
        // A short file that holds the magic is an image cut short.
        const bool cut = shape == FrmCheck::beyond_end ||
                         (shape == FrmCheck::short_file && st.st_size >= 4);
        // Must be tested before the general case, since a cut image also differs from ok. A
        // 50-byte file with the magic ends here; a 3-byte file is not_an_image.
        if (cut)
            out = ImageCheck::cut_short;
        else if (shape != FrmCheck::ok)
            out = ImageCheck::not_an_image;
        else if (frm_fit_file(fd, img, info) == FrmFit::wrong_name)
            out = ImageCheck::other_firmware;
        else
            out = ImageCheck::fits;
    }
    close(fd);
    return out;
}

int32_t set_legacy_acl(int32_t handle, const _DSACLITEM *items, int32_t count)
{
    return vuve::set_legacy_acl(handle, items, count);
}

bool model_table_loaded()
{
    return model_table_count() > 0;
}

std::vector<std::string> model_table_candidates()
{
    return vuve::model_table_candidates();
}

const char *model_table_file()
{
    return kModelTableFile;
}

} // namespace vuve::host
