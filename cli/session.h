// What every device command of the command line shares: the search, the
// password sources, the handling of interrupts and the local ports. The
// device commands themselves run on the device core (one_device.h,
// device_run.h).
#pragma once
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "fleet_select.h"
#include "vuve.h"

namespace sorvel {

struct SearchTiming {
    int tries = 2;          // search passes to find the device; sends of each request
    int wait_ms = 1000;     // milliseconds per search pass
    int timeout_ms = 1000;  // milliseconds to wait for each reply of the device
};

// Runs a search (target 0 or all ones: broadcast) with the current search
// timing and collects every device found. An interrupt ends it early.
// Returns the library's code.
int32_t search_devices(uint32_t target, std::vector<_DSDEVICE> &found);

// --- Passwords ---------------------------------------------------------

// Where the password comes from besides SORVEL_PASSWORD and the terminal.
struct PasswordOptions {
    int fd = -1;            // --password-fd
    std::string file;       // --password-file
};
void set_password_options(const PasswordOptions &o);

// Takes SORVEL_PASSWORD out of the environment (its text is overwritten in
// place) and keeps it for read_password(). Called once at start.
void take_environment_password();
// Wipes the kept copy.
void wipe_environment_password();

// Whether a password was given without asking: --password-fd,
// --password-file or SORVEL_PASSWORD.
bool password_given();

enum class PasswordResult { ok, failed };
// The password from --password-fd, --password-file, SORVEL_PASSWORD or a
// prompt without echo on the terminal (/dev/tty), in that order; passwords
// are UTF-8 and at most 16 bytes long. On failure
// the reason has been reported and exit_code holds the exit status.
PasswordResult read_password(std::string &out, int &exit_code, const char *prompt = "Password: ");

// The passwords of a run over many devices: the --password-file (one
// password, or one per device keyed by MAC or address; refused unless only
// its owner may read it), else the one password read_password gives.
PasswordResult read_password_book(PasswordBook &book, int &exit_code);
// The address of the one device of a single-device command: its line of a
// password file keyed per device is the one read_password takes.
void set_single_device_address(const std::string &ip);

// --- Interrupts --------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP set a flag that the library's progress calls
// and the commands check, so that work stops at the next step and the device
// is logged out; the terminal's echo is restored if a prompt had it off. A
// second signal ends the program at once.
void install_interrupt_handlers();
bool interrupted();
int interrupt_signal();   // the signal that interrupted, or 0
// Percent of the last progress report of a transfer, -1 when none.
void note_progress_percent(int percent);
int last_progress_percent();

// --- Ports -------------------------------------------------------------

// Why a UDP port cannot be bound at local (network order), as an error
// code of output.h and a message; empty error when it can be bound now.
struct PortProblem {
    std::string error;
    std::string message;
};
PortProblem udp_port_problem(uint32_t local, int port);
// Whether another program holds UDP port 1028, where legacy devices send
// their answers.
bool legacy_port_held();
// Whether the device of the current command may be a legacy one: it is, or
// it has not been found yet.
bool device_may_be_legacy();
// Notes the generation of the device the current command found.
void note_device_legacy(bool legacy);

} // namespace sorvel
