// A window over simulated devices that also take TCP sessions: the simulator
// with its TCP side, the real library over loopback, and the window, whose
// devices are searched one address at a time with short passes.
#pragma once
#include <memory>
#include <vector>

#include "devsim.h"
#include "gui_harness.h"
#include "loopback_api.h"
#include "sim_bench.h"
#include "tcp_device.h"

namespace sorvel::test {

struct SimWindow {
    devsim::Simulator sim;
    std::shared_ptr<devsim::TcpDevices> tcp = devsim::TcpDevices::attach(sim);
    LoopbackApi api{vuve_api()};
    std::unique_ptr<WindowHarness> h;

    bool open_window(const std::vector<const char *> &addresses)
    {
        const SearchOptions quick{2, 300};
        h = std::make_unique<WindowHarness>(api, true, &quick);
        return search_each(*h, addresses);
    }
    ~SimWindow()
    {
        h.reset();
        sim.stop();
    }
};

} // namespace sorvel::test
