#include "secret_buffer.h"

#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace sorvel {

namespace {

size_t page_size()
{
    static const size_t size = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<size_t>(s) : size_t{4096};
    }();
    return size;
}

// Maps len bytes (a multiple of the page size) of zeroed memory that core
// dumps leave out. Throws std::bad_alloc when the kernel gives no memory.
char *map_secret_pages(size_t len, bool &excluded)
{
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    excluded = madvise(p, len, MADV_DONTDUMP) == 0;
    return static_cast<char *>(p);
}

// The shared pages of the small buffers, cut into slots of kSlotSize bytes.
// Slots given back are wiped and kept on a free list.
class SlotPool {
public:
    char *take(bool &excluded)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_free.empty()) {
            bool ok = false;
            char *page = map_secret_pages(page_size(), ok);
            m_excluded = ok;   // every page gets the same advice
            for (size_t off = page_size(); off >= SecretBuffer::kSlotSize;) {
                off -= SecretBuffer::kSlotSize;
                m_free.push_back(page + off);
            }
        }
        char *slot = m_free.back();
        m_free.pop_back();
        excluded = m_excluded;
        return slot;
    }

    void give_back(char *slot) noexcept
    {
        wipe_secret(slot, SecretBuffer::kSlotSize);
        std::lock_guard<std::mutex> g(m_lock);
        try {
            m_free.push_back(slot);
        } catch (...) {
            // The slot stays wiped and unused.
        }
    }

private:
    std::mutex m_lock;
    std::vector<char *> m_free;
    bool m_excluded = false;
};

SlotPool &pool()
{
    // Never destroyed: buffers of static records may go after main returns.
    static SlotPool *p = new SlotPool;
    return *p;
}

size_t mapped_length(size_t size)
{
    const size_t page = page_size();
    return (size + page - 1) / page * page;
}

} // namespace

void wipe_secret(void *p, size_t len) noexcept
{
    if (p == nullptr || len == 0)
        return;
    std::memset(p, 0, len);
    // The compiler cannot drop the stores: the memory escapes to an
    // instruction it cannot see through.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

SecretBuffer::SecretBuffer(size_t size) : m_size(size)
{
    const size_t want = size == 0 ? 1 : size;
    if (want <= kSlotSize) {
        m_data = pool().take(m_dump_excluded);
        m_pooled = true;
    } else {
        m_data = map_secret_pages(mapped_length(want), m_dump_excluded);
    }
}

SecretBuffer::~SecretBuffer()
{
    if (m_pooled) {
        pool().give_back(m_data);
        return;
    }
    const size_t len = mapped_length(m_size == 0 ? 1 : m_size);
    wipe_secret(m_data, len);
    munmap(m_data, len);
}

void SecretBuffer::wipe() noexcept { wipe_secret(m_data, m_size); }

bool forbid_core_dumps() noexcept { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

} // namespace sorvel
