// The search worker: runs one library search on its own thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "search_stop.h"
#include "vuve.h"

namespace sorvel {

class DeviceApi;
class OpLog;

class TEnumThread {
public:
    // Created idle; start() runs Execute on a new thread. Each device that
    // answers and the end of the search go to log (nullptr: op_log()).
    TEnumThread(DeviceApi &api, uint32_t target_ip, vuve_search_cb on_device, int32_t retries,
                int32_t wait_ms, OpLog *log = nullptr);
    // Joins the thread: a worker is never freed while it runs.
    ~TEnumThread();
    TEnumThread(const TEnumThread &) = delete;
    TEnumThread &operator=(const TEnumThread &) = delete;

    void start();
    void join();
    // True once the search has returned.
    bool finished() const { return m_finished.load(std::memory_order_acquire) != 0; }
    // This search is over for its list: the library's search leaves its
    // wait for replies at once, and the search callback refuses every further
    // answer (it asks current_stopped()). Any thread; does not wait.
    void request_stop() noexcept { m_stop.set(); }
    // On a search worker's thread: whether its search was asked to stop.
    // False on any other thread.
    static bool current_stopped();

    // Sets the search timing, runs the search and marks the worker finished.
    void Execute();

private:
    DeviceApi &m_api;
    const uint32_t m_target_ip;
    const vuve_search_cb m_on_device;
    const int32_t m_retries;
    const int32_t m_wait_ms;
    OpLog &m_log;
    std::atomic<int32_t> m_finished{0};
    SearchStop m_stop;
    std::thread m_thread;
};

} // namespace sorvel
