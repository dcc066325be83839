// The simulated device's side of a bulk transfer: the start request and its
// reply, the data stream, the processing time and the final reply.
//
// BulkSession is the protocol alone, without sockets or threads, so that an
// event loop can drive it: the TCP device, having read a request for which
// bulk_is_start() holds, builds a session, sends start_reply(), feeds every
// byte that arrives next to feed() (at most wanted() at a time) until
// complete(), waits settings().processing_ms and sends final_reply().
// serve_bulk() does the same on a blocking socket, and BulkListener is a
// small TCP listener that serves only bulk transfers, for tests and benchmarks.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace devsim {

struct BulkSettings {
    uint32_t processing_ms = 0;        // from the last data byte to the final reply
    uint8_t start_status = 1;          // status byte of the start reply
    uint8_t final_status = 1;          // status byte of the final reply
    bool answer_start = true;          // false: the start request stays unanswered
    bool answer_final = true;          // false: no final reply after the data
    uint64_t pause_after = UINT64_MAX; // stop reading after this many data bytes ...
    uint32_t pause_ms = 0;             // ... for this long (a slow device)
    bool keep_data = false;            // keep the received bytes in the record
};

struct BulkRecord {
    bool legacy = false;
    uint8_t command = 0;
    uint32_t announced = 0;            // byte count of the start request
    uint64_t received = 0;             // data bytes received
    uint64_t reads = 0;                // receive calls that delivered data bytes
    bool complete = false;             // all announced bytes arrived
    bool answered = false;             // the final reply went out
    std::vector<uint8_t> data;         // the bytes, with BulkSettings::keep_data
    std::chrono::steady_clock::time_point started;   // start request seen
    std::chrono::steady_clock::time_point finished;  // last data byte seen
};

constexpr size_t kFramedStartSize = 8;   // command, 1, length 4 (big-endian), count (big-endian)
constexpr size_t kLegacyStartSize = 5;   // command, count (little-endian)

// The commands of the framed bulk form: 5 (a firmware file, or an image's
// part of type 1), 6 and 8 (image parts of types 2 and 3).
bool framed_bulk_command(uint8_t cmd);

// True when req (len bytes from its first byte) is a complete bulk start
// request: framed commands 5, 6 and 8 with a 4-byte payload, legacy command 13.
bool bulk_is_start(bool legacy, const uint8_t *req, size_t len);

class BulkSession {
public:
    // req must satisfy bulk_is_start().
    BulkSession(bool legacy, const uint8_t *req, size_t len, const BulkSettings &settings);

    // Reply to the start request: framed a bare 4-byte header, legacy command
    // and status. Empty when the settings leave the start unanswered.
    std::vector<uint8_t> start_reply() const;
    // Data bytes the session takes now: the rest of the announced count, or
    // up to the pause point while the pause has not yet been taken.
    uint64_t wanted() const;
    // True when reading should stop for settings().pause_ms before feeding more.
    bool pause_due() const;
    // The pause has been taken; reading goes on.
    void pause_taken() { paused_ = true; }
    // Takes up to wanted() bytes of the stream; returns how many it took.
    size_t feed(const uint8_t *data, size_t len);
    bool complete() const { return record_.received == record_.announced; }
    // Final reply with the settings' status; framed 4 bytes, legacy 2. Empty
    // when the settings leave it out. Marks the record answered.
    std::vector<uint8_t> final_reply();

    const BulkSettings &settings() const { return settings_; }
    const BulkRecord &record() const { return record_; }

private:
    BulkSettings settings_;
    BulkRecord record_;
    bool paused_ = false;
};

// Serves one transfer whose start request has been read, on a blocking
// socket: start reply, data, processing time, final reply. Returns false when
// the peer closed or failed before the transfer was complete, or when stop
// was set; the record tells how far it came.
bool serve_bulk(int sock, BulkSession &session, const std::atomic<bool> &stop);

// A TCP listener on 127.0.0.1 or a given address (port chosen by the system)
// serving bulk transfers of one generation, one connection at a time, several
// transfers per connection. Any request that is not a bulk start closes the
// connection.
class BulkListener {
public:
    // address: IPv4 address in network order, 0 for 127.0.0.1. The socket
    // belongs to the network namespace of the constructing thread. Throws
    // std::system_error when the socket cannot be set up.
    explicit BulkListener(bool legacy, BulkSettings settings = {}, uint32_t address = 0);
    ~BulkListener();
    BulkListener(const BulkListener &) = delete;
    BulkListener &operator=(const BulkListener &) = delete;

    uint16_t port() const { return port_; }
    // Connects a blocking client socket to the listener; -1 on failure.
    int connect_client() const;
    void set(const BulkSettings &settings);
    // Records of the transfers served so far (finished or broken off).
    std::vector<BulkRecord> records() const;
    // Waits until n transfers have ended or the limit passes.
    bool wait_records(size_t n, std::chrono::milliseconds limit) const;

private:
    void run();
    void serve_connection(int sock);

    const bool legacy_;
    uint32_t address_ = 0;   // network order
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    BulkSettings settings_;
    std::vector<BulkRecord> records_;
    std::thread thread_;
};

} // namespace devsim
