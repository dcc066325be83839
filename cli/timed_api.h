// The device core's door to the library with the reply timing of the
// command line: every handle a device worker opens waits --timeout per reply
// and sends each request --tries times, as the one-device forms always did.
#pragma once
#include <cstdint>

#include "device_api.h"
#include "forwarding_api.h"
#include "timing.h"

namespace sorvel {

class TimedApi : public ForwardingApi {
public:
    TimedApi(DeviceApi &real, int32_t wait_ms, int32_t tries)
        : ForwardingApi(real), wait_ms_(wait_ms), tries_(tries)
    {
    }

    // The handle's wait per reply and its sends of each request, as the
    // command line asked (the library's default where it asked nothing).
    int32_t open(const _DSDEVICE &d, int32_t *h) override
    {
        const int32_t rc = r.open(d, h);
        if (rc == VUVE_OK && h != nullptr && *h >= 0 && (wait_ms_ > 0 || tries_ > 0))
            vuve::set_handle_timing(*h, wait_ms_ > 0 ? wait_ms_ : -1, tries_ > 0 ? tries_ : -1);
        return rc;
    }

private:
    const int32_t wait_ms_;
    const int32_t tries_;
};

} // namespace sorvel
