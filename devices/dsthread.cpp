#include "dsthread.h"

#include <algorithm>
#include <cstring>

#include "command_table.h"
#include "device_api.h"
#include "ds_text.h"
#include "dscfgthread.h"
#include "op_log.h"
#include "restart_check.h"
#include "vuve_defs.h"

namespace sorvel {
namespace {

// The callback of the handle while the restart is checked: the status reads
// call it as they wait, and it must not replace the transfer's last progress
// (what the window and the fleet show for the step) with theirs; a cancel
// still stops a read.
int32_t cancel_only_callback(int32_t, int32_t, int32_t, void *context)
{
    auto *d = static_cast<_DSONEINFO *>(context);
    if (d != nullptr && d->user_break.exchange(0, std::memory_order_acq_rel) != 0)
        return 0;
    return 1;
}

} // namespace

int32_t ds_progress_callback(int32_t code, int32_t phase, int32_t percent, void *context)
{
    auto *d = static_cast<_DSONEINFO *>(context);
    if (d == nullptr)
        return 1;
    d->progress_code.store(code, std::memory_order_release);
    d->progress_phase.store(phase, std::memory_order_release);
    d->progress_percent.store(percent, std::memory_order_release);
    if (d->user_break.exchange(0, std::memory_order_acq_rel) != 0)
        return 0;
    return 1;
}

Tdsthread::Tdsthread(_DSONEINFO *device, const WorkerContext &ctx) : m_device(device), m_ctx(ctx)
{
}

Tdsthread::~Tdsthread()
{
    request_stop();
    join();
}

void Tdsthread::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void Tdsthread::request_stop()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop.store(true, std::memory_order_seq_cst);
    }
    m_cv.notify_all();
    // A running transfer ends at its next progress callback. Set after the
    // stop flag: a step that starts now clears the break first and then
    // sees the flag (run_once).
    if (m_device != nullptr)
        m_device->user_break.store(1, std::memory_order_seq_cst);
}

void Tdsthread::join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void Tdsthread::enqueue(_CMDOBJ *job)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.push_back(job);
    }
    m_cv.notify_one();
}

void Tdsthread::cancel_all()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (_CMDOBJ *job : m_queue)
        job->cancel.store(1, std::memory_order_seq_cst);
    // The break after the jobs' flags: a step that starts now clears the
    // break first and then sees its job's flag (run_once); one that has
    // started sees the break at its next callback.
    if (!m_queue.empty() && m_device != nullptr)
        m_device->user_break.store(1, std::memory_order_seq_cst);
}

bool Tdsthread::cancelled(const _CMDOBJ &job) const
{
    return job.cancel.load(std::memory_order_seq_cst) != 0 ||
           m_stop.load(std::memory_order_seq_cst);
}

size_t Tdsthread::queue_size() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_queue.size();
}

void Tdsthread::complete(_CMDOBJ *job, int32_t result)
{
    // The job leaves the queue before done is published: once done is seen
    // the dispatcher may delete it.
    std::shared_ptr<JobWatch> watch;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_queue.empty() && m_queue.front() == job)
            m_queue.pop_front();
        // A text the job read (a password) is not kept past the job.
        job->args = JobArgs();
        watch = std::move(job->watch);
        job->result.store(result, std::memory_order_relaxed);
        job->done.store(1, std::memory_order_release);
    }
    if (m_ctx.dispatcher != nullptr)
        m_ctx.dispatcher->notify();
    if (watch != nullptr)
        watch->fire();
}

bool Tdsthread::run_once()
{
    _CMDOBJ *job = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_queue.empty())
            return false;
        job = m_queue.front();
    }
    const StepRow *row = step_row(job->code);
    const std::string step = row != nullptr && row->sends
                                 ? step_text(job->code, job->data, job->args, m_ctx.work)
                                 : std::string();
    // A break left from an earlier job goes before this job's cancel is
    // looked at, never after: a cancel that sets the break first and the
    // job's flag next would otherwise lose its break to this clearing and
    // its flag to the look taken just before it.
    m_device->user_break.store(0, std::memory_order_seq_cst);
    // A login on a session that is still open sends nothing.
    const bool session_open =
        job->code == DS_STEP_LOGIN && ds_has_flags(*m_device, DSF_LOGGED_IN);
    if (after_failure(*job, row)) {
        if (!step.empty())
            log_step(step, std::string("not sent: an earlier step failed (") +
                               step_name(job->in_chain.chain->broken_at()) + ")");
        complete(job, kJobCancelled);
        return true;
    }
    const std::optional<int32_t> ran = cancelled(*job) ? std::nullopt : run_job_step(*job);
    if (!ran) {
        if (!step.empty())
            log_step(step, "not sent: " + ds_result_text(kJobCancelled));
        complete(job, kJobCancelled);
        return true;
    }
    int32_t r = confirm_restart(*job, *ran);
    if (!step.empty()) {
        // Logged before the job is published, so that whoever sees the job
        // done finds its entry.
        if (job->code != DS_STEP_OPEN && ds_has_flags(*m_device, DSF_OPEN_FAILED))
            log_step(step, "not sent: the device could not be opened (" +
                               ds_result_text(m_open_result) + ")");
        else if (session_open && r == VUVE_OK)
            log_step(step, "success (session still open, nothing sent)");
        else
            log_step(step, op_result_text(r, m_refused_image));
    }
    if (job->code == DS_STEP_LOAD_CONFIG) {
        // The list marks a device whose configuration could not be read.
        m_device->load_result.store(r, std::memory_order_release);
        ds_put_flags(*m_device, DSF_LOAD_FAILED, r != VUVE_OK);
    }
    end_chain_if_failed(*job, r);
    complete(job, r);
    return true;
}

// A step of a chain that an earlier failed step ended is not sent, unless it
// only cleans up: a log-out ends a session the command opened (after a
// failed login it is answered with an error and changes nothing), a close
// gives the handle back without sending anything.
bool Tdsthread::after_failure(const _CMDOBJ &job, const StepRow *row) const
{
    const JobChain *chain = job.in_chain.chain.get();
    if (chain == nullptr || !chain->broken())
        return false;
    return row == nullptr || !row->cleanup;
}

// Before the job is published: the next job of its chain, which this worker
// runs only after this one, then finds the chain ended. A firmware written
// whose device has not answered again went through; an optional step's
// failure does not fail the device; a cancel is no failure (it reaches
// the device's other steps itself).
void Tdsthread::end_chain_if_failed(const _CMDOBJ &job, int32_t result)
{
    JobChain *chain = job.in_chain.chain.get();
    if (chain == nullptr || job.in_chain.optional || result == VUVE_OK ||
        result == kFirmwareNotBack || result == kJobCancelled)
        return;
    chain->broke(job.code);
}

void Tdsthread::run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_lock);
            m_cv.wait(lk, [this] {
                return m_stop.load(std::memory_order_acquire) || !m_queue.empty();
            });
            if (m_stop.load(std::memory_order_acquire))
                return;
        }
        run_once();
    }
}

// A save and restart keeps the job open for the settle wait. A written
// firmware is checked: the job stays open until the device answers a status
// read again (the firmware it runs then goes into the record) or its model's
// flash wait has passed, which ends the job with kFirmwareNotBack. During the
// settle wait and between the reads the device holds no place of the
// dispatcher's limit. A stopping program or a cancelled job ends either at
// once with the step's success: the step itself went through.
int32_t Tdsthread::confirm_restart(const _CMDOBJ &job, int32_t result)
{
    const StepRow *row = step_row(job.code);
    if (result != VUVE_OK || row == nullptr)
        return result;
    if (row->settle_wait)
        settle_wait(job);
    if (!row->restart_check)
        return result;
    _DSONEINFO &d = *m_device;
    RestartCheck how;
    how.limit_ms = static_cast<uint32_t>(std::max<int32_t>(0, d.flash_wait));
    how.poll_ms = m_ctx.restart_poll_ms;
    how.now_ms = m_ctx.clock_ms;
    how.stop = [this, &job] {
        return m_stop.load(std::memory_order_acquire) ||
               job.cancel.load(std::memory_order_acquire) != 0;
    };
    // The pauses send nothing: the device gives its place of the dispatcher's
    // limit back for each of them and waits for one before the read. The
    // reads keep theirs: each is an exchange in flight (up to the library's
    // reply timeout while the device is still away, on a fixed client port
    // for a legacy device).
    if (Tdscfgthread *disp = m_ctx.dispatcher) {
        how.pausing = [disp, &d] { disp->pause_device(&d); };
        how.reading = [disp, &d, stop = how.stop] { return disp->resume_device(&d, stop); };
    }
    m_ctx.api->set_callback(d.handle, cancel_only_callback, &d);
    const RestartCheckResult c = check_restart(*m_ctx.api, d.handle, how);
    m_ctx.api->set_callback(d.handle, ds_progress_callback, &d);
    if (c.outcome == RestartOutcome::cut_short)
        return result;
    // The identification read before the write is no longer what the device
    // runs: the record keeps the new one, or none when it could not be read.
    {
        std::lock_guard<std::mutex> g(d.lock);
        if (c.outcome == RestartOutcome::back && c.have_firmware)
            std::memcpy(d.fw_info, c.firmware, sizeof d.fw_info);
        else
            std::memset(d.fw_info, 0, sizeof d.fw_info);
    }
    return c.outcome == RestartOutcome::back ? result : kFirmwareNotBack;
}

void Tdsthread::settle_wait(const _CMDOBJ &job)
{
    // The device restarts; keep the job open until it is back, in slices so
    // that a stopping program or a cancelled job does not wait for the whole
    // time. The step itself went through: the job keeps its result. The wait
    // sends nothing, so the device holds no place of the dispatcher's limit
    // meanwhile; it takes one again before its next step can send.
    const auto stopping = [this, &job] {
        return m_stop.load(std::memory_order_acquire) ||
               job.cancel.load(std::memory_order_acquire) != 0;
    };
    Tdscfgthread *disp = m_ctx.dispatcher;
    if (disp != nullptr && m_ctx.settle_ms > 0)
        disp->pause_device(m_device);
    const uint32_t slice = std::max<uint32_t>(1, m_ctx.settle_slice_ms);
    for (uint32_t waited = 0; waited < m_ctx.settle_ms; waited += slice) {
        if (stopping())
            break;
        m_ctx.api->sleep_ms(std::min(slice, m_ctx.settle_ms - waited));
    }
    if (disp != nullptr && m_ctx.settle_ms > 0)
        disp->resume_device(m_device, stopping);
}

int32_t Tdsthread::open_handle(const _DSDEVICE &info)
{
    _DSONEINFO &d = *m_device;
    int32_t h = -1;
    int32_t r = m_ctx.api->open(info, &h);
    if (r == VUVE_OK && h < 0)
        r = VUVE_ERR_FAIL;
    // Every handle reports its progress to the record from the start: a
    // handle opened again before a step (after a close, a failed open, an
    // address change) would otherwise run its transfer without showing
    // progress and without ever seeing a cancel.
    if (r == VUVE_OK) {
        r = m_ctx.api->set_callback(h, ds_progress_callback, &d);
        if (r != VUVE_OK)
            m_ctx.api->close(h);
    }
    m_open_result = r;
    if (r == VUVE_OK) {
        d.handle = h;
        ds_clear_flags(d, DSF_OPEN_FAILED);
        ds_set_flags(d, DSF_OPEN);
        return r;
    }
    // A failed open holds no slot, so there is nothing to close; the next
    // step tries again.
    d.handle = -1;
    ds_set_flags(d, DSF_OPEN_FAILED);
    ds_clear_flags(d, DSF_OPEN | DSF_LOGGED_IN);
    return r;
}

void Tdsthread::close_handle()
{
    _DSONEINFO &d = *m_device;
    // A handle that was closed already may by now belong to another device.
    if (d.handle >= 0)
        m_ctx.api->close(d.handle);
    d.handle = -1;
    // Closing drops the TCP connection of a logged-in handle as well.
    ds_clear_flags(d, DSF_OPEN | DSF_OPEN_FAILED | DSF_LOGGED_IN);
}

void Tdsthread::log_step(const std::string &step, const std::string &result)
{
    OpLog &log = m_ctx.log != nullptr ? *m_ctx.log : op_log();
    log.add(op_device(*m_ctx.api, ds_info(*m_device)), step, result);
}

void Tdsthread::refuse_image(ImageCheck found)
{
    m_refused_image = found;
}

int32_t Tdsthread::run_step(int32_t code, uint32_t data, const JobArgs &args)
{
    m_device->user_break.store(0, std::memory_order_seq_cst);
    return *run_step_now(code, data, args, nullptr);
}

std::optional<int32_t> Tdsthread::run_job_step(const _CMDOBJ &job)
{
    return run_step_now(job.code, job.data, job.args, &job);
}

// job: the step's job, looked at once more just before the library call (a
// cancel that arrived while the handle was opened); nullptr: no job.
std::optional<int32_t> Tdsthread::run_step_now(int32_t code, uint32_t data, const JobArgs &args,
                                               const _CMDOBJ *job)
{
    _DSONEINFO &d = *m_device;
    DeviceApi &api = *m_ctx.api;
    m_refused_image = ImageCheck::fits;
    d.progress_code.store(0, std::memory_order_release);
    d.progress_phase.store(0, std::memory_order_release);
    d.progress_percent.store(0, std::memory_order_release);

    // A failed open is retried before the next step; a step needs an open
    // handle unless it is the open step itself.
    bool opened_here = false;
    const uint16_t f = d.flags.load(std::memory_order_acquire);
    if ((f & DSF_OPEN_FAILED) != 0 || ((f & DSF_OPEN) == 0 && code != DS_STEP_OPEN)) {
        if (open_handle(ds_info(d)) != VUVE_OK)
            return VUVE_ERR_FAIL;
        opened_here = true;
    }
    const int32_t h = d.handle;

    const StepRow *row = step_row(code);
    if (row == nullptr || row->call == nullptr)
        return opened_here ? VUVE_OK : VUVE_ERR_FAIL;
    if (job != nullptr && cancelled(*job))
        return std::nullopt;
    return row->call(StepCall{d, api, *this, h, data, args, m_ctx.work});
}

} // namespace sorvel
