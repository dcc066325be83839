// The logic of the progress dialog: a command adds devices and their steps,
// which are queued (all at once, or one step per device at a time) and
// followed with a pass every timer tick, ending with an outcome that tells
// the command whether everything succeeded. The window's ProgressRun owns it
// and feeds it the dialog's ticks; the dialog only shows text and percentage.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "ds_types.h"

namespace sorvel {

class TDsList;

// One step of the dialog.
struct _WAITLIST {
    int32_t index = 0;             // device-table index
    int32_t code = 0;
    uint8_t posted = 0;            // the job has been queued
    uint8_t skip_on_failure = 0;   // sequential mode: dropped once any step has failed
    _CMDOBJ *job = nullptr;
    size_t slot = 0;               // its place among the device's steps
    uint32_t data = 0;
    uint32_t param = 0;
    JobArgs args;                  // handed to the job when it is queued
};

// One device of the dialog.
struct _SVRLIST {
    int32_t index = 0;
    int32_t step_count = 0;
    int32_t last_result = 0;       // 0 until a step of the device has finished
    int32_t failed_result = 0;     // result of the device's first failed step; 0: none
    std::vector<std::unique_ptr<_WAITLIST>> steps;   // not yet finished, in order
    std::vector<int32_t> codes;        // every step added, in order
    std::vector<size_t> posted_slots;  // the steps queued, in the order queued
};

constexpr int32_t kLoadConcurrent = 1;
constexpr int32_t kLoadSequential = 0;

constexpr int32_t kOutcomeAllDone = 2;   // every step succeeded or was cancelled
constexpr int32_t kOutcomeFailed = 1;    // at least one step failed
constexpr int32_t kOutcomeAborted = 3;   // the user cancelled

// What one timer tick produced.
struct LoadTick {
    bool ended = false;      // close the dialog with outcome
    int32_t outcome = 0;
    bool updated = false;    // text and percent changed: show them and repaint
    std::string text;        // "%d / %d , %d%%"
    int32_t percent = 0;
};

// A device whose step failed, with the result of that step.
struct LoadFailure {
    int32_t index = 0;
    int32_t result = 0;
};

class LoadStatLogic {
public:
    LoadStatLogic(TDsList &list, int32_t mode);
    // end().
    ~LoadStatLogic();
    LoadStatLogic(const LoadStatLogic &) = delete;
    LoadStatLogic &operator=(const LoadStatLogic &) = delete;

    void add_device(int32_t index);
    // args: what the step reads besides data (a password, a file); its job
    // holds them, so they live until the last job that reads them is done or
    // cancelled.
    bool add_step(int32_t index, int32_t code, bool skip_on_failure, uint32_t data,
                  uint32_t param, JobArgs args = {});

    // The dialog ends: releases the jobs of unfinished steps and cancels
    // every device on which one of them still runs, so that nothing of this
    // dialog runs on after it. Steps not yet queued are dropped. Results
    // stay readable. Does nothing to jobs once the dispatcher has stopped
    // (program end deletes every job); a second call does nothing.
    void end();
    // After end(): whether the steps still running then have come back,
    // their results counted (JobBatch::settled).
    bool settled() { return m_batch.settled(); }

    // The dialog is shown: returns the first text ("0 / 0"); in concurrent
    // mode every step is queued now.
    std::string show();
    // One timer tick: the pass of the dialog's mode.
    LoadTick tick();
    // The dialog's jobs (for a change notification).
    JobBatch &batch() { return m_batch; }
    // The Cancel button.
    int32_t cancel_clicked() { return kOutcomeAborted; }

    // Result of the device's most recently finished step; -1 for a device
    // that is not in the dialog.
    int32_t device_result(int32_t index) const;
    // The devices whose steps failed, in the order they were added.
    std::vector<LoadFailure> failures() const;
    // Every device's steps and their results, in the order added, with the
    // record's last progress code: what device_outcome reads.
    std::vector<DeviceSteps> device_steps() const;

    int32_t m_mode;
    int32_t m_outcome = kOutcomeAllDone;

private:
    LoadTick concurrent_pass();
    LoadTick sequential_pass();
    void post(_WAITLIST &w);
    void finish(_SVRLIST &dev, _WAITLIST &w);
    _SVRLIST *find(int32_t index) const;
    static LoadTick progress(int32_t total, int32_t remaining);

    JobBatch m_batch;
    std::vector<std::unique_ptr<_SVRLIST>> m_devices;
};

} // namespace sorvel
