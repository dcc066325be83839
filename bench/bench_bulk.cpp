// Bulk transfer throughput: a 16 MiB firmware file sent to the simulator's
// bulk receiver on loopback, once with the library's transfer (256-byte
// pieces, a writability wait and a progress call per piece) and once as a
// plain TCP stream of the same file to the same listener, in alternating
// rounds of one run. Prints the median throughput of each, their ratio and
// the sending thread's CPU time per MiB.
//
//   bench_bulk [MiB] [rounds]        defaults 16 and 5
//
// Throughput is measured up to the moment the receiver has the last byte;
// the library's wait for the final reply (polled every 500 ms) is shown
// separately, as it is part of the protocol and not of the stream.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bulk.h"
#include "bulk_receiver.h"
#include "result.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Round {
    double seconds = 0;      // start until the receiver had every byte
    double op_seconds = 0;   // start until the operation returned
    double cpu_seconds = 0;  // CPU time of the sending thread
    uint64_t reads = 0;      // receive calls the receiver needed
    bool ok = false;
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

Round finish(const devsim::BulkListener &device, size_t before, Clock::time_point start,
             Clock::time_point returned, double cpu, bool ok)
{
    Round r;
    r.ok = ok && device.wait_records(before + 1, std::chrono::seconds(30));
    if (r.ok) {
        const devsim::BulkRecord rec = device.records().at(before);
        r.ok = rec.complete;
        r.seconds = seconds(rec.finished - start);
        r.reads = rec.reads;
    }
    r.op_seconds = seconds(returned - start);
    r.cpu_seconds = cpu;
    return r;
}

Round library_round(devsim::BulkListener &device, int fd, uint32_t total, uint64_t &calls)
{
    const size_t before = device.records().size();
    const int sock = device.connect_client();
    lseek(fd, 0, SEEK_SET);
    vuve::Timing timing;
    timing.progress = &count_progress;
    timing.context = &calls;
    const double cpu0 = thread_cpu();
    const auto start = Clock::now();
    const int32_t r = vuve::tcp_bulk_send(5, sock, fd, total, timing, nullptr);
    const auto returned = Clock::now();
    const double cpu = thread_cpu() - cpu0;
    close(sock);
    return finish(device, before, start, returned, cpu, r == 1);
}

// What an ordinary program does: the same start request, then the file in
// 64 KiB reads and sends, then a blocking read of the final reply.
Round plain_round(devsim::BulkListener &device, int fd, uint32_t total)
{
    const size_t before = device.records().size();
    const int sock = device.connect_client();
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
    close(sock);
    return finish(device, before, start, returned, cpu, ok);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t mib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 16;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib == 0 || mib > 1024 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_bulk [MiB 1..1024] [rounds]\n");
        return 2;
    }
    const uint32_t total = mib << 20;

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

    devsim::BulkListener device(false);
    std::vector<double> lib_rate, plain_rate, lib_cpu, plain_cpu, lib_op, lib_reads, plain_reads;
    uint64_t calls = 0;
    for (int i = 0; i < rounds; ++i) {
        const Round l = library_round(device, fd, total, calls);
        const Round p = plain_round(device, fd, total);
        if (!l.ok || !p.ok) {
            std::fprintf(stderr, "round %d failed (library %d, plain %d)\n", i, l.ok, p.ok);
            return 1;
        }
        lib_rate.push_back(mib / l.seconds);
        plain_rate.push_back(mib / p.seconds);
        lib_cpu.push_back(l.cpu_seconds * 1000 / mib);
        plain_cpu.push_back(p.cpu_seconds * 1000 / mib);
        lib_op.push_back(l.op_seconds - l.seconds);
        lib_reads.push_back(static_cast<double>(l.reads) / mib);
        plain_reads.push_back(static_cast<double>(p.reads) / mib);
    }
    close(fd);

    const double lr = median(lib_rate);
    const double pr = median(plain_rate);
    std::printf("bulk transfer of %u MiB to the simulator on loopback, median of %d rounds\n",
                mib, rounds);
    const char *row = "  %-26s %8.1f MiB/s   CPU %6.2f ms/MiB   receiver reads/MiB %6.0f\n";
    std::printf(row, "library (256-byte pieces):", lr, median(lib_cpu), median(lib_reads));
    std::printf(row, "plain TCP stream (64 KiB):", pr, median(plain_cpu), median(plain_reads));
    std::printf("  ratio library / plain:      %8.3f\n", pr > 0 ? lr / pr : 0.0);
    std::printf("  progress calls per round:   %8llu\n",
                static_cast<unsigned long long>(calls / static_cast<uint64_t>(rounds)));
    std::printf("  library wait for the final reply after the last byte: %.0f ms (median)\n",
                median(lib_op) * 1000);
    return 0;
}
