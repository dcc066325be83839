#include "enumthread.h"

#include "device_api.h"

namespace sorvel {

namespace {
// The worker whose search runs on this thread (the library calls the search
// callback on the thread that searches).
thread_local const TEnumThread *t_current = nullptr;
} // namespace

bool TEnumThread::current_stopped()
{
    return t_current != nullptr && t_current->m_stop.load(std::memory_order_acquire) != 0;
}

TEnumThread::TEnumThread(DeviceApi &api, uint32_t target_ip, vuve_search_cb on_device,
                         int32_t retries, int32_t wait_ms)
    : m_api(api), m_target_ip(target_ip), m_on_device(on_device), m_retries(retries),
      m_wait_ms(wait_ms)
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
    // The result is not used: a search that finds nothing leaves the found
    // list empty.
    m_api.search(m_target_ip, m_on_device);
    t_current = nullptr;
    m_finished.store(1, std::memory_order_release);
}

} // namespace sorvel
