// The simulated devices' TCP side: the configuration port of framed devices
// (4900) and of legacy devices (4000), with the login by challenge and digest,
// the configuring commands the library's operations send, bulk transfers
// (through BulkSession) and settable faults.
//
// TcpDevices is an extension of the Simulator: it listens on each device's
// address while the device is bound there, runs on the simulator's loop
// thread, records every request in the device's log (RequestRecord::tcp) and
// applies configuring commands to the device's state, so that a later search
// or query shows them. The data of bulk transfers is taken in by a few
// receiving threads of its own (receive_pool.h); the rest of a transfer stays
// on the loop thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bulk_receiver.h"
#include "devsim.h"
#include "receive_pool.h"

namespace devsim {

constexpr uint16_t kTcpFramedPort = 4900;
constexpr uint16_t kTcpLegacyPort = 4000;

// Status bytes the simulated devices answer with.
constexpr uint8_t kTcpStatusOk = 0x01;
constexpr uint8_t kTcpStatusParam = 0xFB;     // malformed request, index out of range
constexpr uint8_t kTcpStatusRefused = 0xFC;   // configuring without login
constexpr uint8_t kTcpStatusDenied = 0xFF;    // wrong digest at login

struct TcpFaults {
    std::map<uint8_t, uint8_t> status;   // command byte -> status byte its replies carry
    uint32_t split_ms = 0;               // > 0: every reply in two writes this far apart
    bool silent = false;                 // requests are recorded and never answered
    bool refuse = false;                 // no listener: connects are refused
};

// A connection that ended (the client closed it, or the simulator did).
struct TcpClosed {
    size_t device = 0;
    uint32_t to = 0;          // the device's address, network order
    uint16_t port = 0;        // the device's port
    uint32_t from = 0;        // the client, network order
    uint16_t from_port = 0;
    bool logged_in = false;   // the connection's session was logged in
};

struct TcpOptions {
    uint16_t framed_port = kTcpFramedPort;
    uint16_t legacy_port = kTcpLegacyPort;
    // Called on the loop thread for every connection that ends.
    std::function<void(const TcpClosed &)> on_close;
};

class TcpDevices : public Extension, public std::enable_shared_from_this<TcpDevices> {
public:
    // Creates the extension and adds it to the simulator (running or not).
    static std::shared_ptr<TcpDevices> attach(Simulator &sim, TcpOptions options = {});
    ~TcpDevices() override;
    TcpDevices(const TcpDevices &) = delete;
    TcpDevices &operator=(const TcpDevices &) = delete;

    // Settings per device (thread-safe, also while running).
    void set_faults(size_t device, TcpFaults faults);
    TcpFaults faults(size_t device) const;
    void set_bulk(size_t device, const BulkSettings &settings);
    // Bulk transfers of the device so far, finished or broken off.
    std::vector<BulkRecord> bulk_records(size_t device) const;
    // Open connections of the device, and how many of them have logged in.
    size_t connections(size_t device) const;
    size_t logged_in(size_t device) const;

    void device_bound(Simulator &sim, size_t device, uint32_t address) override;
    void device_unbound(Simulator &sim, size_t device, uint32_t address) override;

private:
    struct Conn;
    struct Settings {
        TcpFaults faults;
        BulkSettings bulk;
        std::vector<BulkRecord> records;
    };
    struct Bound {
        uint32_t address = 0;
        bool legacy = false;
        int listen_fd = -1;   // per-address mode
    };

    TcpDevices(Simulator &sim, TcpOptions options);

    // Loop thread only.
    void open_listener(size_t device);
    void close_listener(size_t device);
    void sync_shared_listeners();
    int listen_on(uint32_t address, uint16_t port);
    void on_accept(int listen_fd, bool legacy, std::optional<size_t> owner);
    void on_readable(uint64_t id);
    void process(Conn &c);
    void handle_request(Conn &c, const std::vector<uint8_t> &req);
    void start_bulk(Conn &c, const std::vector<uint8_t> &req, bool legacy_form);
    void feed_bulk(Conn &c);
    void hand_off(Conn &c);
    void on_received();
    void finish_bulk(uint64_t id);
    void pause_reading(Conn &c, uint32_t ms);
    void send_reply(Conn &c, uint8_t cmd, std::vector<uint8_t> reply);
    void close_conn(uint64_t id);
    Conn *find(uint64_t id);
    Settings settings(size_t device) const;
    void keep_record(size_t device, const BulkRecord &record);

    Simulator &sim_;
    const TcpOptions options_;
    mutable std::mutex lock_;                  // guards settings_
    std::map<size_t, Settings> settings_;
    // Loop thread data.
    std::map<size_t, Bound> bound_;
    std::map<uint64_t, std::unique_ptr<Conn>> conns_;
    uint64_t next_conn_ = 1;
    uint32_t challenge_seed_;
    int shared_framed_ = -1;
    int shared_legacy_ = -1;
    std::unique_ptr<ReceivePool> receivers_;
    bool receivers_watched_ = false;   // ready_fd() is in the loop's poll set
};

} // namespace devsim
