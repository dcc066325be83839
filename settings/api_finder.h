// The searches of a settings run straight through the device interface, for
// the window (whose searches are otherwise the search worker's): a broadcast
// search, then a directed search at each address, with the given timing;
// devices seen twice are kept once.
#pragma once
#include <cstdint>
#include <functional>

#include "settings_run.h"

namespace sorvel {

class DeviceApi;

class ApiFinder : public DeviceFinder {
public:
    // stopped: the plan's searches end early once it says so.
    ApiFinder(DeviceApi &api, int32_t wait_ms, int32_t tries, std::function<bool()> stopped = {});
    int32_t find(const std::vector<std::string> &addresses, std::vector<_DSDEVICE> &found) override;
    void find_again(const std::vector<std::string> &addresses, bool quick,
                    std::vector<_DSDEVICE> &found) override;

private:
    // One search at target (all ones: broadcast) added to found.
    int32_t search(uint32_t target, std::vector<_DSDEVICE> &found);

    DeviceApi &m_api;
    int32_t m_wait_ms, m_tries;
    std::function<bool()> m_stopped;
};

} // namespace sorvel
