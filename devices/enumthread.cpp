#include "enumthread.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "ds_text.h"
#include "op_log.h"

namespace sorvel {

namespace {
// The worker whose search runs on this thread (the library calls the search
// callback on the thread that searches).
thread_local const TEnumThread *t_current = nullptr;

// What the operation log needs of the search running on this thread: the
// devices that answered (each is logged once per search) and where their
// answers go on to.
struct SearchTally {
    DeviceApi *api = nullptr;
    OpLog *log = nullptr;
    vuve_search_cb next = nullptr;
    std::string step;
    std::vector<std::array<uint8_t, 6>> seen;
};
thread_local SearchTally *t_tally = nullptr;

int32_t tally_device(_DSDEVICE *dev)
{
    SearchTally *t = t_tally;
    if (t == nullptr)
        return 0;
    const int32_t r = t->next != nullptr ? t->next(dev) : 1;
    // 0: the search was stopped and the answer not taken.
    if (dev == nullptr || r == 0)
        return r;
    std::array<uint8_t, 6> mac;
    std::memcpy(mac.data(), dev->mac1, mac.size());
    if (std::find(t->seen.begin(), t->seen.end(), mac) != t->seen.end())
        return r;
    t->seen.push_back(mac);
    t->log->add(op_device(*t->api, *dev), t->step,
                r == 2 ? "answered (model not in the model table)" : "answered");
    return r;
}
} // namespace

bool TEnumThread::current_stopped()
{
    return t_current != nullptr && t_current->m_stop.is_set();
}

TEnumThread::TEnumThread(DeviceApi &api, uint32_t target_ip, vuve_search_cb on_device,
                         int32_t retries, int32_t wait_ms, OpLog *log)
    : m_api(api), m_target_ip(target_ip), m_on_device(on_device), m_retries(retries),
      m_wait_ms(wait_ms), m_log(log != nullptr ? *log : op_log())
{
}

TEnumThread::~TEnumThread()
{
    join();
}

void TEnumThread::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Execute(); });
}

void TEnumThread::join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void TEnumThread::Execute()
{
    t_current = this;
    // A negative value leaves the library's setting as it is.
    m_api.set_search_timing(m_wait_ms, m_retries);
    SearchTally tally;
    tally.api = &m_api;
    tally.log = &m_log;
    tally.next = m_on_device;
    tally.step = m_target_ip == 0xFFFFFFFFu ? "broadcast search" : "search by address";
    t_tally = &tally;
    // A search that finds nothing leaves the found list empty; the result
    // only goes to the log.
    const int32_t r = m_api.search(m_target_ip, tally_device, m_stop.fd());
    t_tally = nullptr;
    std::string result;
    const size_t n = tally.seen.size();
    if (n > 0)
        result = std::to_string(n) + (n == 1 ? " device answered" : " devices answered");
    else if (r != VUVE_OK)
        result = "no device answered (" + ds_result_text(r) + ")";
    else
        result = "no device answered";
    if (m_stop.is_set())
        result += ", stopped";
    m_log.add(OpDevice{std::string(), std::string(), ip_text(m_target_ip, false)}, tally.step,
              result);
    t_current = nullptr;
    m_finished.store(1, std::memory_order_release);
}

} // namespace sorvel
