// Bulk transfer throughput: a 16 MiB firmware file sent to the simulator,
// once with the library's transfer (a progress call per 256-byte piece, the
// file handed to the socket in 64 KiB blocks) and once as a plain TCP stream
// of the same file to the same listener, in alternating rounds of one run.
// Three receivers are measured: the simulator's bulk receiver on its own (a
// blocking thread) on loopback; the same receiver across a veth link with
// MTU 1500 between two network namespaces the program makes (with --veth,
// as root); and a whole simulated framed device on loopback (its event loop,
// after a login through the public interface). Prints the median throughput
// of each, the library's best round, their ratio and the sending thread's CPU
// time per MiB.
//
//   bench_bulk [--veth] [MiB] [rounds]        defaults 16 and 5
//
// Throughput is measured up to the moment the receiver has the last byte;
// the library's wait for the final reply is shown separately, as it is part
// of the protocol and not of the stream.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bulk.h"
#include "bulk_receiver.h"
#include "devsim.h"
#include "result.h"
#include "slots.h"
#include "tcp_device.h"
#include "timing.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Round {
    double seconds = 0;      // start until the receiver had every byte
    double op_seconds = 0;   // start until the operation returned
    double cpu_seconds = 0;  // CPU time of the sending thread
    uint64_t reads = 0;      // receive calls the receiver needed
    bool ok = false;
};

// One receiver: a connection to send on and the transfers it has recorded.
struct Peer {
    std::function<int()> connect;            // a socket ready for a bulk start
    std::function<void(int)> done;           // after the round
    std::function<std::vector<devsim::BulkRecord>()> records;
};

double thread_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int32_t count_progress(int32_t, int32_t, int32_t, void *ctx)
{
    ++*static_cast<uint64_t *>(ctx);
    return 1;
}

bool send_all(int sock, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = send(sock, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

Round finish(const Peer &peer, size_t before, Clock::time_point start,
             Clock::time_point returned, double cpu, bool ok)
{
    Round r;
    const auto until = Clock::now() + std::chrono::seconds(30);
    std::vector<devsim::BulkRecord> recs = peer.records();
    while (ok && recs.size() <= before && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        recs = peer.records();
    }
    r.ok = ok && recs.size() > before && recs[before].complete;
    if (r.ok) {
        r.seconds = seconds(recs[before].finished - start);
        r.reads = recs[before].reads;
    }
    r.op_seconds = seconds(returned - start);
    r.cpu_seconds = cpu;
    return r;
}

Round library_round(const Peer &peer, int fd, uint32_t total, uint64_t &calls)
{
    const size_t before = peer.records().size();
    const int sock = peer.connect();
    lseek(fd, 0, SEEK_SET);
    vuve::Timing timing;
    timing.progress = &count_progress;
    timing.context = &calls;
    const double cpu0 = thread_cpu();
    const auto start = Clock::now();
    const vuve::Ir r = vuve::tcp_bulk_send(5, sock, fd, total, timing, nullptr);
    const auto returned = Clock::now();
    const double cpu = thread_cpu() - cpu0;
    peer.done(sock);
    return finish(peer, before, start, returned, cpu, r == vuve::Ir::ok);
}

// What an ordinary program does: the same start request, then the file in
// 64 KiB reads and sends, then a blocking read of the final reply.
Round plain_round(const Peer &peer, int fd, uint32_t total)
{
    const size_t before = peer.records().size();
    const int sock = peer.connect();
    lseek(fd, 0, SEEK_SET);
    static std::vector<uint8_t> buf(65536);
    const double cpu0 = thread_cpu();
    const auto start = Clock::now();
    const uint8_t req[8] = {5, 1, 0, 4, uint8_t(total >> 24), uint8_t(total >> 16),
                            uint8_t(total >> 8), uint8_t(total)};
    uint8_t reply[4];
    bool ok = send_all(sock, req, sizeof req) && recv(sock, reply, 4, MSG_WAITALL) == 4;
    uint64_t sent = 0;
    while (ok && sent < total) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        ok = n > 0 && send_all(sock, buf.data(), static_cast<size_t>(n));
        sent += n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    ok = ok && recv(sock, reply, 4, MSG_WAITALL) == 4;
    const auto returned = Clock::now();
    const double cpu = thread_cpu() - cpu0;
    peer.done(sock);
    return finish(peer, before, start, returned, cpu, ok);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool measure(const char *title, const Peer &peer, int fd, uint32_t mib, int rounds)
{
    const uint32_t total = mib << 20;
    std::vector<double> lib_rate, plain_rate, lib_cpu, plain_cpu, lib_op, lib_reads, plain_reads;
    uint64_t calls = 0;
    for (int i = 0; i < rounds; ++i) {
        const Round l = library_round(peer, fd, total, calls);
        const Round p = plain_round(peer, fd, total);
        if (!l.ok || !p.ok) {
            std::fprintf(stderr, "%s: round %d failed (library %d, plain %d)\n", title, i, l.ok,
                         p.ok);
            return false;
        }
        lib_rate.push_back(mib / l.seconds);
        plain_rate.push_back(mib / p.seconds);
        lib_cpu.push_back(l.cpu_seconds * 1000 / mib);
        plain_cpu.push_back(p.cpu_seconds * 1000 / mib);
        lib_op.push_back(l.op_seconds - l.seconds);
        lib_reads.push_back(static_cast<double>(l.reads) / mib);
        plain_reads.push_back(static_cast<double>(p.reads) / mib);
    }
    const double lr = median(lib_rate);
    const double pr = median(plain_rate);
    std::printf("%s\n", title);
    const char *row = "  %-26s %8.1f MiB/s   CPU %6.2f ms/MiB   receiver reads/MiB %6.0f\n";
    std::printf(row, "library (64 KiB blocks):", lr, median(lib_cpu), median(lib_reads));
    std::printf(row, "plain TCP stream (64 KiB):", pr, median(plain_cpu), median(plain_reads));
    std::printf("  library, best round:       %8.1f MiB/s\n",
                *std::max_element(lib_rate.begin(), lib_rate.end()));
    std::printf("  ratio library / plain:     %8.3f\n", pr > 0 ? lr / pr : 0.0);
    std::printf("  progress calls per round:  %8llu\n",
                static_cast<unsigned long long>(calls / static_cast<uint64_t>(rounds)));
    std::printf("  library wait for the final reply after the last byte: %.0f ms (median)\n",
                median(lib_op) * 1000);
    return true;
}

// Two network namespaces joined by a veth pair with MTU 1500: the host side
// 198.51.100.1, the device side 198.51.100.2. Removed with the object.
class VethLink {
public:
    VethLink()
    {
        const std::string id = std::to_string(getpid());
        host_ = "sorvel-bulk-" + id + "-h";
        dev_ = "sorvel-bulk-" + id + "-d";
        const std::string vh = "vbh" + id;
        const std::string vd = "vbd" + id;
        const std::string cmd =
            "ip netns add " + host_ + " && ip netns add " + dev_ + " && ip link add " + vh +
            " netns " + host_ + " type veth peer name " + vd + " netns " + dev_ +
            " && ip -n " + host_ + " link set " + vh + " mtu 1500 up && ip -n " + dev_ +
            " link set " + vd + " mtu 1500 up && ip -n " + host_ + " link set lo up && ip -n " +
            dev_ + " link set lo up && ip -n " + host_ + " addr add 198.51.100.1/24 dev " + vh +
            " && ip -n " + dev_ + " addr add 198.51.100.2/24 dev " + vd;
        ok_ = std::system(cmd.c_str()) == 0;
        const int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        original_ = self;
    }
    ~VethLink()
    {
        if (original_ >= 0) {
            (void)setns(original_, CLONE_NEWNET);
            close(original_);
        }
        (void)!std::system(("ip netns del " + host_ + " 2>/dev/null").c_str());
        (void)!std::system(("ip netns del " + dev_ + " 2>/dev/null").c_str());
    }
    VethLink(const VethLink &) = delete;
    VethLink &operator=(const VethLink &) = delete;

    bool ok() const { return ok_; }
    // Moves the calling thread into one side; sockets it opens belong there.
    bool enter(bool device_side) const
    {
        const std::string path = "/run/netns/" + (device_side ? dev_ : host_);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return entered;
    }

private:
    std::string host_, dev_;
    int original_ = -1;
    bool ok_ = false;
};

bool measure_veth(int fd, uint32_t mib, int rounds)
{
    VethLink link;
    if (!link.ok() || !link.enter(true)) {
        std::fprintf(stderr, "cannot set up the veth link (needs root)\n");
        return false;
    }
    bool ok = false;
    {
        // The listener's socket and thread belong to the device side.
        devsim::BulkListener listener(false, {}, inet_addr("198.51.100.2"));
        if (!link.enter(false)) {
            std::fprintf(stderr, "cannot enter the host side\n");
            return false;
        }
        const Peer peer{[&] { return listener.connect_client(); }, [](int s) { close(s); },
                        [&] { return listener.records(); }};
        ok = measure("simulator's bulk receiver across veth, MTU 1500", peer, fd, mib, rounds);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    bool veth = false;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--veth") == 0)
            veth = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    const uint32_t mib = numbers.size() > 0 ? static_cast<uint32_t>(numbers[0]) : 16;
    const int rounds = numbers.size() > 1 ? numbers[1] : 5;
    if (mib == 0 || mib > 1024 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_bulk [--veth] [MiB 1..1024] [rounds]\n");
        return 2;
    }

    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/bench_bulk_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    unlink(path.c_str());
    {
        std::vector<uint8_t> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        for (uint32_t i = 0; i < mib; ++i)
            if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                std::perror("write");
                return 1;
            }
    }
    std::printf("bulk transfer of %u MiB, median of %d rounds\n", mib, rounds);

    // Across the veth link first: its namespaces are gone again before the
    // loopback rounds.
    bool ok = !veth || measure_veth(fd, mib, rounds);

    // The bulk receiver on its own: one connection per round.
    if (ok) {
        devsim::BulkListener listener(false);
        const Peer peer{[&] { return listener.connect_client(); }, [](int s) { close(s); },
                        [&] { return listener.records(); }};
        ok = measure("simulator's bulk receiver on loopback (blocking thread)", peer, fd, mib,
                     rounds);
    }

    // A whole simulated framed device: both senders use the connection of
    // one login.
    if (ok) {
        devsim::Simulator sim;
        devsim::DeviceConfig cfg;
        cfg.id = 0x80006700u;
        cfg.model = 0x0102;
        cfg.mac1 = {0x02, 0x66, 0x07, 0x00, 0x00, 0x01};
        cfg.address = "127.6.7.1";
        cfg.password = "bench";
        sim.add_device(cfg);
        auto tcp = devsim::TcpDevices::attach(sim);
        sim.start();
        vuve_init();
        _DSDEVICE d{};
        d.id = cfg.id;
        d.model = cfg.model;
        d.flags = VUVE_DEV_DIRECTED;
        d.ip1 = d.ip1_reported = inet_addr(cfg.address.c_str());
        std::memcpy(d.mac1, cfg.mac1.data(), 6);
        int32_t h = -1;
        if (vuve_open(&d, &h) != VUVE_OK || vuve_login(h, "bench") != VUVE_OK) {
            std::fprintf(stderr, "login to the simulated device failed\n");
            return 1;
        }
        const int sock = vuve::slot_get(h)->tcp_socket;
        const Peer peer{[sock] { return sock; }, [](int) {},
                        [&] { return tcp->bulk_records(0); }};
        ok = measure("whole simulated device on loopback (event loop, after login)", peer, fd,
                     mib, rounds);
        vuve_close(h);
        sim.stop();
        vuve_cleanup();
    }
    close(fd);
    return ok ? 0 : 1;
}
