#include "iphelp.h"

#include <cstring>

#include "device_flags.h"

namespace vuve {

// The table changes are being built; until then the bracket changes nothing.
void iphelp_init() {}
void iphelp_cleanup() {}
void arp_add(uint32_t, const uint8_t *, uint32_t) {}
void arp_remove(uint32_t, uint32_t, const uint8_t *) {}
void route_add(uint32_t, uint32_t, uint32_t, uint32_t) {}
void route_remove(uint32_t) {}

TempReach::TempReach(const _DSDEVICE &dev)
    : active_((dev.flags & VUVE_DEV_DIRECTED) == 0), ip_(dev.ip1), local_ip_(dev.local_ip)
{
    std::memcpy(mac_, dev.mac1, 6);
    if (!active_)
        return;
    arp_add(ip_, mac_, local_ip_);
    route_add(ip_, 0xFFFFFFFFu, local_ip_, local_ip_);
}

TempReach::~TempReach()
{
    if (!active_)
        return;
    route_remove(ip_);
    arp_remove(ip_, local_ip_, mac_);
}

} // namespace vuve
