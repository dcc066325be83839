/*
 * Takes bulk data off sockets on a few epoll threads and reports how each transfer ended.
 * receive() puts a socket into the map and epoll set of one worker; that worker's run() wakes when
 * data arrives, and take_in() feeds the session. An ended transfer leaves the map, joins ended_
 * and raises ready_fd_, from which take_ended() collects it. Each worker's lock covers its map and
 * the sessions in it, and ended_lock_ covers the common list; where both are held, the worker's
 * lock is taken first.
 */
#include "receive_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {

namespace {

// The stream is read in large blocks, so that the simulator costs little
// next to the sender it serves.
constexpr size_t kReceiveBlock = 256 * 1024;
// Receives of one transfer per turn: the other transfers of the thread get
// their turn, and a cancel waits no longer than this.
constexpr int kReceivesPerTurn = 8;
constexpr uint64_t kWakeId = 0;   // epoll data of the thread's own wake-up
constexpr int kEventsPerWait = 64;

void signal(int fd)
{
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

void drain(int fd)
{
    // One read returns the whole eventfd count and resets it to zero, so a single drain answers
    // several signals. Without it the descriptor would stay readable and the waiter would spin.
    uint64_t count;
    (void)!read(fd, &count, sizeof count);
}

} // namespace

struct ReceivePool::Worker {
    struct Transfer {
        int fd = -1;
        BulkSession *session = nullptr;
    };

    Worker()
    {
        epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeId;
        // A constructor that throws gets no destructor call, so the descriptors are closed here.
        // errno is saved first because close() may change it.
        if (epoll_fd < 0 || wake_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev) != 0) {
            const int e = errno;
            close_fds();
            throw std::system_error(e, std::generic_category(), "devsim: receiving thread");
        }
    }
    ~Worker()
    {
        // Not joinable when starting the thread failed; then only the descriptors are left to
        // close.
        if (thread.joinable()) {
            // The flag goes first, then the wake-up: run() waits without a timeout and looks at
            // the flag only after epoll_wait returns.
            stop.store(true, std::memory_order_release);
            signal(wake_fd);
            thread.join();
        }
        close_fds();
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void close_fds()
    {
        for (int fd : {epoll_fd, wake_fd}) {
            if (fd >= 0)
                close(fd);
        }
    }
    // Removes the transfer from the thread (lock held).
    void drop(std::map<uint64_t, Transfer>::iterator it)
    {
        // The entry still holds the descriptor, so it leaves epoll before the erase. The socket
        // itself stays open.
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, it->second.fd, nullptr);
        transfers.erase(it);
    }

    std::mutex lock;                          // guards transfers and the sessions in them
    std::map<uint64_t, Transfer> transfers;
    int epoll_fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    // One buffer serves every transfer of the worker, since only its own thread receives into it.
    std::vector<uint8_t> block = std::vector<uint8_t>(kReceiveBlock);
    std::thread thread;
};

ReceivePool::ReceivePool(size_t threads)
{
    ready_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ready_fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "devsim: receiving pool");
    try {
        for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) {
            // Workers live on the heap, so the reference the thread keeps stays valid when the
            // vector grows.
            workers_.push_back(std::make_unique<Worker>());
            Worker &w = *workers_.back();
            w.thread = std::thread([this, &w] { run(w); });
        }
    } catch (...) {
        // Joins the threads already started before the descriptor they may signal is closed.
        workers_.clear();
        close(ready_fd_);
        throw;
    }
}

ReceivePool::~ReceivePool()
{
    workers_.clear();   // stops and joins every thread
    close(ready_fd_);
}

bool ReceivePool::receive(uint64_t id, int fd, BulkSession &session)
{
    if (id == kWakeId || session.complete() || session.pause_due())
        return false;
    // The thread with the fewest transfers takes it.
    Worker *least = nullptr;
    size_t least_count = 0;
    for (const auto &w : workers_) {
        std::lock_guard<std::mutex> guard(w->lock);
        // Only a strictly smaller count replaces the choice: counts 3, 1, 1 pick the second
        // worker. Each lock is released again, so the choice is a good guess, not a guarantee.
        if (least == nullptr || w->transfers.size() < least_count) {
            least = w.get();
            least_count = w->transfers.size();
        }
    }
    std::lock_guard<std::mutex> guard(least->lock);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    // Data may already be waiting, but the worker needs this lock before it looks up the id, so it
    // finds the entry made below.
    if (epoll_ctl(least->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    least->transfers[id] = Worker::Transfer{fd, &session};
    return true;
}

void ReceivePool::cancel(uint64_t id)
{
    // Workers first, ended list second: a transfer moves only in that direction, and take_in()
    // moves it under the worker's lock. The other order could miss one that ends in between.
    for (const auto &w : workers_) {
        std::lock_guard<std::mutex> guard(w->lock);
        auto it = w->transfers.find(id);
        if (it != w->transfers.end()) {
            w->drop(it);
            break;
        }
    }
    std::lock_guard<std::mutex> guard(ended_lock_);
    ended_.erase(std::remove_if(ended_.begin(), ended_.end(),
                                [id](const Ended &e) { return e.id == id; }),
                 ended_.end());
}

std::vector<ReceivePool::Ended> ReceivePool::take_ended()
{
    // The count first: a transfer that ends after the swap signals again.
    drain(ready_fd_);
    std::vector<Ended> out;
    std::lock_guard<std::mutex> guard(ended_lock_);
    out.swap(ended_);
    return out;
}

void ReceivePool::push_ended(Ended e)
{
    {
        std::lock_guard<std::mutex> guard(ended_lock_);
        ended_.push_back(e);
    }
    // Signalled after the entry is in the list, so whoever wakes finds it there.
    signal(ready_fd_);
}

void ReceivePool::run(Worker &w)
{
    epoll_event events[kEventsPerWait];
    while (!w.stop.load(std::memory_order_acquire)) {
        const int n = epoll_wait(w.epoll_fd, events, kEventsPerWait, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::lock_guard<std::mutex> guard(w.lock);
        for (int k = 0; k < n; ++k) {
            if (events[k].data.u64 == kWakeId)
                drain(w.wake_fd);
            else
                take_in(w, events[k].data.u64);   // a cancelled transfer is not found
        }
    }
}

void ReceivePool::take_in(Worker &w, uint64_t id)
{
    auto it = w.transfers.find(id);
    if (it == w.transfers.end())
        return;
    BulkSession &session = *it->second.session;
    const int fd = it->second.fd;
    bool closed = false;
    for (int turn = 0; turn < kReceivesPerTurn && !session.complete() && !session.pause_due();) {
        // Never asks for more than the session wants: with 1000 bytes wanted it asks for 1000, not
        // 262144, and later bytes stay in the socket.
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(w.block.size(), session.wanted()));
        const ssize_t r = recv(fd, w.block.data(), ask, 0);
        if (r > 0) {
            session.feed(w.block.data(), static_cast<size_t>(r));
            ++turn;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;   // the rest has not arrived yet
        } else {
            closed = true;   // end of stream or a failed receive
            break;
        }
    }
    End how;
    // If none of these holds, the transfer stays with the worker; epoll is level-triggered here
    // and reports unread data again.
    if (session.complete())
        how = End::complete;
    else if (session.pause_due())
        how = End::paused;
    else if (closed)
        how = End::closed;
    else
        return;
    w.drop(it);
    push_ended({id, how});
}

} // namespace devsim
