// Records of the device list and the job workers: the device record
// _DSONEINFO with its state bits, the job _CMDOBJ with its step codes, and the
// IP Address Report entry _IPLINFO.
//
// Threads: the user-interface thread, the search worker, the dispatcher and one
// worker per device touch these records. Values that are polled without a lock
// are atomics with release/acquire ordering; the larger fields of a device
// record (descriptor, password, addresses, firmware block, accessible-IP list)
// are guarded by the record's own lock, which is a leaf lock: nothing else is
// taken while it is held.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "secret_buffer.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace sorvel {

class Tdsthread;

// State bits of _DSONEINFO::flags (DSF_*) and step codes of _CMDOBJ::code
// (DS_STEP_*) are in vuve_defs.h.

// The program's own step codes beside the library's: a legacy device's whole
// accessible-IP list, read (one read, then entry by entry) and written (up
// to 40 rules in one request, from the work record's legacy list).
constexpr int32_t DS_STEP_GET_LEGACY_ACL = 2292;
constexpr int32_t DS_STEP_SET_LEGACY_ACL = 2293;

// Passwords travel as UTF-8; the limit counts the bytes sent, not characters.
constexpr int kPasswordLen = 16;
constexpr int kFwInfoLen = 48;
constexpr int kAclItems = 16;         // the framed list, and one read of any list
constexpr int kLegacyAclItems = 40;   // a legacy device's table

// The values of a device record that its lock guards: what the search and
// the steps fill in (descriptor, serial, addresses, firmware block,
// accessible-IP list) and what a command writes from the work record. One
// plain struct, copied whole. The password is kept beside it, in the record
// only, in memory that core dumps leave out.
struct DeviceValues {
    _DSDEVICE info = {};                       // the device's search descriptor
    uint32_t serial_no = 0;
    uint32_t netmask = 0;                      // work record: the netmask to set
    uint32_t gateway = 0;                      // work record: the gateway to set
    int32_t ip_mode = 0;                       // work record: 0 static, 1 DHCP
    uint8_t fw_info[kFwInfoLen] = {};
    _DSACLITEM acl[kAclItems] = {};
    int32_t acl_enabled = 0;
    // A legacy device's whole list as read (work record: as it is to be
    // written): its used entries, in order.
    _DSACLITEM legacy_acl[kLegacyAclItems] = {};
    int32_t legacy_acl_count = 0;
};

// One device the program has seen. Created zero-filled by the first search
// answer of the device and kept until ds_release_all.
struct _DSONEINFO : DeviceValues {
    std::atomic<uint16_t> flags{0};
    std::atomic<int32_t> progress_code{0};     // arguments of the latest progress callback
    std::atomic<int32_t> progress_phase{0};
    std::atomic<int32_t> progress_percent{0};
    std::atomic<uint8_t> user_break{0};        // 1: stop the running operation at its next callback
    std::atomic<int32_t> load_result{0};       // result of the last configuration load; 0: none yet
    // The library handle, or -1 when the record holds no open slot. Written
    // only by the device's worker (and read after the worker is joined).
    int32_t handle = -1;
    std::unique_ptr<Tdsthread> worker;         // the device's job worker
    int32_t transmit_wait = 0;                 // model firmware waits in ms, fixed at creation
    int32_t flash_wait = 0;
    // The accepted password (kPasswordLen bytes, not NUL-terminated when 16
    // characters long), in memory that core dumps leave out. Guarded by lock.
    SecretBuffer password{kPasswordLen};

    // Guards the DeviceValues and the password.
    mutable std::mutex lock;

    _DSONEINFO();
    ~_DSONEINFO();
    _DSONEINFO(const _DSONEINFO &) = delete;
    _DSONEINFO &operator=(const _DSONEINFO &) = delete;
};

// Atomic read-modify-write of the 16-bit state word.
inline void ds_set_flags(_DSONEINFO &d, uint16_t bits)
{
    d.flags.fetch_or(bits, std::memory_order_acq_rel);
}
inline void ds_clear_flags(_DSONEINFO &d, uint16_t bits)
{
    d.flags.fetch_and(static_cast<uint16_t>(~bits), std::memory_order_acq_rel);
}
inline void ds_put_flags(_DSONEINFO &d, uint16_t bits, bool on)
{
    if (on)
        ds_set_flags(d, bits);
    else
        ds_clear_flags(d, bits);
}
inline bool ds_has_flags(const _DSONEINFO &d, uint16_t bits)
{
    return (d.flags.load(std::memory_order_acquire) & bits) == bits;
}

// Copies every field of src but the worker and the lock into dst (the "whole
// record" copy into the work record). Takes src's lock, then dst's; the two
// must be different records.
void ds_copy_record(_DSONEINFO &dst, const _DSONEINFO &src);
// A plain copy of a record's values for display and dialogs (everything but
// the password, the handle, which belongs to the worker, the worker and the
// lock).
struct DsView : DeviceValues {
    uint16_t flags = 0;
    int32_t progress_code = 0;
    int32_t progress_phase = 0;
    int32_t progress_percent = 0;
    int32_t transmit_wait = 0;
    int32_t flash_wait = 0;
};
DsView ds_view(const _DSONEINFO &d);

// The descriptor of a record, read under its lock.
_DSDEVICE ds_info(const _DSONEINFO &d);
// The stored password as a NUL-terminated text, read under the lock (out
// holds at least kPasswordLen + 1 bytes).
void ds_password(const _DSONEINFO &d, char *out);
// Replaces the stored password with the first kPasswordLen bytes of text
// (up to its NUL), under the lock.
void ds_set_password(_DSONEINFO &d, const char *text);

// Result of a job that was cancelled before it ran.
constexpr int32_t kJobCancelled = VUVE_ERR_CANCELLED;
// Result of a firmware step whose transfer went through but whose device did
// not answer again within its model's flash wait: neither a success nor a
// failed transfer (no library code has this value).
constexpr int32_t kFirmwareNotBack = -100;

// A secret text that jobs read (the password of a login): every job that
// reads it holds a reference, the worker lets go of it when the job is done
// or cancelled, and the last reference wipes the text. It lives in memory
// that core dumps leave out.
class JobText {
public:
    static constexpr size_t kMax = 64;
    // Copies up to kMax bytes of text; the rest is cut off.
    JobText(const char *text, size_t len);
    ~JobText();
    JobText(const JobText &) = delete;
    JobText &operator=(const JobText &) = delete;
    const char *c_str() const { return m_text.data(); }

private:
    SecretBuffer m_text{kMax + 1};
};

// What a step reads besides its 32-bit value. The job owns it (shared with
// the other jobs of the same command), so nobody outside the job has to keep
// a text alive for it; the worker drops it when the job completes.
struct JobArgs {
    std::shared_ptr<const JobText> password;   // login: the typed password
    std::shared_ptr<const std::string> file;   // upgrade: the firmware file's path

    bool empty() const { return password == nullptr && file == nullptr; }
};

// Arguments of a login with a typed password (copied, wiped when the last
// job that reads it lets go).
JobArgs job_password(const char *text, size_t len);
inline JobArgs job_password(std::string_view text) { return job_password(text.data(), text.size()); }
// Arguments of an upgrade step: the path of the firmware file.
JobArgs job_file(std::string path);

// Who wants to hear that a job finished: the worker calls fire() after it
// has published the job's result. The function runs on the worker's thread
// under the watch's own lock (a leaf lock), so once set() returns the
// previous function is neither running nor called again.
class JobWatch {
public:
    void set(std::function<void()> fn);
    void fire() const;

private:
    mutable std::mutex m_lock;
    std::function<void()> m_fn;
};

// The jobs of one device in one command, in the order they were queued.
// Once one of them has failed (a cancel is no failure), the later ones are
// not sent, but for the clean-up steps (the command table's cleanup
// flag). The device's worker runs the jobs one after another and marks the
// failure before it publishes the failed job's result, so the next job of
// the chain always sees it.
class JobChain {
public:
    // A job of the chain with the step code failed (or could not be queued).
    void broke(int32_t code);
    bool broken() const { return m_first_failure.load(std::memory_order_acquire) != 0; }
    // The step code of the first job that failed; valid once broken().
    int32_t broken_at() const;

private:
    // 0: none failed; else a mark bit above the failed step's code.
    std::atomic<uint64_t> m_first_failure{0};
};

// Where a job stands in its chain.
struct JobInChain {
    std::shared_ptr<JobChain> chain;   // none: the job stands alone
    bool optional = false;             // its failure does not end the chain
};

// One step for one device. data is the step's 32-bit value (an address, a
// netmask, a flag) and takes part in merging equal jobs together with param;
// args hold what the step reads besides.
struct _CMDOBJ {
    int32_t seq = 0;
    int32_t code = 0;
    std::atomic<int32_t> result{0};    // written before done
    std::atomic<uint8_t> done{0};      // release by the worker, acquire by readers
    std::atomic<uint8_t> auto_free{0}; // the dispatcher deletes the job once done
    std::atomic<uint8_t> cancel{0};    // the worker completes the job with -4
    uint32_t data = 0;
    uint32_t param = 0;
    _DSONEINFO *device = nullptr;
    JobArgs args;                      // dropped by the worker when the job completes
    std::shared_ptr<JobWatch> watch;   // fired (and dropped) by the worker when the job completes
    JobInChain in_chain;               // the command's other jobs of the device

    bool is_done() const { return done.load(std::memory_order_acquire) != 0; }
    // Valid once is_done() has returned true.
    int32_t get_result() const { return result.load(std::memory_order_acquire); }
};

// One entry of the IP Address Report list.
struct _IPLINFO {
    _IPREPORT report = {};
    double prev_date = 0;   // whole days since 30 December 1899
    double prev_time = 0;   // fraction of a day
    double last_date = 0;
    double last_time = 0;
    int32_t repeat_count = 0;
};

} // namespace sorvel
