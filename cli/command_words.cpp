/*
 * Walks argv once, following each plain word down the tree of registered subcommands, and returns
 * an error text or an empty string. The chain of apps reached so far serves both to find the next
 * word and to look up options, so the commands and their options must be registered before the
 * call. Options are stepped over together with their values, so that a value is not mistaken for a
 * command.
 */
#include "command_words.h"

#include <cstring>
#include <vector>

namespace sorvel {

namespace {

std::vector<CLI::App *> commands_of(CLI::App &app)
{
    // The accept-all filter matters: without one, CLI11 returns only the subcommands already
    // parsed, and nothing has been parsed yet.
    return app.get_subcommands([](CLI::App *) { return true; });
}

std::string names_of(CLI::App &app)
{
    std::string out;
    for (CLI::App *c : commands_of(app))
        out += (out.empty() ? "" : ", ") + c->get_name();
    return out;
}

CLI::App *find_command(CLI::App &app, const std::string &word)
{
    for (CLI::App *c : commands_of(app))
        if (c->get_name() == word)
            return c;
    return nullptr;
}

// Whether the option named by arg ("--password-fd", "-h") takes the next
// argument as its value, looked up from the command reached to the top.
bool takes_value(const std::vector<CLI::App *> &chain, const std::string &arg)
{
    if (arg.find('=') != std::string::npos)
        return false;
    // The innermost command is asked first, so its own option wins over one of the same name
    // further up. An unknown option counts as taking no value and is left to the parser.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (const CLI::Option *o = (*it)->get_option_no_throw(arg))
            return o->get_items_expected_min() > 0;
    }
    return false;
}

} // namespace

std::string command_word_problem(CLI::App &app, int argc, const char *const *argv)
{
    std::vector<CLI::App *> chain = {&app};
    std::string words;   // the command words so far ("acl")
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version")
            return {};
        if (arg == "--")
            break;
        if (arg.size() > 1 && arg[0] == '-') {
            if (takes_value(chain, arg))
                ++i;
            continue;
        }
        CLI::App *current = chain.back();
        if (commands_of(*current).empty())
            continue;   // an argument of the command reached
        CLI::App *next = find_command(*current, arg);
        if (next == nullptr) {
            if (words.empty())
                return "unknown command '" + arg + "'; the commands are: " + names_of(*current);
            return "unknown command '" + words + " " + arg + "'; the commands of " + words +
                   " are: " + names_of(*current);
        }
        chain.push_back(next);
        words += (words.empty() ? "" : " ") + arg;
    }
    CLI::App *last = chain.back();
    // A command that has subcommands but requires none may stand alone.
    if (commands_of(*last).empty() || last->get_require_subcommand_min() == 0)
        return {};
    const std::string help = "sorvel " + (words.empty() ? std::string() : words + " ") + "--help";
    return (words.empty() ? std::string("no command given") : "no command given after '" + words + "'") +
           "; the commands are: " + names_of(*last) + " (" + help + " tells more)";
}

} // namespace sorvel
