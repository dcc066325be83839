// sorvel report listen PORT: print IP Address Reports as they arrive.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <poll.h>

#include "commands.h"
#include "device_api.h"
#include "ds_text.h"
#include "output.h"
#include "session.h"

namespace sorvel {

namespace {

struct ReportOptions {
    int port = 63100;
    std::string address = "0.0.0.0";
    int count = 0;   // 0: until interrupted
};

// Every text of a report is made safe here: it came from anyone on the LAN.
nlohmann::json report_json(const _IPREPORT &rep, const std::string &time)
{
    return {{"type", "report"},
            {"time", time},
            {"model", text_or_null(known_model_name(vuve_api(), rep.id, rep.model))},
            {"model_id", model_id_text(rep.id)},
            {"sub_id", sub_id_text(rep.model)},
            {"mac", mac_text(rep.mac)},
            {"lan_ip", text_or_null(ip_text(rep.lan_ip, true))},
            {"wan_ip", text_or_null(ip_text(rep.wan_ip, true))},
            {"name", text_or_null(safe_text(rep.name, sizeof rep.name))},
            {"signal", rep.signal},
            {"rssi", rep.rssi}};
}

std::string report_line(const nlohmann::json &j)
{
    auto text = [&](const char *key) {
        const nlohmann::json &v = j[key];
        return v.is_string() ? v.get<std::string>() : std::string("---");
    };
    const std::string model = j["model"].is_string()
                                  ? j["model"].get<std::string>()
                                  : j["model_id"].get<std::string>() + "," + j["sub_id"].get<std::string>();
    char line[512];
    std::snprintf(line, sizeof line, "%s  %-24s %s  LAN %-15s WAN %-15s %-20s signal %u rssi %u\n",
                  text("time").c_str(), model.c_str(), text("mac").c_str(), text("lan_ip").c_str(),
                  text("wan_ip").c_str(), text("name").c_str(), j["signal"].get<unsigned>(),
                  j["rssi"].get<unsigned>());
    return line;
}

int run_listen(const ReportOptions &o, bool json)
{
    auto local = parse_ipv4(o.address);
    if (!local)
        return fail(err::bad_address, "'" + o.address + "' is not an IPv4 address");
    int32_t sock = -1;
    int32_t r = vuve_report_open(&sock, *local, o.port);
    if (r != VUVE_OK) {
        PortProblem p = udp_port_problem(*local, o.port);
        if (p.error.empty())
            p = {err::network, "cannot listen on UDP port " + std::to_string(o.port)};
        return fail(p.error, p.message, r);
    }
    if (!json)
        std::fprintf(stderr, "Listening for IP Address Reports on UDP port %d (Ctrl+C ends)\n", o.port);

    int seen = 0;
    bool written = true;
    while (written && !interrupted() && (o.count == 0 || seen < o.count)) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        _IPREPORT rep;
        if (vuve_report_poll(sock, &rep) != VUVE_OK)
            continue;
        ++seen;
        const nlohmann::json j = report_json(rep, iso_time_now());
        if (json) {
            print_event(j);
        } else {
            print_text(report_line(j));
        }
        written = flush_output();
    }
    vuve_report_close(sock);
    if (!written)
        return kExitDevice;
    // Ending on an interrupt is this command's ordinary end.
    print_result(json, {{"ok", true}, {"reports", seen}}, "");
    return kExitOk;
}

} // namespace

Command add_report_command(CLI::App &app, const GlobalOptions &global)
{
    auto o = std::make_shared<ReportOptions>();
    CLI::App *report = app.add_subcommand("report", "IP Address Reports that devices send on their own");
    report->require_subcommand(1);
    report->fallthrough();
    CLI::App *c = report->add_subcommand("listen", "Print reports as they arrive");
    c->add_option("port", o->port, "UDP port to listen on")->check(CLI::Range(1, 65535));
    c->add_option("--address", o->address, "Local address to bind (default: all)");
    c->add_option("--count", o->count, "Stop after this many reports (0: until interrupted)")
        ->check(CLI::Range(0, 1000000));
    return {c, [o, &global] { return run_listen(*o, global.json); }};
}

} // namespace sorvel
