// sorvel: find and administer Sorvel devices from the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_words.h"
#include "commands.h"
#include "modeltable.h"
#include "output.h"
#include "secret_buffer.h"
#include "session.h"
#include "vuve.h"

#ifndef SORVEL_VERSION
#define SORVEL_VERSION "unknown"
#endif

namespace sorvel {

void add_timing_options(CLI::App *cmd, SearchTiming &t)
{
    cmd->add_option("--tries", t.tries,
                    "Search passes to find the device, and sends of each request to it")
        ->check(CLI::Range(1, 100));
    cmd->add_option("--wait", t.wait_ms, "Milliseconds per search pass")->check(CLI::Range(10, 60000));
    cmd->add_option("--timeout", t.timeout_ms,
                    "Milliseconds to wait for each reply of the device (one device; several "
                    "devices keep the device workers' default)")
        ->type_name("MS")
        ->check(CLI::Range(10, 600000));
}

} // namespace sorvel

namespace {

// --json may stand anywhere; a command line that does not parse must still
// answer in JSON when it was asked for.
bool asks_for_json(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--json") == 0)
            return true;
    }
    return false;
}

int run(int argc, char **argv)
{
    using namespace sorvel;
    CLI::App app{"Find and administer Sorvel devices on the local network.", "sorvel"};
    app.require_subcommand(1);
    app.fallthrough();   // global options may follow the subcommand
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", "sorvel " SORVEL_VERSION);
    app.footer("Exit status: 0 success, 1 device or other failure, 2 bad usage or local input, "
               "3 password refused, 4 no answer (timeout), 130 interrupted.");
    GlobalOptions global;
    app.add_flag("--json", global.json, "Print machine-readable JSON (one object per outcome)");
    app.add_option("--password-fd", global.password_fd,
                   "Read the device password from this open file descriptor (its first line, "
                   "within the first 4096 bytes)")
        ->type_name("N")
        ->check(CLI::Range(0, 1 << 20));
    app.add_option("--password-file", global.password_file,
                   "Read the device password from this file (first line); it must be readable "
                   "only by its owner")
        ->type_name("FILE");

    std::vector<Command> commands = {add_search_command(app, global)};
    for (Command &c : add_device_commands(app, global))
        commands.push_back(std::move(c));
    for (Command &c : add_acl_commands(app, global))
        commands.push_back(std::move(c));
    commands.push_back(add_upgrade_command(app, global));
    commands.push_back(add_report_command(app, global));
    for (Command &c : add_settings_commands(app, global))
        commands.push_back(std::move(c));

    set_json_output(asks_for_json(argc, argv));
    if (std::string why = command_word_problem(app, argc, argv); !why.empty())
        return usage_error(why);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {   // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        if (json_output())
            return usage_error(e.what());
        app.exit(e);
        return kExitUsage;
    }
    set_json_output(global.json);
    set_password_options({global.password_fd, global.password_file});

    if (vuve_init() != VUVE_OK)
        return fail(err::failure, "the device library could not start");
    if (vuve::model_table_count() == 0)
        std::fprintf(stderr,
                     "sorvel: warning: no model table loaded (SorvelID.dat missing, corrupt or "
                     "enciphered under another key); device models are shown as numbers\n");

    int rc = kExitUsage;
    for (const Command &c : commands) {   // the one subcommand that was given
        if (c.app->parsed()) {
            rc = c.run();
            break;
        }
    }
    vuve_cleanup();
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace sorvel;
    // Before anything else: no core file may carry a password, the password
    // leaves the environment, and an interrupt from here on stops work
    // cleanly.
    forbid_core_dumps();
    take_environment_password();
    install_interrupt_handlers();
    int rc = run(argc, argv);
    wipe_environment_password();
    // A full disk or a closed stdout is a failure, not a success; output
    // that an interrupt cut off ends as the interrupt.
    if (!finish_output() && rc == kExitOk)
        rc = kExitDevice;
    if (output_cut_by_interrupt())
        rc = 128 + interrupt_signal();
    return rc;
}
