// Temporary neighbour entries and host routes that make a device found by
// broadcast in a foreign subnet reachable for one exchange.
#pragma once
#include <cstdint>

#include "vuve.h"

namespace vuve {

// Creates and deletes the bookkeeping locks (library start and stop).
void iphelp_init();
void iphelp_cleanup();

} // namespace vuve
