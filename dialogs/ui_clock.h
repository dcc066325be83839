// The millisecond tick the dialogs count time with (a wrapping 32-bit
// monotonic count). Tests may replace it.
#pragma once
#include <cstdint>
#include <functional>

namespace sorvel {

uint32_t ui_tick_ms();
// An empty function restores the monotonic clock.
void set_ui_clock(std::function<uint32_t()> clock);

} // namespace sorvel
