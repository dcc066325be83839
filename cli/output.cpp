#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ds_text.h"
#include "exit_code.h"
#include "session.h"

namespace sorvel {

namespace {

bool g_json = false;
bool g_write_failed = false;

// Texts from devices are made safe where they enter (safe_text); replacing
// any invalid byte that slips through keeps the output valid JSON regardless.
std::string dump(const nlohmann::json &j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_line(const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

void set_json_output(bool json) { g_json = json; }
bool json_output() { return g_json; }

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

int fail(const std::string &error, const std::string &message, std::optional<int32_t> library_code,
         const nlohmann::json &extra)
{
    if (g_json) {
        nlohmann::json j = {{"ok", false},
                            {"error", error},
                            {"code", library_code ? nlohmann::json(*library_code) : nlohmann::json()},
                            {"message", message}};
        if (extra.is_object())
            for (const auto &[k, v] : extra.items())
                j[k] = v;
        write_line(dump(j));
        flush_output();
    } else {
        std::fflush(stdout);
        // Messages may quote what the user or a device gave: no control bytes
        // reach the terminal.
        std::fprintf(stderr, "sorvel: %s\n", safe_text(message).c_str());
    }
    return exit_code_for(error);
}

int usage_error(const std::string &message) { return fail(err::usage, message); }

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

int report_failure(bool, const std::string &what, int32_t code)
{
    if (interrupted() || code == VUVE_ERR_CANCELLED) {
        const int percent = last_progress_percent();
        std::string message = percent >= 0 ? "cancelled at " + std::to_string(percent) + "%"
                                           : "cancelled during: " + what;
        nlohmann::json extra = {{"step", what},
                                {"percent", percent >= 0 ? nlohmann::json(percent) : nlohmann::json()}};
        return fail(err::cancelled, message, code, extra);
    }
    if (code == VUVE_ERR_TIMEOUT && device_may_be_legacy() && legacy_port_held())
        return fail(err::port_busy,
                    what + " failed: no answer; UDP port 1028, where legacy devices answer, is "
                           "held by another program",
                    code);
    return fail(error_for_code(code),
                what + " failed: " + ds_result_detail(code) + " (code " + std::to_string(code) + ")",
                code);
}

void print_result(bool, const nlohmann::json &doc, const std::string &text)
{
    if (g_json) {
        nlohmann::json j = doc;
        if (j.is_object() && !j.contains("ok"))
            j["ok"] = true;
        write_line(dump(j));
    } else {
        print_text(text);
    }
}

void print_event(const nlohmann::json &event)
{
    write_line(dump(event));
    flush_output();
}

void print_text(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

bool flush_output()
{
    if (g_write_failed)
        return false;
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    const int e = errno;
    g_write_failed = true;
    std::fprintf(stderr, "sorvel: cannot write the output: %s\n",
                 e != 0 ? std::strerror(e) : "write error");
    return false;
}

nlohmann::json text_or_null(const std::string &text)
{
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

} // namespace sorvel
