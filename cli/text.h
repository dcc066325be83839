// Text forms of device fields for the command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vuve.h"

namespace sorvel {

// A text that came from a device, a datagram or a file, made safe for every
// output: valid UTF-8 (each byte that is not part of a valid sequence becomes
// "\xHH"), control characters (C0, DEL, C1) and the characters that reorder
// text (U+202A..U+202E, U+2066..U+2069) shown as "\xHH" / "\u{HHHH}", and a
// backslash doubled so that the escapes cannot be forged. Ends at the first
// NUL or after n bytes.
std::string safe_text(const char *bytes, size_t n);
inline std::string safe_text(std::string_view s) { return safe_text(s.data(), s.size()); }

// Dotted form of an address held in network order; empty for 0 and all ones.
std::string ip_text(uint32_t ip);
// "AA:BB:CC:DD:EE:FF".
std::string mac_text(const uint8_t mac[6]);
// The model table's name (made safe), or "id,sub" in lower-case hex when it
// has none.
std::string model_text(uint32_t id, uint16_t sub_id);
// The model table's name (made safe), or empty when the table has none.
std::string known_model_name(uint32_t id, uint16_t sub_id);
// "0x80005140": a model id as JSON and CSV give it.
std::string model_id_text(uint32_t id);
// "0x0001": a sub id as JSON and CSV give it.
std::string sub_id_text(uint16_t sub_id);
// "---" when there is no second address, as the device list shows it.
std::string wan_text(uint32_t ip2);
// Parses a dotted IPv4 address strictly (four decimal octets).
std::optional<uint32_t> parse_ipv4(const std::string &text);
// The local time as ISO 8601 with its zone, e.g. "2026-12-15T14:03:07+01:00".
std::string iso_time_now();

} // namespace sorvel
