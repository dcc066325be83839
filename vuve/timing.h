// Per-exchange timing block shared by the UDP and TCP layers, and the
// monotonic millisecond clock the waits are measured with.
#pragma once
#include <cstdint>

#include "vuve.h"

namespace vuve {

struct Timing {
    uint32_t wait_ms = 1000;            // one wait for a reply or writability
    int32_t tries = 5;                  // sends of a request / passes of a search
    vuve_progress_cb progress = nullptr;
    void *context = nullptr;
    uint32_t processing_wait = 60000;   // how long a device may process a bulk transfer
    // A descriptor the caller makes readable to end the exchange at once
    // (an eventfd or a pipe it owns); -1: none. The waits poll it beside
    // their sockets.
    int stop_fd = -1;

    // Whether stop_fd has become readable.
    bool stop_asked() const;

    // Calls the progress callback if one is set; false means "cancel".
    bool keep_going(int32_t code, int32_t a = 0, int32_t b = 0) const
    {
        return progress == nullptr || progress(code, a, b, context) != 0;
    }
};

// CLOCK_MONOTONIC in milliseconds, wrapping like a 32-bit tick counter.
// Differences are taken as unsigned so the wrap does no harm.
uint32_t tick_ms();
void sleep_ms(uint32_t ms);

// Sets a taken handle's wait per reply and number of sends of each request;
// a negative value leaves that setting unchanged. VUVE_ERR_PARAM for a handle
// that is not taken. Internal: the public interface has no such call.
int32_t set_handle_timing(int32_t handle, int32_t wait_ms, int32_t tries);

} // namespace vuve
