// One device reached from the command line: found by a directed search at
// its address, opened in the library, optionally logged in; closed on exit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vuve.h"

namespace sorvel {

struct SearchTiming {
    int tries = 5;
    int wait_ms = 1000;
};

// Runs a search (target 0 or all ones: broadcast) with the current search
// timing and collects every device found. Returns the library's code.
int32_t search_devices(uint32_t target, std::vector<_DSDEVICE> &found);

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Finds the device at ip and opens a handle. Returns a public code
    // (VUVE_ERR_PARAM for a text that is not a device address).
    int32_t open(const std::string &ip, const SearchTiming &timing);
    // Logs in with the password (never printed).
    int32_t login(const std::string &password);

    int32_t handle() const { return handle_; }
    const _DSDEVICE &device() const { return dev_; }
    bool legacy() const;
    uint32_t features() const;

private:
    _DSDEVICE dev_{};
    int32_t handle_ = -1;
    bool logged_in_ = false;
};

// When a configuring command logs in first.
enum class LoginRule { always, unless_device_server };

// Reads the password, finds and opens the device at ip and logs in (as the
// rule says). Returns 0 when the session is ready, else the exit code after
// the failure has been reported. The password is wiped after use.
int open_and_login(Session &s, const std::string &ip, const SearchTiming &timing, bool json,
                   LoginRule rule);

// The password from SORVEL_PASSWORD, else from a prompt without echo on the
// terminal, else empty. False when it is longer than 16 bytes (passwords are UTF-8).
bool read_password(std::string &out, const char *prompt = "Password: ");

} // namespace sorvel
