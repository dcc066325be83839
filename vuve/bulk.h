// Bulk transfer over a handle's TCP connection: a start request announces the
// command and the byte count, the bytes follow as a plain stream in pieces of
// at most 256 bytes, and the device answers once after it has processed them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "result.h"
#include "timing.h"
#include "vuve_defs.h"

namespace vuve {

// Largest piece of the data stream; the devices read the stream in pieces of
// this size, so it is part of the protocol.
constexpr size_t kBulkPiece = 256;

// Largest block read from the file at once; a whole number of pieces.
constexpr size_t kBulkBlock = 64 * 1024;
static_assert(kBulkBlock % kBulkPiece == 0);

// Longest look at the socket while waiting for the device's final reply: a
// reply is taken as soon as it arrives, and between looks the percentage
// moves and a cancel is noticed.
constexpr uint32_t kBulkProcessingPoll = 500;

// Framed form (device port 4900). fd is an open file positioned at the first
// byte to send; exactly total bytes are read from there on and the file is
// left open. elapsed_ms may be null; when given it receives the milliseconds
// the device took between the end of the data and its final reply. answered
// may be null; when given it tells whether the final reply arrived in time
// and well-formed, whatever status it carried: only then are both ends still
// in step on the connection (after a cancel, a stall, a late, missing or
// malformed final reply the device may still be reading or answering).
// Returns ok, fail, timeout, network, cancelled, param, device or refused.
Ir tcp_bulk_send(uint8_t cmd, int sock, int fd, uint32_t total, const Timing &timing,
                 uint32_t *elapsed_ms, bool *answered = nullptr);
// Legacy form (device port 4000), same contract.
Ir tcp_bulk_send_legacy(uint8_t cmd, int sock, int fd, uint32_t total, const Timing &timing,
                        uint32_t *elapsed_ms, bool *answered = nullptr);

// Percentage of the sending phase before the next piece: sent of total,
// truncated to a multiple of 10.
int32_t bulk_send_percent(uint32_t sent, uint32_t total);
// Percentage of the processing phase: elapsed of the processing wait,
// truncated to a multiple of 10, at most 100 (100 for a wait of 0).
int32_t bulk_wait_percent(uint32_t elapsed, uint32_t processing_wait);

// True when a final reply of n bytes (-1 for a failed receive) has the form
// of the generation's final reply to cmd, whatever its status.
bool bulk_final_reply_well_formed(bool legacy, uint8_t cmd, const uint8_t *reply, ptrdiff_t n);
// Result of the framed final reply (n bytes received, -1 for a failed receive).
Ir bulk_final_reply(uint8_t cmd, const uint8_t *reply, ptrdiff_t n);
// Result of the legacy final reply.
Ir bulk_final_reply_legacy(uint8_t cmd, const uint8_t *reply, ptrdiff_t n);

} // namespace vuve
