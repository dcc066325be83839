// The main window's device list with 1024 devices: rebuilding the rows from
// the shown list, and sorting them on the "LAN IP" column (numeric) and on
// the "Model" column (text). Target: under 50 ms per rebuild and per sort.
// Runs on the offscreen platform; the devices come from a scripted device
// interface, so no network is used.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "dslist.h"
#include "fake_api.h"
#include "list_view.h"
#include "main_window.h"
#include "message_box.h"

using namespace sorvel;

namespace {

constexpr int kDevices = 1024;

// Builds the list and window once for all benchmarks: a search over the scripted answers fills the
// list, which the window then shows. The members stand in order of dependence, interface first,
// then list, then window.
struct Window {
    test::FakeApi api;
    std::unique_ptr<TDsList> list;
    std::unique_ptr<TFMain> win;
    // The process id in the path keeps two runs at the same time from sharing, or deleting, each
    // other's settings.
    QString config = QStringLiteral("/tmp/sorvel-bench-gui-%1").arg(getpid());

    Window()
    {
        const char *names[] = {"Sorvel 5101", "Sorvel 7320", "Sorvel 6104", "Sorvel 5120"};
        for (uint16_t m = 1; m <= 4; ++m) {
            test::ModelInfo info;
            info.name = names[m - 1];
            api.add_model(m, info, 0x80005100);
        }
        // The fixed seed gives the same shuffled order on each run, so results can be compared,
        // and the rows do not arrive already sorted by address.
        std::mt19937 rng(7);
        std::vector<int> order(kDevices);
        for (int i = 0; i < kDevices; ++i)
            order[static_cast<size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (int i : order) {
            _DSDEVICE d{};
            d.id = 0x80005100;
            d.model = static_cast<uint16_t>(1 + i % 4);
            const uint32_t host = (10u << 24) | (static_cast<uint32_t>(i / 250) << 8) |
                                  static_cast<uint32_t>(i % 250 + 1);
            d.ip1 = d.ip1_reported = htonl(host);
            d.ip2 = htonl(host | (1u << 16));
            const uint8_t mac[6] = {0x02, 0x5E, 0x7A, 0x00, static_cast<uint8_t>(i >> 8),
                                    static_cast<uint8_t>(i)};
            std::memcpy(d.mac1, mac, 6);
            api.answers.push_back(d);
        }
        list = std::make_unique<TDsList>(api);
        list->ds_start_search(0xFFFFFFFFu, 1, 0);
        // The results are merged only after the search has ended, so that all the answers are in.
        while (!list->ds_search_done())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        list->ds_merge_results(0);

        set_message_hook([](const ShownMessage &) {});
        LibraryHooks hooks;
        hooks.init = [] { return int32_t{VUVE_OK}; };
        hooks.cleanup = [] { return int32_t{VUVE_OK}; };
        win = std::make_unique<TFMain>(*list, api, SettingsStore(config), hooks);
        win->show();
        win->rebuild_device_rows();
        QApplication::processEvents();
    }
    ~Window()
    {
        // The window refers to the list and the list to the interface, so they go in that order.
        // The settings directory is removed last, when no window is left that could write to it.
        win->close();
        win.reset();
        list.reset();
        QDir(config).removeRecursively();
    }
};

// Benchmark functions receive only the State, so main passes the window through this pointer. It
// is set before the benchmarks run and does not own the window.
Window *g_window = nullptr;

void BM_RebuildRows(benchmark::State &state)
{
    TFMain &w = *g_window->win;
    for (auto _ : state) {
        w.rebuild_device_rows();
        benchmark::DoNotOptimize(w.m_ListView_search->topLevelItemCount());
    }
    state.counters["rows"] = w.m_ListView_search->topLevelItemCount();
}

// Each click on the sort column reverses the order: a full sort every time.
void sort_on(benchmark::State &state, int column)
{
    TFMain &w = *g_window->win;
    // This untimed click makes the column the current sort column, so that the first timed click
    // already reverses an existing order like the later ones.
    w.m_ListView_searchColumnClick(w.m_ListView_search, column);
    for (auto _ : state)
        w.m_ListView_searchColumnClick(w.m_ListView_search, column);
    state.counters["rows"] = w.m_ListView_search->topLevelItemCount();
}

void BM_SortLanIp(benchmark::State &state)
{
    sort_on(state, kColLanIp);
}

void BM_SortModel(benchmark::State &state)
{
    sort_on(state, kColModel);
}

BENCHMARK(BM_RebuildRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortLanIp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortModel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks the platform in its constructor. A value set by
    // the user is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Created after the QApplication, which widgets require, and as a later local also destroyed
    // before it.
    Window window;
    g_window = &window;
    std::printf("device list with %d devices (target: under 50 ms per rebuild and per sort)\n",
                kDevices);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window = nullptr;
    return 0;
}
