// Checks shared by the per-device operations.
#pragma once
#include <cstdint>

#include "slots.h"
#include "vuve_defs.h"

namespace vuve {

inline bool is_legacy(const Slot &s) { return (s.device->flags & VUVE_DEV_LEGACY) != 0; }

// Port arguments: 255 (the application's choice) or 0..256.
inline bool port_valid(int32_t port) { return port == 255 || (port >= 0 && port <= 256); }

// A framed device is configured over the connection that vuve_login opened;
// a legacy device is configured over UDP and needs none.
inline bool connection_missing(const Slot &s) { return !is_legacy(s) && s.tcp_socket < 0; }

} // namespace vuve
