// The device search: a request by broadcast (or to one address) from every
// local address, repeated in passes until tries - 1 passes bring nothing new.
#pragma once
#include <cstdint>

#include "result.h"
#include "timing.h"
#include "vuve.h"

namespace vuve {

constexpr int32_t kSearchMaxDevices = 1024;

// Ir::ok with *found set to the number of devices found (0 or more), or the
// failure. A directed search that found nothing returns Ir::timeout.
Ir udp_search(uint32_t dst, vuve_search_cb on_device, const Timing &timing, int32_t *found);

inline bool is_broadcast_target(uint32_t ip) { return ip == 0 || ip == 0xFFFFFFFFu; }

} // namespace vuve
