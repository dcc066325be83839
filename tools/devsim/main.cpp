// sorvel-devsim: plays the devices of a JSON file until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <exception>
#include <pthread.h>
#include <string>

#include "config_json.h"
#include "devsim.h"
#include "report_sender.h"
#include "tcp_device.h"

namespace {

void usage(FILE *to)
{
    std::fputs("usage: sorvel-devsim --config FILE [--verbose] [--processing-ms MS]\n"
               "                    [--report ADDR:PORT [--report-rate N] [--report-count N]]\n"
               "Plays the framed and legacy devices described in FILE (JSON) until\n"
               "interrupted. --verbose prints a line for every request received.\n"
               "--report makes every device send IP Address Reports to ADDR:PORT,\n"
               "N reports a second in all (default 1), for N rounds (default: until\n"
               "interrupted). --processing-ms makes every device take MS milliseconds\n"
               "to process a firmware transfer before its final reply (default 0).\n",
               to);
}

void print_request(size_t device, const devsim::RequestRecord &r)
{
    std::printf("device %zu %s:%u <- %s:%u %s cmd %u len %zu %s\n", device,
                devsim::ipv4_text(r.to).c_str(), r.port, devsim::ipv4_text(r.from).c_str(),
                r.from_port, r.tcp ? "tcp" : "udp", r.command, r.bytes.size(),
                devsim::outcome_name(r.outcome));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::string config_path;
    bool verbose = false;
    std::string report_to;
    unsigned report_rate = 1, report_count = 0, processing_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) {
            config_path = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0) {
            config_path = arg.substr(9);
        } else if (arg == "--report" && i + 1 < argc) {
            report_to = argv[++i];
        } else if (arg == "--report-rate" && i + 1 < argc) {
            report_rate = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--report-count" && i + 1 < argc) {
            report_count = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--processing-ms" && i + 1 < argc) {
            processing_ms = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "sorvel-devsim: unexpected argument \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (config_path.empty()) {
        usage(stderr);
        return 2;
    }
    in_addr report_addr{};
    uint16_t report_port = 0;
    if (!report_to.empty()) {
        const auto colon = report_to.rfind(':');
        const unsigned long port =
            colon == std::string::npos ? 0 : std::strtoul(report_to.c_str() + colon + 1, nullptr, 10);
        if (colon == std::string::npos || port == 0 || port > 65535 ||
            inet_pton(AF_INET, report_to.substr(0, colon).c_str(), &report_addr) != 1) {
            std::fprintf(stderr, "sorvel-devsim: --report wants ADDR:PORT, not \"%s\"\n",
                         report_to.c_str());
            return 2;
        }
        report_port = static_cast<uint16_t>(port);
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        const devsim::SimulatorConfig cfg = devsim::load_config(config_path);
        devsim::Options opt;
        opt.mode = cfg.mode;
        opt.log_limit = 1000;   // a long run must not grow without bound
        if (verbose)
            opt.on_request = print_request;
        devsim::Simulator sim(opt);
        for (const devsim::DeviceConfig &d : cfg.devices)
            sim.add_device(d);
        auto tcp = devsim::TcpDevices::attach(sim);   // configuration ports 4900 and 4000
        if (processing_ms > 0) {
            devsim::BulkSettings bulk;
            bulk.processing_ms = processing_ms;
            for (size_t i = 0; i < cfg.devices.size(); ++i)
                tcp->set_bulk(i, bulk);
        }
        sim.start();
        std::printf("sorvel-devsim: %zu device(s) running\n", cfg.devices.size());
        for (size_t i = 0; i < cfg.devices.size(); ++i) {
            const devsim::DeviceConfig &d = cfg.devices[i];
            std::printf("device %zu: %s %s model 0x%04X\n", i,
                        d.generation == devsim::Generation::framed ? "framed" : "legacy",
                        d.address.c_str(), d.model);
        }
        std::fflush(stdout);

        std::unique_ptr<devsim::ReportSender> reports;
        if (report_port != 0) {
            reports = std::make_unique<devsim::ReportSender>(sim, report_addr.s_addr, report_port);
            for (size_t i = 0; i < cfg.devices.size(); ++i)
                reports->set_content(i, {"Sorvel " + std::to_string(i + 1), 2, 20, 0});
            reports->start(report_rate, report_count);
        }

        int sig = 0;
        sigwait(&stop_signals, &sig);
        if (reports)
            reports->stop();
        sim.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sorvel-devsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
