// Broadcast search against N simulated devices across a veth link between two
// network namespaces (needs root). Prints, for each N, the devices found in
// the first pass, the passes run, the wall time against the protocol's floor
// (tries x wait) and the CPU time of the searching thread.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "devsim.h"
#include "device_lab.h"
#include "netns_lab.h"
#include "vuve.h"

namespace {

// Globals, because the search callback has no context argument; run() sets them to zero before
// each search.
int g_first_pass = 0;
int g_total = 0;
int g_passes = 0;

// A null device marks the end of a pass. If 14 of 16 devices answer before the first null and 2
// after it, the total is 16 and the first pass 14.
int32_t on_found(_DSDEVICE *dev)
{
    if (dev == nullptr) {
        ++g_passes;
        return 1;
    }
    ++g_total;
    if (g_passes == 0)
        ++g_first_pass;
    return 1;
}

double seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool run(int n, int wait_ms, int tries)
{
    lab::NetnsLab lab;
    std::string why;
    if (!lab.create() || !lab::setup_device_link(lab, n, why)) {
        // A failed create() leaves its text in the lab, while a failed link setup may report
        // through why instead.
        std::fprintf(stderr, "lab: %s\n", lab.error().empty() ? why.c_str() : lab.error().c_str());
        return false;
    }

    devsim::Options options;
    options.mode = devsim::SocketMode::shared;
    devsim::Simulator sim(options);
    for (int i = 0; i < n; ++i)
        sim.add_device(lab::lab_framed_device(i));
    // A socket belongs to the network namespace its thread is in when it is created. The simulator
    // therefore starts inside the device side, and the thread moves to the host side before the
    // library is initialised and searches.
    if (!lab.enter(lab.dev))
        return false;
    sim.start();
    if (!lab.enter(lab.host))
        return false;

    vuve_init();
    vuve_set_search_timing(wait_ms, tries);
    g_first_pass = g_total = g_passes = 0;
    const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_THREAD_CPUTIME_ID);
    // Runs on this thread, whose CPU clock is read before and after; time used by other threads of
    // the process is not in the figure.
    int32_t r = vuve_search(0, on_found);
    const double wall = seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    vuve_cleanup();
    sim.stop();
    lab.leave();

    // The floor column is tries times wait in seconds: 5 tries of 1000 ms give 5.000. A failed
    // search is only marked in its row, and the remaining sizes still run; a failed lab setup ends
    // the program.
    std::printf("%6d %8d %10d %7d %9.3f %9.3f %10.1f %s\n", n, g_total, g_first_pass, g_passes,
                wall, tries * wait_ms / 1000.0, cpu * 1000.0, r == VUVE_OK ? "" : "(search failed)");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int wait_ms = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int tries = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string why = lab::unavailable_reason();
    if (!why.empty()) {
        std::fprintf(stderr, "bench_search needs network namespaces: %s\n", why.c_str());
        return 1;
    }
    std::printf("broadcast search, wait %d ms, %d tries\n", wait_ms, tries);
    std::printf("%6s %8s %10s %7s %9s %9s %10s\n", "N", "found", "1st pass", "passes", "wall s",
                "floor s", "CPU ms");
    for (int n : {16, 256, 1024})
        if (!run(n, wait_ms, tries))
            return 1;
    return 0;
}
