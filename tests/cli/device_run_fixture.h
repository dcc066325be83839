// One device at 192.0.2.7 with the given steps, as the command line's run
// of steps takes it (tests over the scripted library).
#pragma once
#include <vector>

#include "device_run.h"
#include "fake_api.h"

namespace sorvel::test {

inline DeviceRun one_device_run(const std::vector<PlanStep> &steps)
{
    DeviceRun d;
    d.dev = make_dev("192.0.2.7", 0x07);
    d.ip = "192.0.2.7";
    d.mac = "00:1A:2B:00:00:07";
    d.steps = steps;
    return d;
}

} // namespace sorvel::test
