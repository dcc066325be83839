/*
 * Sends results to standard output and errors to the terminal or into JSON, and maps error words
 * to exit codes. Standard output goes through a single LineWriter: text is queued, flushed once
 * enough has gathered or when a caller needs it seen, and finished by finish_output at the end of
 * the run. Errors meet in `fail`, which prints a JSON object on standard output or a line on
 * standard error and returns the exit code. The JSON switch and the write-failed flag are shared
 * by the whole program, so set_json_output must come before anything is reported.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "ds_text.h"
#include "line_writer.h"

#include "exit_code.h"
#include "session.h"

namespace sorvel {

namespace {

bool g_json = false;
// Once set it stays set: later flushes return false at once, and the write error is printed a
// single time.
bool g_write_failed = false;

// Follows the contract of LineWriter's `write`. Reporting a full non-blocking output as EINTR
// sends the writer round its loop again, where it looks for an interrupt before starting a new
// line.
ssize_t write_stdout(const char *p, size_t n)
{
    const ssize_t r = ::write(STDOUT_FILENO, p, n);
    if (r < 0 && errno == EAGAIN) {   // stdout shared in non-blocking mode
        pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
        poll(&pfd, 1, -1);
        errno = EINTR;   // try again
    }
    return r;
}

// A zero timeout makes this a look and not a wait. An output that reports only an error or a
// hang-up counts as not ready.
bool stdout_ready()
{
    pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLOUT) != 0;
}

// One writer, made on first use, serves every caller here, so texts leave in the order they were
// queued.
LineWriter &out()
{
    static LineWriter w({write_stdout, stdout_ready, interrupted});
    return w;
}

// Large outputs go out as they grow; the rest at the next flush.
constexpr size_t kFlushAt = 16 * 1024;

// Texts from devices are made safe where they enter (safe_text); replacing
// any invalid byte that slips through keeps the output valid JSON regardless.
std::string dump(const nlohmann::json &j)
{
    // Indent -1 gives the compact form, and line feeds inside strings are escaped, so each object
    // takes exactly one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The flush result can be ignored: a failure is remembered in g_write_failed and comes back from
// finish_output.
void write_text(std::string_view text)
{
    out().append(text);
    if (out().pending() >= kFlushAt)
        flush_output();
}

void write_line(const std::string &line)
{
    write_text(line + "\n");
}

} // namespace

void set_json_output(bool json) { g_json = json; }
bool json_output() { return g_json; }

// Error words not named here, such as a network failure, end as kExitDevice. A cancellation
// follows the signal: SIGINT is 2, so the code is 130; without a signal it is kExitCancelled.
int exit_code_for(const std::string &error)
{
    if (error == err::usage || error == err::bad_address || error == err::file ||
        error == err::no_password)
        return kExitUsage;
    if (error == err::auth)
        return kExitAuth;
    if (error == err::timeout)
        return kExitTimeout;
    if (error == err::cancelled)
        return interrupt_signal() > 0 ? 128 + interrupt_signal() : kExitCancelled;
    return kExitDevice;
}

// Reports one failure and returns its exit code, so callers can write `return fail(...)`. `extra`
// appears only in JSON and `text_suffix` only in the text form, so a detail meant for both has to
// be passed in both.
int fail(const std::string &error, const std::string &message, std::optional<int32_t> library_code,
         const nlohmann::json &extra, const std::string &text_suffix)
{
    if (g_json) {
        nlohmann::json j = {{"ok", false},
                            {"error", error},
                            {"code", library_code ? nlohmann::json(*library_code) : nlohmann::json()},
                            {"message", message}};
        // Members of `extra` replace those set above when the keys are equal.
        if (extra.is_object())
            for (const auto &[k, v] : extra.items())
                j[k] = v;
        write_line(dump(j));
        flush_output();
    } else {
        // Standard output is flushed first, so that complete lines queued earlier appear before
        // the message.
        flush_output();
        // Messages may quote what the user or a device gave: no control bytes
        // reach the terminal.
        std::fprintf(stderr, "sorvel: %s\n", terminal_text(message + text_suffix).c_str());
    }
    return exit_code_for(error);
}

int usage_error(const std::string &message) { return fail(err::usage, message); }

// The error word still goes into the report, but the exit code is kExitUsage whatever
// exit_code_for would give for it.
int report_invalid(bool, const std::string &error, const std::string &message)
{
    fail(error, message);
    return kExitUsage;
}

const char *error_for_code(int32_t code)
{
    switch (code) {
    case VUVE_ERR_TIMEOUT: return err::timeout;
    case VUVE_ERR_NETWORK: return err::network;
    case VUVE_ERR_CANCELLED: return err::cancelled;
    case VUVE_ERR_FILE: return err::file;
    case VUVE_ERR_DEVICE: return err::device;
    case VUVE_ERR_REFUSED: return err::refused;
    case VUVE_ERR_DENIED: return err::auth;
    default: return err::failure;
    }
}

int report_failure(bool, const std::string &what, int32_t code, const nlohmann::json &more,
                   const std::string &text_suffix, const std::string &taken)
{
    // Checked first, because an interrupt can surface as some other code, for example a timeout. A
    // known percentage replaces the step in the message: "cancelled at 40%" instead of "cancelled
    // during: status".
    if (interrupted() || code == VUVE_ERR_CANCELLED) {
        const int percent = last_progress_percent();
        std::string message = percent >= 0 ? "cancelled at " + std::to_string(percent) + "%"
                                           : "cancelled during: " + what;
        if (percent < 0 && !taken.empty())
            message += " (" + taken + ")";
        nlohmann::json extra = more;
        extra["step"] = what;
        extra["percent"] = percent >= 0 ? nlohmann::json(percent) : nlohmann::json();
        return fail(err::cancelled, message, code, extra, text_suffix);
    }
    // A timeout is blamed on the port only if the device may be a legacy one and the port is held;
    // otherwise it is reported as a plain timeout below.
    if (code == VUVE_ERR_TIMEOUT && device_may_be_legacy() && legacy_port_held())
        return fail(err::port_busy,
                    what + " failed: no answer; UDP port 1028, where legacy devices answer, is "
                           "held by another program",
                    code, more, text_suffix);
    return fail(error_for_code(code),
                what + " failed: " + ds_result_detail(code) + " (code " + std::to_string(code) + ")",
                code, more, text_suffix);
}

void print_result(bool, const nlohmann::json &doc, const std::string &text)
{
    if (g_json) {
        nlohmann::json j = doc;
        // A document that brings its own "ok" keeps it, so a caller can report a partial failure
        // this way.
        if (j.is_object() && !j.contains("ok"))
            j["ok"] = true;
        write_line(dump(j));
    } else {
        print_text(text);
    }
}

// Flushed at once, so that a reader of the stream sees each event as it happens and not when the
// buffer fills.
void print_event(const nlohmann::json &event)
{
    write_line(dump(event));
    flush_output();
}

// Adds no line feed and escapes nothing. Text without a final line feed waits in the writer until
// more text or finish_output completes it.
void print_text(const std::string &text)
{
    write_text(text);
}

// Returns false only for a write error. Lines dropped after an interrupt still give true;
// output_cut_by_interrupt tells of those.
bool flush_output()
{
    if (g_write_failed)
        return false;
    // Everything but an unfinished last line; the end of the run writes
    // that too.
    if (out().flush(false) != LineWriter::Status::failed)
        return true;
    g_write_failed = true;
    std::fprintf(stderr, "sorvel: cannot write the output: %s\n", std::strerror(out().error()));
    return false;
}

// To be called once, after the last output, since it also writes a last line that has no line
// feed. Dropped lines are announced but do not make the result false; the caller asks
// output_cut_by_interrupt to choose the exit code.
bool finish_output()
{
    if (!g_write_failed && out().flush(true) == LineWriter::Status::failed) {
        g_write_failed = true;
        std::fprintf(stderr, "sorvel: cannot write the output: %s\n", std::strerror(out().error()));
    }
    if (out().cut_by_interrupt())
        std::fprintf(stderr, "sorvel: interrupted while the output was blocked; %zu line(s) not "
                             "written\n",
                     out().dropped_lines());
    return !g_write_failed;
}

bool output_cut_by_interrupt() { return out().cut_by_interrupt(); }

std::string terminal_text(std::string_view text)
{
    // safe_text changes a backslash only by doubling it: escaping the parts
    // between backslashes and joining them again leaves every backslash,
    // and so every escape made before, as it is.
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('\\', start);
        // For a\b the parts "a" and "b" are escaped apart and joined by the one backslash. At the
        // last part `slash` is npos, which substr takes as "to the end"; after a trailing
        // backslash that part is empty.
        out += safe_text(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            return out;
        out += '\\';
        start = slash + 1;
    }
}

// Gives JSON null for an empty text, so that a missing value does not read as a value of "".
nlohmann::json text_or_null(const std::string &text)
{
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

} // namespace sorvel
