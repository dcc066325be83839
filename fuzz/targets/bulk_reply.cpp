// The device's final reply after a bulk transfer, in both forms.
// Input: command byte, form (bit 0 legacy, bit 1 failed receive), the reply.
#include <vector>

#include "bulk.h"
#include "fuzz_targets.h"
#include "result.h"

namespace fuzz {

const char *bulk_reply(const uint8_t *data, size_t len)
{
    Reader in(data, len);
    const uint8_t cmd = in.u8();
    const uint8_t form = in.u8();
    const bool legacy = (form & 1) != 0;
    const std::vector<uint8_t> reply(in.rest(), in.rest() + in.left());
    const uint8_t *r = reply.empty() ? nullptr : reply.data();
    const ptrdiff_t n = (form & 2) != 0 ? -1 : static_cast<ptrdiff_t>(reply.size());

    const vuve::Ir res = legacy ? vuve::bulk_final_reply_legacy(cmd, r, n)
                               : vuve::bulk_final_reply(cmd, r, n);
    if (res == vuve::Ir::ok) {
        if (n != (legacy ? 2 : 4) || r[0] != cmd)
            return "final reply accepted with a wrong length or command";
        if (!legacy && (r[2] != 0 || r[3] != 0))
            return "framed final reply accepted with a non-zero length field";
    }
    return nullptr;
}

} // namespace fuzz
