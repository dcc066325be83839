// The engine's steps for one device at a time, as `sorvel backup`, `plan`,
// `apply`, `restore` and the window's Restore Settings run them: the device merged into a device list of its own,
// each step posted through a job batch and waited for before the next, and
// a failed step ending the device's steps (with a log-out after a log-in).
// The steps of one call are never cut by an interrupt: a device's change
// and its save stay together.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "command_plan.h"
#include "ds_types.h"
#include "outcome.h"
#include "vuve.h"

namespace sorvel {

class DeviceApi;
class TDsList;
class JobBatch;

struct StepsRun {
    std::vector<int32_t> codes, results;   // every step; one not run has kJobCancelled
    DeviceOutcome outcome;
    bool ok() const { return outcome.kind == Outcome::done; }
};

class OneDeviceSteps {
public:
    OneDeviceSteps(DeviceApi &api, const _DSDEVICE &dev);
    ~OneDeviceSteps();
    OneDeviceSteps(const OneDeviceSteps &) = delete;
    OneDeviceSteps &operator=(const OneDeviceSteps &) = delete;

    // False when the device could not be added to the list.
    bool ready() const { return m_index >= 0; }
    // Runs the steps in order (a login gets the password); prepare fills
    // the work record first (addressing mode, accessible-IP list).
    StepsRun run(const std::vector<PlanStep> &steps, const JobArgs &password,
                 const std::function<void(_DSONEINFO &work)> &prepare = nullptr);
    // The device's record as the steps left it.
    DsView view() const;

private:
    std::unique_ptr<TDsList> m_list;
    std::unique_ptr<JobBatch> m_batch;
    int32_t m_index = -1;
};

} // namespace sorvel
