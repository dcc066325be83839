// Placeholder until the TCP command set is built: every TCP command fails.
#include "result.h"
#include "tcp.h"

namespace vuve {

int32_t tcp_dispatch(uint16_t, Slot &, uintptr_t, uintptr_t, const Timing &) { return raw(Ir::fail); }

} // namespace vuve
