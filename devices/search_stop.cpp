#include "search_stop.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sorvel {

SearchStop::SearchStop() noexcept : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SearchStop::~SearchStop()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SearchStop::set() noexcept
{
    if (m_set.exchange(true, std::memory_order_acq_rel))
        return;
    if (m_fd >= 0) {
        const uint64_t one = 1;
        // Non-blocking, and the counter is far from full: nothing to retry.
        (void)!::write(m_fd, &one, sizeof one);
    }
}

} // namespace sorvel
