/*
 * Keeps device records, job arguments and chain failures consistent between the threads that share
 * them. A record's larger values and its password are copied in or out under the record's lock,
 * while flags and progress go through atomics outside it. Job texts are copied once and then
 * shared by reference count. A chain remembers its first failure in one atomic word, so asking
 * about it needs no lock.
 */
#include "ds_types.h"

#include <cstring>
#include <utility>

#include "dsthread.h"

namespace sorvel {

JobText::JobText(const char *text, size_t len)
{
    if (text != nullptr)
        std::memcpy(m_text.data(), text, len < kMax ? len : kMax);
}

// The buffer wipes itself when it goes.
JobText::~JobText() = default;

JobArgs job_password(const char *text, size_t len)
{
    JobArgs a;
    a.password = std::make_shared<const JobText>(text, len);
    return a;
}

JobArgs job_file(std::string path)
{
    JobArgs a;
    a.file = std::make_shared<const std::string>(std::move(path));
    return a;
}

void JobWatch::set(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_fn = std::move(fn);
}

// The function runs with m_lock held, so it must not call set() or fire() on the same watch: the
// mutex is not recursive.
void JobWatch::fire() const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fn)
        m_fn();
}

void JobChain::broke(int32_t code)
{
    // The first failure is the one that ended the chain.
    uint64_t none = 0;
    // Bit 32 keeps the word nonzero even for code 0, and the unsigned cast stops a negative code
    // from spreading into the upper half. Code 2292 gives 0x1000008F4.
    const uint64_t mark = (uint64_t{1} << 32) | static_cast<uint32_t>(code);
    m_first_failure.compare_exchange_strong(none, mark, std::memory_order_acq_rel);
}

int32_t JobChain::broken_at() const
{
    return static_cast<int32_t>(
        static_cast<uint32_t>(m_first_failure.load(std::memory_order_acquire) & 0xFFFFFFFFu));
}

_DSONEINFO::_DSONEINFO() = default;
_DSONEINFO::~_DSONEINFO() = default;

void ds_copy_record(_DSONEINFO &dst, const _DSONEINFO &src)
{
    if (&dst == &src)
        return;
    // Local copies let src's lock go before dst's is taken, so two opposite copies cannot
    // deadlock.
    SecretBuffer password(kPasswordLen);
    DeviceValues values;
    {
        std::lock_guard<std::mutex> g(src.lock);
        std::memcpy(password.data(), src.password.data(), kPasswordLen);
        values = src;
    }
    dst.flags.store(src.flags.load(std::memory_order_acquire), std::memory_order_release);
    dst.progress_code.store(src.progress_code.load(std::memory_order_acquire));
    dst.progress_phase.store(src.progress_phase.load(std::memory_order_acquire));
    dst.progress_percent.store(src.progress_percent.load(std::memory_order_acquire));
    dst.user_break.store(src.user_break.load(std::memory_order_acquire));
    dst.handle = src.handle;
    dst.transmit_wait = src.transmit_wait;
    dst.flash_wait = src.flash_wait;
    std::lock_guard<std::mutex> g(dst.lock);
    std::memcpy(dst.password.data(), password.data(), kPasswordLen);
    static_cast<DeviceValues &>(dst) = values;
}

DsView ds_view(const _DSONEINFO &d)
{
    DsView v;
    v.flags = d.flags.load(std::memory_order_acquire);
    v.progress_code = d.progress_code.load(std::memory_order_acquire);
    v.progress_phase = d.progress_phase.load(std::memory_order_acquire);
    v.progress_percent = d.progress_percent.load(std::memory_order_acquire);
    v.transmit_wait = d.transmit_wait;
    v.flash_wait = d.flash_wait;
    std::lock_guard<std::mutex> g(d.lock);
    static_cast<DeviceValues &>(v) = d;
    return v;
}

_DSDEVICE ds_info(const _DSONEINFO &d)
{
    std::lock_guard<std::mutex> g(d.lock);
    return d.info;
}

void ds_password(const _DSONEINFO &d, char *out)
{
    std::lock_guard<std::mutex> g(d.lock);
    std::memcpy(out, d.password.data(), kPasswordLen);
    // A 16-byte password fills the field without a NUL, so the terminator goes into out[16].
    out[kPasswordLen] = '\0';
}

void ds_set_password(_DSONEINFO &d, const char *text)
{
    std::lock_guard<std::mutex> g(d.lock);
    // Without the wipe, "abc" stored over "123456" would read back as "abc456".
    d.password.wipe();
    std::memcpy(d.password.data(), text, strnlen(text, kPasswordLen));
}

} // namespace sorvel
