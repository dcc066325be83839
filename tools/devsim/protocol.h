// How a simulated device answers one UDP datagram. Pure functions over the
// device state, so the answers can be checked without sockets; the socket
// loop in simulator.cpp only moves the bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devsim.h"

namespace devsim {

constexpr size_t kFramedHeader = 20;
constexpr size_t kLegacyHeader = 6;
constexpr uint8_t kLegacyRefused = 6;   // result byte of a refused legacy request

struct Answer {
    Outcome outcome = Outcome::unknown;
    std::vector<uint8_t> reply;          // empty: stay silent
    bool to_legacy_reply_port = false;   // a legacy search reply: to (source, legacy reply port)
    bool restart = false;                // save and restart once the reply is out
};

// A datagram on the framed port (4800): the search request or a framed command.
Answer answer_framed_port(DeviceState &st, const uint8_t *req, size_t len);
// A datagram on the legacy port (1029): a legacy command.
Answer answer_legacy_port(DeviceState &st, const uint8_t *req, size_t len);

// The search reply the device sends in its configured form.
std::vector<uint8_t> search_reply(const DeviceState &st);
// True when the search request lists the device among those already found.
bool search_lists_device(const DeviceState &st, const uint8_t *req, size_t len);

// Spoils a reply as the faults say (truncation, length field, result byte).
void spoil_reply(std::vector<uint8_t> &reply, const Faults &faults);

} // namespace devsim
