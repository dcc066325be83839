#include "bulk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "result.h"
#include "tcp.h"
#include "vuve_defs.h"

namespace vuve {

namespace {

// Waits up to ms for one of events on sock: 1 ready, 0 nothing came, -1 the
// wait failed. A signal does not shorten the wait. A socket in error counts
// as ready, so the send or receive that follows reports the failure at once.
int wait_socket(int sock, short events, uint32_t ms)
{
    const uint32_t start = tick_ms();
    for (;;) {
        const uint32_t spent = tick_ms() - start;
        const uint32_t left = spent >= ms ? 0 : ms - spent;
        pollfd p{sock, events, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<uint32_t>(left, INT_MAX)));
        if (r > 0)
            return (p.revents & POLLNVAL) != 0 ? -1 : 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Reads up to n bytes from the file's position into buf; fewer only at its
// end or on error.
size_t read_block(int fd, uint8_t *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, buf + got, n - got);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r == 0 || errno != EINTR)
            break;
    }
    return got;
}

// Sends len bytes from data in as few calls as the socket allows. The wait
// for writability is made only when the socket takes no more bytes: a socket
// that takes the bytes at once is writable, and asking first would cost a
// system call for the same answer. Every wait that runs out with the socket
// still full is a stall; stalls counts them over the whole transfer and the
// one past the limit ends the send. MSG_MORE tells the kernel that more of
// the stream follows, so that the segments are filled; the end of the stream
// goes without it and is pushed out at once.
Ir send_stream(int sock, const uint8_t *data, size_t len, bool more, const Timing &timing,
               int32_t &stalls)
{
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    size_t off = 0;
    while (off < len) {
        const ssize_t k = send(sock, data + off, len - off, flags);
        if (k > 0) {
            off += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Ir::network;
        const int w = wait_socket(sock, POLLOUT, timing.wait_ms);
        if (w < 0)
            return Ir::network;
        if (w == 0) {
            if (stalls >= timing.tries)
                return Ir::timeout;
            ++stalls;
        }
    }
    return Ir::ok;
}

// Commands whose final reply may carry status 0 for success.
bool accepts_status_zero(uint8_t cmd)
{
    switch (cmd) {
    case 4: case 5: case 6: case 7: case 8: case 11: case 12:
        return true;
    default:
        return false;
    }
}

Ir send_start(bool legacy, uint8_t cmd, int sock, uint32_t total, const Timing &timing)
{
    uint8_t req[8];
    uint8_t reply[4];
    size_t reply_len = 0;
    if (legacy) {
        req[0] = cmd;
        for (int i = 0; i < 4; ++i)
            req[1 + i] = static_cast<uint8_t>(total >> (8 * i));
        return tcp_transact_legacy(cmd, sock, req, 5, reply, 2, &reply_len, timing);
    }
    req[0] = cmd;
    req[1] = 1;
    req[2] = 0;
    req[3] = 4;
    for (int i = 0; i < 4; ++i)
        req[4 + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
    return tcp_transact(cmd, sock, req, 8, reply, 4, &reply_len, timing);
}

Ir bulk_send(bool legacy, uint8_t cmd, int sock, int fd, uint32_t total, const Timing &timing,
             uint32_t *elapsed_ms, bool *answered)
{
    if (answered != nullptr)
        *answered = false;
    // A handle without connection: fail the way a wait on no socket fails
    // rather than waiting out every try on nothing.
    if (sock < 0)
        return Ir::network;
    const int32_t code = VUVE_PROGRESS_COMMAND | cmd;

    // The file is read in blocks into this one buffer, allocated before the
    // start request so that a failure leaves the device untouched.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBulkBlock]);
    if (!block)
        return Ir::fail;

    Ir r = send_start(legacy, cmd, sock, total, timing);
    if (r != Ir::ok)
        return r;

    // The stream. The file is read a block at a time (a whole number of
    // pieces, so no piece spans two reads). Before a block leaves, each of its
    // pieces gets its progress call in order; a cancel at a piece sends only
    // the pieces before it, so nothing from the cancelled piece on leaves.
    // The block then goes to the socket in as few calls as it takes.
    uint32_t sent = 0;
    int32_t stalls = 0;
    while (sent < total) {
        const size_t want = std::min<size_t>(kBulkBlock, total - sent);
        const size_t have = read_block(fd, block.get(), want);
        size_t ready = 0;   // bytes of the block whose progress call let them go
        Ir stop = Ir::ok;
        while (ready < want) {
            const size_t len = std::min(kBulkPiece, want - ready);
            // A file that ends before the announced count cannot complete the
            // stream; stop rather than send bytes that are not the file's.
            if (have - ready < len) {
                stop = Ir::fail;
                break;
            }
            if (!timing.keep_going(code, VUVE_PHASE_SENDING,
                                   bulk_send_percent(sent + static_cast<uint32_t>(ready), total))) {
                stop = Ir::cancelled;
                break;
            }
            ready += len;
        }
        const bool more = stop == Ir::ok && total - sent > ready;
        const Ir s = send_stream(sock, block.get(), ready, more, timing, stalls);
        if (s != Ir::ok)
            return s;
        if (stop != Ir::ok)
            return stop;
        sent += static_cast<uint32_t>(ready);
    }
    if (!timing.keep_going(code, VUVE_PHASE_SENDING, 100))
        return Ir::cancelled;

    // The device processes what it received. Its reply is taken as soon as it
    // arrives; the wait for it is cut into looks of up to 500 ms so that the
    // percentage moves and a cancel is noticed.
    const uint32_t start = tick_ms();
    uint32_t elapsed = 0;
    for (;;) {
        elapsed = tick_ms() - start;
        if (!timing.keep_going(code, VUVE_PHASE_PROCESSING,
                               bulk_wait_percent(elapsed, timing.processing_wait)))
            return Ir::cancelled;
        const int w = wait_socket(sock, POLLIN, kBulkProcessingPoll);
        if (w < 0)
            return Ir::network;
        elapsed = tick_ms() - start;
        if (w > 0 || elapsed >= timing.processing_wait)
            break;
    }
    // Too late counts as failed even when the reply came in meanwhile.
    if (elapsed >= timing.processing_wait)
        return Ir::timeout;
    if (elapsed_ms != nullptr)
        *elapsed_ms = elapsed;
    if (!timing.keep_going(code, VUVE_PHASE_PROCESSING, 100))
        return Ir::cancelled;

    // One receive call; room for more than the expected size so that an
    // overlong reply is seen as such.
    uint8_t reply[16];
    ssize_t n;
    do {
        n = recv(sock, reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    if (answered != nullptr)
        *answered = bulk_final_reply_well_formed(legacy, cmd, reply, n);
    return legacy ? bulk_final_reply_legacy(cmd, reply, n) : bulk_final_reply(cmd, reply, n);
}

} // namespace

int32_t bulk_send_percent(uint32_t sent, uint32_t total)
{
    if (total == 0)
        return 100;
    return static_cast<int32_t>(uint64_t{sent} * 100 / total / 10 * 10);
}

int32_t bulk_wait_percent(uint32_t elapsed, uint32_t processing_wait)
{
    if (processing_wait == 0)
        return 100;
    const uint64_t p = uint64_t{elapsed} * 100 / processing_wait / 10 * 10;
    return static_cast<int32_t>(std::min<uint64_t>(p, 100));
}

bool bulk_final_reply_well_formed(bool legacy, uint8_t cmd, const uint8_t *reply, ptrdiff_t n)
{
    if (legacy)
        return n == 2 && reply[0] == cmd;
    return n == 4 && reply[0] == cmd && reply[2] == 0 && reply[3] == 0;
}

Ir bulk_final_reply(uint8_t cmd, const uint8_t *reply, ptrdiff_t n)
{
    if (!bulk_final_reply_well_formed(false, cmd, reply, n))
        return Ir::fail;
    const uint8_t status = reply[1];
    if (status == 1)
        return Ir::ok;
    if (status == 0)
        return accepts_status_zero(cmd) ? Ir::ok : Ir::fail;
    return device_status_failure(status);
}

Ir bulk_final_reply_legacy(uint8_t cmd, const uint8_t *reply, ptrdiff_t n)
{
    if (!bulk_final_reply_well_formed(true, cmd, reply, n))
        return Ir::fail;
    switch (reply[1]) {
    case 0xFC: case 0xFD: case 0xFE: case 0xFF:
        return device_status_failure(reply[1]);
    default:
        return Ir::ok;
    }
}

Ir tcp_bulk_send(uint8_t cmd, int sock, int fd, uint32_t total, const Timing &timing,
                 uint32_t *elapsed_ms, bool *answered)
{
    return bulk_send(false, cmd, sock, fd, total, timing, elapsed_ms, answered);
}

Ir tcp_bulk_send_legacy(uint8_t cmd, int sock, int fd, uint32_t total, const Timing &timing,
                        uint32_t *elapsed_ms, bool *answered)
{
    return bulk_send(true, cmd, sock, fd, total, timing, elapsed_ms, answered);
}

} // namespace vuve
