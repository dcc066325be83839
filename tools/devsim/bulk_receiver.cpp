/*
 * Plays the receiving end of a bulk transfer over TCP. The listener's thread accepts one
 * connection at a time, reads a start request in framed or legacy form and builds a session from
 * it. The session only counts bytes and says how many it takes next, while serve_bulk() moves them
 * from the socket and sends the replies. The record is then stored under the lock and waiters are
 * notified. Waits for data and sleeps look at the shared stop flag every 20 ms; the wait for a new
 * connection is ended through a pipe instead.
 */
#include "bulk_receiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {

namespace {

constexpr uint8_t kLegacyBulkCommand = 13;
constexpr int kStopCheckMs = 20;          // how often blocking waits look at the stop flag
constexpr size_t kReceiveBuffer = 256 * 1024;   // the data stream is read in large blocks
constexpr size_t kMaxRequestPayload = 4096;

// Waits for events on fd: 1 when they came (or the socket is in error, which
// the following call reports), 0 when stop was set, -1 when the wait failed.
int wait_stoppable(int fd, short events, const std::atomic<bool> &stop)
{
    // The flag is looked at before each poll, so a set stop wins even over data already waiting. A
    // timeout and an interrupted poll both just go round again.
    while (!stop.load(std::memory_order_acquire)) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, kStopCheckMs);
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
    }
    return 0;
}

// Sleeps ms in slices; false when stop was set meanwhile.
bool sleep_stoppable(uint32_t ms, const std::atomic<bool> &stop)
{
    // The deadline is fixed once, so slices that sleep too long do not add up. For 50 ms the
    // slices are about 20, 20 and 10.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop.load(std::memory_order_acquire)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kStopCheckMs)));
    }
    return false;
}

bool send_all(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE could end the process.
        const ssize_t r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r > 0)
            done += static_cast<size_t>(r);
        else if (r < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// Reads exactly n bytes; false on end of stream, failure or stop.
bool read_exact(int fd, uint8_t *buf, size_t n, const std::atomic<bool> &stop)
{
    size_t got = 0;
    while (got < n) {
        // recv() would block on this socket without seeing stop, so it is called only once poll()
        // has reported something.
        if (wait_stoppable(fd, POLLIN, stop) <= 0)
            return false;
        const ssize_t r = recv(fd, buf + got, n - got, 0);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r == 0 || errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

bool framed_bulk_command(uint8_t cmd) { return cmd == 5 || cmd == 6 || cmd == 8; }

bool bulk_is_start(bool legacy, const uint8_t *req, size_t len)
{
    // The length is compared first, so that no byte past a short request is read.
    if (legacy)
        return len == kLegacyStartSize && req[0] == kLegacyBulkCommand;
    // Bytes 2 and 3 are the big-endian payload length, 4, which with the 4-byte header makes the 8
    // bytes of kFramedStartSize.
    return len == kFramedStartSize && framed_bulk_command(req[0]) && req[2] == 0 && req[3] == 4;
}

BulkSession::BulkSession(bool legacy, const uint8_t *req, size_t len, const BulkSettings &settings)
    : settings_(settings)
{
    record_.legacy = legacy;
    record_.command = len > 0 ? req[0] : 0;
    record_.started = std::chrono::steady_clock::now();
    // Both forms of 4096: legacy 0D 00 10 00 00, framed 05 01 00 04 00 00 10 00. The casts come
    // before the shifts because a byte promoted to int could be shifted into the sign bit.
    if (legacy && len >= kLegacyStartSize)
        record_.announced = static_cast<uint32_t>(req[1]) | static_cast<uint32_t>(req[2]) << 8 |
                            static_cast<uint32_t>(req[3]) << 16 |
                            static_cast<uint32_t>(req[4]) << 24;
    else if (!legacy && len >= kFramedStartSize)
        record_.announced = static_cast<uint32_t>(req[4]) << 24 |
                            static_cast<uint32_t>(req[5]) << 16 |
                            static_cast<uint32_t>(req[6]) << 8 | static_cast<uint32_t>(req[7]);
    if (settings_.keep_data)
        record_.data.reserve(record_.announced);
    // feed() marks completion only when it takes a byte, so a transfer of 0 bytes has to be marked
    // here.
    if (record_.announced == 0) {
        record_.complete = true;
        record_.finished = record_.started;
    }
}

std::vector<uint8_t> BulkSession::start_reply() const
{
    if (!settings_.answer_start)
        return {};
    if (record_.legacy)
        return {record_.command, settings_.start_status};
    return {record_.command, settings_.start_status, 0, 0};
}

uint64_t BulkSession::wanted() const
{
    // Cannot wrap, since feed() never takes more than the announced count. With 1000 announced and
    // pause_after 400, wanted() is 400 at first, 150 after 250 bytes, 0 at 400 until
    // pause_taken(), then 600.
    const uint64_t rest = record_.announced - record_.received;
    if (!paused_ && record_.received < settings_.pause_after)
        return std::min(rest, settings_.pause_after - record_.received);
    return pause_due() ? 0 : rest;
}

bool BulkSession::pause_due() const
{
    // A pause point at or past the end never comes due, while 0 pauses before the first byte.
    return !paused_ && record_.received >= settings_.pause_after && !complete();
}

size_t BulkSession::feed(const uint8_t *data, size_t len)
{
    // Bytes beyond wanted() are not taken; the return value tells the caller where the rest
    // begins.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, wanted()));
    if (n == 0)
        return 0;
    if (settings_.keep_data)
        record_.data.insert(record_.data.end(), data, data + n);
    record_.received += n;
    ++record_.reads;
    if (complete()) {
        record_.complete = true;
        record_.finished = std::chrono::steady_clock::now();
    }
    return n;
}

std::vector<uint8_t> BulkSession::final_reply()
{
    if (!settings_.answer_final)
        return {};
    record_.answered = true;
    if (record_.legacy)
        return {record_.command, settings_.final_status};
    return {record_.command, settings_.final_status, 0, 0};
}

bool serve_bulk(int sock, BulkSession &session, const std::atomic<bool> &stop)
{
    const std::vector<uint8_t> start = session.start_reply();
    if (start.empty())
        return true;    // a silent device: the peer's wait runs out
    if (!send_all(sock, start))
        return false;

    static thread_local std::vector<uint8_t> buf(kReceiveBuffer);
    while (!session.complete()) {
        // This must come before the receive: wanted() is 0 now, and recv() asked for 0 bytes
        // returns 0, which would pass for a closed peer.
        if (session.pause_due()) {
            if (!sleep_stoppable(session.settings().pause_ms, stop))
                return false;
            session.pause_taken();
            continue;
        }
        if (wait_stoppable(sock, POLLIN, stop) <= 0)
            return false;
        // Asking for no more than wanted() leaves the bytes of a following request in the socket
        // for serve_connection().
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(buf.size(), session.wanted()));
        const ssize_t r = recv(sock, buf.data(), ask, 0);
        if (r > 0)
            session.feed(buf.data(), static_cast<size_t>(r));
        else if (r == 0 || errno != EINTR)
            return false;
    }
    if (!sleep_stoppable(session.settings().processing_ms, stop))
        return false;
    const std::vector<uint8_t> reply = session.final_reply();
    return reply.empty() || send_all(sock, reply);
}

BulkListener::BulkListener(bool legacy, BulkSettings settings, uint32_t address)
    : legacy_(legacy), address_(address != 0 ? address : htonl(INADDR_LOOPBACK)), settings_(settings)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "bulk listener socket");
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address_;
    socklen_t sl = sizeof sa;
    // sa has port 0, so the system picks one and getsockname() brings it back. The pipe is made
    // last, so its descriptors are still -1 if an earlier step fails.
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &sl) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        // errno is saved before close() can change it. The destructor does not run after a throw
        // here, so the descriptors are closed by hand.
        const int e = errno;
        close(listen_fd_);
        for (int fd : wake_)
            if (fd >= 0)
                close(fd);
        throw std::system_error(e, std::generic_category(), "bulk listener bind");
    }
    port_ = ntohs(sa.sin_port);
    // Started last, because run() uses the socket and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

BulkListener::~BulkListener()
{
    // The flag is set before the byte is written, so the woken thread finds it set. The
    // descriptors are closed only after the join, as the thread uses them until then.
    stop_.store(true, std::memory_order_release);
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
}

// The caller owns the returned descriptor and must close it.
int BulkListener::connect_client() const
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address_;
    sa.sin_port = htons(port_);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void BulkListener::set(const BulkSettings &settings)
{
    // Applies from the next start request on; a running transfer keeps the copy it began with.
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = settings;
}

std::vector<BulkRecord> BulkListener::records() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

bool BulkListener::wait_records(size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> guard(lock_);
    // The lock is released while waiting. Records are only ever added, so a count once reached
    // stays reached.
    return changed_.wait_for(guard, limit, [&] { return records_.size() >= n; });
}

void BulkListener::run()
{
    while (!stop_.load(std::memory_order_acquire)) {
        // No timeout is needed: the destructor's byte makes the pipe readable, and the loop
        // condition then sees stop.
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((p[0].revents & POLLIN) == 0)
            continue;
        const int sock = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0)
            continue;
        serve_connection(sock);
        close(sock);
    }
}

void BulkListener::serve_connection(int sock)
{
    for (;;) {
        uint8_t req[kMaxRequestPayload + 4];
        size_t len = 0;
        if (legacy_) {
            if (!read_exact(sock, req, 1, stop_))
                return;
            len = 1;
            // Any other command leaves len at 1, fails bulk_is_start() below and so ends the
            // connection.
            if (req[0] == kLegacyBulkCommand) {
                if (!read_exact(sock, req + 1, kLegacyStartSize - 1, stop_))
                    return;
                len = kLegacyStartSize;
            }
        } else {
            if (!read_exact(sock, req, 4, stop_))
                return;
            const size_t payload = static_cast<size_t>(req[2] << 8 | req[3]);
            // The length, up to 65535 from the two bytes, is checked before the payload is read,
            // as req has room for 4096 bytes after the header.
            if (payload > kMaxRequestPayload || !read_exact(sock, req + 4, payload, stop_))
                return;
            len = 4 + payload;
        }
        if (!bulk_is_start(legacy_, req, len))
            return;
        BulkSettings settings;
        {
            // Copied under the lock, so that set() and records() are not held up during the
            // transfer.
            std::lock_guard<std::mutex> guard(lock_);
            settings = settings_;
        }
        BulkSession session(legacy_, req, len, settings);
        const bool go_on = serve_bulk(sock, session, stop_);
        {
            // Transfers that broke off are recorded too, before go_on is looked at.
            std::lock_guard<std::mutex> guard(lock_);
            records_.push_back(session.record());
        }
        changed_.notify_all();
        if (!go_on)
            return;
    }
}

} // namespace devsim
