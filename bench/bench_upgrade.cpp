// Firmware upgrade of many devices at once through the device jobs (no
// window): every simulated framed device on loopback gets the upgrade's
// steps (log in, send the plain file, log out) queued through TDsList, the
// way the Upgrade command queues them, and the run ends when every job is
// done. Prints the time and MiB/s of one device alone and of all devices at
// once, the ratio of the times (all devices one after the other would give
// the device count) and the ratio of the total MiB/s.
//
//   bench_upgrade [devices] [MiB]        defaults 32 and 4
//
// The check of the restart after a successful upgrade pauses 1 ms instead of
// 250 ms before its status reads (the simulated devices answer at once): it
// is the same for one device and for many and would only hide the transfers.
// The save-and-restart settle wait is left out as well.
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device_api.h"
#include "devsim.h"
#include "ds_types.h"
#include "dslist.h"
#include "tcp_device.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace {

using Clock = std::chrono::steady_clock;
using sorvel::_CMDOBJ;
using sorvel::TDsList;

constexpr uint32_t kModel = 0x80005112u;   // takes the plain file
constexpr uint16_t kSubId = 0x0001;

std::string address_of(size_t i)
{
    return "127.0.44." + std::to_string(i + 1);
}

struct RunResult {
    double seconds = 0;
    size_t ok = 0;         // devices whose every step returned 1
    size_t complete = 0;   // devices whose simulator received the whole file
};

// Queues the upgrade's steps on the given devices and waits for every job.
RunResult run(TDsList &list, devsim::TcpDevices &tcp, const std::vector<int32_t> &indexes,
              const std::vector<size_t> &devices, const char *path, uint64_t size)
{
    std::vector<size_t> before;
    for (size_t d : devices)
        before.push_back(tcp.bulk_records(d).size());
    const Clock::time_point start = Clock::now();
    std::vector<std::vector<_CMDOBJ *>> jobs;
    for (int32_t index : indexes) {
        jobs.push_back({list.ds_post_job(index, DS_STEP_LOGIN, 0, 0, false),
                        list.ds_post_job(index, DS_STEP_UPGRADE_FIRMWARE, 0, 0, false,
                                         sorvel::job_file(path)),
                        list.ds_post_job(index, DS_STEP_LOGOUT, 0, 0, false)});
    }
    for (;;) {
        bool all = true;
        for (const auto &device_jobs : jobs) {
            for (const _CMDOBJ *j : device_jobs)
                all = all && j != nullptr && j->is_done();
        }
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto &device_jobs : jobs) {
        bool ok = true;
        for (_CMDOBJ *j : device_jobs) {
            ok = ok && j->get_result() == VUVE_OK;
            list.ds_release_job(j);
        }
        r.ok += ok;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto recs = tcp.bulk_records(devices[i]);
        r.complete += recs.size() > before[i] && recs.back().complete &&
                      recs.back().received == size;
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4;
    if (count == 0 || count > 250 || mib == 0 || mib > 1024) {
        std::fprintf(stderr, "usage: bench_upgrade [devices 1..250] [MiB 1..1024]\n");
        return 2;
    }
    if (vuve_init() != VUVE_OK || model_find(kModel, kSubId) < 0) {
        std::fprintf(stderr, "bench_upgrade: the library or its model table did not start\n");
        return 1;
    }

    // The file.
    char path[] = "/tmp/bench_upgrade_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    const uint64_t size = mib << 20;
    {
        std::vector<uint8_t> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint8_t>(i * 131u + i / 251u);
        for (uint64_t m = 0; m < mib; ++m) {
            if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                std::perror("write");
                close(fd);
                unlink(path);
                return 1;
            }
        }
        close(fd);
    }

    devsim::Simulator sim;
    auto tcp = devsim::TcpDevices::attach(sim);
    for (size_t i = 0; i < count; ++i) {
        devsim::DeviceConfig c;
        c.generation = devsim::Generation::framed;
        c.address = address_of(i);
        c.id = kModel;
        c.model = kSubId;
        c.mac1 = {0x02, 0x5E, 0x7A, 0x44, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        c.reply_form = 40;
        sim.add_device(c);
    }
    try {
        sim.start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_upgrade: simulator: %s\n", e.what());
        unlink(path);
        return 1;
    }

    int rc = 0;
    {
        sorvel::DsOptions options;
        options.settle_ms = 0;
        options.restart_poll_ms = 1;
        TDsList list(sorvel::vuve_api(), options);
        std::vector<int32_t> indexes;
        for (size_t i = 0; i < count; ++i) {
            _DSDEVICE d;
            std::memset(&d, 0, sizeof d);
            d.id = kModel;
            d.model = kSubId;
            d.flags = VUVE_DEV_DIRECTED;
            d.ip1 = d.ip1_reported = inet_addr(address_of(i).c_str());
            const devsim::DeviceState st = sim.state(i);
            std::memcpy(d.mac1, st.config.mac1.data(), 6);
            indexes.push_back(list.ds_table_merge(d));
        }
        // Every handle open (the merge queued the open steps).
        const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
        for (size_t i = 0; i < count; ++i) {
            while (!sorvel::ds_has_flags(*list.ds_table_at(indexes[i]), DSF_OPEN) &&
                   Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        std::vector<size_t> all_devices(count);
        for (size_t i = 0; i < count; ++i)
            all_devices[i] = i;
        const RunResult one = run(list, *tcp, {indexes[0]}, {0}, path, size);
        const RunResult many = run(list, *tcp, indexes, all_devices, path, size);

        std::printf("upgrade with a %llu MiB file, plain-file model, restart check without its pause\n",
                    static_cast<unsigned long long>(mib));
        std::printf("  one device:            %8.2f s   %7.1f MiB/s   ok %zu/1\n", one.seconds,
                    static_cast<double>(mib) / one.seconds, one.ok);
        std::printf("  %3zu devices at once:   %8.2f s   %7.1f MiB/s   ok %zu/%zu, whole file "
                    "received %zu/%zu\n",
                    count, many.seconds, static_cast<double>(mib * count) / many.seconds,
                    many.ok, count, many.complete, count);
        std::printf("  ratio all / one:       %8.2f   (one after the other: %zu)\n",
                    many.seconds / one.seconds, count);
        // Total bytes per second of all devices against one device alone: at
        // least 1 when running many at once costs no throughput.
        const double one_rate = static_cast<double>(mib) / one.seconds;
        const double many_rate = static_cast<double>(mib * count) / many.seconds;
        std::printf("  total MiB/s all / one: %8.2f\n", many_rate / one_rate);
        if (one.ok != 1 || many.ok != count || many.complete != count)
            rc = 1;
        list.ds_release_all();
    }
    sim.stop();
    vuve_cleanup();
    unlink(path);
    return rc;
}
