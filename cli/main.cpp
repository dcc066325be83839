// sorvel: find and administer Sorvel devices from the command line.
#include <cstdio>
#include <iostream>
#include <vector>

#include "commands.h"
#include "modeltable.h"
#include "vuve.h"

namespace sorvel {

const char *result_text(int32_t code)
{
    switch (code) {
    case VUVE_OK: return "success";
    case VUVE_ERR_FAIL: return "failure (unexpected or malformed reply)";
    case VUVE_ERR_TIMEOUT: return "timeout: no valid reply after all tries";
    case VUVE_ERR_NETWORK: return "socket or local-interface failure";
    case VUVE_ERR_CANCELLED: return "cancelled";
    case VUVE_ERR_PARAM: return "bad handle or argument";
    case VUVE_ERR_FILE: return "file cannot be opened";
    case VUVE_ERR_DEVICE: return "device reported an error";
    case VUVE_ERR_REFUSED: return "refused by the device";
    case VUVE_ERR_FULL: return "all device handles are taken";
    case VUVE_ERR_NOMEM: return "out of memory";
    case VUVE_ERR_NOTCONNECTED: return "not logged in";
    case VUVE_ERR_DENIED: return "password refused by the device";
    default: return "unknown error";
    }
}

} // namespace sorvel

int main(int argc, char **argv)
{
    using namespace sorvel;
    CLI::App app{"Find and administer Sorvel devices on the local network.", "sorvel"};
    app.require_subcommand(1);
    app.fallthrough();   // --json may follow the subcommand
    GlobalOptions global;
    app.add_flag("--json", global.json, "Print machine-readable JSON");

    std::vector<Command> commands = {add_search_command(app, global)};
    for (Command &c : add_device_commands(app, global))
        commands.push_back(std::move(c));
    for (Command &c : add_acl_commands(app, global))
        commands.push_back(std::move(c));
    commands.push_back(add_upgrade_command(app, global));
    commands.push_back(add_report_command(app, global));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }

    if (vuve_init() != VUVE_OK) {
        std::fprintf(stderr, "sorvel: the device library could not start\n");
        return kExitDevice;
    }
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
