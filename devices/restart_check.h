// After a firmware write the device restarts: ask it again, with a directed
// status read about every poll_ms, until it answers or limit_ms have passed,
// and read the firmware information it reports then.
#pragma once
#include <cstdint>
#include <functional>

#include "device_api.h"

namespace sorvel {

enum class RestartOutcome {
    back,       // the device answered a status read within the limit
    not_back,   // no answer within the limit
    cut_short,  // the caller asked to stop before either was known
};

struct RestartCheckResult {
    RestartOutcome outcome = RestartOutcome::not_back;
    uint32_t reads = 0;                 // status reads sent
    bool have_firmware = false;         // the firmware read after the answer went through
    uint8_t firmware[48] = {};          // what the device runs now (when have_firmware)
};

struct RestartCheck {
    uint32_t limit_ms = 0;              // the model's flash wait
    uint32_t poll_ms = 250;
    // Asked before every pause and every read; true ends the check at once.
    std::function<bool()> stop;
    // Called before each pause (the device is sent nothing while it lasts)
    // and after it, before the read that follows; a false from reading ends
    // the check as cut short. Either may be empty.
    std::function<void()> pausing;
    std::function<bool()> reading;
    // Milliseconds of a monotonic clock; empty: the steady clock. The reads
    // count against the limit with the time they take.
    std::function<uint64_t()> now_ms;
};

// Pauses poll_ms (less when the limit is nearer), reads the status, and so
// on; the read at the limit is the last one, and there is at least one.
RestartCheckResult check_restart(DeviceApi &api, int32_t handle, const RestartCheck &how);

} // namespace sorvel
