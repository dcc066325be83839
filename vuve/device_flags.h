// Bits of the descriptor's flags word.
#pragma once
#include <cstdint>

namespace vuve {
constexpr uint16_t VUVE_DEV_DIRECTED = 0x0001;  // found by a directed search
constexpr uint16_t VUVE_DEV_LEGACY = 0x0010;    // legacy device generation
} // namespace vuve
