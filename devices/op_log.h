// The operation log: every step that goes to a device, with its time, the
// device (model, MAC, IP), the step and the result in words. The latest
// entries stay in memory for the window's Log view; a file sink appends one
// line per entry to operations.log in the user's state folder and rotates it
// at a size. What an administrator reads afterwards to know whether a command
// was really sent and what the device answered.
//
// Entries are built from the step's name, the device's descriptor and the
// result's text only: a password, a digest or a challenge has no field to go
// into. Every field passes through safe_text, so a device's name cannot break
// a line or forge one.
//
// Thread-safe: the search worker and the device workers add entries from
// their own threads.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device_api.h"
#include "outcome.h"
#include "vuve.h"

namespace sorvel {


struct OpEntry {
    uint64_t seq = 0;                               // 1, 2, ... in the order added
    std::chrono::system_clock::time_point time;
    std::string model;
    std::string mac;                                // "00:11:22:33:44:55", empty for none
    std::string ip;                                 // dotted, empty for none
    std::string step;
    std::string result;
};

// The device part of an entry.
struct OpDevice {
    std::string model;
    std::string mac;
    std::string ip;
};
// Model name (or the "%x,%x" pair), LAN MAC and LAN IP of a descriptor.
OpDevice op_device(DeviceApi &api, const _DSDEVICE &dev);

// A step's result in the entry's words. refused: what the program's own
// check of the step's firmware image found; a refusal it made before sending
// anything is told as its own, not as the device's.
std::string op_result_text(int32_t result, ImageCheck refused);

// Local time as ISO 8601 with milliseconds and zone:
// "2026-12-15T14:03:07.042+01:00".
std::string op_time_text(std::chrono::system_clock::time_point t);
// One line of the file, without its line end: time, model, MAC, IP, step and
// result separated by tabs.
std::string op_log_line(const OpEntry &e);

// The folder of the log file: $XDG_STATE_HOME/sorvel when that is set and
// absolute, else $HOME/.local/state/sorvel when HOME is absolute, else empty
// (no file). Null pointers count as unset.
std::string op_log_dir(const char *xdg_state_home, const char *home);
// op_log_dir of this process's environment with "/operations.log", or empty.
std::string op_log_path();

class OpLog {
public:
    static constexpr size_t kRingMax = 5000;
    static constexpr uint64_t kFileMax = 1024 * 1024;
    static constexpr int kFileKeep = 3;

    explicit OpLog(size_t ring_max = kRingMax);
    ~OpLog();
    OpLog(const OpLog &) = delete;
    OpLog &operator=(const OpLog &) = delete;

    // Adds an entry stamped with the current time and the next number,
    // writes it to the file when one is open and tells every listener.
    void add(const OpDevice &dev, std::string step, std::string result);
    // At the end of a command: how the device ended, in the words of
    // outcome_log_text, under the step name kOutcomeStep.
    void add_outcome(const OpDevice &dev, const DeviceOutcome &o);
    static constexpr const char *kOutcomeStep = "command outcome";

    // The entries still held with a number above seq, oldest first.
    std::vector<OpEntry> since(uint64_t seq) const;
    size_t ring_max() const { return m_ring_max; }

    // fn runs on the thread that adds an entry, after the entry is held; it
    // must not call into this log (a window posts itself an event). Once
    // unlisten returns, fn is neither running nor called again.
    int listen(std::function<void()> fn);
    void unlisten(int id);

    // Appends every further entry to path (folders made 0700, the file 0600).
    // When the file would pass max_bytes it becomes path.1, path.1 becomes
    // path.2, ... and path.<keep> is dropped. A failure to open or write
    // never fails the step being logged: it is kept in file_error() and told
    // once on stderr. Returns whether the file is open.
    bool open_file(const std::string &path, uint64_t max_bytes = kFileMax, int keep = kFileKeep);
    void close_file();
    std::string file_path() const;
    // The first failure of the file sink, empty while there was none.
    std::string file_error() const;

private:
    void write_line_locked(const std::string &line);
    bool open_fd_locked();
    void rotate_locked();
    void fail_locked(const std::string &what, int err);

    const size_t m_ring_max;
    mutable std::mutex m_lock;          // guards everything below but the listeners
    std::deque<OpEntry> m_ring;
    uint64_t m_seq = 0;
    std::string m_path;
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_max_bytes = kFileMax;
    int m_keep = kFileKeep;
    std::string m_error;

    std::mutex m_listen_lock;           // held while listeners run
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
    int m_next_listener = 1;
};

// The log of this process: the device workers and the search worker write
// here unless given another.
OpLog &op_log();

} // namespace sorvel
