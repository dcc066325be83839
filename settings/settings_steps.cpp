/*
 * Drives one device's steps synchronously: run posts a job, sleeps in short polls until the batch
 * reports it done, and only then looks at the result to choose the next step. The index from the
 * constructor's merge ties run and view to the same record in the private list. The wait has no
 * time limit here, so run blocks its thread until each job comes back.
 */
#include "settings_steps.h"

#include <chrono>
#include <thread>

#include "batch.h"
#include "device_api.h"
#include "dslist.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(20);
}

OneDeviceSteps::OneDeviceSteps(DeviceApi &api, const _DSDEVICE &dev)
    : m_list(std::make_unique<TDsList>(api)), m_batch(std::make_unique<JobBatch>(*m_list))
{
    m_index = m_list->ds_table_merge(dev);
}

OneDeviceSteps::~OneDeviceSteps()
{
    // Ended while the list the batch was built on still exists; member order then destroys the
    // batch before the list.
    m_batch->end();
}

StepsRun OneDeviceSteps::run(const std::vector<PlanStep> &steps, const JobArgs &password,
                          const std::function<void(_DSONEINFO &work)> &prepare)
{
    StepsRun out;
    // Filled in advance so that codes and results stay parallel to steps however early the loop
    // breaks.
    for (const PlanStep &s : steps) {
        out.codes.push_back(s.code);
        out.results.push_back(kJobCancelled);
    }
    if (m_index < 0) {
        out.outcome.kind = Outcome::not_sent;
        return out;
    }
    if (prepare)
        prepare(m_list->m_work);
    bool logged_in = false;
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlanStep &s = steps[i];
        _CMDOBJ *job = m_batch->post(m_index, s.code, s.data, 0,
                                     s.code == DS_STEP_LOGIN ? password : JobArgs{});
        while (!m_batch->is_done(job))
            std::this_thread::sleep_for(kPoll);
        const int32_t r = m_batch->result(job);
        out.results[i] = r;
        if (s.code == DS_STEP_LOGIN && r == VUVE_OK)
            logged_in = true;
        // Cleared whatever the result, so a required log-out that fails is not posted a second
        // time below.
        if (s.code == DS_STEP_LOGOUT)
            logged_in = false;
        if (r != VUVE_OK && !s.optional) {
            // With login, set, save, logout and a failing set, this extra log-out goes out
            // unrecorded; save and the planned logout keep kJobCancelled.
            if (logged_in) {   // a session it had is ended, as the window's Cancel does
                _CMDOBJ *out_job = m_batch->post(m_index, DS_STEP_LOGOUT, 0, 0);
                while (!m_batch->is_done(out_job))
                    std::this_thread::sleep_for(kPoll);
            }
            break;
        }
    }
    // An optional step that failed does not decide how the device ended.
    std::vector<int32_t> codes, results;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].optional && out.results[i] != VUVE_OK)
            continue;
        codes.push_back(out.codes[i]);
        results.push_back(out.results[i]);
    }
    out.outcome = outcome_of(codes, results);
    return out;
}

DsView OneDeviceSteps::view() const
{
    if (_DSONEINFO *rec = m_list->ds_table_at(m_index))
        return ds_view(*rec);
    return {};
}

} // namespace sorvel
