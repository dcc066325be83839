// The window's Search (F5) with N simulated framed devices (default 1024)
// across a veth link between two network namespaces (needs root): the window
// and the library in the host namespace, the devices in the device namespace
// sharing one socket per port, each on an address of its own as far as the
// documentation ranges go (lab::kAllDeviceAddresses; more devices share
// them in turn). Prints when the search itself ended (the
// search worker done), when the rows were listed (the command finished, each
// device's configuration loaded), the time between the two, and then, with
// the devices listed, the resident memory, the threads and the CPU time of
// the idle program over two seconds.
//
//   bench_window_search [devices] [search wait ms] [search tries]
//                                    defaults 1024, 1000 and 2
//
// Runs on the offscreen platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "device_lab.h"
#include "devsim.h"
#include "gui_harness.h"
#include "netns_lab.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

double process_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A "Name:   value kB" line of /proc/self/status, as a number.
long proc_status(const char *name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int wait_ms = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int tries = argc > 3 ? std::atoi(argv[3]) : 2;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    const std::string why = lab::unavailable_reason();
    if (!why.empty()) {
        std::fprintf(stderr, "bench_window_search needs network namespaces: %s\n", why.c_str());
        return 1;
    }
    lab::NetnsLab lab;
    std::string setup_why;
    // One address per device, as far as the documentation ranges go.
    const int addresses = std::min(n, lab::kAllDeviceAddresses);
    if (!lab.create() || !lab::setup_device_link(lab, n, setup_why, addresses)) {
        std::fprintf(stderr, "lab: %s\n",
                     lab.error().empty() ? setup_why.c_str() : lab.error().c_str());
        return 1;
    }
    devsim::Options options;
    options.mode = devsim::SocketMode::shared;
    devsim::Simulator sim(options);
    for (int i = 0; i < n; ++i) {
        // The lab's device with a model the model table knows.
        devsim::DeviceConfig c = lab::lab_framed_device(i, addresses);
        c.id = 0x80005140u;
        c.model = 0x0001;
        sim.add_device(c);
    }
    if (!lab.enter(lab.dev))
        return 1;
    sim.start();
    if (!lab.enter(lab.host))
        return 1;

    int rows = 0;
    double search_s = 0, rows_s = 0, cpu_ms_per_s = 0;
    long rss_kb = 0, threads = 0;
    {
        const SearchOptions search{tries, wait_ms};
        WindowHarness h(vuve_api(), true, &search);
        QElapsedTimer clock;
        // The search worker's end (once it has been seen running), seen on a
        // short timer.
        QTimer look;
        look.setInterval(2);
        bool running = false;
        QObject::connect(&look, &QTimer::timeout, [&] {
            const bool done = h.list->ds_search_done();
            if (!done)
                running = true;
            if (running && done && search_s == 0) {
                search_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                look.stop();
            }
        });
        clock.start();
        look.start();
        const bool done = h.broadcast(600000);
        rows_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        rows = h.row_count();
        if (!done)
            std::fprintf(stderr, "the search did not finish\n");
        for (const ShownMessage &m : h.messages)
            std::fprintf(stderr, "message: %s\n", m.text.toUtf8().constData());

        // Idle with the devices listed.
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 2000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        cpu_ms_per_s = (process_cpu_seconds() - cpu0) * 1000 / wall;
        rss_kb = proc_status("VmRSS");
        threads = proc_status("Threads");
        h.win->close();
    }
    sim.stop();
    lab.leave();

    std::printf("window Search (F5), %d simulated devices on %d addresses, search %d x %d ms\n", n,
                addresses, tries, wait_ms);
    std::printf("  search ended:                 %8.2f s\n", search_s);
    std::printf("  rows listed:                  %8.2f s   (%d rows)\n", rows_s, rows);
    std::printf("  rows listed after the search: %8.2f s\n", rows_s - search_s);
    std::printf("with the devices listed (the simulator runs in this process too):\n");
    std::printf("  resident memory:              %8.1f MB\n", static_cast<double>(rss_kb) / 1024);
    std::printf("  threads:                      %8ld\n", threads);
    std::printf("  idle CPU:                     %8.2f ms per s\n", cpu_ms_per_s);
    return rows == n ? 0 : 1;
}
