/*
 * Opens the UDP sockets of a search or command, sends requests from them and picks the matching
 * reply out of what arrives. A caller fills a UdpSet with one of the open functions; udp_transact
 * and udp_transact_legacy then drain it, send, and leave udp_wait_reply to poll and judge
 * datagrams until one settles the exchange or the time is up. Each set belongs to its caller, but
 * a process-wide record of fixed-port sockets links them: closing one set can wake a thread that
 * waits to open another.
 */
#include "udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "localaddr.h"
#include "result.h"

namespace vuve {

namespace {

// Large enough that a burst of 1024 search replies is not dropped by the kernel.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

int open_udp_socket()
{
    // Non-blocking matters twice: udp_drain reads until EAGAIN, and udp_poll must not hang when a
    // socket reported ready has nothing to read.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Without SO_BROADCAST the kernel refuses sends to a broadcast address, so failure here gives
    // up the socket, while a smaller receive buffer is tolerated.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        close(fd);
        return -1;
    }
    int size = kReceiveBufferBytes;
    // The forced form passes the system limit when we have the right to;
    // otherwise the ordinary form gets what the limit allows.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

bool bind_to(int fd, uint32_t addr, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    return bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
}

// The fixed-port sockets of this process: how many are open, and a signal
// for those waiting for one to close.
struct FixedPorts {
    std::mutex lock;
    std::condition_variable closed;
    int held = 0;
    // Goes up once per set closed with fixed ports in it. A waiter compares it with an earlier
    // reading, so a close that happens before it starts waiting is not missed.
    uint64_t closings = 0;
};

FixedPorts &fixed_ports()
{
    static FixedPorts ports;
    return ports;
}

// How often a wait for a fixed port looks at the progress callback.
constexpr auto kFixedPortLook = std::chrono::milliseconds(50);

void add_entry(UdpSet &set, int fd, uint32_t local, SockKind kind)
{
    // The set owns fd from here on. There is no bounds check: callers add at most two entries per
    // address, which fits the capacity of 32 for 16 addresses.
    UdpEntry &e = set.entry[set.count++];
    e.fd = fd;
    e.local = local;
    e.kind = kind;
    if (kind == SockKind::fixed) {
        FixedPorts &p = fixed_ports();
        std::lock_guard<std::mutex> g(p.lock);
        ++p.held;
    }
}

// Binds fd to the first free fixed-port candidate on addr from k on; the
// candidate taken, or kFixedPortCandidates when none was free.
int bind_fixed(int fd, uint32_t addr, int k)
{
    // Any bind failure moves on to the next candidate, not just a port in use. The ports run 1028,
    // 5124, 9220 and so on up to 62468 for k = 15.
    while (k < kFixedPortCandidates && !bind_to(fd, addr, fixed_port_candidate(k)))
        ++k;
    return k;
}

// Waits until a socket of the set is readable, at most ms milliseconds; a
// stop descriptor (stop_fd >= 0) that becomes readable ends the wait too.
void wait_readable(const UdpSet &set, int ms, int stop_fd)
{
    // One slot more than the set can hold, for the stop descriptor.
    pollfd fds[kUdpSetCapacity + 1];
    nfds_t n = 0;
    for (int i = 0; i < set.count; ++i) {
        if (set.entry[i].fd >= 0)
            fds[n++] = pollfd{set.entry[i].fd, POLLIN, 0};
    }
    if (stop_fd >= 0)
        fds[n++] = pollfd{stop_fd, POLLIN, 0};
    if (n == 0) {
        // With nothing to poll, sleeping keeps the caller's loop from spinning until its time is
        // up.
        sleep_ms(static_cast<uint32_t>(ms));
        return;
    }
    // The result is not needed: the caller looks at the sockets and the stop descriptor again
    // itself.
    poll(fds, n, ms);
}

} // namespace

UdpSet::~UdpSet()
{
    udp_close_sockets(*this);
}

Ir udp_open_sockets(UdpSet &set, bool per_address)
{
    udp_close_sockets(set);
    if (local_addr_refresh() == 0)
        return Ir::network;
    int32_t n = per_address ? local_addr_count() : 1;
    if (n > kLocalAddrMax)
        n = kLocalAddrMax;

    for (int32_t i = 0; i < n; ++i) {
        uint32_t addr = per_address ? local_addr_get(i) : INADDR_ANY;
        int fd = open_udp_socket();
        if (fd < 0) {
            udp_close_sockets(set);
            return Ir::network;
        }
        // An address that cannot be bound is left out rather than failing the whole set, so Ir::ok
        // does not promise a socket for every address.
        if (bind_to(fd, addr, 0))
            add_entry(set, fd, addr, SockKind::reply);
        else
            close(fd);
    }

    int k = 0;   // not reset between addresses
    for (int32_t i = 0; i < n; ++i) {
        uint32_t addr = per_address ? local_addr_get(i) : INADDR_ANY;
        int fd = open_udp_socket();
        if (fd < 0) {
            udp_close_sockets(set);
            return Ir::network;
        }
        // Each address starts at the candidate the previous one took. If 1028 is busy on the first
        // address and it gets 5124, the second begins at 5124 and does not try 1028. Once k
        // reaches 16, the remaining addresses get no fixed-port socket.
        k = bind_fixed(fd, addr, k);
        if (k < kFixedPortCandidates)
            add_entry(set, fd, addr, SockKind::fixed);
        else
            close(fd);
    }
    return Ir::ok;
}

Ir udp_open_command_sockets(UdpSet &set, bool legacy, uint8_t cmd, const Timing &timing)
{
    udp_close_sockets(set);
    int fd = open_udp_socket();
    if (fd < 0)
        return Ir::network;
    if (bind_to(fd, INADDR_ANY, 0))
        add_entry(set, fd, INADDR_ANY, SockKind::reply);
    else
        close(fd);
    if (!legacy)
        return Ir::ok;

    fd = open_udp_socket();
    if (fd < 0) {
        udp_close_sockets(set);
        return Ir::network;
    }
    FixedPorts &p = fixed_ports();
    for (;;) {
        uint64_t closings;
        {
            std::lock_guard<std::mutex> g(p.lock);
            // Read before the binds are tried, so that a port closed during the attempts shows up
            // as a changed count below.
            closings = p.closings;
        }
        if (bind_fixed(fd, INADDR_ANY, 0) < kFixedPortCandidates) {
            add_entry(set, fd, INADDR_ANY, SockKind::fixed);
            return Ir::ok;
        }
        std::unique_lock<std::mutex> g(p.lock);
        // Every port is taken and none by us: another program holds them,
        // and waiting would not end.
        if (p.held == 0) {
            g.unlock();
            close(fd);
            udp_close_sockets(set);
            return Ir::network;
        }
        // A port closed since the binds were tried: try again at once.
        if (p.closings == closings)
            p.closed.wait_for(g, kFixedPortLook, [&] { return p.closings != closings; });
        // The callback runs without the lock, since it may take long and other threads need the
        // lock to record their closed ports.
        g.unlock();
        if (!timing.keep_going(cmd)) {
            close(fd);
            udp_close_sockets(set);
            return Ir::cancelled;
        }
    }
}

int udp_fixed_ports_held()
{
    FixedPorts &p = fixed_ports();
    std::lock_guard<std::mutex> g(p.lock);
    return p.held;
}

void udp_close_sockets(UdpSet &set)
{
    // Counted first and recorded after the loop, so the lock is taken once per set and not at all
    // for a set without fixed ports. The sockets are closed before the count changes, so a woken
    // waiter finds the ports already released.
    int fixed = 0;
    for (int i = 0; i < set.count; ++i) {
        if (set.entry[i].fd >= 0) {
            close(set.entry[i].fd);
            if (set.entry[i].kind == SockKind::fixed)
                ++fixed;
        }
        set.entry[i].fd = -1;
    }
    // With the count at zero, a second call, such as the one from the destructor, does nothing.
    set.count = 0;
    if (fixed > 0) {
        FixedPorts &p = fixed_ports();
        {
            std::lock_guard<std::mutex> g(p.lock);
            p.held -= fixed;
            ++p.closings;
        }
        p.closed.notify_all();
    }
}

Ir udp_send(UdpSet &set, uint32_t dst, uint16_t port, const uint8_t *data, size_t len,
            SockKind kind)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = dst;
    to.sin_port = htons(port);
    bool sent = false;
    // Goes on after a success, so that a search leaves from every local address. A set with no
    // socket of this kind yields Ir::network.
    for (int i = 0; i < set.count; ++i) {
        const UdpEntry &e = set.entry[i];
        if (e.fd < 0 || e.kind != kind)
            continue;
        ssize_t r = sendto(e.fd, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
                           sizeof to);
        if (r == static_cast<ssize_t>(len))
            sent = true;
    }
    return sent ? Ir::ok : Ir::network;
}

Ir udp_poll(UdpSet &set, uint8_t *buf, size_t size, UdpDatagram &out, SockKind kind,
            int wait_ms)
{
    out = UdpDatagram{};
    out.kind = kind;
    pollfd fds[kUdpSetCapacity];
    // Maps a poll slot back to its set entry, as entries of the other kind are skipped.
    int index[kUdpSetCapacity];
    nfds_t n = 0;
    for (int i = 0; i < set.count; ++i) {
        if (set.entry[i].fd >= 0 && set.entry[i].kind == kind) {
            fds[n] = pollfd{set.entry[i].fd, POLLIN, 0};
            index[n++] = i;
        }
    }
    if (n == 0)
        return Ir::ok;
    int ready = poll(fds, n, wait_ms);
    // A signal counts as nothing received, and the caller's loop simply comes round again.
    if (ready < 0)
        return errno == EINTR ? Ir::ok : Ir::network;
    if (ready == 0)
        return Ir::ok;

    for (nfds_t j = 0; j < n; ++j) {
        // POLLERR is taken too, because recvfrom then fetches and clears the pending error; left
        // alone, it would make every later poll return at once.
        if ((fds[j].revents & (POLLIN | POLLERR)) == 0)
            continue;
        const UdpEntry &e = set.entry[index[j]];
        out.local = e.local;
        uint8_t datagram[kUdpReceiveBuffer];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // MSG_TRUNC makes recvfrom return the full datagram length even when it exceeds the
        // buffer: 3000 bytes give r = 3000, which the check against 2048 catches.
        ssize_t r = recvfrom(e.fd, datagram, sizeof datagram, MSG_TRUNC,
                             reinterpret_cast<sockaddr *>(&from), &from_len);
        if (r < 0) {
            // An ICMP error of an earlier send, or nothing after all.
            if (errno == ECONNREFUSED || errno == EAGAIN || errno == EWOULDBLOCK ||
                errno == EINTR || errno == EHOSTUNREACH || errno == ENETUNREACH)
                return Ir::ok;
            return Ir::network;
        }
        if (static_cast<size_t>(r) > sizeof datagram)
            return Ir::ok;   // truncated: counts as nothing received
        // A datagram longer than the caller's buffer is cut without an error: 100 bytes into a
        // size of 24 give out.len = 24.
        size_t copy = static_cast<size_t>(r) < size ? static_cast<size_t>(r) : size;
        std::memcpy(buf, datagram, copy);
        out.len = copy;
        out.from = from.sin_addr.s_addr;
        out.from_port = ntohs(from.sin_port);
        if (out.local == INADDR_ANY) {
            // Commands bind to any address; report the address the datagram
            // arrived on as the local address.
            sockaddr_in self{};
            socklen_t self_len = sizeof self;
            if (getsockname(e.fd, reinterpret_cast<sockaddr *>(&self), &self_len) == 0)
                out.local = self.sin_addr.s_addr;
        }
        return Ir::ok;
    }
    return Ir::ok;
}

void udp_drain(UdpSet &set)
{
    for (int i = 0; i < set.count; ++i) {
        if (set.entry[i].fd < 0)
            continue;
        // An empty datagram makes recv return 0, so the loop tests for >= 0; stopping at 0 would
        // leave the datagrams behind it queued.
        uint8_t datagram[kUdpReceiveBuffer];
        // Non-blocking sockets: ends at EAGAIN (or any other error).
        while (recv(set.entry[i].fd, datagram, sizeof datagram, 0) >= 0) {
        }
    }
}

bool udp_sent_by(const UdpAnswerOf &req, const UdpDatagram &got)
{
    const bool anyone = req.addr == 0 || req.addr == 0xFFFFFFFFu;
    return anyone || (got.from == req.addr && got.from_port == req.port);
}

Ir udp_wait_reply(UdpSet &set, uint8_t cmd, uint32_t expected, uint8_t *buf, size_t size,
                  UdpDatagram &out, const Timing &timing, const UdpAnswerOf *req)
{
    const uint32_t start = tick_ms();
    for (;;) {
        // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. The limit covers the whole wait, and datagrams passed over do not extend it.
        uint32_t elapsed = tick_ms() - start;
        if (elapsed > timing.wait_ms)
            return Ir::timeout;
        if (timing.stop_asked() || !timing.keep_going(cmd))
            return Ir::cancelled;

        Ir r = udp_poll(set, buf, size, out, SockKind::reply);
        if (r != Ir::ok)
            return r;
        if (out.len == 0) {
            r = udp_poll(set, buf, size, out, SockKind::fixed);
            if (r != Ir::ok)
                return r;
        }
        if (out.len == 0) {
            uint32_t left = timing.wait_ms - elapsed;
            // Slices of at most 10 ms keep the progress callback running. The extra millisecond
            // lets the last slice cross the limit: with 1000 allowed and 995 gone, it waits 6 and
            // the next round sees 1001 and times out.
            wait_readable(set, static_cast<int>(left < 10 ? left + 1 : 10), timing.stop_fd);
            continue;
        }

        // Another sender's datagram is passed over, a refusal too.
        if (req != nullptr && !udp_sent_by(*req, out))
            continue;
        switch (udp_check_reply(buf, out.len, out.kind, cmd, expected)) {
        case UdpVerdict::accept: return Ir::ok;
        case UdpVerdict::denied: return Ir::denied;
        case UdpVerdict::skip: break;
        }
    }
}

UdpVerdict udp_check_reply(const uint8_t *buf, size_t len, SockKind kind, uint8_t cmd,
                           uint32_t expected)
{
    if (len < 2)
        return UdpVerdict::skip;
    // A reply repeats the command with the top bit set: command 0x16 is answered by 0x96.
    if (cmd != 0xFF && buf[0] != (cmd | 0x80))
        return UdpVerdict::skip;
    if (buf[1] != 0) {
        // Only code 6 on a fixed-port socket ends the wait as a refusal. Other non-zero codes are
        // skipped, so the exchange times out if nothing better follows.
        if (kind == SockKind::fixed && buf[1] == 6)
            return UdpVerdict::denied;
        return UdpVerdict::skip;
    }
    if (kind == SockKind::reply) {
        uint32_t word = 0;
        if (len < 8)
            return UdpVerdict::skip;
        // The word is compared as it lies in memory, without byte swapping. transact expects 0
        // here, the value udp_framed_header puts in the same four bytes of the request.
        std::memcpy(&word, buf + 4, 4);
        if (word != expected)
            return UdpVerdict::skip;
    }
    return UdpVerdict::accept;
}

void udp_framed_header(uint8_t *out, uint8_t cmd, uint16_t len, uint32_t id, uint16_t model,
                       const uint8_t mac[6])
{
    out[0] = cmd;
    out[1] = 0;
    // The length is big-endian and covers the header too, so a request with a 2-byte parameter
    // passes 22. The id and model below are copied in the byte order they are held in.
    put_be16(out + 2, len);
    std::memset(out + 4, 0, 4);
    std::memcpy(out + 8, &id, 4);
    std::memcpy(out + 12, &model, 2);
    std::memcpy(out + 14, mac, 6);
}

void udp_legacy_header(uint8_t *out, uint8_t cmd, uint16_t len)
{
    out[0] = cmd;
    out[1] = 0;
    put_be16(out + 2, len);
    out[4] = 0;
    out[5] = 0;
}

namespace {

Ir transact(uint8_t cmd, UdpSet &set, const UdpAnswerOf &answer, SockKind from_kind,
            const uint8_t *req, size_t req_len, uint8_t *reply, size_t reply_size,
            size_t *reply_len, const Timing &timing)
{
    // Late or repeated answers to earlier exchanges on these ports.
    udp_drain(set);
    const int32_t sends = timing.tries > 0 ? timing.tries : 1;
    // Only a timeout leads to another send; a refusal, a cancel or a socket error returns at once.
    // With the default timing, a silent device costs about 5 × 1000 ms. The drain is not repeated
    // between sends, so a late answer to an earlier send still counts.
    for (int32_t i = 0; i < sends; ++i) {
        if (udp_send(set, answer.addr, answer.port, req, req_len, from_kind) != Ir::ok)
            return Ir::network;
        UdpDatagram got;
        Ir r = udp_wait_reply(set, cmd, 0, reply, reply_size, got, timing, &answer);
        if (r == Ir::timeout)
            continue;
        // Written on success only; after any other result the caller's value is unchanged.
        if (r == Ir::ok && reply_len != nullptr)
            *reply_len = got.len;
        return r;
    }
    return Ir::timeout;
}

} // namespace

Ir udp_transact(uint8_t cmd, UdpSet &set, uint32_t dst, const uint8_t *req, size_t req_len,
                uint8_t *reply, size_t reply_size, size_t *reply_len, const Timing &timing)
{
    // The port serves twice: the request goes to it, and an answer must come from it unless dst is
    // 0 or 255.255.255.255.
    const UdpAnswerOf answer{.addr = dst, .port = kFramedUdpPort};
    return transact(cmd, set, answer, SockKind::reply, req, req_len, reply, reply_size,
                    reply_len, timing);
}

Ir udp_transact_legacy(uint8_t cmd, UdpSet &set, uint32_t dst, const uint8_t *req,
                       size_t req_len, uint8_t *reply, size_t reply_size, size_t *reply_len,
                       const Timing &timing)
{
    const UdpAnswerOf answer{.addr = dst, .port = kLegacyUdpPort};
    // Needs a set with a fixed-port socket, as opened for a legacy command; without one the first
    // send fails with Ir::network.
    return transact(cmd, set, answer, SockKind::fixed, req, req_len, reply, reply_size,
                    reply_len, timing);
}

} // namespace vuve
