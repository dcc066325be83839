// sorvel search [--ip ADDR] [--tries N] [--wait MS] [--all] [--csv]
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "csv_text.h"
#include "device_api.h"
#include "ds_text.h"
#include "fleet.h"
#include "output.h"
#include "session.h"
#include "value_text.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

// Finds devices by broadcast or at one address and prints them as a table, CSV or JSON.
// device_json turns a found device into its fields; the CSV takes each cell from it and the table
// its addresses, so a change there reaches all three outputs. The command's handler refuses bad
// options first, then sets the timing, searches, settles failures, drops devices of unknown models
// unless --all is given, and prints. Notes about a held port or hidden devices go to standard
// error, apart from the list itself.
bool is_legacy(const _DSDEVICE &d)
{
    return (d.flags & VUVE_DEV_LEGACY) != 0;
}

nlohmann::json device_json(const _DSDEVICE &d)
{
    // Both kinds of device get the same keys: model_id is null for a legacy device and serial is
    // null for a framed one, rather than left out. csv_text relies on this when it looks up its
    // columns.
    nlohmann::json j = {
        {"model", text_or_null(known_model_name(vuve_api(), d.id, d.model))},
        // A legacy device's id is its current challenge, not a model id.
        {"model_id", is_legacy(d) ? nlohmann::json() : nlohmann::json(model_id_text(d.id))},
        {"sub_id", sub_id_text(d.model)},
        {"mac", mac_text(d.mac1)},
        {"lan_ip", address_json(d.ip1)},
        {"wan_ip", wan_address_json(d.ip2)},
        {"local_ip", address_json(d.local_ip)},
        {"generation", is_legacy(d) ? "legacy" : "framed"},
        {"directed", (d.flags & VUVE_DEV_DIRECTED) != 0},
        {"serial", is_legacy(d) ? serial_json(d.serial) : nlohmann::json()},
    };
    return j;
}

std::string table_text(const std::vector<_DSDEVICE> &found)
{
    std::string out;
    // A row takes 98 characters with its newline while each cell fits its column (86 of padding, 5
    // spaces, 6 for the kind, 1 newline). The widths pad but do not cut, so a longer model name
    // pushes the later columns right, and snprintf stops at 255 characters.
    char line[256];
    std::snprintf(line, sizeof line, "%-24s %-17s %-15s %-15s %-15s %s\n", "MODEL", "LAN MAC", "LAN IP",
                  "WAN IP", "LOCAL", "KIND");
    out += line;
    for (const _DSDEVICE &d : found) {
        const nlohmann::json j = device_json(d);
        std::snprintf(line, sizeof line, "%-24s %-17s %-15s %-15s %-15s %s\n", model_shown(d).c_str(),
                      mac_text(d.mac1).c_str(), shown(j["lan_ip"]).c_str(),
                      shown(j["wan_ip"]).c_str(), shown(j["local_ip"]).c_str(),
                      is_legacy(d) ? "legacy" : "framed");
        out += line;
    }
    return out;
}

std::string csv_text(const std::vector<_DSDEVICE> &found)
{
    // These names are both the header row and the lookup keys, in output order. Each must be a key
    // that device_json sets: the lookup below goes through a const reference, where operator[]
    // neither inserts nor reports a missing key.
    static const char *const kColumns[] = {"model", "model_id", "sub_id", "mac", "lan_ip", "wan_ip",
                                           "local_ip", "generation", "directed", "serial"};
    std::string out = csv_line(std::vector<std::string>(std::begin(kColumns), std::end(kColumns)));
    for (const _DSDEVICE &d : found) {
        const nlohmann::json j = device_json(d);
        std::vector<std::string> row;
        for (const char *c : kColumns) {
            const nlohmann::json &v = j[c];
            // Strings are tested first because dump() would keep their JSON quotes, and null next
            // because it would come out as the word null instead of an empty cell. What is left is
            // dumped, so directed becomes true or false.
            row.push_back(v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump());
        }
        out += csv_line(row);
    }
    return out;
}

} // namespace

Command add_search_command(CLI::App &app, const GlobalOptions &global)
{
    struct Options {
        std::string ip;
        int tries = 5;
        int wait_ms = 1000;
        bool all = false;
        bool csv = false;
    };
    // CLI11 writes parsed values into these fields after this function has returned, and the
    // handler reads them later still, so the handler's copy of the pointer keeps them alive.
    // global is held by reference and must outlive the returned command.
    auto opt = std::make_shared<Options>();
    CLI::App *cmd = app.add_subcommand("search", "Find devices by broadcast, or at one address");
    cmd->add_option("--ip", opt->ip, "Ask this IPv4 address only (directed search)");
    cmd->add_option("--tries", opt->tries, "Search passes without a new device before stopping")
        ->check(CLI::Range(1, 100));
    cmd->add_option("--wait", opt->wait_ms, "Milliseconds to wait for replies in each pass")
        ->check(CLI::Range(10, 60000));
    cmd->add_flag("--all", opt->all, "Also list devices whose model the model table does not know");
    cmd->add_flag("--csv", opt->csv, "Print the devices as CSV (a header row, then one row each)");

    return {cmd, [opt, &global]() -> int {
        if (opt->csv && global.json)
            return usage_error("--csv and --json exclude each other");
        // All ones means broadcast, the target when --ip is absent.
        uint32_t target = 0xFFFFFFFFu;
        if (!opt->ip.empty()) {
            auto ip = parse_ipv4(opt->ip);
            if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu)
                return fail(err::bad_address, "'" + opt->ip + "' is not a device address");
            // Asked at a multicast or broadcast address, no device answers
            // alone: refused at once rather than after the whole wait.
            if (Refused why = device_address_refusal(opt->ip)) {
                // The exit code that fail() returns is dropped on purpose of the next line: this
                // refusal ends with kExitUsage, while the message and its reason field are still
                // reported.
                fail(err::bad_address, "'" + opt->ip + "' is not a device address: " + why.text(),
                     std::nullopt, {{"reason", why.name()}});
                return kExitUsage;
            }
            target = *ip;
        }
        // search_devices takes only the target and the list, so the timing has to be set before
        // it. Both arguments are plain integers, the wait first and the tries second; swapping
        // them would still compile.
        vuve_set_search_timing(opt->wait_ms, opt->tries);

        std::vector<_DSDEVICE> found;
        int32_t r = search_devices(target, found);
        // Legacy devices send their answers to UDP port 1028 only.
        const bool port_held = r != VUVE_ERR_CANCELLED && legacy_port_held();

        // A directed search without an answer is a failure whether the search ended with VUVE_OK
        // or a timeout. A broadcast that ends with VUVE_OK and finds nothing goes on and exits
        // with kExitOk.
        if (!opt->ip.empty() && found.empty() && (r == VUVE_OK || r == VUVE_ERR_TIMEOUT)) {
            if (port_held)
                return fail(err::port_busy,
                            "no device answered at " + opt->ip +
                                "; UDP port 1028, where legacy devices answer, is held by another "
                                "program",
                            VUVE_ERR_TIMEOUT);
            return fail(err::timeout, "no device answered at " + opt->ip, VUVE_ERR_TIMEOUT);
        }
        // Any remaining error, a cancel included, ends the command here, and devices already in
        // found are not printed.
        if (r != VUVE_OK)
            return report_failure(global.json, "search", r);
        if (port_held)
            std::fprintf(stderr, "sorvel: warning: UDP port 1028 is held by another program; "
                                 "legacy devices answer only there and cannot be found\n");

        // Inside this handler the vector hides the shown() that table_text calls for its cells.
        std::vector<_DSDEVICE> shown;
        for (const _DSDEVICE &d : found) {
            if (opt->all || model_find(d.id, d.model) >= 0)
                shown.push_back(d);
        }
        // This cannot wrap, since shown is a subset of found: 5 found and 3 shown give 2 unknown.
        // With --all it is 0.
        const size_t unknown = found.size() - shown.size();
        // Devices answered, but the model table knows none of them (or no
        // table was loaded): not "nothing found".
        const bool none_known = !found.empty() && shown.empty();
        const std::string none_known_text =
            std::to_string(unknown) + " device(s) answered, none of a model the model table knows";
        // At a single address, an answer from an unknown model is a failure. The broadcast case
        // carries on with an empty list and the note at the end.
        if (none_known && !opt->ip.empty())
            return fail(err::unknown_model, none_known_text + " (use --all to list them)", std::nullopt,
                        {{"devices", nlohmann::json::array()}, {"unknown_models", unknown}});
        if (global.json) {
            nlohmann::json list = nlohmann::json::array();
            for (const _DSDEVICE &d : shown)
                list.push_back(device_json(d));
            nlohmann::json out = {{"ok", true}, {"devices", list}, {"unknown_models", unknown}};
            if (none_known)
                out["message"] = none_known_text;
            print_result(true, out, "");
        } else if (opt->csv) {
            print_text(csv_text(shown));
        } else if (shown.empty() && !none_known) {
            // When devices answered but none is known, neither text branch prints; the note on
            // standard error below speaks instead.
            print_text("No Sorvel device found.\n");
        } else if (!shown.empty()) {
            print_text(table_text(shown) + std::to_string(shown.size()) + " Sorvel device(s)\n");
        }
        // none_known implies unknown > 0, so it is tested first to give one note, not the general
        // one.
        if (none_known)
            std::fprintf(stderr, "sorvel: %s (use --all to list them)\n", none_known_text.c_str());
        else if (unknown > 0)
            std::fprintf(stderr, "sorvel: %zu device(s) of unknown models not shown (use --all)\n",
                         unknown);
        return kExitOk;
    }};
}

} // namespace sorvel
