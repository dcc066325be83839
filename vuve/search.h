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
// A timing whose stop_fd is readable ends the search at once with
// Ir::cancelled, before its first request too.
Ir udp_search(uint32_t dst, vuve_search_cb on_device, const Timing &timing, int32_t *found);

// The library's search as vuve_search runs it: one at a time, with the
// timing library_search_timing last set, and ended at once by stop_fd
// (-1: none; see Timing::stop_fd).
Ir library_search(uint32_t dst, vuve_search_cb on_device, int stop_fd);
// Sets the wait per pass and the passes of library_search; a negative value
// leaves that one as it is. Waits for a running search to end.
void library_search_timing(int32_t wait_ms, int32_t tries);
// Back to the defaults (vuve_init).
void library_search_timing_reset();

inline bool is_broadcast_target(uint32_t ip) { return ip == 0 || ip == 0xFFFFFFFFu; }

} // namespace vuve
