// sorvel search [--ip ADDR] [--tries N] [--wait MS] [--all]
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "device_flags.h"
#include "session.h"
#include "text.h"
#include "vuve.h"

namespace sorvel {

namespace {

nlohmann::json device_json(const _DSDEVICE &d)
{
    const bool legacy = (d.flags & vuve::VUVE_DEV_LEGACY) != 0;
    nlohmann::json j = {
        {"model", model_text(d.id, d.model)},
        {"model_id", uint32_t{d.id}},   // copies: the record is packed
        {"sub_id", uint16_t{d.model}},
        {"mac", mac_text(d.mac1)},
        {"lan_ip", ip_text(d.ip1)},
        {"wan_ip", wan_text(d.ip2) == "---" ? "" : wan_text(d.ip2)},
        {"local_ip", ip_text(d.local_ip)},
        {"generation", legacy ? "legacy" : "framed"},
        {"directed", (d.flags & vuve::VUVE_DEV_DIRECTED) != 0},
    };
    if (legacy) {
        j["serial"] = uint32_t{d.serial};
        j.erase("model_id");   // a legacy device's id is its current challenge
    }
    return j;
}

void print_table(const std::vector<_DSDEVICE> &found)
{
    std::printf("%-24s %-17s %-15s %-15s %-15s %s\n", "MODEL", "LAN MAC", "LAN IP", "WAN IP",
                "LOCAL", "KIND");
    for (const _DSDEVICE &d : found) {
        std::printf("%-24s %-17s %-15s %-15s %-15s %s\n", model_text(d.id, d.model).c_str(),
                    mac_text(d.mac1).c_str(), ip_text(d.ip1).c_str(), wan_text(d.ip2).c_str(),
                    ip_text(d.local_ip).c_str(),
                    (d.flags & vuve::VUVE_DEV_LEGACY) ? "legacy" : "framed");
    }
}

} // namespace

Command add_search_command(CLI::App &app, const GlobalOptions &global)
{
    struct Options {
        std::string ip;
        int tries = 5;
        int wait_ms = 1000;
        bool all = false;
    };
    auto opt = std::make_shared<Options>();
    CLI::App *cmd = app.add_subcommand("search", "Find devices by broadcast, or at one address");
    cmd->add_option("--ip", opt->ip, "Ask this IPv4 address only (directed search)");
    cmd->add_option("--tries", opt->tries, "Search passes without a new device before stopping")
        ->check(CLI::Range(1, 100));
    cmd->add_option("--wait", opt->wait_ms, "Milliseconds to wait for replies in each pass")
        ->check(CLI::Range(10, 60000));
    cmd->add_flag("--all", opt->all, "Also list devices whose model the model table does not know");

    return {cmd, [opt, &global]() -> int {
        uint32_t target = 0xFFFFFFFFu;
        if (!opt->ip.empty()) {
            auto ip = parse_ipv4(opt->ip);
            if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu) {
                std::fprintf(stderr, "sorvel: '%s' is not a device address\n", opt->ip.c_str());
                return kExitUsage;
            }
            target = *ip;
        }
        vuve_set_search_timing(opt->wait_ms, opt->tries);

        std::vector<_DSDEVICE> found;
        int32_t r = search_devices(target, found);

        if (r != VUVE_OK) {
            if (!opt->ip.empty() && r == VUVE_ERR_TIMEOUT)
                std::fprintf(stderr, "sorvel: no device answered at %s (%s, code %d)\n",
                             opt->ip.c_str(), result_text(r), r);
            else
                std::fprintf(stderr, "sorvel: search failed: %s (code %d)\n", result_text(r), r);
            return kExitDevice;
        }

        std::vector<_DSDEVICE> shown;
        for (const _DSDEVICE &d : found) {
            if (opt->all || model_find(d.id, d.model) >= 0)
                shown.push_back(d);
        }
        const size_t unknown = found.size() - shown.size();
        // Devices answered, but the model table knows none of them (or no
        // table was loaded): not "nothing found".
        const bool none_known = !found.empty() && shown.empty();
        if (global.json) {
            nlohmann::json list = nlohmann::json::array();
            for (const _DSDEVICE &d : shown)
                list.push_back(device_json(d));
            nlohmann::json out = {{"ok", !(none_known && !opt->ip.empty())},
                                  {"devices", list},
                                  {"unknown_models", unknown}};
            if (none_known) {
                out["message"] = std::to_string(unknown) +
                                 " device(s) answered, none of a model the model table knows";
                if (!opt->ip.empty())
                    out["error"] = "unknown_model";
            }
            std::cout << out.dump(2) << "\n";
        } else if (shown.empty() && !none_known) {
            std::printf("No Sorvel device found.\n");
        } else if (!shown.empty()) {
            print_table(shown);
            std::printf("%zu Sorvel device(s)\n", shown.size());
        }
        if (none_known)
            std::fprintf(stderr,
                         "sorvel: %zu device(s) answered, none of a model the model table knows "
                         "(use --all to list them)\n",
                         unknown);
        else if (unknown > 0)
            std::fprintf(stderr, "sorvel: %zu device(s) of unknown models not shown (use --all)\n",
                         unknown);
        if (none_known && !opt->ip.empty())
            return kExitDevice;
        return kExitOk;
    }};
}

} // namespace sorvel
