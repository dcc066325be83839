// The subcommands of `sorvel`. Each registers its options on the app and
// returns the exit code when run: 0 success, 1 device failure, 2 bad usage.
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace sorvel {

enum ExitCode { kExitOk = 0, kExitDevice = 1, kExitUsage = 2 };

struct GlobalOptions {
    bool json = false;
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

// Text of a public library code, e.g. "timeout (-2)".
const char *result_text(int32_t code);

} // namespace sorvel
