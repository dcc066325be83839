// TCP transport to a device's configuration port and the command dispatch.
#pragma once
#include <cstdint>

#include "slots.h"
#include "timing.h"

namespace vuve {

constexpr uint16_t kFramedTcpPort = 4900;
constexpr uint16_t kLegacyTcpPort = 4000;

// Runs the TCP command of table key `key` on the slot's connection, with the
// temporary reach bracket around it. b and c are the encoder's arguments: a
// value, or the address of a record to send or to fill. Returns an internal code.
int32_t tcp_dispatch(uint16_t key, Slot &slot, uintptr_t b, uintptr_t c, const Timing &timing);

} // namespace vuve
