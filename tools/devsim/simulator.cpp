/*
 * Runs simulated devices on UDP sockets from one poll loop thread. A datagram goes from
 * on_readable() through handle_datagram(), which picks the answer under the device's lock, logs
 * the request and sends the reply at once or from a timer. Watches, timers, extensions and device
 * sockets belong to the loop thread while it runs; other threads reach them through post() and
 * call(). Device state has its own lock and can be read or changed from any thread. A restart may
 * move a device to a new address, which rebinds its sockets in per-address mode.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "devsim.h"
#include "protocol.h"

namespace devsim {

namespace detail {

// The lock covers state and hook; logged is notified after each new log entry, for
// wait_requests().
struct Device {
    mutable std::mutex lock;
    mutable std::condition_variable logged;
    DeviceState state;
    ReplyHook hook;
    // Per-address mode: the device's own sockets (loop thread only).
    int fd_framed = -1;
    int fd_legacy = -1;
    bool attached = false;   // bound, and the extensions told so
};

} // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
// Larger than any UDP payload over IPv4, so no datagram is cut short.
constexpr size_t kDatagramMax = 65536;

// Takes errno as it stands, so it must be called before anything else, such as close(), can change
// it.
std::system_error sys_error(const std::string &what)
{
    return std::system_error(errno, std::generic_category(), what);
}

} // namespace

// Gives the address in network order, the form used for every address here. On failure out keeps
// its old value.
bool parse_ipv4(const std::string &text, uint32_t &out)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    out = a.s_addr;
    return true;
}

std::string ipv4_text(uint32_t addr)
{
    char buf[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = addr;
    return inet_ntop(AF_INET, &a, buf, sizeof buf) != nullptr ? buf : "?";
}

Simulator::Simulator(Options options) : options_(std::move(options)) {}

Simulator::~Simulator()
{
    stop();
}

// The reference outlives the lock: devices are held by pointer, so growth of the list does not
// move them, and none is removed here.
detail::Device &Simulator::dev(size_t i) const
{
    std::lock_guard<std::mutex> guard(devices_lock_);
    if (i >= devices_.size())
        throw std::out_of_range("devsim: no device " + std::to_string(i));
    return *devices_[i];
}

size_t Simulator::device_count() const
{
    std::lock_guard<std::mutex> guard(devices_lock_);
    return devices_.size();
}

size_t Simulator::add_device(DeviceConfig cfg)
{
    uint32_t addr = 0;
    if (!parse_ipv4(cfg.address, addr))
        throw std::invalid_argument("devsim: not an IPv4 address: \"" + cfg.address + "\"");
    auto d = std::make_unique<detail::Device>();
    d->state.challenge = cfg.id;
    d->state.bound = addr;
    // A device without a reported address reports the one it is bound to. restart_now() later
    // moves the device to whatever this field holds by then.
    if (cfg.ip1_reported == 0)
        cfg.ip1_reported = addr;
    d->state.config = std::move(cfg);
    size_t index;
    {
        std::lock_guard<std::mutex> guard(devices_lock_);
        devices_.push_back(std::move(d));
        index = devices_.size() - 1;
    }
    if (running_) {
        // An exception must not leave a task on the loop thread, where it would end the program.
        // It is caught there and thrown again in the caller's thread.
        std::exception_ptr failure;
        call([&] {
            try {
                bind_device(index);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
    }
    return index;
}

// --- sockets ---------------------------------------------------------------

int Simulator::open_port(uint32_t addr, uint16_t port, bool pktinfo)
{
    // Non-blocking, because on_readable() reads until recvmsg() finds nothing more.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw sys_error("devsim: socket");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Makes recvmsg() deliver the destination address, which tells a broadcast from a datagram
    // meant for one device.
    if (pktinfo && setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) {
        // Built before close(), which could overwrite errno.
        std::system_error e = sys_error("devsim: IP_PKTINFO");
        close(fd);
        throw e;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        std::system_error e = sys_error("devsim: bind " + ipv4_text(addr) + ":" + std::to_string(port));
        close(fd);
        throw e;
    }
    return fd;
}

void Simulator::bind_device(size_t i)
{
    detail::Device &d = dev(i);
    uint32_t addr;
    bool legacy;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        addr = d.state.bound;
        legacy = d.state.config.generation == Generation::legacy;
    }
    if (options_.mode == SocketMode::per_address) {
        // Both ports are opened before either is stored, so a failure on the second closes the
        // first and leaves the device unbound.
        int framed = open_port(addr, options_.framed_port, true);
        int leg = -1;
        if (legacy) {
            try {
                leg = open_port(addr, options_.legacy_port, true);
            } catch (...) {
                close(framed);
                throw;
            }
        }
        d.fd_framed = framed;
        d.fd_legacy = leg;
        watch(framed, POLLIN, [this, i](int fd, short) { on_readable(fd, Port::framed, i); });
        if (leg >= 0)
            watch(leg, POLLIN, [this, i](int fd, short) { on_readable(fd, Port::legacy, i); });
    }
    // In shared mode this is the whole of binding. The extensions are called without the device's
    // lock, so they can ask for its state.
    d.attached = true;
    for (const auto &ext : extensions_)
        ext->device_bound(*this, i, addr);
}

void Simulator::unbind_device(size_t i)
{
    detail::Device &d = dev(i);
    if (!d.attached)
        return;
    // Cleared first, so that a second call does nothing.
    d.attached = false;
    uint32_t addr;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        addr = d.state.bound;
    }
    for (const auto &ext : extensions_)
        ext->device_unbound(*this, i, addr);
    for (int *fd : {&d.fd_framed, &d.fd_legacy}) {
        if (*fd >= 0) {
            // The watch goes before the descriptor: the system may hand the same number to a new
            // socket, which the old watch would then poll.
            unwatch(*fd);
            close(*fd);
            *fd = -1;
        }
    }
}

void Simulator::open_shared()
{
    // One socket per port serves every device. The handlers carry no owner, so on_readable() finds
    // the devices by destination address.
    shared_framed_ = open_port(INADDR_ANY, options_.framed_port, true);
    try {
        shared_legacy_ = open_port(INADDR_ANY, options_.legacy_port, true);
    } catch (...) {
        close(shared_framed_);
        shared_framed_ = -1;
        throw;
    }
    watch(shared_framed_, POLLIN,
          [this](int fd, short) { on_readable(fd, Port::framed, std::nullopt); });
    watch(shared_legacy_, POLLIN,
          [this](int fd, short) { on_readable(fd, Port::legacy, std::nullopt); });
}

// Also fits a start that failed halfway: devices that were not attached and descriptors still at
// -1 are skipped.
void Simulator::close_all()
{
    const size_t n = device_count();
    for (size_t i = 0; i < n; ++i)
        unbind_device(i);
    for (int *fd : {&shared_framed_, &shared_legacy_}) {
        if (*fd >= 0) {
            unwatch(*fd);
            close(*fd);
            *fd = -1;
        }
    }
}

// --- lifecycle -------------------------------------------------------------

void Simulator::start()
{
    if (running_)
        return;
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0)
        throw sys_error("devsim: eventfd");
    // running_ is still false here, so the watches are added directly on this thread, before the
    // loop exists.
    try {
        if (options_.mode == SocketMode::shared)
            open_shared();
        const size_t n = device_count();
        for (size_t i = 0; i < n; ++i)
            bind_device(i);
    } catch (...) {
        close_all();
        close(wake_fd_);
        wake_fd_ = -1;
        throw;
    }
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    // loop() stores the same id itself, so it is right whichever thread gets there first.
    loop_id_ = thread_.get_id();
}

void Simulator::stop()
{
    if (!running_)
        return;
    {
        // The loop reads the flag under this lock. It then returns without running the queued
        // tasks, which are run below.
        std::lock_guard<std::mutex> guard(tasks_lock_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    // Cleared before the leftover tasks run, so that a post() or call() made by one of them runs
    // in place and does not wait for a loop that has ended.
    running_ = false;
    loop_id_ = std::thread::id{};
    run_tasks();   // whoever waits in call() gets its answer
    // Timers not yet due are discarded, delayed replies among them.
    timers_.clear();
    close_all();
    watches_.clear();
    close(wake_fd_);
    wake_fd_ = -1;
}

bool Simulator::running() const
{
    return running_;
}

bool Simulator::on_loop_thread() const
{
    return running_ && std::this_thread::get_id() == loop_id_.load();
}

// --- the loop --------------------------------------------------------------

void Simulator::wake()
{
    uint64_t one = 1;
    if (wake_fd_ >= 0)
        (void)!write(wake_fd_, &one, sizeof one);
}

// Runs fn in place on the loop thread or when no loop runs; otherwise queues it and returns
// without waiting.
void Simulator::post(std::function<void()> fn)
{
    if (!running_ || on_loop_thread()) {
        fn();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(tasks_lock_);
        tasks_.push_back(std::move(fn));
    }
    wake();
}

// Returns once fn has run, which is why the task may hold references to the caller's locals. On
// the loop thread it must run in place, since waiting there would block the only thread that could
// finish it. Do not call it with a device's lock held: the loop may need that lock to get to the
// task.
void Simulator::call(const std::function<void()> &fn)
{
    if (!running_ || on_loop_thread()) {
        fn();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    post([&] {
        fn();
        done.set_value();
    });
    finished.wait();
}

void Simulator::after(uint32_t ms, std::function<void()> fn)
{
    // The due time is fixed now, so time spent in the task queue does not lengthen the delay. The
    // post() also wakes the loop, which then works out a new poll timeout.
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(ms);
    post([this, due, f = std::move(fn)]() mutable {
        timers_.emplace(due, Timer{next_timer_seq_++, std::move(f)});
    });
}

void Simulator::watch(int fd, short events, FdHandler handler)
{
    // Each watch gets a fresh id, which tells it from an earlier watch on the same descriptor
    // number.
    call([&] { watches_.push_back(Watch{next_watch_id_++, fd, events, std::move(handler)}); });
}

void Simulator::unwatch(int fd)
{
    call([&] {
        for (auto it = watches_.begin(); it != watches_.end(); ++it) {
            if (it->fd == fd) {
                watches_.erase(it);
                break;
            }
        }
    });
}

void Simulator::add_extension(std::shared_ptr<Extension> ext)
{
    call([&] {
        extensions_.push_back(ext);
        // Devices already bound are announced at once; before start() that is left to
        // bind_device().
        if (running_) {
            const size_t n = device_count();
            for (size_t i = 0; i < n; ++i)
                ext->device_bound(*this, i, state(i).bound);
        }
    });
}

void Simulator::run_tasks()
{
    std::vector<std::function<void()>> now;
    {
        std::lock_guard<std::mutex> guard(tasks_lock_);
        // Swapped out so the tasks run without the lock and other threads can go on posting. What
        // they add waits for the next round, and its wake-up keeps poll() from sleeping.
        now.swap(tasks_);
    }
    for (auto &fn : now)
        fn();
}

void Simulator::run_timers()
{
    // Read once, so a timer that sets a later one cannot hold the loop here.
    const Clock::time_point now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // Taken out of the container before the call, because fn may add timers itself.
        std::function<void()> fn = std::move(timers_.begin()->second.fn);
        timers_.erase(timers_.begin());
        fn();
    }
}

int Simulator::next_timeout_ms()
{
    // A negative timeout lets poll() wait until a descriptor is ready; new tasks and timers wake
    // it through wake_fd_.
    if (timers_.empty())
        return -1;
    // With 4.3 ms left the cast gives 4 and the result is 5; a timer overdue by 2 ms gives 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        timers_.begin()->first - Clock::now());
    // Round up so that a timer is never woken for before it is due.
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

void Simulator::loop()
{
    // Set before any task runs, so that a call() made inside a task is recognised as being on this
    // thread.
    loop_id_ = std::this_thread::get_id();
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(tasks_lock_);
            if (stopping_)
                return;
        }
        run_tasks();
        run_timers();

        fds.clear();
        ids.clear();
        // The wake-up descriptor takes slot 0 in both lists, which keeps fds[k] and ids[k] in step
        // for the watches that follow.
        fds.push_back(pollfd{wake_fd_, POLLIN, 0});
        ids.push_back(0);
        for (const Watch &w : watches_) {
            fds.push_back(pollfd{w.fd, w.events, 0});
            ids.push_back(w.id);
        }
        int ready = poll(fds.data(), fds.size(), next_timeout_ms());
        if (ready <= 0)
            continue;
        // Only the count is cleared here; the tasks run at the top of the next round.
        if (fds[0].revents != 0) {
            uint64_t count;
            (void)!read(wake_fd_, &count, sizeof count);
        }
        for (size_t k = 1; k < fds.size(); ++k) {
            if (fds[k].revents == 0)
                continue;
            // A handler may have removed this watch (or another) meanwhile.
            FdHandler handler;
            // Looked up by id, since the descriptor number may belong to a new watch by now. The
            // handler is copied because it may remove its own watch while it runs.
            for (const Watch &w : watches_) {
                if (w.id == ids[k]) {
                    handler = w.handler;
                    break;
                }
            }
            if (handler)
                handler(fds[k].fd, fds[k].revents);
        }
    }
}

// --- datagrams -------------------------------------------------------------

void Simulator::on_readable(int fd, Port port, std::optional<size_t> owner)
{
    static thread_local std::vector<uint8_t> buf(kDatagramMax);
    // At most 64 datagrams a call, so one busy socket cannot hold up the others; poll() reports
    // the rest again.
    for (int round = 0; round < 64; ++round) {
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &msg, 0);
        if (n < 0)
            return;   // EAGAIN, or an ICMP error of an earlier reply
        // Stays 0 when no packet information came with the datagram.
        uint32_t to = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                to = info.ipi_addr.s_addr;
            }
        }
        const uint32_t src = from.sin_addr.s_addr;
        const uint16_t src_port = ntohs(from.sin_port);
        const size_t len = static_cast<size_t>(n);

        if (owner) {
            handle_datagram(*owner, port, buf.data(), len, src, src_port, to);
            continue;
        }
        // Shared mode: the devices at the destination address, or for a
        // broadcast every device whose subnet it reaches.
        const size_t count = device_count();
        for (size_t i = 0; i < count; ++i) {
            bool mine;
            {
                detail::Device &d = dev(i);
                std::lock_guard<std::mutex> guard(d.lock);
                const uint32_t bound = d.state.bound;
                // Sets the host bits: a device ending in .7 with a 24-bit mask also answers at the
                // address ending in .255. The netmask must be in network order like the address.
                const uint32_t subnet_bc = bound | ~d.state.config.netmask;
                mine = to == bound || to == 0xFFFFFFFFu || to == subnet_bc;
                if (port == Port::legacy && d.state.config.generation != Generation::legacy)
                    mine = false;   // framed devices have no legacy port
            }
            if (mine)
                handle_datagram(i, port, buf.data(), len, src, src_port, to);
        }
    }
}

// Decides, logs and delivers the answer of one device. The lock is held only while the answer is
// made; the hook, the log callback and the sending come after it, so they can use the simulator's
// own methods.
void Simulator::handle_datagram(size_t i, Port port, const uint8_t *data, size_t len,
                                uint32_t from, uint16_t from_port, uint32_t to)
{
    detail::Device &d = dev(i);
    RequestRecord rec;
    // An empty datagram is logged as command 0.
    rec.command = len > 0 ? data[0] : 0;
    rec.port = port == Port::framed ? options_.framed_port : options_.legacy_port;
    rec.bytes.assign(data, data + len);
    rec.from = from;
    rec.from_port = from_port;
    rec.to = to;
    rec.time = Clock::now();

    Answer ans;
    Faults faults;
    ReplyHook hook;
    uint16_t legacy_reply_port;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        Faults &f = d.state.config.faults;
        // Checked before the other reasons for silence, so a count of 2 uses up the next two
        // datagrams even while the device is restarting.
        if (f.drop_next > 0) {
            --f.drop_next;
            ans.outcome = Outcome::dropped;
        } else if (d.state.gone || rec.time < d.state.silent_until) {
            ans.outcome = Outcome::dropped;   // restarting
        } else if (d.state.cut_off && to != 0xFFFFFFFFu) {
            ans.outcome = Outcome::dropped;   // moved away: only a broadcast reaches it
        } else if (port == Port::framed) {
            ans = answer_framed_port(d.state, data, len);
        } else {
            ans = answer_legacy_port(d.state, data, len);
        }
        faults = f;
        hook = d.hook;
        legacy_reply_port = d.state.config.legacy_reply_port;
    }
    rec.outcome = ans.outcome;
    // Dropped requests do not reach the hook but are still logged. A hook that returns nothing
    // leaves the reply as it is.
    if (hook && ans.outcome != Outcome::dropped) {
        if (std::optional<std::vector<uint8_t>> replaced = hook(rec, ans.reply))
            ans.reply = std::move(*replaced);
    }
    // Logged before the reply goes out, so a client that has its answer already finds the request
    // in the log.
    record(i, rec);

    const uint16_t to_port = ans.to_legacy_reply_port ? legacy_reply_port : from_port;
    std::vector<uint8_t> reply = std::move(ans.reply);
    // Comes after the hook, so the faults also apply to a reply the hook replaced.
    spoil_reply(reply, faults);
    const int copies = faults.answer_twice ? 2 : 1;
    const bool restart = ans.restart;
    // Holds copies of what it needs, since it may run from a timer long after this call has
    // returned.
    auto deliver = [this, i, port, from, to_port, reply = std::move(reply), copies, restart]() {
        // After a restart at a new address the reply still leaves from the
        // old sockets, which are closed only once it is out.
        auto send_all = [&](int fd) {
            for (int k = 0; k < copies && !reply.empty(); ++k)
                send_reply(i, fd, from, to_port, reply);
        };
        if (restart) {
            restart_now(i, send_all, port);
        } else {
            // The socket is looked up at delivery: during a delay the device may have moved and
            // closed the one the request came in on.
            send_all(port_fd(i, port));
        }
    };
    if (faults.delay_ms > 0) {
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(faults.delay_ms);
        timers_.emplace(due, Timer{next_timer_seq_++, std::move(deliver)});
    } else {
        deliver();
    }
}

int Simulator::port_fd(size_t i, Port port) const
{
    if (options_.mode == SocketMode::shared)
        return port == Port::framed ? shared_framed_ : shared_legacy_;
    const detail::Device &d = dev(i);
    return port == Port::framed ? d.fd_framed : d.fd_legacy;
}

void Simulator::send_reply(size_t i, int fd, uint32_t to, uint16_t to_port,
                           const std::vector<uint8_t> &bytes)
{
    // The device has no such socket, for example because it was unbound while the reply waited.
    if (fd < 0)
        return;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = to;
    dst.sin_port = htons(to_port);
    iovec iov{const_cast<uint8_t *>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_name = &dst;
    msg.msg_namelen = sizeof dst;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // In per-address mode the socket is already bound to the device's address, so no control data
    // is needed.
    if (options_.mode == SocketMode::shared) {
        // Answer from the device's own address, not the shared socket's.
        in_pktinfo info{};
        {
            detail::Device &d = dev(i);
            std::lock_guard<std::mutex> guard(d.lock);
            info.ipi_spec_dst.s_addr = d.state.bound;
        }
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    if (sendmsg(fd, &msg, MSG_NOSIGNAL) < 0)
        std::fprintf(stderr, "devsim: device %zu: reply to %s:%u failed: %s\n", i,
                     ipv4_text(to).c_str(), to_port, std::strerror(errno));
}

// Moves the device to its reported address and lets send_from_old send the reply on the old
// socket. In shared mode, or when the address does not change, only the state and the extensions
// are involved. In per-address mode new sockets are bound first, and the old ones are closed after
// the reply or taken back if binding fails.
void Simulator::restart_now(size_t i, const std::function<void(int fd)> &send_from_old, Port port)
{
    detail::Device &d = dev(i);
    uint32_t old_addr;
    uint32_t new_addr;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        old_addr = d.state.bound;
        new_addr = d.state.config.ip1_reported;
    }
    // Read before the move, which replaces the device's descriptors.
    const int old_fd = port_fd(i, port);
    {
        std::lock_guard<std::mutex> guard(d.lock);
        const Faults &f = d.state.config.faults;
        uint32_t first = 0;
        const uint32_t now_at = new_addr != 0 ? new_addr : old_addr;
        // Set only while the device is away from its first configured address; a restart that
        // brings it back clears it again.
        d.state.cut_off = f.cut_off_after_move && parse_ipv4(d.state.config.address, first) &&
                          now_at != first;
        // The silence concerns incoming requests only, so the reply to this one still goes out.
        if (f.save_restart_ms > 0)
            d.state.silent_until = Clock::now() + std::chrono::milliseconds(f.save_restart_ms);
    }
    // Not bound (the simulator is not running): only the state moves.
    if (options_.mode == SocketMode::shared || new_addr == old_addr || new_addr == 0 ||
        !d.attached) {
        {
            std::lock_guard<std::mutex> guard(d.lock);
            if (new_addr != 0)
                d.state.bound = new_addr;
            ++d.state.restarts;
        }
        // The extensions hear of a move only when the address changed and they had been told of
        // the device before.
        if (new_addr != old_addr && new_addr != 0 && d.attached) {
            for (const auto &ext : extensions_) {
                ext->device_unbound(*this, i, old_addr);
                ext->device_bound(*this, i, new_addr);
            }
        }
        send_from_old(old_fd);
        return;
    }

    // Per-address mode: leave the old sockets open until the reply is out.
    for (const auto &ext : extensions_)
        ext->device_unbound(*this, i, old_addr);
    const int old_framed = d.fd_framed;
    const int old_legacy = d.fd_legacy;
    // Unwatched but not closed, so the reply can still use them.
    unwatch(old_framed);
    if (old_legacy >= 0)
        unwatch(old_legacy);
    d.fd_framed = d.fd_legacy = -1;
    d.attached = false;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        // Must come before bind_device(), which reads the address to bind from here.
        d.state.bound = new_addr;
        ++d.state.restarts;
    }
    try {
        bind_device(i);
    } catch (const std::exception &e) {
        // The new address cannot be bound: the device stays where it was.
        std::fprintf(stderr, "devsim: device %zu stays at %s: %s\n", i,
                     ipv4_text(old_addr).c_str(), e.what());
        {
            std::lock_guard<std::mutex> guard(d.lock);
            d.state.bound = old_addr;
        }
        // Undoes the move: the old sockets were never closed, so they only need their watches
        // back, and the extensions hear of the old address again.
        d.fd_framed = old_framed;
        d.fd_legacy = old_legacy;
        d.attached = true;
        watch(old_framed, POLLIN, [this, i](int fd, short) { on_readable(fd, Port::framed, i); });
        if (old_legacy >= 0)
            watch(old_legacy, POLLIN, [this, i](int fd, short) { on_readable(fd, Port::legacy, i); });
        for (const auto &ext : extensions_)
            ext->device_bound(*this, i, old_addr);
        send_from_old(old_fd);
        return;
    }
    // Sent before the close, since old_fd is one of these two sockets.
    send_from_old(old_fd);
    close(old_framed);
    if (old_legacy >= 0)
        close(old_legacy);
}

// Takes the device into its restart after a write: handle_datagram() drops requests until
// silent_until has passed, or for as long as gone is set. The reported firmware changes only if
// the configuration names a new one.
void Simulator::firmware_written(size_t device)
{
    update(device, [](DeviceState &st) {
        ++st.firmware_writes;
        if (st.config.firmware_after_write)
            st.config.firmware_info = *st.config.firmware_after_write;
        const Faults &f = st.config.faults;
        st.gone = f.never_back;
        st.silent_until = Clock::now() + std::chrono::milliseconds(f.restart_ms);
    });
}

void Simulator::restart_device(size_t i)
{
    // There is no request to answer, so the sender does nothing. It runs on the loop thread
    // because the sockets and watches may change.
    call([&] { restart_now(i, [](int) {}, Port::framed); });
}

// --- state and log ---------------------------------------------------------

void Simulator::record(size_t i, RequestRecord rec)
{
    detail::Device &d = dev(i);
    {
        std::lock_guard<std::mutex> guard(d.lock);
        std::vector<RequestRecord> &log = d.state.log;
        log.push_back(rec);
        // Trim in batches so that a long run keeps the newest records cheaply.
        const size_t limit = options_.log_limit;
        // With a limit of 100 the log grows to 200 entries and is then cut to the newest 100; a
        // limit of 0 keeps everything.
        if (limit > 0 && log.size() >= 2 * limit)
            log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(limit));
    }
    d.logged.notify_all();
    // Called without the device's lock, so the callback can read the state or the log.
    if (options_.on_request)
        options_.on_request(i, rec);
}

// Returns a copy, log included, that later requests do not change.
DeviceState Simulator::state(size_t i) const
{
    detail::Device &d = dev(i);
    std::lock_guard<std::mutex> guard(d.lock);
    return d.state;
}

// fn runs with the device's lock held, so it must not call back into methods that take the same
// lock, such as state(); the mutex is not recursive.
void Simulator::update(size_t i, const std::function<void(DeviceState &)> &fn)
{
    detail::Device &d = dev(i);
    std::lock_guard<std::mutex> guard(d.lock);
    fn(d.state);
}

void Simulator::configure(size_t i, const std::function<void(DeviceConfig &)> &fn)
{
    update(i, [&](DeviceState &st) { fn(st.config); });
}

// Each datagram copies the hook under the lock, so one already being handled keeps the old hook.
void Simulator::set_reply_hook(size_t i, ReplyHook hook)
{
    detail::Device &d = dev(i);
    std::lock_guard<std::mutex> guard(d.lock);
    d.hook = std::move(hook);
}

std::vector<RequestRecord> Simulator::requests(size_t i) const
{
    detail::Device &d = dev(i);
    std::lock_guard<std::mutex> guard(d.lock);
    return d.state.log;
}

void Simulator::clear_requests(size_t i)
{
    update(i, [](DeviceState &st) { st.log.clear(); });
}

// Counts the entries now in the log, not all ever received, so clearing and trimming lower the
// count: with a log limit of 100 it never gets past 199. False when the time runs out first.
// Waiting on the loop thread would hold up the very requests it waits for.
bool Simulator::wait_requests(size_t i, size_t n, std::chrono::milliseconds limit) const
{
    detail::Device &d = dev(i);
    std::unique_lock<std::mutex> guard(d.lock);
    return d.logged.wait_for(guard, limit, [&] { return d.state.log.size() >= n; });
}

} // namespace devsim
