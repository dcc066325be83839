// The selection options that every device command takes.
#include "commands.h"
#include "fleet.h"

namespace sorvel {

// CLI11 keeps references to the fields bound here and fills them when the command line is parsed,
// so o must stay alive and in place until then.
void add_fleet_options(CLI::App *cmd, FleetOptions &o, const std::string &args_help)
{
    cmd->add_option("addresses", o.args, args_help)->type_name("ADDRESS");
    cmd->add_flag("--all", o.selection.all, "Every device a broadcast search finds");
    // An option bound to a vector would go on taking values: in `--model NAME ADDRESS` the address
    // would be read as a second model. With extra arguments off, each --model takes one name.
    cmd->add_option("--model", o.selection.models,
                    "Devices of this model (as the model table names it, e.g. \"Sorvel 7310\"); "
                    "repeat for more models; alone it selects from a broadcast search")
        ->type_name("NAME")
        ->allow_extra_args(false);
    cmd->add_option("--inventory", o.selection.inventory,
                    "The devices listed in this CSV or JSON file (as `sorvel search --csv|--json` "
                    "or the window's export write it)")
        ->type_name("FILE");
    cmd->add_flag("--dry-run", o.dry_run,
                  "List the selected devices and the steps each would get; send nothing but the "
                  "search");
    // The range is checked while parsing, so a number out of bounds is refused before the command
    // starts.
    cmd->add_option("--parallel", o.parallel,
                    "How many devices are worked on at the same time (default 64); each "
                    "device's steps still run one after another")
        ->type_name("N")
        ->check(CLI::Range(Tdscfgthread::kMinDevicesInFlight, Tdscfgthread::kMaxDevicesInFlight));
    add_timing_options(cmd, o.timing);
}

} // namespace sorvel
