// UDP transport: the socket set of one search or command, the two request
// framings, the wait for a matching reply and the request with retries.
#pragma once
#include <cstddef>
#include <cstdint>

#include "result.h"
#include "timing.h"

namespace vuve {

constexpr uint16_t kFramedUdpPort = 4800;
constexpr uint16_t kLegacyUdpPort = 1029;
constexpr uint16_t kFixedClientPort = 1028;   // first candidate; then +4096 each
constexpr int kFixedPortCandidates = 16;
constexpr size_t kUdpReceiveBuffer = 2048;
constexpr size_t kFramedHeader = 20;
constexpr size_t kLegacyHeader = 6;

enum class SockKind : int32_t { fixed = 0, reply = 1 };

// One reply socket and one fixed-port socket per local address: sized for the
// full local address list of 16 addresses, so it is never written past its end.
constexpr int kUdpSetCapacity = 32;

struct UdpEntry {
    int fd = -1;
    uint32_t local = 0;        // bound address, network order; 0 = any
    SockKind kind = SockKind::reply;
};

// Fixed-port sockets open in this process's sets right now.
int udp_fixed_ports_held();

struct UdpSet {
    int count = 0;
    UdpEntry entry[kUdpSetCapacity];

    UdpSet() = default;
    UdpSet(const UdpSet &) = delete;
    UdpSet &operator=(const UdpSet &) = delete;
    ~UdpSet();
};

// Port tried for the fixed-port socket at candidate k (0..15).
constexpr uint16_t fixed_port_candidate(int k) { return static_cast<uint16_t>(kFixedClientPort + 4096 * k); }

// Opens the set: per_address binds a pair per local address (the search),
// otherwise one pair on the any-address (commands). Ir::ok or Ir::network.
Ir udp_open_sockets(UdpSet &set, bool per_address);
// Opens the set of one command on the any-address: a reply socket, and for a
// legacy command a fixed-port socket too (a framed command neither sends from
// one nor needs its reply there). The fixed ports are few and every exchange
// in flight holds one, so while all of them are held by this process's other
// sets the call waits for one of those to close rather than go without: a
// port taken by our own exchanges is a queue, not a failure of the device.
// Ir::ok; Ir::network when no socket can be opened or every fixed port is
// held by another program; Ir::cancelled when the progress callback of
// timing cancels during the wait (called with cmd, as the wait for a reply is).
Ir udp_open_command_sockets(UdpSet &set, bool legacy, uint8_t cmd, const Timing &timing);
void udp_close_sockets(UdpSet &set);

// Sends from every socket of the kind. Ir::ok when at least one send worked,
// else Ir::network.
Ir udp_send(UdpSet &set, uint32_t dst, uint16_t port, const uint8_t *data, size_t len,
            SockKind kind);

struct UdpDatagram {
    size_t len = 0;        // bytes copied to the caller's buffer
    uint32_t from = 0;     // sender address
    uint16_t from_port = 0;   // sender port, host order
    uint32_t local = 0;    // address of the socket that received it
    SockKind kind = SockKind::reply;
};

// Receives at most one waiting datagram on a socket of the kind. Ir::ok with
// out.len == 0 when nothing was there; Ir::network on a socket error. Waits up
// to wait_ms for readability (0: do not wait).
Ir udp_poll(UdpSet &set, uint8_t *buf, size_t size, UdpDatagram &out, SockKind kind,
            int wait_ms = 0);

// Reads and drops every datagram already waiting on the set's sockets.
void udp_drain(UdpSet &set);

// The request whose answer a wait is for. The answer comes from the address
// and port the request went to (from anyone when it went to a broadcast
// address).
struct UdpAnswerOf {
    uint32_t addr = 0;         // network order; 0 or 255.255.255.255: any sender
    uint16_t port = 0;         // host order
};

// Whether a datagram comes from where req went.
bool udp_sent_by(const UdpAnswerOf &req, const UdpDatagram &got);

// Waits for the reply to command `cmd` (0xFF accepts any reply code); with
// req, only a datagram sent by the request's target (udp_sent_by) counts.
// ok, timeout, network, cancelled (the progress callback of timing, or its
// stop descriptor, which also ends the wait at once) or denied.
Ir udp_wait_reply(UdpSet &set, uint8_t cmd, uint32_t expected, uint8_t *buf, size_t size,
                  UdpDatagram &out, const Timing &timing, const UdpAnswerOf *req = nullptr);

// What the wait makes of one datagram of len bytes received on a socket of
// the kind: the reply to cmd (accept), a device refusing the password of a
// legacy command (denied), or anything else, which is passed over (skip).
enum class UdpVerdict { accept, skip, denied };
UdpVerdict udp_check_reply(const uint8_t *buf, size_t len, SockKind kind, uint8_t cmd,
                           uint32_t expected);

// Lays out the 20-byte framed header for a request of total length len.
void udp_framed_header(uint8_t *out, uint8_t cmd, uint16_t len, uint32_t id, uint16_t model,
                       const uint8_t mac[6]);
// Lays out the 6-byte legacy header.
void udp_legacy_header(uint8_t *out, uint8_t cmd, uint16_t len);

// A request with retries: framed to port 4800 from the reply sockets, legacy to
// port 1029 from the fixed-port sockets. What was waiting on the set before
// the first send is dropped, and only an answer from the request's target
// (udp_sent_by) is taken. On success reply_len holds the bytes copied (at
// most reply_size).
Ir udp_transact(uint8_t cmd, UdpSet &set, uint32_t dst, const uint8_t *req, size_t req_len,
                uint8_t *reply, size_t reply_size, size_t *reply_len, const Timing &timing);
Ir udp_transact_legacy(uint8_t cmd, UdpSet &set, uint32_t dst, const uint8_t *req,
                       size_t req_len, uint8_t *reply, size_t reply_size, size_t *reply_len,
                       const Timing &timing);

inline uint16_t get_be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

} // namespace vuve
