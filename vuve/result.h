// Internal result codes of the UDP and TCP layers and their translation into the
// public VUVE_* codes. Every public operation maps through vuve_translate() only.
#pragma once
#include <cstdint>

namespace vuve {

// Internal results. 1 is success; everything else is a failure of some kind.
enum class Ir : int32_t {
    ok = 1,
    fail = 0,            // generic failure (unexpected reply)
    timeout = -11,       // no valid reply in time
    network = -12,       // socket or local-interface failure
    cancelled = -13,     // a callback returned 0
    param = -14,         // device status 0xFB
    device = -15,        // device status 0xFE
    malformed = -16,     // reply too short or otherwise unusable
    refused = -17,       // device status 0xFC or 0xFF
    full = -18,          // no free slot
    nomem = -19,         // allocation failed
    denied = -20,        // legacy device answered result 6
};

constexpr int32_t raw(Ir r) { return static_cast<int32_t>(r); }

// Public code of one known internal code. A switch without default so that a
// new internal code that nobody maps is flagged by the compiler.
int32_t translate_known(Ir r);

// Public code of any internal value: values of 2 or more pass unchanged,
// unknown values of 1 or less become VUVE_ERR_FAIL.
int32_t vuve_translate(int32_t internal);

} // namespace vuve
