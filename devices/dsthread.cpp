#include "dsthread.h"

#include <algorithm>
#include <cstring>

#include "device_api.h"
#include "ds_text.h"
#include "dscfgthread.h"
#include "op_log.h"
#include "restart_check.h"
#include "vuve_defs.h"

namespace sorvel {
namespace {

// Every configuration step addresses all ports of a device.
constexpr int32_t kAllPorts = 255;

const char *file_of(const JobArgs &args)
{
    return args.file != nullptr ? args.file->c_str() : nullptr;
}

// How long the device may take to take in and write a firmware image.
uint32_t firmware_wait(const _DSONEINFO &d)
{
    return static_cast<uint32_t>(d.transmit_wait) + static_cast<uint32_t>(d.flash_wait);
}

// The library closes the device's connection when a transfer ends out of step
// (cancelled, stalled, no or malformed final reply, processing time exceeded),
// so the next step that needs a session has to log in again. A final reply
// that reported a failure (refused, device error, bad parameter) keeps the
// connection and the session. A timeout may be either, so it counts as closed:
// a needless login again is harmless, a step on a closed connection is not.
int32_t after_transfer(_DSONEINFO &d, int32_t r)
{
    if (r != VUVE_OK && r != VUVE_ERR_REFUSED && r != VUVE_ERR_DEVICE && r != VUVE_ERR_PARAM)
        ds_clear_flags(d, DSF_LOGGED_IN);
    return r;
}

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
        m_stop.store(true, std::memory_order_release);
    }
    m_cv.notify_all();
    // A running transfer ends at its next progress callback.
    if (m_device != nullptr)
        m_device->user_break.store(1, std::memory_order_release);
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
        job->cancel.store(1, std::memory_order_release);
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
    const std::string step = step_text(job->code, job->data, job->args);
    if (job->cancel.load(std::memory_order_acquire) != 0) {
        if (!step.empty())
            log_step(step, "not sent: " + ds_result_text(kJobCancelled));
        complete(job, kJobCancelled);
        return true;
    }
    // A login on a session that is still open sends nothing.
    const bool session_open =
        job->code == DS_STEP_LOGIN && ds_has_flags(*m_device, DSF_LOGGED_IN);
    int32_t r = confirm_restart(*job, run_step(job->code, job->data, job->args));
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
    complete(job, r);
    return true;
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
// flash wait has passed, which ends the job with kFirmwareNotBack. A stopping
// program or a cancelled job ends either at once with the step's success: the
// step itself went through.
int32_t Tdsthread::confirm_restart(const _CMDOBJ &job, int32_t result)
{
    if (result != VUVE_OK)
        return result;
    if (job.code == DS_STEP_SAVE_RESTART)
        settle_wait(job);
    if (job.code != DS_STEP_UPGRADE_FIRMWARE)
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
    // time. The step itself went through: the job keeps its result.
    const uint32_t slice = std::max<uint32_t>(1, m_ctx.settle_slice_ms);
    for (uint32_t waited = 0; waited < m_ctx.settle_ms; waited += slice) {
        if (m_stop.load(std::memory_order_acquire) ||
            job.cancel.load(std::memory_order_acquire) != 0)
            return;
        m_ctx.api->sleep_ms(std::min(slice, m_ctx.settle_ms - waited));
    }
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

int32_t Tdsthread::load_config(_DSONEINFO &d, int32_t h)
{
    DeviceApi &api = *m_ctx.api;
    _DSSTATUS status{};
    int32_t r = api.get_status(h, &status);
    if (r != VUVE_OK)
        return r;
    ds_put_flags(d, DSF_PROTECTED, (status.flags & 0x0001) != 0);
    {
        std::lock_guard<std::mutex> g(d.lock);
        d.serial_no = status.serial;
    }
    const _DSDEVICE info = ds_info(d);
    if ((api.model_features(info.id, info.model) & VUVE_FEATURE_DEVICE_SERVER) != 0) {
        uint32_t netmask = 0;
        r = api.get_netmask(h, kAllPorts, &netmask);
        if (r == VUVE_OK) {
            {
                std::lock_guard<std::mutex> g(d.lock);
                d.netmask = netmask;
            }
            uint32_t gateway = 0;
            r = api.get_gateway(h, kAllPorts, &gateway);
            if (r == VUVE_OK) {
                std::lock_guard<std::mutex> g(d.lock);
                d.gateway = gateway;
            }
        }
    } else {
        int32_t count = 0;
        _DSIPENTRY entry{};
        r = api.get_ip_settings(h, 2, &count, &entry);
        if (r == VUVE_OK) {
            std::lock_guard<std::mutex> g(d.lock);
            d.netmask = entry.netmask;
            d.gateway = entry.gateway;
        }
    }
    if (r == VUVE_OK && !ds_has_flags(d, DSF_PROTECTED)) {
        ds_clear_flags(d, DSF_PW_ACCEPTED);
        std::lock_guard<std::mutex> g(d.lock);
        std::memset(d.password, 0, sizeof d.password);
    }
    return r;
}

int32_t Tdsthread::login(_DSONEINFO &d, int32_t h, const JobText *given)
{
    if (ds_has_flags(d, DSF_LOGGED_IN))
        return VUVE_OK;
    char password[kPasswordLen + 1] = {};
    bool too_long = false;
    if (given != nullptr) {
        const char *text = given->c_str();
        const size_t len = strnlen(text, kPasswordLen + 1);
        too_long = len > static_cast<size_t>(kPasswordLen);
        if (!too_long)
            std::memcpy(password, text, len);
    } else {
        ds_password(d, password);
    }
    // The library refuses more than 16 characters as well; refusing here
    // keeps the text from ever reaching it.
    const int32_t r = too_long ? VUVE_ERR_PARAM : m_ctx.api->login(h, password);
    if (r == VUVE_OK) {
        ds_set_flags(d, DSF_LOGGED_IN);
        if (given != nullptr) {
            {
                std::lock_guard<std::mutex> g(d.lock);
                std::memset(d.password, 0, sizeof d.password);
                std::memcpy(d.password, password, strnlen(password, kPasswordLen));
            }
            ds_put_flags(d, DSF_PROTECTED, password[0] != '\0');
        }
        if (ds_has_flags(d, DSF_PROTECTED))
            ds_set_flags(d, DSF_PW_ACCEPTED);
    } else {
        ds_clear_flags(d, DSF_LOGGED_IN);
        if (ds_has_flags(d, DSF_PROTECTED))
            ds_clear_flags(d, DSF_PW_ACCEPTED);
    }
    return r;
}

std::string Tdsthread::step_text(int32_t code, uint32_t data, const JobArgs &args) const
{
    switch (code) {
    case DS_STEP_LOCATE:
        return data != 0 ? "locate on" : "locate off";
    case DS_STEP_FIRMWARE_INFO:
        return "read firmware information";
    case DS_STEP_LOAD_CONFIG:
        return "load configuration";
    case DS_STEP_GET_ACL:
        return "read accessible IP list";
    case DS_STEP_LOGIN:
        return "login";
    case DS_STEP_SAVE_RESTART:
        return "save and restart";
    case DS_STEP_UPGRADE_FIRMWARE:
        return "firmware transfer " + std::string(file_of(args) != nullptr ? file_of(args) : "");
    case DS_STEP_UPGRADE_IMAGE:
        return "image transfer " + std::string(file_of(args) != nullptr ? file_of(args) : "");
    case DS_STEP_SET_IP: {
        uint32_t ip = data;
        if (ip == 0 && m_ctx.work != nullptr) {
            std::lock_guard<std::mutex> g(m_ctx.work->lock);
            ip = m_ctx.work->info.ip1;
        }
        return "set IP address " + ip_text(ip, false);
    }
    case DS_STEP_SET_NETMASK:
        return "set netmask " + ip_text(data, false);
    case DS_STEP_SET_GATEWAY:
        return "set gateway " + ip_text(data, false);
    case DS_STEP_SET_IP_CONFIG: {
        int32_t mode = 0;
        if (m_ctx.work != nullptr) {
            std::lock_guard<std::mutex> g(m_ctx.work->lock);
            mode = m_ctx.work->ip_mode;
        }
        return mode != 0 ? "set IP configuration DHCP" : "set IP configuration static";
    }
    case DS_STEP_SET_ACL: {
        int32_t enabled = 0;
        if (m_ctx.work != nullptr) {
            std::lock_guard<std::mutex> g(m_ctx.work->lock);
            enabled = m_ctx.work->acl_enabled;
        }
        return enabled != 0 ? "write accessible IP list (enabled)"
                            : "write accessible IP list (disabled)";
    }
    case DS_STEP_LOGOUT:
        return "logout";
    default:
        return std::string();
    }
}

void Tdsthread::log_step(const std::string &step, const std::string &result)
{
    OpLog &log = m_ctx.log != nullptr ? *m_ctx.log : op_log();
    log.add(op_device(*m_ctx.api, ds_info(*m_device)), step, result);
}

int32_t Tdsthread::run_step(int32_t code, uint32_t data, const JobArgs &args)
{
    _DSONEINFO &d = *m_device;
    DeviceApi &api = *m_ctx.api;
    m_refused_image = ImageCheck::fits;
    d.user_break.store(0, std::memory_order_release);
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

    switch (code) {
    case DS_STEP_LOCATE:
        return api.locate(h, static_cast<int32_t>(data));
    case DS_STEP_FIRMWARE_INFO: {
        uint8_t block[kFwInfoLen] = {};
        const int32_t r = api.get_firmware_info(h, block);
        if (r == VUVE_OK) {
            std::lock_guard<std::mutex> g(d.lock);
            std::memcpy(d.fw_info, block, sizeof block);
        }
        return r;
    }
    case DS_STEP_LOAD_CONFIG:
        return load_config(d, h);
    case DS_STEP_GET_ACL: {
        int32_t enabled = 0;
        _DSACLITEM items[kAclItems] = {};
        const int32_t r = api.get_acl(h, static_cast<int32_t>(data), &enabled, items);
        if (r == VUVE_OK) {
            std::lock_guard<std::mutex> g(d.lock);
            d.acl_enabled = enabled;
            std::memcpy(d.acl, items, sizeof items);
        }
        return r;
    }
    case DS_STEP_OPEN: {
        if (ds_has_flags(d, DSF_OPEN))
            return VUVE_OK;
        if (data != 0) {
            std::lock_guard<std::mutex> g(d.lock);
            d.info.ip1_reported = data;
            d.info.ip1 = data;
        }
        return open_handle(ds_info(d));
    }
    case DS_STEP_CLOSE:
        close_handle();
        return VUVE_OK;
    case DS_STEP_SET_CALLBACK:
        return api.set_callback(h, ds_progress_callback, &d);
    case DS_STEP_LOGIN:
        return login(d, h, args.password.get());
    case DS_STEP_SAVE_RESTART:
        return api.save_restart(h);
    case DS_STEP_UPGRADE_FIRMWARE:
        api.set_processing_wait(h, firmware_wait(d));
        return after_transfer(d, api.upgrade_firmware(h, file_of(args)));
    case DS_STEP_SET_IP: {
        uint32_t ip = data;
        if (ip == 0 && m_ctx.work != nullptr) {
            std::lock_guard<std::mutex> g(m_ctx.work->lock);
            ip = m_ctx.work->info.ip1;
        }
        return api.set_ip(h, kAllPorts, ip);
    }
    case DS_STEP_SET_NETMASK:
        return api.set_netmask(h, kAllPorts, data);
    case DS_STEP_SET_GATEWAY:
        return api.set_gateway(h, kAllPorts, data);
    case DS_STEP_SET_IP_CONFIG: {
        int32_t mode = 0;
        if (m_ctx.work != nullptr) {
            std::lock_guard<std::mutex> g(m_ctx.work->lock);
            mode = m_ctx.work->ip_mode;
        }
        return api.set_ip_config(h, kAllPorts, mode);
    }
    case DS_STEP_SET_ACL: {
        int32_t enabled = 0;
        _DSACLITEM items[kAclItems] = {};
        if (m_ctx.work != nullptr) {
            std::lock_guard<std::mutex> g(m_ctx.work->lock);
            enabled = m_ctx.work->acl_enabled;
            std::memcpy(items, m_ctx.work->acl, sizeof items);
        }
        return api.set_acl(h, enabled, items);
    }
    case DS_STEP_LOGOUT: {
        const int32_t r = api.logout(h);
        ds_clear_flags(d, DSF_LOGGED_IN);
        return r;
    }
    case DS_STEP_UPGRADE_IMAGE: {
        uint8_t block[kFwInfoLen];
        {
            std::lock_guard<std::mutex> g(d.lock);
            std::memcpy(block, d.fw_info, sizeof block);
        }
        // An image this program can tell will not do is refused here, so
        // that nobody takes the library's refusal for the device's.
        m_refused_image = api.check_image(file_of(args), block);
        if (m_refused_image == ImageCheck::not_an_image ||
            m_refused_image == ImageCheck::other_firmware)
            return VUVE_ERR_REFUSED;
        api.set_processing_wait(h, firmware_wait(d));
        return after_transfer(d, api.upgrade_image(h, file_of(args), block));
    }
    default:
        return opened_here ? VUVE_OK : VUVE_ERR_FAIL;
    }
}

} // namespace sorvel
