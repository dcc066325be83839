// A device interface for window tests over the real library that keeps
// every search on this host: a search of 255.255.255.255 becomes searches of
// the listed loopback addresses, one after the other, into the same search.
// Everything else goes to the library unchanged.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "forwarding_api.h"

namespace sorvel::test {

class LoopbackApi : public ForwardingApi {
public:
    explicit LoopbackApi(DeviceApi &real) : ForwardingApi(real) {}
    std::vector<uint32_t> broadcast_targets;
    std::atomic<int> broadcasts{0};   // searches of 255.255.255.255 asked for (search worker)

    int32_t search(uint32_t ip, vuve_search_cb cb, int stop_fd) override
    {
        if (ip != 0xFFFFFFFFu)
            return r.search(ip, cb, stop_fd);
        ++broadcasts;
        int32_t last = VUVE_OK;
        for (uint32_t target : broadcast_targets)
            last = r.search(target, cb, stop_fd);
        return last;
    }
};

} // namespace sorvel::test
