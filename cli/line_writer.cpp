#include "line_writer.h"

#include <algorithm>
#include <cerrno>

namespace sorvel {

size_t LineWriter::next_piece(bool all) const
{
    const size_t first_end = m_pending.find('\n');
    if (first_end == std::string::npos)
        return all ? m_pending.size() : 0;
    // A begun line, or one longer than an atomic write: that line alone.
    if (m_in_piece || first_end + 1 > kAtomicPiece)
        return first_end + 1;
    // As many whole lines as fit one atomic write.
    const size_t limit = std::min(m_pending.size(), kAtomicPiece);
    const size_t last_end = m_pending.rfind('\n', limit - 1);
    return last_end + 1;
}

void LineWriter::drop()
{
    size_t lines = static_cast<size_t>(std::count(m_pending.begin(), m_pending.end(), '\n'));
    if (!m_pending.empty() && m_pending.back() != '\n')
        ++lines;
    m_dropped_lines += std::max<size_t>(lines, 1);
    m_pending.clear();
}

LineWriter::Status LineWriter::flush(bool all)
{
    if (m_failed)
        return Status::failed;
    while (!m_pending.empty()) {
        const size_t n = next_piece(all);
        if (n == 0)
            break;
        if (!m_in_piece && m_io.interrupted() && !m_io.ready()) {
            drop();
            return Status::dropped;
        }
        const ssize_t r = m_io.write(m_pending.data(), n);
        if (r < 0 && errno == EINTR)
            continue;   // checked again above; a begun piece goes on
        if (r <= 0) {
            m_failed = true;
            m_errno = r < 0 ? errno : EIO;
            return Status::failed;
        }
        const size_t done = static_cast<size_t>(r);
        m_in_piece = done < n && m_pending[done - 1] != '\n';
        m_pending.erase(0, done);
    }
    return m_dropped_lines > 0 ? Status::dropped : Status::ok;
}

} // namespace sorvel
