#include "tcp_device.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kReadChunk = 65536;
// Largest receive of a transfer's data: the stream is taken in large blocks,
// so that the simulator costs little next to the sender it serves.
constexpr size_t kBulkReadChunk = 256 * 1024;
// Receiving threads for the data of bulk transfers: one loop thread takes in
// about 700 MiB/s, short of what a fleet upgrade sends to many devices at once.
constexpr size_t kReceivingThreads = 4;

// Bytes after the command byte of the legacy requests the devices know; an
// unknown command takes whatever has arrived.
std::optional<size_t> legacy_request_rest(uint8_t cmd)
{
    switch (cmd) {
    case 20: return 0;    // challenge
    case 0: return 16;    // digest
    case 2: return 1;     // apply
    case 13: return 4;    // bulk start: byte count
    default: return std::nullopt;
    }
}

// Size of the whole request at the start of `in`, or 0 while it is not known.
// The library sends a two-part image's parts in the framed bulk form to
// either generation, so a legacy connection reads the framed bulk commands
// (5, 6, 8; none of them a legacy command) as framed requests.
size_t request_size(bool legacy, const std::vector<uint8_t> &in)
{
    if (in.empty())
        return 0;
    if (legacy && !framed_bulk_command(in[0])) {
        std::optional<size_t> rest = legacy_request_rest(in[0]);
        return rest ? 1 + *rest : in.size();
    }
    if (in.size() < 4)
        return 0;
    return 4u + (static_cast<size_t>(in[2]) << 8 | in[3]);
}

uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void send_bytes(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return;   // the peer is gone or the buffer is full: the reply is lost
        }
    }
}

struct TcpAnswer {
    Outcome outcome = Outcome::unknown;
    std::vector<uint8_t> reply;   // empty: no answer
    bool restart = false;         // save and restart once the reply is out
};

} // namespace

struct TcpDevices::Conn {
    uint64_t id = 0;
    int fd = -1;
    size_t device = 0;
    bool legacy = false;
    uint32_t from = 0;
    uint16_t from_port = 0;
    uint32_t to = 0;
    std::vector<uint8_t> in;      // received bytes not yet taken
    uint32_t challenge = 0;
    bool challenged = false;      // a challenge went out and awaits its digest
    bool logged_in = false;
    std::unique_ptr<BulkSession> bulk;
    bool finishing = false;       // bulk data complete, the processing time runs
    bool receiving = false;       // the receiving threads have the socket and the session
    bool watching = false;
};

std::shared_ptr<TcpDevices> TcpDevices::attach(Simulator &sim, TcpOptions options)
{
    std::shared_ptr<TcpDevices> ext(new TcpDevices(sim, options));
    sim.add_extension(ext);
    return ext;
}

TcpDevices::TcpDevices(Simulator &sim, TcpOptions options)
    : sim_(sim), options_(options), challenge_seed_(std::random_device{}()),
      receivers_(std::make_unique<ReceivePool>(kReceivingThreads))
{
}

TcpDevices::~TcpDevices()
{
    // No receiving thread may touch a socket that is closed below.
    receivers_.reset();
    // The simulator has stopped and unbound every device by now; close what
    // is left without calling back into it.
    for (auto &entry : conns_)
        close(entry.second->fd);
    for (auto &entry : bound_) {
        if (entry.second.listen_fd >= 0)
            close(entry.second.listen_fd);
    }
    for (int fd : {shared_framed_, shared_legacy_}) {
        if (fd >= 0)
            close(fd);
    }
}

// ---- settings ---------------------------------------------------------------

TcpDevices::Settings TcpDevices::settings(size_t device) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = settings_.find(device);
    return it != settings_.end() ? it->second : Settings{};
}

void TcpDevices::set_faults(size_t device, TcpFaults faults)
{
    const bool refuse = faults.refuse;
    {
        std::lock_guard<std::mutex> g(lock_);
        settings_[device].faults = std::move(faults);
    }
    sim_.call([&] {
        auto it = bound_.find(device);
        if (it == bound_.end() || sim_.options().mode != SocketMode::per_address)
            return;
        if (refuse)
            close_listener(device);
        else if (it->second.listen_fd < 0)
            open_listener(device);
    });
}

TcpFaults TcpDevices::faults(size_t device) const
{
    return settings(device).faults;
}

void TcpDevices::set_bulk(size_t device, const BulkSettings &bulk)
{
    std::lock_guard<std::mutex> g(lock_);
    settings_[device].bulk = bulk;
}

std::vector<BulkRecord> TcpDevices::bulk_records(size_t device) const
{
    return settings(device).records;
}

void TcpDevices::keep_record(size_t device, const BulkRecord &record)
{
    std::lock_guard<std::mutex> g(lock_);
    settings_[device].records.push_back(record);
}

size_t TcpDevices::connections(size_t device) const
{
    size_t n = 0;
    sim_.call([&] {
        for (const auto &entry : conns_)
            n += entry.second->device == device ? 1 : 0;
    });
    return n;
}

size_t TcpDevices::logged_in(size_t device) const
{
    size_t n = 0;
    sim_.call([&] {
        for (const auto &entry : conns_)
            n += entry.second->device == device && entry.second->logged_in ? 1 : 0;
    });
    return n;
}

// ---- listeners --------------------------------------------------------------

void TcpDevices::device_bound(Simulator &sim, size_t device, uint32_t address)
{
    Bound b;
    b.address = address;
    b.legacy = sim.state(device).config.generation == Generation::legacy;
    bound_[device] = b;
    if (sim.options().mode == SocketMode::per_address) {
        if (!settings(device).faults.refuse)
            open_listener(device);
    } else {
        sync_shared_listeners();
    }
}

void TcpDevices::device_unbound(Simulator &, size_t device, uint32_t)
{
    close_listener(device);
    // A device that leaves its address drops its connections.
    std::vector<uint64_t> ids;
    for (const auto &entry : conns_) {
        if (entry.second->device == device)
            ids.push_back(entry.first);
    }
    for (uint64_t id : ids)
        close_conn(id);
    bound_.erase(device);
    if (sim_.options().mode == SocketMode::shared)
        sync_shared_listeners();
    // Without devices the loop has no transfers to take back (and a stopping
    // simulator forgets its poll set).
    if (bound_.empty() && receivers_watched_) {
        sim_.unwatch(receivers_->ready_fd());
        receivers_watched_ = false;
    }
}

int TcpDevices::listen_on(uint32_t address, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    // In shared mode one socket takes the connections of every device, and a
    // fleet connects to them all at once: a short queue would drop the
    // surplus connects, which the clients only try again a second later.
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        std::fprintf(stderr, "devsim: TCP listen on %s:%u failed: %s\n",
                     ipv4_text(address).c_str(), port, std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void TcpDevices::open_listener(size_t device)
{
    auto it = bound_.find(device);
    if (it == bound_.end() || it->second.listen_fd >= 0)
        return;
    const bool legacy = it->second.legacy;
    const int fd = listen_on(it->second.address, legacy ? options_.legacy_port : options_.framed_port);
    if (fd < 0)
        return;
    it->second.listen_fd = fd;
    sim_.watch(fd, POLLIN, [this, legacy, device](int lfd, short) { on_accept(lfd, legacy, device); });
}

void TcpDevices::close_listener(size_t device)
{
    auto it = bound_.find(device);
    if (it == bound_.end() || it->second.listen_fd < 0)
        return;
    sim_.unwatch(it->second.listen_fd);
    close(it->second.listen_fd);
    it->second.listen_fd = -1;
}

void TcpDevices::sync_shared_listeners()
{
    bool want_framed = false;
    bool want_legacy = false;
    for (const auto &entry : bound_)
        (entry.second.legacy ? want_legacy : want_framed) = true;
    struct Port {
        int *fd;
        bool want;
        bool legacy;
        uint16_t port;
    } ports[] = {{&shared_framed_, want_framed, false, options_.framed_port},
                 {&shared_legacy_, want_legacy, true, options_.legacy_port}};
    for (Port &p : ports) {
        if (p.want && *p.fd < 0) {
            *p.fd = listen_on(INADDR_ANY, p.port);
            if (*p.fd >= 0) {
                const bool legacy = p.legacy;
                sim_.watch(*p.fd, POLLIN,
                           [this, legacy](int lfd, short) { on_accept(lfd, legacy, std::nullopt); });
            }
        } else if (!p.want && *p.fd >= 0) {
            sim_.unwatch(*p.fd);
            close(*p.fd);
            *p.fd = -1;
        }
    }
}

void TcpDevices::on_accept(int listen_fd, bool legacy, std::optional<size_t> owner)
{
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    const int fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &peer_len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    sockaddr_in self{};
    socklen_t self_len = sizeof self;
    getsockname(fd, reinterpret_cast<sockaddr *>(&self), &self_len);

    // A plain index and flag rather than an optional: GCC 12 at -Os sees the
    // optional's value as maybe uninitialized where it is read below.
    bool found = owner.has_value();
    size_t device = found ? *owner : 0;
    if (!found) {
        // Shared listener: the device bound at the address the client reached.
        for (const auto &entry : bound_) {
            if (entry.second.address == self.sin_addr.s_addr && entry.second.legacy == legacy) {
                device = entry.first;
                found = true;
                break;
            }
        }
        if (found && settings(device).faults.refuse)
            found = false;
    }
    if (!found) {
        close(fd);
        return;
    }

    auto c = std::make_unique<Conn>();
    c->id = next_conn_++;
    c->fd = fd;
    c->device = device;
    c->legacy = legacy;
    c->from = peer.sin_addr.s_addr;
    c->from_port = ntohs(peer.sin_port);
    c->to = self.sin_addr.s_addr;
    c->watching = true;
    const uint64_t id = c->id;
    conns_[id] = std::move(c);
    sim_.watch(fd, POLLIN, [this, id](int, short) { on_readable(id); });
}

// ---- connections ------------------------------------------------------------

TcpDevices::Conn *TcpDevices::find(uint64_t id)
{
    auto it = conns_.find(id);
    return it != conns_.end() ? it->second.get() : nullptr;
}

void TcpDevices::close_conn(uint64_t id)
{
    auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    Conn &c = *it->second;
    if (c.receiving)
        receivers_->cancel(c.id);
    if (c.bulk)
        keep_record(c.device, c.bulk->record());   // broken off
    if (c.watching)
        sim_.unwatch(c.fd);
    close(c.fd);
    if (options_.on_close) {
        options_.on_close({c.device, c.to, c.legacy ? options_.legacy_port : options_.framed_port,
                           c.from, c.from_port, c.logged_in});
    }
    conns_.erase(it);
}

void TcpDevices::on_readable(uint64_t id)
{
    Conn *c = find(id);
    if (c == nullptr)
        return;
    // During a transfer take no more than the transfer still wants, so that
    // a pause really stops the sender.
    const bool streaming = c->bulk && !c->bulk->complete();
    size_t ask = streaming ? kBulkReadChunk : kReadChunk;
    if (streaming)
        ask = static_cast<size_t>(std::min<uint64_t>(ask, c->bulk->wanted()));
    if (ask == 0) {
        process(*c);
        return;
    }
    static thread_local std::vector<uint8_t> buf(kBulkReadChunk);
    const ssize_t r = recv(c->fd, buf.data(), ask, 0);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_conn(id);
        return;
    }
    if (r > 0)
        c->in.insert(c->in.end(), buf.data(), buf.data() + r);
    process(*c);
}

void TcpDevices::process(Conn &c)
{
    for (;;) {
        if (c.bulk) {
            feed_bulk(c);
            return;
        }
        const size_t need = request_size(c.legacy, c.in);
        if (need == 0 || c.in.size() < need)
            return;
        std::vector<uint8_t> req(c.in.begin(), c.in.begin() + static_cast<long>(need));
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(need));
        handle_request(c, req);
        if (find(c.id) == nullptr)
            return;
    }
}

void TcpDevices::pause_reading(Conn &c, uint32_t ms)
{
    if (c.watching) {
        sim_.unwatch(c.fd);
        c.watching = false;
    }
    const uint64_t id = c.id;
    sim_.after(ms, [this, id] {
        Conn *p = find(id);
        if (p == nullptr || !p->bulk)
            return;
        p->bulk->pause_taken();
        p->watching = true;
        sim_.watch(p->fd, POLLIN, [this, id](int, short) { on_readable(id); });
        process(*p);
    });
}

void TcpDevices::start_bulk(Conn &c, const std::vector<uint8_t> &req, bool legacy_form)
{
    c.bulk = std::make_unique<BulkSession>(legacy_form, req.data(), req.size(),
                                           settings(c.device).bulk);
    const std::vector<uint8_t> start = c.bulk->start_reply();
    if (start.empty()) {
        // A device that never answers the start: the transfer ends here.
        keep_record(c.device, c.bulk->record());
        c.bulk.reset();
        return;
    }
    send_bytes(c.fd, start.data(), start.size());
}

void TcpDevices::feed_bulk(Conn &c)
{
    if (c.finishing || c.receiving)
        return;
    while (!c.bulk->complete()) {
        if (c.bulk->pause_due()) {
            pause_reading(c, c.bulk->settings().pause_ms);
            return;
        }
        if (c.in.empty()) {
            hand_off(c);
            return;
        }
        const size_t n = c.bulk->feed(c.in.data(), c.in.size());
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(n));
        if (n == 0)
            return;
    }
    c.finishing = true;
    const uint64_t id = c.id;
    sim_.after(c.bulk->settings().processing_ms, [this, id] { finish_bulk(id); });
}

// The rest of the data goes to the receiving threads; the connection comes
// back to the loop when it is complete, its pause is due or the peer closed.
void TcpDevices::hand_off(Conn &c)
{
    if (!receivers_watched_) {
        sim_.watch(receivers_->ready_fd(), POLLIN, [this](int, short) { on_received(); });
        receivers_watched_ = true;
    }
    if (c.watching) {
        sim_.unwatch(c.fd);
        c.watching = false;
    }
    if (receivers_->receive(c.id, c.fd, *c.bulk)) {
        c.receiving = true;
        return;
    }
    // Not taken: the loop reads the stream itself.
    const uint64_t id = c.id;
    c.watching = true;
    sim_.watch(c.fd, POLLIN, [this, id](int, short) { on_readable(id); });
}

void TcpDevices::on_received()
{
    for (const ReceivePool::Ended &e : receivers_->take_ended()) {
        Conn *c = find(e.id);
        if (c == nullptr || !c->receiving)
            continue;
        c->receiving = false;
        if (e.how == ReceivePool::End::closed) {
            close_conn(e.id);   // keeps the record of the broken-off transfer
            continue;
        }
        const uint64_t id = e.id;
        c->watching = true;
        sim_.watch(c->fd, POLLIN, [this, id](int, short) { on_readable(id); });
        process(*c);   // the pause, or the processing time and the final reply
    }
}

void TcpDevices::finish_bulk(uint64_t id)
{
    Conn *c = find(id);
    if (c == nullptr || !c->bulk)
        return;
    const std::vector<uint8_t> reply = c->bulk->final_reply();
    // Kept before the reply goes out: a client that has the reply may look
    // at the record at once.
    keep_record(c->device, c->bulk->record());
    // A written firmware restarts the device; it is restarting by the time
    // the client has the reply.
    if (reply.size() >= 2 && reply[1] == kTcpStatusOk)
        sim_.firmware_written(c->device);
    if (!reply.empty())
        send_bytes(c->fd, reply.data(), reply.size());
    c->bulk.reset();
    c->finishing = false;
    process(*c);
}

void TcpDevices::send_reply(Conn &c, uint8_t cmd, std::vector<uint8_t> reply)
{
    const TcpFaults f = settings(c.device).faults;
    if (reply.empty())
        return;
    auto forced = f.status.find(cmd);
    if (forced != f.status.end() && reply.size() >= 2)
        reply[1] = forced->second;
    if (f.split_ms == 0 || reply.size() < 2) {
        send_bytes(c.fd, reply.data(), reply.size());
        return;
    }
    const size_t half = reply.size() / 2;
    send_bytes(c.fd, reply.data(), half);
    std::vector<uint8_t> rest(reply.begin() + static_cast<long>(half), reply.end());
    const uint64_t id = c.id;
    sim_.after(f.split_ms, [this, id, rest] {
        if (Conn *p = find(id))
            send_bytes(p->fd, rest.data(), rest.size());
    });
}

// ---- requests ---------------------------------------------------------------

namespace {

std::vector<uint8_t> bare(uint8_t cmd, uint8_t status)
{
    return {cmd, status, 0, 0};
}

bool digest_matches(const DeviceState &st, uint32_t challenge, const uint8_t *digest)
{
    uint8_t proof[16];
    vuve::password_proof(st.config.password.c_str(), challenge, proof);
    return std::memcmp(proof, digest, 16) == 0;
}

} // namespace

void TcpDevices::handle_request(Conn &c, const std::vector<uint8_t> &req)
{
    RequestRecord rec;
    rec.command = req[0];
    rec.port = c.legacy ? options_.legacy_port : options_.framed_port;
    rec.tcp = true;
    rec.bytes = req;
    rec.from = c.from;
    rec.from_port = c.from_port;
    rec.to = c.to;
    rec.time = Clock::now();

    if (settings(c.device).faults.silent) {
        rec.outcome = Outcome::dropped;
        sim_.record(c.device, rec);
        return;
    }

    // The form of a bulk start: legacy command 13 on a legacy connection,
    // the framed form on either (see request_size).
    const bool legacy_form = c.legacy && bulk_is_start(true, req.data(), req.size());
    if (legacy_form || bulk_is_start(false, req.data(), req.size())) {
        if (!c.logged_in) {
            rec.outcome = Outcome::refused;
            sim_.record(c.device, rec);
            send_reply(c, req[0],
                       legacy_form ? std::vector<uint8_t>{req[0], kTcpStatusRefused}
                                   : bare(req[0], kTcpStatusRefused));
            return;
        }
        rec.outcome = Outcome::answered;
        sim_.record(c.device, rec);
        start_bulk(c, req, legacy_form);   // the data that follows is taken by process()
        return;
    }

    const uint8_t cmd = req[0];
    TcpAnswer ans;
    const uint32_t next_challenge = challenge_seed_ = roll_challenge(challenge_seed_);
    sim_.update(c.device, [&](DeviceState &st) {
        auto challenge_bytes = [&] {
            c.challenge = next_challenge;
            c.challenged = true;
            c.logged_in = false;
            uint8_t b[4];
            std::memcpy(b, &c.challenge, 4);
            return std::vector<uint8_t>(b, b + 4);
        };
        auto login = [&](const uint8_t *digest) {
            const bool ok = c.challenged && digest_matches(st, c.challenge, digest);
            c.challenged = false;
            c.logged_in = ok;
            ans.outcome = ok ? Outcome::answered : Outcome::refused;
            return ok;
        };

        if (c.legacy) {
            switch (cmd) {
            case 20: {
                ans.outcome = Outcome::answered;
                ans.reply = {20, 4};
                const std::vector<uint8_t> ch = challenge_bytes();
                ans.reply.insert(ans.reply.end(), ch.begin(), ch.end());
                return;
            }
            case 0:
                ans.reply = {0, static_cast<uint8_t>(login(req.data() + 1) ? 1 : 0)};
                return;
            case 2:
                ans.outcome = c.logged_in ? Outcome::answered : Outcome::refused;
                ans.reply = {2, c.logged_in ? kTcpStatusOk : kTcpStatusRefused};
                return;
            default:
                ans.outcome = Outcome::unknown;
                return;
            }
        }

        const size_t payload = req.size() - 4;
        auto expect_payload = [&](size_t n) {
            if (payload == n)
                return true;
            ans.outcome = Outcome::malformed;
            ans.reply = bare(cmd, kTcpStatusParam);
            return false;
        };
        auto require_login = [&] {
            if (c.logged_in)
                return true;
            ans.outcome = Outcome::refused;
            ans.reply = bare(cmd, kTcpStatusRefused);
            return false;
        };
        auto done = [&] {
            ans.outcome = Outcome::answered;
            ans.reply = bare(cmd, kTcpStatusOk);
        };

        switch (cmd) {
        case 0:
            if (!expect_payload(0))
                return;
            ans.outcome = Outcome::answered;
            ans.reply = {0, kTcpStatusOk, 0, 4};
            for (uint8_t b : challenge_bytes())
                ans.reply.push_back(b);
            return;
        case 1:
            if (!expect_payload(16))
                return;
            ans.reply = bare(1, login(req.data() + 4) ? kTcpStatusOk : kTcpStatusDenied);
            return;
        case 2:
            if (!require_login() || !expect_payload(2))
                return;
            done();
            ans.restart = true;
            return;
        case 33:
        case 34:
        case 35: {
            if (!require_login() || !expect_payload(6))
                return;
            const uint32_t v = load32(req.data() + 4);
            if (cmd == 34 && st.config.faults.refuse_netmask != 0 &&
                v == st.config.faults.refuse_netmask) {
                ans.outcome = Outcome::refused;
                ans.reply = bare(cmd, kTcpStatusParam);
                return;
            }
            _DSIPENTRY *first = st.config.ip_settings.empty() ? nullptr : &st.config.ip_settings[0];
            if (cmd == 33) {
                st.config.ip1_reported = v;
                if (first != nullptr)
                    first->ip = v;
            } else if (cmd == 34) {
                st.config.netmask = v;
                if (first != nullptr)
                    first->netmask = v;
            } else {
                st.config.gateway = v;
                if (first != nullptr)
                    first->gateway = v;
            }
            done();
            return;
        }
        case 36:
            if (!require_login() || !expect_payload(3))
                return;
            st.config.ip_mode = req[6];
            done();
            return;
        case 81: {
            if (!require_login() || !expect_payload(16))
                return;
            const uint8_t index = req[5];
            if (index >= kFramedAclItems) {
                ans.outcome = Outcome::malformed;
                ans.reply = bare(cmd, kTcpStatusParam);
                return;
            }
            // Every request stores its item and the list's enable flag; the
            // library's last request of a series carries the real setting.
            std::memcpy(&st.config.acl[index], req.data() + 8, sizeof(_DSACLITEM));
            st.config.acl_enabled = req[4] != 0;
            done();
            return;
        }
        default:
            ans.outcome = Outcome::unknown;
            return;
        }
    });

    rec.outcome = ans.outcome;
    sim_.record(c.device, rec);
    send_reply(c, cmd, std::move(ans.reply));
    if (ans.restart) {
        const size_t device = c.device;
        sim_.after(0, [this, device] { sim_.restart_device(device); });
    }
}

} // namespace devsim
