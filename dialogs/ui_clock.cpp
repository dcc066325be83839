/*
 * Gives the dialogs a millisecond tick from the monotonic clock, or from a replacement function
 * when one is set.
 */
#include "ui_clock.h"

#include <ctime>

namespace sorvel {

namespace {
std::function<uint32_t()> &clock_fn()
{
    static std::function<uint32_t()> fn;
    return fn;
}
} // namespace

uint32_t ui_tick_ms()
{
    if (clock_fn())
        return clock_fn()();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                        static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the count wraps to 0 about every 49.7 days.
    return static_cast<uint32_t>(ms);
}

void set_ui_clock(std::function<uint32_t()> clock)
{
    clock_fn() = std::move(clock);
}

} // namespace sorvel
