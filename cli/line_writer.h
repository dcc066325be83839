// The writer behind `sorvel`'s standard output: whole lines or nothing.
//
// Text is kept until written in pieces that end at a line end and fit the
// pipe's atomic size (PIPE_BUF), so that a reader never sees half a line
// however the writes are cut short. A piece that was begun is finished, even
// after an interrupt (a second interrupt ends the program at once). Once the
// program was interrupted, a line not yet begun is written only when the
// output takes it at once; a blocked output (a pager that does not read)
// drops it and every line after it, so that the interrupt ends the program.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sorvel {

class LineWriter {
public:
    struct Io {
        // write(2) on the output: bytes written, or -1 with errno.
        std::function<ssize_t(const char *, size_t)> write;
        // Whether the output takes a piece now without blocking.
        std::function<bool()> ready;
        // Whether the program was interrupted.
        std::function<bool()> interrupted;
    };
    static constexpr size_t kAtomicPiece = 4096;   // PIPE_BUF on Linux

    explicit LineWriter(Io io) : m_io(std::move(io)) {}

    void append(std::string_view text) { m_pending.append(text); }
    size_t pending() const { return m_pending.size(); }

    enum class Status { ok, dropped, failed };
    // Writes every complete line; with `all` an unfinished last line too.
    // `dropped`: the program was interrupted while the output did not take
    // the next line; it and the rest were discarded (dropped_lines counts
    // them). `failed`: a write error (error() holds its errno); nothing more
    // is written.
    Status flush(bool all);

    int error() const { return m_errno; }
    size_t dropped_lines() const { return m_dropped_lines; }
    bool cut_by_interrupt() const { return m_dropped_lines > 0; }

private:
    size_t next_piece(bool all) const;
    void drop();

    Io m_io;
    std::string m_pending;
    bool m_in_piece = false;   // the first bytes of m_pending continue a begun line
    bool m_failed = false;
    int m_errno = 0;
    size_t m_dropped_lines = 0;
};

} // namespace sorvel
