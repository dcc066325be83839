// Everything `sorvel` prints on stdout and every failure it reports goes
// through here: text for people, or under --json one JSON object per outcome
// (and one JSON line per event) for scripts.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// Chooses JSON (true) or text output for the rest of the run.
void set_json_output(bool json);
bool json_output();

// Stable error codes of the JSON outcome ("error") and of the exit status.
namespace err {
inline constexpr const char *usage = "usage";               // bad command line
inline constexpr const char *bad_address = "bad_address";   // an address that cannot be used
inline constexpr const char *file = "file";                 // a local file cannot be used
inline constexpr const char *no_password = "no_password";   // no way to get a password
inline constexpr const char *auth = "auth";                 // the device refused the password
inline constexpr const char *timeout = "timeout";           // no answer after all tries
inline constexpr const char *refused = "refused";           // the device refused the request
inline constexpr const char *port_busy = "port_busy";       // a local UDP port is held by another program
inline constexpr const char *port_address = "port_address"; // the address to listen on is not local
inline constexpr const char *port_privilege = "port_privilege"; // the port needs privileges
inline constexpr const char *network = "network";
inline constexpr const char *device = "device";             // the device reported an error
inline constexpr const char *cancelled = "cancelled";       // interrupted by a signal
inline constexpr const char *output = "output";             // stdout cannot be written
inline constexpr const char *unknown_model = "unknown_model"; // devices answered, none of a known model
inline constexpr const char *failure = "failure";           // anything else
} // namespace err

// The exit status that belongs to an error code: 2 usage and local input,
// 3 password refused, 4 timeout, 130 interrupted, else 1.
int exit_code_for(const std::string &error);

// Reports one failure: under --json one object {ok:false, error, code,
// message} on stdout (code is the library's code or null), otherwise
// "sorvel: MESSAGE" on stderr. `extra` members are added to the object.
// Returns the exit status for error (or 128+signal after an interrupt).
// text_suffix is added to the message in text mode only (JSON has it in
// its members).
int fail(const std::string &error, const std::string &message,
         std::optional<int32_t> library_code = std::nullopt,
         const nlohmann::json &extra = nlohmann::json::object(),
         const std::string &text_suffix = {});

// A bad command line or bad local input: fail(err::usage, message).
int usage_error(const std::string &message);

// Reports the failure of a library call made to `what` (e.g. "set address")
// with its code, mapped to an error code; after an interrupt it reports the
// cancellation instead. The json flag is kept for the callers' convenience;
// the mode set by set_json_output() decides. taken: what the device had
// taken when it was cancelled, added to a cancellation's message that names
// the step (a transfer's names its percentage).
int report_failure(bool json, const std::string &what, int32_t code,
                   const nlohmann::json &extra = nlohmann::json::object(),
                   const std::string &text_suffix = {}, const std::string &taken = {});

// Error code of a public library code.
const char *error_for_code(int32_t code);

// Input refused before anything was sent to a device: reports the error
// like fail() and returns the exit code 2.
int report_invalid(bool json, const std::string &error, const std::string &message);

// Prints the outcome of a command: the JSON document, or in text mode the
// text. A document without "ok" gets "ok": true.
void print_result(bool json, const nlohmann::json &doc, const std::string &text);

// Prints one JSON event line (an object with a "type" member) and flushes.
void print_event(const nlohmann::json &event);

// Writes text to stdout.
void print_text(const std::string &text);

// Writes the complete lines printed so far (see LineWriter: whole lines
// only; after an interrupt a blocked output drops them). On a write error
// reports it once (one line on stderr) and returns false.
bool flush_output();
// At the end of the run: writes the rest, an unfinished line included, and
// says on stderr when an interrupt dropped lines. False after a write error.
bool finish_output();
// Whether an interrupt dropped lines that a blocked output did not take.
bool output_cut_by_interrupt();

// A text for the terminal that may quote the user's own input: control
// characters and invalid bytes are escaped as safe_text does, but texts made
// safe where they entered (device texts) pass unchanged, so that nothing is
// escaped twice.
std::string terminal_text(std::string_view text);

// A JSON value for an optional text: null when empty.
nlohmann::json text_or_null(const std::string &text);

} // namespace sorvel
