// The subcommands of `sorvel`. Each registers its options on the app and
// returns the exit code when run (see ExitCode and output.h). Only the units
// that register options include this header (and with it CLI11, whose
// header is slow to compile).
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "exit_code.h"

namespace sorvel {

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
std::vector<Command> add_settings_commands(CLI::App &app, const GlobalOptions &global);

struct SearchTiming;
// Adds --tries, --wait and --timeout of a command that addresses one device.
void add_timing_options(CLI::App *cmd, SearchTiming &timing);

} // namespace sorvel
