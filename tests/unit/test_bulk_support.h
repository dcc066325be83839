// Helpers of the bulk transfer and firmware tests: temporary files with known
// contents, and a transfer whose device end is driven from the progress
// callback, so that every step happens on the test's thread in a fixed order.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bulk.h"
#include "timing.h"
#include "vuve_defs.h"

namespace bulktest {

using Bytes = std::vector<uint8_t>;

// n bytes of a fixed pseudo-random sequence (different seeds, different bytes).
inline Bytes pattern(size_t n, uint32_t seed = 1)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x >> 7);
    }
    return b;
}

// A file in the temporary folder, removed with the object. fd() is open for
// reading at offset 0.
class TempFile {
public:
    explicit TempFile(const Bytes &content)
    {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr ? dir : "/tmp") + "/vuve_bulk_XXXXXX";
        const int w = mkstemp(path_.data());
        if (w >= 0) {
            size_t done = 0;
            while (done < content.size()) {
                const ssize_t r = write(w, content.data() + done, content.size() - done);
                if (r <= 0)
                    break;
                done += static_cast<size_t>(r);
            }
            close(w);
        }
        fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TempFile()
    {
        if (fd_ >= 0)
            close(fd_);
        unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

struct Call {
    int32_t code;
    int32_t phase;
    int32_t percent;
    bool operator==(const Call &) const = default;
};

// A bulk transfer over a Unix stream socket pair. The library writes to lib;
// the test plays the device on dev from inside the progress callback.
class ScriptedTransfer {
public:
    using Policy = std::function<int32_t(ScriptedTransfer &, const Call &)>;

    ScriptedTransfer()
    {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            lib = fds[0];
            dev = fds[1];
        }
        timing.wait_ms = 50;
        timing.tries = 3;
        timing.processing_wait = 5000;
        timing.progress = &ScriptedTransfer::callback;
        timing.context = this;
    }
    ~ScriptedTransfer()
    {
        if (lib >= 0)
            close(lib);
        if (dev >= 0)
            close(dev);
    }
    ScriptedTransfer(const ScriptedTransfer &) = delete;
    ScriptedTransfer &operator=(const ScriptedTransfer &) = delete;

    // The device sends bytes to the library.
    void queue(const Bytes &b) const { (void)!write(dev, b.data(), b.size()); }
    // The device reads everything waiting for it; the count read.
    size_t drain()
    {
        size_t total = 0;
        uint8_t buf[65536];
        for (;;) {
            const ssize_t n = recv(dev, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                return total;
            stream.insert(stream.end(), buf, buf + n);
            total += static_cast<size_t>(n);
        }
    }
    // Whether the library's next writability wait would succeed at once.
    bool lib_writable() const
    {
        pollfd p{lib, POLLOUT, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
    }
    // Bytes waiting for the library to read.
    size_t unread_by_lib() const
    {
        uint8_t buf[64];
        const ssize_t n = recv(lib, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    // The data the device received after a start request of head bytes.
    Bytes data(size_t head) const
    {
        return stream.size() <= head ? Bytes{} : Bytes(stream.begin() + static_cast<long>(head),
                                                       stream.end());
    }
    std::vector<int32_t> percents(int32_t phase) const
    {
        std::vector<int32_t> out;
        for (const Call &c : calls)
            if (c.phase == phase)
                out.push_back(c.percent);
        return out;
    }

    // A device that keeps up with the stream and answers with final as soon
    // as the library waits for it.
    static Policy prompt_device(Bytes final)
    {
        return [final](ScriptedTransfer &t, const Call &c) -> int32_t {
            if (c.phase == VUVE_PHASE_SENDING)
                t.drain();
            if (c.phase == VUVE_PHASE_PROCESSING && c.percent < 100 && !t.answered) {
                t.drain();
                t.queue(final);
                t.answered = true;
            }
            return 1;
        };
    }

    int lib = -1;
    int dev = -1;
    vuve::Timing timing;
    Policy policy;
    std::vector<Call> calls;
    Bytes stream;          // everything the device read: start request, then data
    bool answered = false;

private:
    static int32_t callback(int32_t code, int32_t phase, int32_t percent, void *ctx)
    {
        auto &t = *static_cast<ScriptedTransfer *>(ctx);
        const Call c{code, phase, percent};
        t.calls.push_back(c);
        return t.policy ? t.policy(t, c) : 1;
    }
};

} // namespace bulktest
