/*
 * Reads the monotonic clock in milliseconds, sleeps, and tests the stop descriptor without
 * blocking or consuming what it holds.
 */
#include "timing.h"

#include <ctime>
#include <poll.h>

namespace vuve {

uint32_t tick_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

bool Timing::stop_asked() const
{
    if (stop_fd < 0)
        return false;
    pollfd p{stop_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

void sleep_ms(uint32_t ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in ts, so the loop sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace vuve
