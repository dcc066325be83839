// The device list: every device the program has seen (the device table), the
// devices of the running or last search (the found list), the devices the
// main window shows (the shown list), the work record of configuration
// steps, the IP Address Report entries, the search worker and the job
// dispatcher.
//
// Threads: the user-interface thread calls everything unless said otherwise;
// the search worker calls ds_on_device. The device table and the found list
// are guarded by one lock shared by both; the shown list and the report list
// belong to the user-interface thread. Lock order: this list's lock, then
// the dispatcher's, then a worker's; a record's own lock is taken last and
// alone.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ds_types.h"
#include "dscfgthread.h"
#include "dsthread.h"
#include "enumthread.h"

namespace sorvel {

class DeviceApi;
class OpLog;

constexpr int32_t kFoundMax = 1024;

struct DsOptions {
    bool start_threads = true;       // false: tests drive the passes and workers by hand
    uint32_t devices_in_flight = Tdscfgthread::kDefaultDevicesInFlight;   // dispatcher limit
    uint32_t settle_ms = 3500;       // wait after a successful save and restart
    uint32_t settle_slice_ms = 100;
    uint32_t restart_poll_ms = 250;  // pause between the status reads after a firmware write
    OpLog *log = nullptr;            // where searches and steps are logged (nullptr: op_log())
};

// The same-device rule: a is the descriptor being placed, b the stored one.
// May complete an empty MAC address of either side. features gives the
// model_features word of (0, a.model).
bool ds_same_device(_DSDEVICE &a, _DSDEVICE &b, DeviceApi &api);

class TDsList {
public:
    explicit TDsList(DeviceApi &api, const DsOptions &options = DsOptions{});
    // Releases everything (ds_release_all) and the report entries.
    ~TDsList();
    TDsList(const TDsList &) = delete;
    TDsList &operator=(const TDsList &) = delete;

    // The work record: the parameter block of configuration steps. Written
    // by the user-interface thread only while no step that reads it (set IP
    // with data 0, set IP configuration, set accessible-IP list) is queued or
    // running.
    _DSONEINFO m_work;

    // Search. Starting a search while an earlier one still runs stops the
    // earlier one without waiting for it: its worker leaves the library at
    // once and is joined once it has (the library runs one search at a
    // time, so the new search begins after that). ds_stop_search ends the
    // running search at once too.
    void ds_start_search(uint32_t ip, int32_t retries, int32_t wait_ms);
    bool ds_search_done();
    void ds_stop_search();
    // The search callback (search worker's thread). dev null: end of a pass.
    int32_t ds_on_device(_DSDEVICE *dev);

    int32_t ds_found_count() const;
    // Devices that answered the last search with a model the model table
    // does not know (each counted once by its MAC address); they are not
    // listed.
    int32_t ds_unknown_count() const;
    int32_t ds_found_index(int32_t i) const;          // -1 when out of range
    _DSONEINFO *ds_found_device(int32_t i) const;     // nullptr when out of range

    // Shown list.
    int32_t ds_merge_results(int32_t fixed);
    bool ds_find_duplicate_ip() const;
    int32_t ds_show_count() const;
    _DSONEINFO *ds_device_at(int32_t pos) const;      // nullptr when out of range
    int32_t ds_index_at(int32_t pos) const;           // -1 when out of range
    // Takes the device at pos off the shown list; its record stays in the
    // device table, so a later search that finds it lists it again. Positions
    // after pos move down by one. false when pos is out of range.
    bool ds_remove_shown(int32_t pos);

    // Device table.
    int32_t ds_table_merge(const _DSDEVICE &dev);     // -1 when out of memory or released
    int32_t ds_table_count() const;
    _DSONEINFO *ds_table_at(int32_t index) const;     // nullptr when out of range

    // Jobs.
    // args: what the step reads besides data (a typed password, a firmware
    // path); the job holds them until it is done or cancelled.
    // watch: fired once the job has finished. in_chain: the command's
    // chain of jobs of the device (see JobChain).
    _CMDOBJ *ds_post_job(int32_t index, int32_t code, uint32_t data, uint32_t param,
                         bool auto_free, JobArgs args = {},
                         std::shared_ptr<JobWatch> watch = nullptr, JobInChain in_chain = {});
    void ds_cancel_device(_DSONEINFO &d);
    void ds_release_job(_CMDOBJ *job);
    Tdscfgthread &dispatcher() { return *m_dispatcher; }

    // IP Address Report list. date: whole days since 30 December 1899, time:
    // fraction of a day; the one-argument form takes the local clock.
    std::pair<int32_t, bool> ds_report_merge(const _IPREPORT &report);
    std::pair<int32_t, bool> ds_report_merge(const _IPREPORT &report, double date, double time);
    int32_t ds_report_count() const { return static_cast<int32_t>(m_ip_reports.size()); }
    _IPLINFO *ds_report_at(int32_t pos) const;
    void ds_report_clear();

    // Program end: ends the search, stops and joins the dispatcher and every
    // worker, closes every open handle, then frees the records and every job
    // and empties the device table, the found list and the shown list. Job
    // pointers and progress dialogs must not outlive this call.
    void ds_release_all();

private:
    int32_t table_merge_locked(const _DSDEVICE &dev);
    _CMDOBJ *post_locked(int32_t index, int32_t code, uint32_t data, uint32_t param,
                         bool auto_free, JobArgs args = {},
                         std::shared_ptr<JobWatch> watch = nullptr, JobInChain in_chain = {});
    void end_search_worker();
    void reap_stopped_searches();

    DeviceApi &m_api;
    const DsOptions m_options;
    WorkerContext m_worker_ctx;

    mutable std::mutex m_lock;                          // guards ds_table and found_list
    std::vector<std::unique_ptr<_DSONEINFO>> ds_table;
    std::vector<int32_t> found_list;
    std::vector<std::array<uint8_t, 6>> m_unknown_macs;  // of the last search
    std::atomic<int32_t> stop_enum{0};
    bool m_released = false;

    std::vector<int32_t> m_show_list;
    std::unique_ptr<TEnumThread> m_enum_thread;
    std::vector<std::unique_ptr<TEnumThread>> m_stopped_enum;   // stopped, maybe still running
    std::unique_ptr<Tdscfgthread> m_dispatcher;
    std::vector<std::unique_ptr<_IPLINFO>> m_ip_reports;
};

} // namespace sorvel
