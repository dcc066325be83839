// Who a process is, in a form another process cannot take over: its id
// together with its start time (field 22 of /proc/PID/stat, in clock ticks
// since boot), and its real user.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace vuve {

struct ProcIdentity {
    uint32_t pid = 0;
    uint64_t start_ticks = 0;
    uint32_t real_uid = 0;
};

// The start time in the text of /proc/PID/stat (the command name in
// parentheses may hold spaces and parentheses of its own); nothing for text
// of another form.
std::optional<uint64_t> parse_stat_start(std::string_view stat);
// The real uid in the text of /proc/PID/status ("Uid:" line).
std::optional<uint32_t> parse_status_real_uid(std::string_view status);

// The identity of process pid as /proc shows it now; nothing when it cannot
// be read (the process is gone, or /proc hides it).
std::optional<ProcIdentity> proc_identity(uint32_t pid);

// The calling process.
std::optional<ProcIdentity> own_identity();

// The parent of the calling process, checked through a process descriptor
// opened before anything is read, so that what is read belongs to the
// process that started the caller: nothing when the parent is gone (the
// caller was handed to pid 1 or a subreaper of another user), is pid 1, or
// runs as another real user than the caller.
std::optional<ProcIdentity> parent_identity();

} // namespace vuve
