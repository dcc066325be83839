/*
 * Holds a fixed array of device slots whose index serves as the handle. An atomic state guards
 * each slot: a claim takes it from 0 through 2 to 1, and lookups accept only 1. Release clears the
 * contents before storing 0, so a freed slot keeps neither descriptor nor password.
 */
#include "slots.h"

#include <cstring>
#include <new>
#include <openssl/crypto.h>

#include "result.h"

namespace vuve {

namespace {
Slot g_slots[kSlotCount];
} // namespace

void Slot::wipe_password()
{
    // A plain memset of memory that is not read again may be optimized away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(password, sizeof password);
}

void Slot::reset()
{
    device.reset();
    // Only forgets the descriptor; closing the connection must come first.
    tcp_socket = -1;
    wipe_password();
    challenge = 0;
    timing = Timing{};
    dev_serial = 0;
    dev_ip = 0;
    dev_netmask = 0;
    dev_pair_known = false;
}

Ir slot_claim(const _DSDEVICE &dev, int32_t *handle)
{
    for (int32_t i = 0; i < kSlotCount; ++i) {
        int32_t expected = 0;
        // 2 marks a slot that is being filled: taken for other claimers, but
        // not yet visible to slot_get().
        if (!g_slots[i].in_use.compare_exchange_strong(expected, 2, std::memory_order_acq_rel))
            continue;
        Slot &s = g_slots[i];
        s.reset();
        s.device.reset(new (std::nothrow) _DSDEVICE);
        if (!s.device) {
            s.in_use.store(0, std::memory_order_release);
            return Ir::nomem;
        }
        std::memcpy(s.device.get(), &dev, sizeof dev);
        s.in_use.store(1, std::memory_order_release);
        *handle = i;
        return Ir::ok;
    }
    return Ir::full;
}

void slot_release(int32_t handle)
{
    Slot *s = slot_get(handle);
    // A second release of the same handle ends here, because its state is no longer 1.
    if (s == nullptr)
        return;
    s->reset();
    s->in_use.store(0, std::memory_order_release);
}

Slot *slot_get(int32_t handle)
{
    if (handle < 0 || handle >= kSlotCount)
        return nullptr;
    Slot &s = g_slots[handle];
    return s.in_use.load(std::memory_order_acquire) == 1 ? &s : nullptr;
}

void slots_reset_all()
{
    for (Slot &s : g_slots) {
        s.reset();
        s.in_use.store(0, std::memory_order_release);
    }
}

} // namespace vuve
