// Placeholder until the TCP command set is built: every TCP exchange fails.
#include "result.h"
#include "tcp.h"

namespace vuve {

int32_t tcp_connect(uint32_t, int *, const Timing &, bool) { return raw(Ir::network); }
int32_t tcp_close(int) { return raw(Ir::ok); }
int32_t tcp_transact(uint8_t, int, const uint8_t *, size_t, uint8_t *, size_t, size_t *, const Timing &)
{
    return raw(Ir::fail);
}
int32_t tcp_transact_legacy(uint8_t, int, const uint8_t *, size_t, uint8_t *, size_t, size_t *,
                            const Timing &)
{
    return raw(Ir::fail);
}
int32_t tcp_dispatch(uint16_t, Slot &, uintptr_t, uintptr_t, const Timing &) { return raw(Ir::fail); }

} // namespace vuve
