// Test support: an internal result compared with and printed as the number
// that the older case tables of these tests were written with.
#pragma once
#include <cstdint>
#include <ostream>

#include "result.h"

namespace vuve {

inline bool operator==(Ir r, int32_t number) { return static_cast<int32_t>(r) == number; }

inline std::ostream &operator<<(std::ostream &os, Ir r)
{
    return os << "Ir(" << static_cast<int32_t>(r) << ")";
}

} // namespace vuve
