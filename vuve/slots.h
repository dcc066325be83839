// The library's table of 1024 device handles. A handle is the index of a slot.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "result.h"
#include "timing.h"
#include "vuve.h"

namespace vuve {

constexpr int32_t kSlotCount = 1024;
constexpr int kPasswordMax = 16;

struct Slot {
    std::atomic<int32_t> in_use{0};       // 0 free, 1 taken (claimed with compare-exchange)
    std::unique_ptr<_DSDEVICE> device;    // private copy of the descriptor
    int32_t tcp_socket = -1;              // connection of a logged-in handle
    char password[kPasswordMax + 1] = {}; // proven at the last successful login
    uint32_t challenge = 0;               // challenge of that login
    Timing timing;
    uint32_t dev_serial = 0;              // legacy: serial from the last status read
    uint32_t dev_ip = 0;                  // legacy: address from status / last set
    uint32_t dev_netmask = 0;             // legacy: netmask from status / last set
    bool dev_pair_known = false;          // legacy: dev_ip and dev_netmask were read or set

    // Restores every field but in_use to the defaults of a free slot.
    void reset();
    // Overwrites the password with zeros.
    void wipe_password();
};

// Claims the lowest free slot for a copy of dev: Ir::ok with *handle set to
// its index, or Ir::full / Ir::nomem when none is free or the copy fails.
Ir slot_claim(const _DSDEVICE &dev, int32_t *handle);
// Frees a taken slot (the caller has closed its connection).
void slot_release(int32_t handle);
// The slot of a taken handle, or nullptr for an out-of-range or free handle.
Slot *slot_get(int32_t handle);
// Resets all slots to free (library start).
void slots_reset_all();

} // namespace vuve
