// A scripted device end for TCP exchange tests: a connected socket pair whose
// far end reads whole requests of either generation, records them and answers
// each with the bytes a test function returns.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace tcptest {

using Bytes = std::vector<uint8_t>;

[[gnu::noinline]] inline Bytes framed_reply(uint8_t cmd, uint8_t status, const Bytes &payload = {})
{
    Bytes r(4 + payload.size(), 0);
    r[0] = cmd;
    r[1] = status;
    r[2] = static_cast<uint8_t>(payload.size() >> 8);
    r[3] = static_cast<uint8_t>(payload.size());
    for (size_t i = 0; i < payload.size(); ++i)
        r[4 + i] = payload[i];
    return r;
}

// Both ends of a stream socket pair; the test writes the device's replies
// into `device` before the exchange and reads the request from it after.
struct SocketPair {
    int client = -1;
    int device = -1;

    SocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            client = fds[0];
            device = fds[1];
        }
    }
    ~SocketPair()
    {
        if (client >= 0)
            close(client);
        if (device >= 0)
            close(device);
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    void queue(const Bytes &b) const
    {
        if (!b.empty())
            (void)!send(device, b.data(), b.size(), MSG_NOSIGNAL);
    }
    // Everything the client has sent so far.
    Bytes sent() const
    {
        Bytes out;
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = recv(device, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// The device end in its own thread. `answer` gets each whole request and
// returns the reply chunks to send (several chunks go out as separate writes
// with `chunk_pause` between them; none keeps the device silent).
class ScriptedPeer {
public:
    using Answer = std::function<std::vector<Bytes>(const Bytes &request)>;

    ScriptedPeer(bool legacy, Answer answer,
                 std::chrono::milliseconds chunk_pause = std::chrono::milliseconds(200))
        : legacy_(legacy), answer_(std::move(answer)), pause_(chunk_pause)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer()
    {
        shutdown(pair_.device, SHUT_RDWR);
        shutdown(pair_.client, SHUT_RDWR);
        thread_.join();
    }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    int client() const { return pair_.client; }
    std::vector<Bytes> requests() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    bool read_exact(uint8_t *p, size_t n)
    {
        while (n > 0) {
            ssize_t r = read(pair_.device, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // Bytes after the command byte of a legacy request.
    static size_t legacy_rest(uint8_t cmd)
    {
        switch (cmd) {
        case 20: return 0;
        case 0: return 16;
        case 2: return 1;
        case 13: return 4;
        default: return 0;
        }
    }
    void run()
    {
        for (;;) {
            Bytes req;
            if (legacy_) {
                uint8_t cmd;
                if (!read_exact(&cmd, 1))
                    return;
                req.assign(1 + legacy_rest(cmd), 0);
                req[0] = cmd;
                if (!read_exact(req.data() + 1, req.size() - 1))
                    return;
            } else {
                req.assign(4, 0);
                if (!read_exact(req.data(), 4))
                    return;
                req.resize(4u + (static_cast<size_t>(req[2]) << 8 | req[3]));
                if (!read_exact(req.data() + 4, req.size() - 4))
                    return;
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                requests_.push_back(req);
            }
            std::vector<Bytes> chunks = answer_(req);
            for (size_t i = 0; i < chunks.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(pause_);
                (void)!send(pair_.device, chunks[i].data(), chunks[i].size(), MSG_NOSIGNAL);
            }
        }
    }

    SocketPair pair_;
    bool legacy_;
    Answer answer_;
    std::chrono::milliseconds pause_;
    mutable std::mutex lock_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

} // namespace tcptest
