// Internal result codes of the library and their translation into the public
// VUVE_* codes. Internal functions return Ir and hand counts back through
// out-parameters; only the exported entry points (api.cpp) and the C++ host
// side (host/vuve_host.cpp) call public_code().
#pragma once
#include <cstdint>

namespace vuve {

// Internal results. ok is success; everything else is a failure of some kind.
// The numbers are not public codes and never reach a caller as such.
enum class [[nodiscard]] Ir : int32_t {
    ok = 1,
    fail = 0,            // generic failure (unexpected reply)
    timeout = -11,       // no valid reply in time
    network = -12,       // socket or local-interface failure
    cancelled = -13,     // a callback returned 0
    param = -14,         // bad argument; device status 0xFB
    device = -15,        // device status 0xFE
    malformed = -16,     // reply too short or otherwise unusable
    refused = -17,       // device status 0xFC or 0xFF; image does not fit
    full = -18,          // no free slot
    nomem = -19,         // allocation failed
    denied = -20,        // legacy device answered result 6
    not_connected = -21, // framed device without its TCP connection
    file = -22,          // a file cannot be opened or read
    no_command = -23,    // the command table has no row for the key
};

// Public code of an internal result. A switch without default so that a new
// internal code that nobody maps is flagged by the compiler.
int32_t public_code(Ir r);

} // namespace vuve
