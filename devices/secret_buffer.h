// Memory for secrets (passwords) and the process's core dump switch.
//
// SecretBuffer: pages that a core dump leaves out (MADV_DONTDUMP),
// zero-filled when handed out and wiped when given back.
//
// Small buffers (up to kSlotSize bytes: a device password, a login job's
// text) share pages of one process-wide pool, which keeps its pages for the
// life of the process; larger ones (a line read from a descriptor) get pages
// of their own, wiped and unmapped when the buffer goes. The buffers work
// even where the kernel refuses the advice; dump_excluded() says whether it
// took.
#pragma once
#include <cstddef>

namespace sorvel {

class SecretBuffer {
public:
    static constexpr size_t kSlotSize = 128;

    // size bytes of zeros (at least one byte is always allocated).
    explicit SecretBuffer(size_t size);
    ~SecretBuffer();
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;

    char *data() noexcept { return m_data; }
    const char *data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_size; }
    // Overwrites every byte with zero (not optimised away).
    void wipe() noexcept;
    bool dump_excluded() const noexcept { return m_dump_excluded; }

private:
    char *m_data = nullptr;
    size_t m_size = 0;
    bool m_pooled = false;
    bool m_dump_excluded = false;
};

// Overwrites len bytes at p with zeros in a way the compiler keeps.
void wipe_secret(void *p, size_t len) noexcept;

// Turns core dumps of this process off for the rest of its run
// (PR_SET_DUMPABLE 0: no core file, no ptrace attach by the same user, and
// /proc/PID owned by root). The programs that hold passwords call it first
// thing in main. Returns false when the kernel refused.
bool forbid_core_dumps() noexcept;

} // namespace sorvel
