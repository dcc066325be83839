#include "device_run.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "batch.h"
#include "command_table.h"
#include "device_api.h"
#include "ds_text.h"
#include "dslist.h"
#include "fleet.h"
#include "output.h"
#include "session.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

const char *failure_error(int32_t code, int32_t step, bool legacy)
{
    if (step == DS_STEP_LOGIN &&
        (code == VUVE_ERR_DENIED || code == VUVE_ERR_REFUSED || (code == VUVE_ERR_FAIL && legacy)))
        return err::auth;
    return error_for_code(code);
}

void settle_step(DeviceRun &d, JobBatch &batch, TDsList &list)
{
    while (d.next < d.jobs.size() && batch.is_done(d.jobs[d.next])) {
        const PlanStep &s = d.steps[d.next];
        const int32_t r = batch.result(d.jobs[d.next]);
        d.results[d.next] = r;
        ++d.next;
        // A failed log-out at the end leaves nothing undone on the device.
        if (r == VUVE_OK || s.optional || s.code == DS_STEP_LOGOUT || s.code == DS_STEP_CLOSE)
            continue;
        // The firmware went in; the steps after it still run.
        if (r == kFirmwareNotBack && is_transfer(s.code)) {
            d.note = kNotAnsweringNote;
            continue;
        }
        d.state = DevState::failed;
        d.step = step_name(s.code);
        d.step_code = s.code;
        d.code = r;
        const bool legacy = (d.dev.flags & VUVE_DEV_LEGACY) != 0;
        d.error = failure_error(r, s.code, legacy);
        d.message = d.error == std::string(err::auth)
                        ? "the device refused the password"
                        : d.step + ": " + step_result_detail(s.code, r) + " (code " +
                              std::to_string(r) + ")";
        // The device's chain sends none of its later steps but the clean-up
        // ones (the log-out, the close), which end the session it had.
        return;
    }
    if (d.next == d.jobs.size()) {
        d.state = d.note == kNotAnsweringNote ? DevState::not_answering : DevState::ok;
        d.percent = -1;
        d.phase = 0;
        d.step = "done";
        d.step_code = 0;
        return;
    }
    const int32_t code = d.steps[d.next].code;
    d.state = DevState::running;
    d.step_code = code;
    if (_DSONEINFO *rec = list.ds_table_at(d.index)) {
        const int32_t pc = rec->progress_code.load(std::memory_order_acquire);
        const int32_t phase = rec->progress_phase.load(std::memory_order_acquire);
        if (is_transfer(code) && pc != 0 &&
            (phase == VUVE_PHASE_SENDING || phase == VUVE_PHASE_PROCESSING)) {
            d.step = phase == VUVE_PHASE_SENDING ? "transmit" : "write flash";
            d.phase = phase;
            d.percent = rec->progress_percent.load(std::memory_order_acquire);
            return;
        }
    }
    d.step = step_name(code);
    d.phase = 0;
    d.percent = -1;
}

// After an interrupt, once every job of the device has come back (the ones
// it cancelled with the cancelled code): the device ends by what its steps
// did, read in order as a run that was not interrupted reads them. A device
// whose steps all went through but its log-out or close is done, with a
// note on what was cut short (the restart wait when a firmware transfer was
// the running step); one cut at an earlier step is cancelled there, and its
// outcome says what it had taken.
void end_interrupted(DeviceRun &d, JobBatch &batch, TDsList &list, size_t running)
{
    settle_step(d, batch, list);
    if (d.state == DevState::failed && d.code == VUVE_ERR_CANCELLED) {
        d.state = DevState::cancelled;
        --d.next;   // the step it was cut at
        d.code = 0;
        d.error.clear();
        d.message.clear();
        return;
    }
    if (d.state != DevState::ok && d.state != DevState::not_answering)
        return;
    bool written = false, cut = false;
    for (size_t i = 0; i < d.jobs.size(); ++i) {
        written = written || is_transfer(d.steps[i].code);
        cut = cut || d.results[i] == VUVE_ERR_CANCELLED;
    }
    if (!d.note.empty() || !cut)
        return;
    if (!written)
        d.note = "logout cut short";
    else
        d.note = running < d.steps.size() && is_transfer(d.steps[running].code)
                     ? "firmware written; restart wait cut short"
                     : "firmware written; logout cut short";
}

// Every step posted for the device has come back.
bool jobs_back(const DeviceRun &d, const JobBatch &batch)
{
    return std::all_of(d.jobs.begin(), d.jobs.end(),
                       [&batch](const _CMDOBJ *job) { return job == nullptr || batch.is_done(job); });
}

// A failed device has ended once its chain's clean-up steps have run.
bool settled(const DeviceRun &d, const JobBatch &batch)
{
    if (d.state == DevState::running || d.state == DevState::waiting)
        return false;
    return d.state != DevState::failed || jobs_back(d, batch);
}

} // namespace

const char *state_name(DevState s)
{
    switch (s) {
    case DevState::waiting: return "waiting";
    case DevState::running: return "running";
    case DevState::ok: return "ok";
    case DevState::failed: return "failed";
    case DevState::cancelled: return "cancelled";
    case DevState::not_answering: return "not_answering";
    }
    return "failed";
}

void drop_optional_login(DeviceRun &d)
{
    d.steps.erase(std::remove_if(d.steps.begin(), d.steps.end(),
                                 [](const PlanStep &s) {
                                     return s.optional &&
                                            (s.code == DS_STEP_LOGIN || s.code == DS_STEP_LOGOUT);
                                 }),
                  d.steps.end());
    d.results.assign(d.steps.size(), 0);
}

void execute_runs(std::vector<DeviceRun> &devs, const FleetPlan &plan, const RunSettings &how,
                  const std::function<void()> &on_poll)
{
    DsOptions list_options;
    if (how.parallel != 0)
        list_options.devices_in_flight = how.parallel;
    TDsList list(how.api != nullptr ? *how.api : vuve_api(), list_options);
    if (plan.prepare)
        plan.prepare(list.m_work);
    JobBatch batch(list);
    for (DeviceRun &d : devs) {
        if (d.state == DevState::failed)
            continue;
        const std::string *pw = how.passwords != nullptr ? how.passwords->find(d.mac, d.ip) : nullptr;
        if (pw == nullptr)
            drop_optional_login(d);   // a password is only tried where one is known
        const bool needs_pw = std::any_of(d.steps.begin(), d.steps.end(),
                                          [](const PlanStep &s) { return s.code == DS_STEP_LOGIN; });
        if (needs_pw && pw == nullptr) {
            d.state = DevState::failed;
            d.error = err::no_password;
            d.message = "the password file names no password for this device";
            continue;
        }
        d.index = list.ds_table_merge(d.dev);
        if (d.index < 0) {
            d.state = DevState::failed;
            d.error = err::failure;
            d.message = "the device could not be added to the device list";
            continue;
        }
        const JobArgs password = needs_pw ? job_password(*pw) : JobArgs{};
        for (const PlanStep &s : d.steps) {
            JobArgs args;
            if (s.code == DS_STEP_LOGIN)
                args = password;
            else if (is_transfer(s.code))
                args = plan.file;
            d.jobs.push_back(batch.post(d.index, s.code, s.data, 0, std::move(args), s.optional));
        }
        d.results.assign(d.steps.size(), 0);
        d.state = DevState::running;
    }

    for (;;) {
        if (interrupted())
            break;
        bool all = true;
        for (DeviceRun &d : devs) {
            if (d.state == DevState::running)
                settle_step(d, batch, list);
            if (d.state == DevState::ok && d.result.is_null() && plan.result) {
                if (_DSONEINFO *rec = list.ds_table_at(d.index))
                    d.result = plan.result(ds_view(*rec), d.steps, d.results);
            }
            all = all && settled(d, batch);
        }
        if (on_poll)
            on_poll();
        if (all)
            break;
        std::this_thread::sleep_for(kPoll);
    }

    std::vector<_CMDOBJ *> logouts;
    if (interrupted()) {
        // The window's Cancel: every device with steps left is stopped (a
        // transfer at its next progress call, the restart wait after a
        // firmware write at once). How its running step ended tells whether
        // its firmware was written; a device with steps left is logged out.
        std::vector<int32_t> cut;
        std::vector<size_t> running(devs.size(), 0);
        for (size_t i = 0; i < devs.size(); ++i) {
            DeviceRun &d = devs[i];
            if (d.state != DevState::running)
                continue;
            // The step that runs now, and whether its request is out (the
            // record's progress code is the step's while it waits for the
            // reply).
            running[i] = d.next;
            while (running[i] < d.jobs.size() && batch.is_done(d.jobs[running[i]]))
                ++running[i];
            if (_DSONEINFO *rec = list.ds_table_at(d.index))
                d.cut_progress = rec->progress_code.load(std::memory_order_acquire);
            batch.cancel_device(d.index);
        }
        for (size_t i = 0; i < devs.size(); ++i) {
            DeviceRun &d = devs[i];
            if (d.state == DevState::waiting)
                d.state = DevState::cancelled;
            if (d.state != DevState::running && d.state != DevState::failed)
                continue;
            // Every job comes back, the cancelled ones with the cancelled
            // code: a step a worker had already taken up (a save in its
            // settle wait) counts by what it did. A failed device's chain is
            // ending its session meanwhile.
            while (!jobs_back(d, batch))
                std::this_thread::sleep_for(kPoll);
            if (d.state != DevState::running)
                continue;
            end_interrupted(d, batch, list, running[i]);
            // A session the cut left open is ended: a device with a job
            // cancelled and no log-out that went through.
            bool cut_short = false, logged_out = false;
            for (size_t s = 0; s < d.jobs.size(); ++s) {
                const int32_t r = batch.result(d.jobs[s]);
                cut_short = cut_short || r == VUVE_ERR_CANCELLED;
                logged_out = logged_out || (d.steps[s].code == DS_STEP_LOGOUT && r == VUVE_OK);
            }
            if (cut_short && !logged_out)
                cut.push_back(d.index);
            if (d.state == DevState::ok && plan.result) {
                if (_DSONEINFO *rec = list.ds_table_at(d.index))
                    d.result = plan.result(ds_view(*rec), d.steps, d.results);
            }
        }
        batch.end();
        for (int32_t index : cut)
            logouts.push_back(list.ds_post_job(index, DS_STEP_LOGOUT, 0, 0, false));
        if (on_poll)
            on_poll();
    }
    // Wait for the log-outs; a second signal ends the program at once.
    for (_CMDOBJ *job : logouts) {
        while (job != nullptr && !job->is_done())
            std::this_thread::sleep_for(kPoll);
    }
    for (_CMDOBJ *job : logouts)
        list.ds_release_job(job);
    batch.end();
    for (DeviceRun &d : devs)
        d.jobs.clear();   // they went with the batch
}

} // namespace sorvel
