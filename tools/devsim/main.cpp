// sorvel-devsim: plays the devices of a JSON file, or a built-in set of
// demonstration devices, until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <map>
#include <set>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <exception>
#include <pthread.h>
#include <string>

#include "config_json.h"
#include "demo_set.h"
#include "devsim.h"
#include "report_sender.h"
#include "tcp_device.h"

namespace {

// The stream follows the reason for the call: --help sends the text to stdout and exits 0, while a
// bad command line sends it to stderr and exits 2.
void usage(FILE *to)
{
    std::fputs("usage: sorvel-devsim --config FILE [--verbose] [--processing-ms MS]\n"
               "                    [--report ADDR:PORT [--report-rate N] [--report-count N]]\n"
               "       sorvel-devsim --demo N [--links] [options as above]\n"
               "Plays the framed and legacy devices described in FILE (JSON) until\n"
               "interrupted. --demo plays N (1 to 200) varied demonstration devices at\n"
               "192.0.2.10 onwards instead; those addresses must be on this host, as\n"
               "scripts/demo.sh arranges in a network namespace. --links prints the\n"
               "address and MAC of each demonstration device and exits.\n"
               "--verbose prints a line for every request received.\n"
               "--on-move CMD runs the shell command \"CMD INDEX OLD NEW\" when device\n"
               "INDEX moves from address OLD to NEW (save and restart with a changed\n"
               "IP setting), so that the network it lives in can follow.\n"
               "--report makes every device send IP Address Reports to ADDR:PORT,\n"
               "N reports a second in all (default 1), for N rounds (default: until\n"
               "interrupted). --processing-ms makes every device take MS milliseconds\n"
               "to process a firmware transfer before its final reply (default 0).\n",
               to);
}

// Passed to the simulator as the on_request callback, and only with --verbose. The device's own
// address is on the left and the requester's on the right, so the arrow points at the receiver.
void print_request(size_t device, const devsim::RequestRecord &r)
{
    std::printf("device %zu %s:%u <- %s:%u %s cmd %u len %zu %s\n", device,
                devsim::ipv4_text(r.to).c_str(), r.port, devsim::ipv4_text(r.from).c_str(),
                r.from_port, r.tcp ? "tcp" : "udp", r.command, r.bytes.size(),
                devsim::outcome_name(r.outcome));
    // Stdout is fully buffered when it goes to a pipe or file, so without the flush the lines
    // would show up late and in blocks.
    std::fflush(stdout);
}

// Runs a shell command when a device moves to another address, before the
// device's reply to the restart leaves (from its new address, in shared mode).
class MoveHook : public devsim::Extension {
public:
    explicit MoveHook(std::string command) : command_(std::move(command)) {}

    // Only remembers the address being left. Whether this is a move is not known until
    // device_bound supplies the next address, so the two callbacks work as a pair keyed by device
    // index.
    void device_unbound(devsim::Simulator &, size_t device, uint32_t address) override
    {
        left_[device] = address;
    }
    void device_bound(devsim::Simulator &, size_t device, uint32_t address) override
    {
        const auto it = left_.find(device);
        // No remembered address means that no unbind came before this bind, as when a device gets
        // its first address, so there is no old address to report.
        if (it == left_.end())
            return;
        const uint32_t old_address = it->second;
        // Erased before the comparison, so that a restart on the same address leaves no stale
        // entry behind for a later bind to pick up.
        left_.erase(it);
        // A restart that keeps its address is not a move, and the command must not run for it.
        if (old_address == address)
            return;
        // The command text goes in front unquoted, so it may carry arguments of its own. With
        // --on-move "sh move.sh", device 3 runs "sh move.sh 3 OLD NEW".
        const std::string cmd = command_ + " " + std::to_string(device) + " " +
                                devsim::ipv4_text(old_address) + " " + devsim::ipv4_text(address);
        // std::system waits for the command to end, so the network change is finished before this
        // callback returns. A nonzero status is only reported; the device keeps its new address.
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "sorvel-devsim: \"%s\" failed\n", cmd.c_str());
    }

private:
    std::string command_;
    std::map<size_t, uint32_t> left_;   // loop thread only
};

// The demonstration devices share the ports of all addresses (shared mode), so
// they may run only where their addresses exist: otherwise they would answer
// searches on whatever network this host is on.
bool demo_addresses_local(const std::vector<devsim::DemoDevice> &devices, std::string &missing)
{
    // Holds s_addr values as the system gives them, in network byte order. The lookup below
    // compares raw integers, so parse_ipv4 has to deliver the same order.
    std::set<uint32_t> local;
    ifaddrs *list = nullptr;
    // If the query fails the set stays empty, and the first device is then reported as missing. A
    // failure therefore refuses to run instead of letting the devices answer.
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
            // An interface without an address is listed with a null ifa_addr, so the pointer is
            // tested before the family is read.
            if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET)
                local.insert(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
        }
        freeifaddrs(list);
    }
    for (const devsim::DemoDevice &d : devices) {
        uint32_t addr = 0;
        // Stops at the first address that cannot be parsed or is not local. The output parameter
        // is written only when the result is false.
        if (!devsim::parse_ipv4(d.config.address, addr) || local.count(addr) == 0) {
            missing = d.config.address;
            return false;
        }
    }
    return true;
}

// The first column is the index that --verbose lines and the --on-move command use for the same
// device. An empty password is shown as "(open)".
void print_demo(const std::vector<devsim::DemoDevice> &devices)
{
    std::printf("%-3s %-13s %-17s %-7s %-5s %-24s %s\n", "#", "address", "MAC", "kind", "form",
                "model", "password");
    for (size_t i = 0; i < devices.size(); ++i) {
        const devsim::DemoDevice &d = devices[i];
        const devsim::DeviceConfig &c = d.config;
        const bool framed = c.generation == devsim::Generation::framed;
        char form[8];
        // Framed forms are printed in decimal, such as 24 or 40, and legacy forms as a hex byte,
        // such as 0x81. The configured value is printed as it stands, so a legacy form left at 0
        // shows as 0x00 although it is answered as 0x81.
        std::snprintf(form, sizeof form, framed ? "%d" : "0x%02X", c.reply_form);
        std::printf("%-3zu %-13s %-17s %-7s %-5s %-24s %s\n", i, c.address.c_str(),
                    devsim::mac_text(devsim::search_mac(c)).c_str(),
                    framed ? "framed" : "legacy", form, d.model_name.c_str(),
                    c.password.empty() ? "(open)" : c.password.c_str());
    }
}

} // namespace

// Exits with 0 after a normal stop, --help or --links, with 1 when the simulation cannot run, and
// with 2 for a bad command line.
int main(int argc, char **argv)
{
    std::string config_path;
    int demo = 0;
    bool links = false;
    bool verbose = false;
    std::string report_to;
    std::string on_move;
    // A report_count of 0 stands for no limit, as the usage text says, and a processing_ms of 0
    // leaves the bulk settings untouched.
    unsigned report_rate = 1, report_count = 0, processing_ms = 0;
    // An option that takes a value matches only if another argument follows it. A trailing
    // "--demo" therefore falls through to the last branch and is reported as unexpected.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) {
            config_path = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0) {
            // Skips the nine characters of "--config=".
            config_path = arg.substr(9);
        } else if (arg == "--demo" && i + 1 < argc) {
            char *end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // The first test catches text with no digits and the second catches trailing text such
            // as "5x". A number too big for long is clamped by strtol and then fails the upper
            // bound.
            if (end == argv[i] || *end != '\0' || n < 1 || n > devsim::kDemoMaxDevices) {
                std::fprintf(stderr, "sorvel-devsim: --demo wants 1 to %d devices, not \"%s\"\n",
                             devsim::kDemoMaxDevices, argv[i]);
                return 2;
            }
            demo = static_cast<int>(n);
        } else if (arg == "--on-move" && i + 1 < argc) {
            on_move = argv[++i];
        } else if (arg == "--links") {
            links = true;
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
    // Exactly one of --config and --demo must be given: the two sides are equal both when neither
    // is present and when both are. --links only makes sense with --demo.
    if (config_path.empty() == (demo == 0) || (links && demo == 0)) {
        usage(stderr);
        return 2;
    }
    // With --config this is called with 0, and the result is read only where demo is known to be
    // above 0.
    std::vector<devsim::DemoDevice> demo_set = devsim::demo_devices(demo);
    // Handled before the check for local addresses, so the list can be had on a host where those
    // addresses do not exist yet.
    if (links) {
        for (const devsim::DemoDevice &d : demo_set)
            std::printf("%s %s\n", d.config.address.c_str(),
                        devsim::mac_text(devsim::search_mac(d.config)).c_str());
        return 0;
    }
    std::string missing;
    if (demo > 0 && !demo_addresses_local(demo_set, missing)) {
        std::fprintf(stderr,
                     "sorvel-devsim: the demonstration devices answer at %s10 onwards, and %s is "
                     "not an address of this host; run scripts/demo.sh, which sets up a network "
                     "namespace for them\n",
                     devsim::kDemoPrefix, missing.c_str());
        return 1;
    }
    in_addr report_addr{};
    // Port 0 doubles as "no reports wanted" further down, which works because 0 is rejected as a
    // port here.
    uint16_t report_port = 0;
    if (!report_to.empty()) {
        const auto colon = report_to.rfind(':');
        // A missing colon gives port 0, so it ends in the same error message as a bad number.
        const unsigned long port =
            colon == std::string::npos ? 0 : std::strtoul(report_to.c_str() + colon + 1, nullptr, 10);
        // The range is checked on the wide value, before the cast below: 65537 would otherwise
        // turn into port 1.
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
    // New threads inherit this mask. Without it a stop signal could reach any thread and end the
    // process at once. A signal that arrives during setup stays pending, and sigwait then takes it
    // immediately.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Errors thrown while loading the configuration or setting up and starting the devices end in
    // the handler below, with one line on stderr and exit status 1.
    try {
        devsim::SimulatorConfig cfg;
        if (demo > 0) {
            cfg.mode = devsim::SocketMode::shared;
            for (const devsim::DemoDevice &d : demo_set)
                cfg.devices.push_back(d.config);
        } else {
            cfg = devsim::load_config(config_path);
        }
        devsim::Options opt;
        opt.mode = cfg.mode;
        opt.log_limit = 1000;   // a long run must not grow without bound
        if (verbose)
            opt.on_request = print_request;
        devsim::Simulator sim(opt);
        // Devices are added in the order of cfg.devices, because the loops below use the position
        // in that list as the device index for bulk settings, output and reports.
        for (const devsim::DeviceConfig &d : cfg.devices)
            sim.add_device(d);
        devsim::TcpOptions tcp_options;
        if (verbose)
            tcp_options.on_close = [](const devsim::TcpClosed &c) {
                std::printf("device %zu %s:%u <- %s:%u tcp closed %s\n", c.device,
                            devsim::ipv4_text(c.to).c_str(), c.port,
                            devsim::ipv4_text(c.from).c_str(), c.from_port,
                            c.logged_in ? "logged-in" : "not-logged-in");
                std::fflush(stdout);
            };
        // Configuration ports 4900 and 4000.
        auto tcp = devsim::TcpDevices::attach(sim, tcp_options);
        if (!on_move.empty())
            sim.add_extension(std::make_shared<MoveHook>(on_move));
        if (processing_ms > 0) {
            devsim::BulkSettings bulk;
            bulk.processing_ms = processing_ms;
            for (size_t i = 0; i < cfg.devices.size(); ++i)
                tcp->set_bulk(i, bulk);
        }
        sim.start();
        std::printf("sorvel-devsim: %zu device(s) running\n", cfg.devices.size());
        if (demo > 0)
            print_demo(demo_set);
        // The demo test sits in the loop condition because print_demo has already listed those
        // devices.
        for (size_t i = 0; demo == 0 && i < cfg.devices.size(); ++i) {
            const devsim::DeviceConfig &d = cfg.devices[i];
            std::printf("device %zu: %s %s model 0x%04X\n", i,
                        d.generation == devsim::Generation::framed ? "framed" : "legacy",
                        d.address.c_str(), d.model);
        }
        std::fflush(stdout);

        // Declared after sim, so it is destroyed first if something throws; the sender is built on
        // a reference to the simulator.
        std::unique_ptr<devsim::ReportSender> reports;
        if (report_port != 0) {
            reports = std::make_unique<devsim::ReportSender>(sim, report_addr.s_addr, report_port);
            // Each device gets its report from the demonstration set, else from its configuration
            // entry, else a default named by its position counted from 1: index 0 becomes "Sorvel
            // 1".
            for (size_t i = 0; i < cfg.devices.size(); ++i)
                reports->set_content(i, demo > 0                      ? demo_set[i].report
                                        : cfg.devices[i].report ? *cfg.devices[i].report
                                                                : devsim::ReportContent{"Sorvel " +
                                                                                            std::to_string(i + 1),
                                                                                        2, 20, 0});
            reports->start(report_rate, report_count);
        }

        int sig = 0;
        // The main thread sleeps here for the whole run and wakes only for one of the two blocked
        // signals.
        sigwait(&stop_signals, &sig);
        // The sender uses the simulator, so it is stopped before the simulator is.
        if (reports)
            reports->stop();
        sim.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sorvel-devsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
