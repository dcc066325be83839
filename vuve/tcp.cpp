// TCP transport to a device's configuration port: the connect with its
// deadline, the one-request-one-reply exchanges of both generations and the
// dispatch of a command by its table key.
#include "tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "result.h"
#include "tcp_commands.h"
#include "udp.h"
#include "vksock/iphelp.h"
#include "vuve_defs.h"

namespace vuve {

namespace {

bool set_nonblocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

Ir close_with(int fd, Ir result)
{
    close(fd);
    return result;
}

// Commands whose reply with status 0 still counts as success.
constexpr bool status0_accepted(uint8_t cmd)
{
    switch (cmd) {
    case 4: case 5: case 6: case 7: case 8: case 11: case 12: case 13:
        return true;
    default:
        return false;
    }
}

} // namespace

Ir device_status_failure(uint8_t status)
{
    switch (status) {
    case 0xFB: return Ir::param;
    case 0xFC: return Ir::refused;
    case 0xFD: return Ir::timeout;
    case 0xFE: return Ir::device;
    case 0xFF: return Ir::refused;
    default:   return Ir::fail;
    }
}

namespace {

// The result of a device status byte (framed reply offset 1).
Ir framed_status(uint8_t cmd, uint8_t status)
{
    switch (status) {
    case 0x01: return Ir::ok;
    case 0x00: return status0_accepted(cmd) ? Ir::ok : Ir::fail;
    default:   return device_status_failure(status);
    }
}

// Sends the request and takes the reply from a single receive: the waits,
// callback calls and results shared by both generations. On 1, *got holds
// the bytes received (possibly 0 when the device closed the connection).
Ir send_and_receive(uint8_t cmd, int sock, const uint8_t *req, size_t req_len,
                    uint8_t *reply, size_t reply_cap, size_t *got, const Timing &timing)
{
    *got = 0;
    if (sock < 0)
        return Ir::network;
    // The result of the send is not examined: a failed send shows up as
    // empty waits or a bad reply.
    (void)send(sock, req, req_len, MSG_NOSIGNAL);

    const int wait = timing.wait_ms > INT_MAX ? INT_MAX : static_cast<int>(timing.wait_ms);
    const int32_t code = VUVE_PROGRESS_COMMAND | cmd;
    int32_t counter = 0;
    for (;;) {
        pollfd p{sock, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR)
            return Ir::network;
        if (r > 0) {
            if (p.revents & POLLNVAL)
                return Ir::network;
            break;
        }
        if (!timing.keep_going(code))
            return Ir::cancelled;
        if (counter < timing.tries) {
            ++counter;
            continue;
        }
        return Ir::timeout;
    }

    ssize_t n = recv(sock, reply, reply_cap, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return Ir::ok;   // nothing after all: the checks see an empty reply
        return Ir::network;
    }
    *got = static_cast<size_t>(n);
    return Ir::ok;
}

} // namespace

Ir tcp_connect(uint32_t addr, int *sock, const Timing &timing, bool framed)
{
    if (sock == nullptr)
        return Ir::network;
    *sock = -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Ir::network;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr;
    to.sin_port = htons(framed ? kFramedTcpPort : kLegacyTcpPort);

    if (!set_nonblocking(fd, true))
        return close_with(fd, Ir::network);

    bool connected = false;
    // A refused attempt ends the connect without a connection, but the
    // caller still sees it run to the deadline with the callback consulted.
    bool refused = false;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
        connected = true;
    else if (errno == ECONNREFUSED)
        refused = true;
    else if (errno != EINPROGRESS)
        return close_with(fd, Ir::network);

    if (!connected) {
        // Each wait lasts (wait per try) microseconds; the whole connect
        // gives up after (wait per try) x (tries) milliseconds.
        const timespec per_wait{static_cast<time_t>(timing.wait_ms / 1000000u),
                                static_cast<long>(timing.wait_ms % 1000000u) * 1000L};
        const uint64_t deadline =
            static_cast<uint64_t>(timing.wait_ms) *
            static_cast<uint64_t>(timing.tries > 0 ? timing.tries : 0);
        const uint32_t start = tick_ms();
        for (;;) {
            if (!refused) {
                pollfd p{fd, POLLOUT, 0};
                int r = ppoll(&p, 1, &per_wait, nullptr);
                if (r < 0 && errno != EINTR)
                    return close_with(fd, Ir::network);
                if (r > 0) {
                    if (p.revents & POLLNVAL)
                        return close_with(fd, Ir::network);
                    // Linux reports a failed attempt as writable with the
                    // error pending on the socket: that is no connection.
                    int err = 0;
                    socklen_t len = sizeof err;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                        return close_with(fd, Ir::network);
                    if (err == 0 && (p.revents & POLLOUT) != 0 &&
                        (p.revents & (POLLERR | POLLHUP)) == 0) {
                        connected = true;
                        break;
                    }
                    refused = true;
                }
            } else {
                // The socket stays writable from now on: sleep the wait
                // instead of polling, so the processor does not spin.
                timespec left = per_wait;
                while (nanosleep(&left, &left) != 0 && errno == EINTR) {
                }
            }
            const uint32_t elapsed = tick_ms() - start;
            if (elapsed >= deadline)
                return close_with(fd, Ir::timeout);
            if (!timing.keep_going(VUVE_PROGRESS_CONNECT))
                return close_with(fd, Ir::cancelled);
        }
    }

    if (!set_nonblocking(fd, false))
        return close_with(fd, Ir::network);
    *sock = fd;
    return Ir::ok;
}

Ir tcp_close(int sock)
{
    if (sock >= 0)
        close(sock);
    return Ir::ok;
}

Ir tcp_transact(uint8_t cmd, int sock, const uint8_t *req, size_t req_len, uint8_t *reply,
                size_t reply_cap, size_t *reply_len, const Timing &timing)
{
    size_t n = 0;
    Ir r = send_and_receive(cmd, sock, req, req_len, reply, reply_cap, &n, timing);
    if (reply_len != nullptr)
        *reply_len = n;
    if (r != Ir::ok)
        return r;
    return tcp_check_reply(cmd, reply, n, reply_cap);
}

Ir tcp_check_reply(uint8_t cmd, const uint8_t *reply, size_t n, size_t reply_cap)
{
    // One receive is the whole reply: a reply the network split fails the
    // length check. A reply shorter than the header cannot be checked at all.
    if (n > reply_cap || n < 4)
        return Ir::fail;
    if (reply[0] != cmd)
        return Ir::fail;
    if (get_be16(reply + 2) != static_cast<uint16_t>(n - 4))
        return Ir::fail;
    return framed_status(cmd, reply[1]);
}

Ir tcp_transact_legacy(uint8_t cmd, int sock, const uint8_t *req, size_t req_len,
                       uint8_t *reply, size_t reply_cap, size_t *reply_len,
                       const Timing &timing)
{
    size_t n = 0;
    Ir r = send_and_receive(cmd, sock, req, req_len, reply, reply_cap, &n, timing);
    if (reply_len != nullptr)
        *reply_len = n;
    if (r != Ir::ok)
        return r;
    return tcp_check_reply_legacy(cmd, reply, n, reply_cap);
}

Ir tcp_check_reply_legacy(uint8_t cmd, const uint8_t *reply, size_t n, size_t reply_cap)
{
    if (n > reply_cap || n < 1)
        return Ir::fail;
    if (reply[0] != cmd)
        return Ir::fail;
    switch (cmd) {
    case 0:
        return n >= 2 && reply[1] == 1 ? Ir::ok : Ir::fail;
    case 20:
        return n >= 2 && reply[1] == 4 ? Ir::ok : Ir::fail;
    case 13:
        if (n < 2)
            return Ir::fail;
        switch (reply[1]) {
        case 0xFC: case 0xFF: return Ir::refused;
        case 0xFD:            return Ir::timeout;
        case 0xFE:            return Ir::device;
        default:              return Ir::ok;
        }
    default:
        return Ir::ok;
    }
}

Ir tcp_dispatch(TcpKey key, Slot &slot, uintptr_t b, uintptr_t c, const Timing &timing)
{
    if (!slot.device)
        return Ir::fail;
    const TcpCommand *row = tcp_find_command(key_value(key));
    if (row == nullptr)
        return Ir::no_command;   // a key the table does not hold: nothing is sent
    TempReach reach(*slot.device);
    return row->encode(*row, slot.tcp_socket, b, c, timing);
}

} // namespace vuve
