// Device simulator: framed and legacy devices that answer the search and the
// UDP commands of the device protocol, for in-process tests and for the
// sorvel-devsim program.
//
// Every device binds its own address (127.0.0.2, 127.0.0.3, ... on loopback)
// in per-address mode, or shares one socket per port bound to 0.0.0.0 in
// shared mode, where datagrams are dispatched by their destination address
// (IP_PKTINFO) and answered from the device's address. Shared mode is meant
// for network namespaces, where many devices answer one broadcast.
//
// One thread runs a poll() loop over all sockets. Extensions (TCP, bulk
// transfer, IP Address Report sending) hook in through watch()/post()/after()
// and the Extension interface, and keep their per-device data in the device
// state under the device's lock.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vuve.h"

namespace devsim {

enum class Generation { framed, legacy };

// How a device spoils its replies.
enum class Malformed : uint8_t {
    none,
    truncated,     // only the first half of the reply is sent
    wrong_length,  // the big-endian length field is one more than the bytes sent
    bad_result,    // the result byte is Faults::bad_result
};

struct Faults {
    uint32_t delay_ms = 0;       // every reply leaves this late
    uint32_t drop_next = 0;      // the next N requests are recorded and not answered
    Malformed malformed = Malformed::none;
    uint8_t bad_result = 1;      // result byte for Malformed::bad_result
    bool answer_twice = false;   // every reply is sent twice
    // After a firmware write (a bulk transfer the device answered with
    // success) the device restarts: it records and drops every UDP request
    // for restart_ms, or from then on when never_back.
    uint32_t restart_ms = 0;
    bool never_back = false;
    bool refuse_netmask = false;   // a netmask setting over TCP is answered "refused"
};

// One entry of a legacy device's accessible-IP table (10 bytes on the wire).
struct LegacyAclEntry {
    uint32_t ip = 0;        // network order
    uint32_t netmask = 0;   // network order
    uint16_t active = 0;
};

constexpr int kLegacyAclEntries = 40;
constexpr int kFramedAclItems = 16;

// What a report says beyond the device's own state.
struct ReportContent {
    std::string name;          // server name, at most 40 bytes are sent
    uint8_t signal = 2;        // 0..3 on a real device
    uint8_t rssi = 20;         // 0..31 on a real device
    uint32_t wan_ip = 0;       // network order; 0: the device's second address
};

// Addresses are held in network byte order, as the library holds them; other
// integers go on the wire as held.
struct DeviceConfig {
    Generation generation = Generation::framed;
    uint32_t id = 0;                      // framed: device id; legacy: initial challenge
    uint16_t model = 0;                   // framed: model word; legacy: model code
    std::array<uint8_t, 6> mac1{};        // legacy 0x81 devices: derived, see search_mac()
    std::array<uint8_t, 6> mac2{};
    uint16_t serial = 0;                  // legacy serial number
    std::string address;                  // the address it binds, e.g. "127.0.0.2"
    int reply_form = 0;                   // framed 24 or 40; legacy 0x81, 0x82 or another code;
                                          // 0: 24 (framed) or 0x81 (legacy)
    uint32_t ip1_reported = 0;            // the device's IP setting; 0: the bound address
    uint32_t ip2 = 0;                     // second interface, else 0
    std::string password;                 // at most 16 characters
    uint32_t netmask = 0x00FFFFFFu;       // 255.255.255.0 in network order
    uint32_t gateway = 0;
    uint8_t ip_mode = 0;
    bool acl_enabled = false;             // framed accessible-IP list
    std::array<_DSACLITEM, kFramedAclItems> acl{};
    std::array<uint16_t, 3> legacy_acl_words{40, 0, 40};   // legacy table head
    std::array<LegacyAclEntry, kLegacyAclEntries> legacy_acl{};
    std::array<uint8_t, 48> firmware_info{};
    // What firmware_info becomes with a firmware write (unset: it stays).
    std::optional<std::array<uint8_t, 48>> firmware_after_write;
    _DSSTATUS status{};                   // framed status record; legacy: value0 is the status
                                          // word, the low byte of flags the flag byte. Bit 0
                                          // of the flags always tells whether a password is set.
    std::vector<_DSIPENTRY> ip_settings;  // framed key 38
    uint16_t legacy_reply_port = 1028;    // where a legacy device sends search replies
    Faults faults;
    // What its IP Address Reports say; unset: the simulator's own choice.
    std::optional<ReportContent> report;
};

// What became of a request.
enum class Outcome : uint8_t {
    answered,   // a reply was sent (or scheduled)
    refused,    // a legacy request with a wrong digest, answered with result 6
    listed,     // a search request that already lists the device
    mismatch,   // a framed request naming another device
    malformed,  // too short for its command
    unknown,    // a command the device does not know
    dropped,    // swallowed by Faults::drop_next
};

const char *outcome_name(Outcome o);

struct RequestRecord {
    uint8_t command = 0;          // first byte of the request
    uint16_t port = 0;            // local port it arrived on (4800, 1029, ...)
    bool tcp = false;             // recorded by a TCP extension
    std::vector<uint8_t> bytes;   // the request as received
    uint32_t from = 0;            // source address, network order
    uint16_t from_port = 0;       // host order
    uint32_t to = 0;              // destination address, network order
    std::chrono::steady_clock::time_point time;
    Outcome outcome = Outcome::answered;
};

// The device's current state. Configuring commands change `config` (address,
// netmask, gateway, mode, accessible-IP lists, password) so that later
// searches and queries show the change.
struct DeviceState {
    DeviceConfig config;
    uint32_t challenge = 0;       // legacy: the challenge the device last sent
    uint32_t bound = 0;           // address the device's sockets are bound to (network order)
    bool signalling = false;      // locate on
    uint32_t restarts = 0;        // save-and-restart requests carried out
    uint32_t firmware_writes = 0; // bulk transfers answered with success
    // Restarting after a firmware write: UDP requests before this time are
    // dropped (all of them once gone).
    std::chrono::steady_clock::time_point silent_until{};
    bool gone = false;
    std::vector<RequestRecord> log;
};

// The MAC under which the library lists the device in later search requests:
// mac1, or for legacy devices answering in form 0x81 the MAC derived from
// (model code, serial) (all zero for an unknown model code).
std::array<uint8_t, 6> search_mac(const DeviceConfig &cfg);

// The next challenge after `c`; never equal to `c`.
uint32_t roll_challenge(uint32_t c);

enum class SocketMode { per_address, shared };

struct Options {
    SocketMode mode = SocketMode::per_address;
    uint16_t framed_port = 4800;
    uint16_t legacy_port = 1029;
    // > 0: a device's log keeps (at least) the newest log_limit records and
    // never more than twice as many; 0 keeps everything.
    size_t log_limit = 0;
    // Called on the loop thread after each request is recorded.
    std::function<void(size_t device, const RequestRecord &)> on_request;
};

// Replaces a reply: gets the request and the reply the device would send
// (empty when it would stay silent) and returns the bytes to send instead
// (std::nullopt: keep the device's own answer; an empty vector: stay silent).
using ReplyHook = std::function<std::optional<std::vector<uint8_t>>(
    const RequestRecord &request, const std::vector<uint8_t> &reply)>;

class Simulator;
namespace detail {
struct Device;
}

// A part of the simulator living in another file (TCP, bulk transfer, ...).
// All calls run on the loop thread (or in start()/stop() before the loop runs
// or after it ended).
class Extension {
public:
    virtual ~Extension() = default;
    // The device's sockets are now bound at `address` (network order).
    virtual void device_bound(Simulator &sim, size_t device, uint32_t address) = 0;
    // The device is leaving `address` (restart at a new address, or stop).
    virtual void device_unbound(Simulator &sim, size_t device, uint32_t address) = 0;
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Adds a device; when running, binds it at once. Throws std::system_error
    // when its sockets cannot be bound, std::invalid_argument for a bad address.
    size_t add_device(DeviceConfig cfg);
    size_t device_count() const;

    // Binds every device's sockets and starts the loop thread. Throws
    // std::system_error when a socket cannot be bound.
    void start();
    // Stops the loop thread and closes all sockets. Pending delayed replies are dropped.
    void stop();
    bool running() const;
    const Options &options() const { return options_; }

    // Snapshot of a device's state (thread-safe).
    DeviceState state(size_t device) const;
    // Changes a device's state under its lock (thread-safe, also while running).
    void update(size_t device, const std::function<void(DeviceState &)> &fn);
    void configure(size_t device, const std::function<void(DeviceConfig &)> &fn);
    void set_reply_hook(size_t device, ReplyHook hook);

    std::vector<RequestRecord> requests(size_t device) const;
    void clear_requests(size_t device);
    // Waits until the device's log holds at least n records or the limit passes.
    bool wait_requests(size_t device, size_t n, std::chrono::milliseconds limit) const;

    // Saves and restarts the device: it then answers at its configured
    // address (ip1_reported); in per-address mode its sockets move there.
    void restart_device(size_t device);
    // A firmware write went through: the device takes up the firmware it was
    // given (firmware_after_write) and restarts as its faults say.
    void firmware_written(size_t device);

    // --- extension points -------------------------------------------------
    using FdHandler = std::function<void(int fd, short revents)>;
    // Adds fd to the loop's poll set; the handler runs on the loop thread.
    void watch(int fd, short events, FdHandler handler);
    // Removes fd from the poll set; after it returns the handler is not called
    // again and the caller may close fd (when called off the loop thread it
    // waits for the loop).
    void unwatch(int fd);
    // Runs fn on the loop thread (inline when the loop is not running).
    void post(std::function<void()> fn);
    // Runs fn on the loop thread and waits for it.
    void call(const std::function<void()> &fn);
    // Runs fn on the loop thread after ms milliseconds.
    void after(uint32_t ms, std::function<void()> fn);
    void add_extension(std::shared_ptr<Extension> ext);
    // Appends a record to a device's log (e.g. a TCP request) and reports it.
    void record(size_t device, RequestRecord rec);
    bool on_loop_thread() const;

private:
    struct Watch {
        uint64_t id;
        int fd;
        short events;
        FdHandler handler;
    };
    struct Timer {
        uint64_t seq;
        std::function<void()> fn;
    };
    enum class Port { framed, legacy };

    detail::Device &dev(size_t i) const;
    void loop();
    void wake();
    void run_tasks();
    void run_timers();
    int next_timeout_ms();

    void bind_device(size_t i);
    void unbind_device(size_t i);
    void open_shared();
    void close_all();
    int open_port(uint32_t addr, uint16_t port, bool pktinfo);
    void on_readable(int fd, Port port, std::optional<size_t> owner);
    void handle_datagram(size_t i, Port port, const uint8_t *data, size_t len, uint32_t from,
                         uint16_t from_port, uint32_t to);
    int port_fd(size_t i, Port port) const;
    void send_reply(size_t i, int fd, uint32_t to, uint16_t to_port,
                    const std::vector<uint8_t> &bytes);
    void restart_now(size_t i, const std::function<void(int fd)> &send_from_old, Port port);
    void report(size_t i, const RequestRecord &rec);

    Options options_;
    mutable std::mutex devices_lock_;
    std::vector<std::unique_ptr<detail::Device>> devices_;
    std::vector<std::shared_ptr<Extension>> extensions_;

    // Loop thread data; changed only on the loop thread (or while it is not running).
    std::vector<Watch> watches_;
    uint64_t next_watch_id_ = 1;
    std::multimap<std::chrono::steady_clock::time_point, Timer> timers_;
    uint64_t next_timer_seq_ = 1;
    int shared_framed_ = -1;
    int shared_legacy_ = -1;

    std::mutex tasks_lock_;
    std::vector<std::function<void()>> tasks_;
    int wake_fd_ = -1;
    std::thread thread_;
    std::atomic<std::thread::id> loop_id_{};
    std::atomic<bool> running_{false};
    bool stopping_ = false;
};

// Parses a dotted IPv4 address into network order; false when it is not one.
bool parse_ipv4(const std::string &text, uint32_t &out);
std::string ipv4_text(uint32_t addr);

} // namespace devsim
