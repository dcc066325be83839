// sorvel report listen PORT: print IP Address Reports as they arrive.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <poll.h>

#include "commands.h"
#include "text.h"

namespace sorvel {

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct ReportOptions {
    int port = 63100;
    std::string address = "0.0.0.0";
    int count = 0;   // 0: until interrupted
};

std::string now_text()
{
    std::time_t t = std::time(nullptr);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", std::localtime(&t));
    return buf;
}

int run_listen(const ReportOptions &o, bool json)
{
    auto local = parse_ipv4(o.address);
    if (!local) {
        std::fprintf(stderr, "sorvel: '%s' is not a local address\n", o.address.c_str());
        return kExitUsage;
    }
    int32_t sock = -1;
    int32_t r = vuve_report_open(&sock, *local, o.port);
    if (r != VUVE_OK) {
        std::fprintf(stderr, "sorvel: cannot listen on UDP port %d (is another program using it?)\n", o.port);
        return kExitDevice;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    if (!json)
        std::fprintf(stderr, "Listening for IP Address Reports on UDP port %d (Ctrl+C ends)\n", o.port);

    int seen = 0;
    while (!g_stop && (o.count == 0 || seen < o.count)) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        _IPREPORT rep;
        if (vuve_report_poll(sock, &rep) != VUVE_OK)
            continue;
        ++seen;
        const std::string time = now_text();
        if (json) {
            nlohmann::json j = {{"time", time}, {"model", model_name(rep.id, rep.model)},
                                {"model_id", uint32_t{rep.id}}, {"sub_id", uint16_t{rep.model}},
                                {"mac", mac_text(rep.mac)},
                                {"lan_ip", ip_text(rep.lan_ip)}, {"wan_ip", ip_text(rep.wan_ip)},
                                {"name", rep.name}, {"signal", rep.signal}, {"rssi", rep.rssi}};
            std::cout << j.dump() << std::endl;
        } else {
            std::printf("%s  %-24s %s  LAN %-15s WAN %-15s %-20s signal %u rssi %u\n", time.c_str(),
                        model_name(rep.id, rep.model), mac_text(rep.mac).c_str(),
                        ip_text(rep.lan_ip).c_str(), ip_text(rep.wan_ip).c_str(), rep.name,
                        rep.signal, rep.rssi);
            std::fflush(stdout);
        }
    }
    vuve_report_close(sock);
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
    c->add_option("--count", o->count, "Stop after this many reports")->check(CLI::Range(0, 1000000));
    return {c, [o, &global] { return run_listen(*o, global.json); }};
}

} // namespace sorvel
