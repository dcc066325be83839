// The subcommands of `sorvel`. Each registers its options on the app and
// returns the exit code when run (see ExitCode and output.h).
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace sorvel {

// 0 success, 1 device or other failure, 2 bad usage or local input, 3 the
// device refused the password, 4 no answer (timeout), 130 interrupted (128
// plus the signal's number for signals other than SIGINT).
enum ExitCode {
    kExitOk = 0,
    kExitDevice = 1,
    kExitUsage = 2,
    kExitAuth = 3,
    kExitTimeout = 4,
    kExitCancelled = 130,
};

struct GlobalOptions {
    bool json = false;
    int password_fd = -1;
    std::string password_file;
};

// A registered subcommand and what runs when it was chosen.
struct Command {
    CLI::App *app;
    std::function<int()> run;
};

Command add_search_command(CLI::App &app, const GlobalOptions &global);
std::vector<Command> add_device_commands(CLI::App &app, const GlobalOptions &global);
std::vector<Command> add_acl_commands(CLI::App &app, const GlobalOptions &global);
Command add_upgrade_command(CLI::App &app, const GlobalOptions &global);
Command add_report_command(CLI::App &app, const GlobalOptions &global);

struct SearchTiming;
// Adds --tries, --wait and --timeout of a command that addresses one device.
void add_timing_options(CLI::App *cmd, SearchTiming &timing);

} // namespace sorvel
