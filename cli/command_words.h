// The command words of a `sorvel` command line ("acl set"), checked before
// the parser sees them, so that an unknown or missing command is named as
// such rather than reported as a missing subcommand or extra argument.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace sorvel {

// Why the command words of argv do not name a command of app ("unknown
// command 'bogus'; the commands are: ..."), or empty when they do (or when
// --help or --version is asked for, which the parser answers).
std::string command_word_problem(CLI::App &app, int argc, const char *const *argv);

} // namespace sorvel
