// Figures of the device core: merging search answers into the device table,
// handing jobs to device workers, and the CPU an idle program with 1024
// known devices burns.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "device_api.h"
#include "dslist.h"

namespace {

using namespace sorvel;

// A library that answers every call at once with success.
class NullApi final : public DeviceApi {
public:
    int32_t set_search_timing(int32_t, int32_t) override { return 1; }
    int32_t search(uint32_t, vuve_search_cb, int) override { return 1; }
    // Handles run from 0 to 1023 and then start again: the first open gets 0, the 1024th gets 1023
    // and the 1025th gets 0 once more. Up to 1024 opens on one object therefore yield different
    // handles.
    int32_t open(const _DSDEVICE &, int32_t *h) override
    {
        *h = next.fetch_add(1) % 1024;
        return 1;
    }
    int32_t close(int32_t) override { return 1; }
    int32_t set_callback(int32_t, vuve_progress_cb, void *) override { return 1; }
    int32_t set_processing_wait(int32_t, uint32_t) override { return 1; }
    int32_t locate(int32_t, int32_t) override { return 1; }
    int32_t get_firmware_info(int32_t, uint8_t *) override { return 1; }
    int32_t get_status(int32_t, _DSSTATUS *out) override
    {
        *out = {};
        return 1;
    }
    int32_t get_netmask(int32_t, int32_t, uint32_t *out) override
    {
        *out = 0;
        return 1;
    }
    int32_t get_gateway(int32_t, int32_t, uint32_t *out) override
    {
        *out = 0;
        return 1;
    }
    int32_t get_ip_settings(int32_t, int32_t, int32_t *count, _DSIPENTRY *e) override
    {
        *count = 1;
        *e = {};
        return 1;
    }
    // Writes only the enable value; the item array stays as the caller passed it.
    int32_t get_acl(int32_t, int32_t, int32_t *en, _DSACLITEM *) override
    {
        *en = 0;
        return 1;
    }
    int32_t login(int32_t, const char *) override { return 1; }
    int32_t logout(int32_t) override { return 1; }
    int32_t save_restart(int32_t) override { return 1; }
    int32_t set_ip(int32_t, int32_t, uint32_t) override { return 1; }
    int32_t set_netmask(int32_t, int32_t, uint32_t) override { return 1; }
    int32_t set_gateway(int32_t, int32_t, uint32_t) override { return 1; }
    int32_t set_ip_config(int32_t, int32_t, int32_t) override { return 1; }
    int32_t set_acl(int32_t, int32_t, const _DSACLITEM *) override { return 1; }
    int32_t set_legacy_acl(int32_t, const _DSACLITEM *, int32_t) override { return 1; }
    int32_t upgrade_firmware(int32_t, const char *) override { return 1; }
    int32_t upgrade_image(int32_t, const char *, const uint8_t *) override { return 1; }
    ImageCheck check_image(const char *, const uint8_t *) override { return ImageCheck::fits; }
    int32_t model_find(uint32_t, uint16_t) override { return 0; }
    const char *model_name(uint32_t, uint16_t) override { return "Sorvel Bench"; }
    uint32_t model_features(uint32_t, uint16_t) override { return 0; }
    uint32_t model_transmit_wait(uint32_t, uint16_t) override { return 30000; }
    uint32_t model_flash_wait(uint32_t, uint16_t) override { return 30000; }
    // Returns at once, so a wait made through this interface, such as one based on the 30000
    // returned above, adds no time to the figures.
    void sleep_ms(uint32_t) override {}
    // Opening fails with a network error and polling reports a timeout, so no report ever comes
    // out of this object.
    int32_t report_open(int32_t *, uint32_t, int32_t) override { return VUVE_ERR_NETWORK; }
    int32_t report_poll(int32_t, _IPREPORT *) override { return VUVE_ERR_TIMEOUT; }
    int32_t report_close(int32_t) override { return 1; }
    std::vector<uint32_t> local_addresses() override { return {}; }
    uint32_t local_address_for(uint32_t) override { return 0; }
    void reach_hold(uint32_t, const uint8_t *, uint32_t) override {}
    bool model_table_loaded() override { return true; }
    std::vector<std::string> model_table_candidates() override { return {}; }
    std::string model_table_file() override { return "SorvelID.dat"; }

private:
    // Atomic, so that opens running at the same time on several workers still draw different
    // numbers.
    std::atomic<int32_t> next{0};
};

_DSDEVICE bench_dev(int i)
{
    _DSDEVICE d{};
    d.id = 0x80005100;
    d.model = 1;
    d.ip1_reported = d.ip1 = htonl(0x7F000000u + 0x10000u + static_cast<uint32_t>(i));
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x00, static_cast<uint8_t>(i >> 8),
                            static_cast<uint8_t>(i)};
    std::memcpy(d.mac1, mac, 6);
    return d;
}

// User plus system time of the whole process, with all its threads, so work done on dispatcher
// threads counts even while the calling thread sleeps.
double cpu_seconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Whole seconds and microseconds are summed apart and then joined: 1 s + 2 s and 300000 us +
    // 400000 us give 3.7.
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// N search answers from N different devices into a fresh list (new records,
// the same-device rule against every found device).
void BM_SearchAnswers(benchmark::State &state)
{
    NullApi api;
    const int n = static_cast<int>(state.range(0));
    std::vector<_DSDEVICE> devs;
    for (int i = 0; i < n; ++i)
        devs.push_back(bench_dev(i));
    DsOptions o;
    o.start_threads = false;
    for (auto _ : state) {
        // Each iteration needs an empty list, otherwise from the second one on every answer would
        // meet a device that is already known. Building the list is kept out of the timing.
        state.PauseTiming();
        auto list = std::make_unique<TDsList>(api, o);
        state.ResumeTiming();
        // The loop variable is a copy because ds_on_device takes a pointer to non-const: whatever
        // it writes there cannot reach devs and alter the next iteration.
        for (_DSDEVICE d : devs)
            benchmark::DoNotOptimize(list->ds_on_device(&d));
        state.PauseTiming();
        // Destroyed here by hand while the clock is stopped; left to the end of the scope, the
        // destructor would run after ResumeTiming and be measured.
        list.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// The size grows fourfold from step to step. A constant cost per answer makes the time grow about
// fourfold too, while a comparison with every device found so far pushes it towards sixteenfold.
BENCHMARK(BM_SearchAnswers)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// One step on each of N devices through the running dispatcher; argument 2
// is the limit of devices with a step in flight.
void BM_DispatchSteps(benchmark::State &state)
{
    // Declared before the list and so destroyed after it: the list's threads have an interface to
    // call until the list is gone.
    NullApi api;
    const int n = static_cast<int>(state.range(0));
    DsOptions o;
    o.devices_in_flight = static_cast<uint32_t>(state.range(1));
    TDsList list(api, o);
    for (int i = 0; i < n; ++i)
        list.ds_table_merge(bench_dev(i));
    // The opening steps of the new records go first; they are not measured.
    while (list.dispatcher().pending_count() != 0 || list.dispatcher().active_count() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<_CMDOBJ *> jobs(static_cast<size_t>(n));
    for (auto _ : state) {
        // All n steps are posted before the first wait, so the dispatcher has work for many
        // devices at once and the in-flight limit can take effect.
        for (int i = 0; i < n; ++i)
            jobs[static_cast<size_t>(i)] = list.ds_post_job(i, DS_STEP_LOCATE, 1, 0, false);
        // Waiting in posting order is enough, as a job that finished earlier passes its check
        // without a sleep. A job is released only once it is done, and every slot is released
        // before the next iteration overwrites it.
        for (_CMDOBJ *job : jobs) {
            while (!job->is_done())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            list.ds_release_job(job);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// Real time is what counts here, because the posting thread mostly sleeps and its own CPU time
// would say little about the steps.
BENCHMARK(BM_DispatchSteps)
    ->Args({64, 1})
    ->Args({64, 64})
    ->Args({1024, 64})
    ->Args({1024, 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU time spent by an idle program that knows 1024 devices, per second of
// wall time (a polling design would wake 1025 threads every 10 ms).
void BM_IdleCpu(benchmark::State &state)
{
    NullApi api;
    DsOptions o;
    TDsList list(api, o);
    for (int i = 0; i < 1024; ++i)
        list.ds_table_merge(bench_dev(i));
    // Let the opening steps finish.
    while (list.dispatcher().pending_count() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above watches only the pending count, so steps already taken from the queue may
    // still be running; this pause gives them time to end before the CPU is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds() - c0;
    }
    // Both sums cover all iterations. With 4 iterations of 0.5 s, wall is about 2 s, and 0.004 s
    // of CPU would show as 2 ms per second.
    state.counters["cpu_ms_per_s"] = 1000.0 * cpu / wall;
}
// The count is fixed because each iteration is a 500 ms sleep: four of them take about 2 s and
// nothing is gained by letting the library search for a count.
BENCHMARK(BM_IdleCpu)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
