/*
 * Waits for a device by alternating pauses and status reads until a read succeeds, the limit
 * passes or the caller stops it. The clock, the stop and the pause hooks come in through
 * RestartCheck, and the loop keeps no state between calls.
 */
#include "restart_check.h"

#include <algorithm>
#include <chrono>

#include "vuve.h"

namespace sorvel {

namespace {

uint64_t steady_ms()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

RestartCheckResult check_restart(DeviceApi &api, int32_t handle, const RestartCheck &how)
{
    const auto now = [&how] { return how.now_ms ? how.now_ms() : steady_ms(); };
    const auto stopping = [&how] { return how.stop && how.stop(); };
    // A poll of 0 would make the loop spin without sleeping.
    const uint32_t poll = std::max<uint32_t>(1, how.poll_ms);
    RestartCheckResult out;
    const uint64_t start = now();
    for (;;) {
        const uint64_t elapsed = now() - start;
        // Clamped because the unsigned difference would wrap past the limit. With a limit of 1000
        // and 900 elapsed, 100 are left and a poll of 250 sleeps just 100.
        const uint64_t left = elapsed < how.limit_ms ? how.limit_ms - elapsed : 0;
        if (stopping()) {
            out.outcome = RestartOutcome::cut_short;
            return out;
        }
        if (left > 0) {
            if (how.pausing)
                how.pausing();
            api.sleep_ms(static_cast<uint32_t>(std::min<uint64_t>(poll, left)));
            if (how.reading && !how.reading()) {
                out.outcome = RestartOutcome::cut_short;
                return out;
            }
        }
        // Asked again because the stop may have come during the sleep.
        if (stopping()) {
            out.outcome = RestartOutcome::cut_short;
            return out;
        }
        _DSSTATUS status{};
        ++out.reads;
        if (api.get_status(handle, &status) == VUVE_OK) {
            out.outcome = RestartOutcome::back;
            out.have_firmware = api.get_firmware_info(handle, out.firmware) == VUVE_OK;
            return out;
        }
        // Tested after the read, so a limit of 0 still gets one.
        if (now() - start >= how.limit_ms) {
            out.outcome = RestartOutcome::not_back;
            return out;
        }
    }
}

} // namespace sorvel
