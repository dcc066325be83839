// TCP transport to a device's configuration port and the command dispatch.
#pragma once
#include <cstddef>
#include <cstdint>

#include "slots.h"
#include "timing.h"
#include "vuve_defs.h"

namespace vuve {

constexpr uint16_t kFramedTcpPort = 4900;
constexpr uint16_t kLegacyTcpPort = 4000;

// Opens a connection to addr (network order), port 4900 when framed else 4000.
// 1 with *sock set, or -11 / -12 / -13 with no socket left open. The socket
// is in blocking mode; whoever writes to it directly passes MSG_NOSIGNAL, so
// that a device that went away shows as a failed send, not as SIGPIPE.
int32_t tcp_connect(uint32_t addr, int *sock, const Timing &timing, bool framed);
// Closes the socket; always 1.
int32_t tcp_close(int sock);
// One framed exchange: the request is fully built, header included. On 1 the
// reply buffer holds the reply, header included, and *reply_len its length.
int32_t tcp_transact(uint8_t cmd, int sock, const uint8_t *req, size_t req_len, uint8_t *reply,
                     size_t reply_cap, size_t *reply_len, const Timing &timing);
// One legacy exchange, same contract.
int32_t tcp_transact_legacy(uint8_t cmd, int sock, const uint8_t *req, size_t req_len,
                            uint8_t *reply, size_t reply_cap, size_t *reply_len,
                            const Timing &timing);

// The checks of a reply of n bytes taken by one receive into a buffer of
// reply_cap bytes, as the two exchanges above make them: 1 or the failure
// the reply's length, command byte or status stands for.
int32_t tcp_check_reply(uint8_t cmd, const uint8_t *reply, size_t n, size_t reply_cap);
int32_t tcp_check_reply_legacy(uint8_t cmd, const uint8_t *reply, size_t n, size_t reply_cap);

// Runs the TCP command of table key `key` on the slot's connection, with the
// temporary reach bracket around it. b and c are the encoder's arguments: a
// value, or the address of a record to send or to fill. Returns an internal code.
int32_t tcp_dispatch(uint16_t key, Slot &slot, uintptr_t b, uintptr_t c, const Timing &timing);

} // namespace vuve
