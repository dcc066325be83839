// Text forms of device fields for the command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "vuve.h"

namespace sorvel {

// Dotted form of an address held in network order; empty for 0 and all ones.
std::string ip_text(uint32_t ip);
// "AA:BB:CC:DD:EE:FF".
std::string mac_text(const uint8_t mac[6]);
// The model table's name, or "id,sub" in lower-case hex when it has none.
std::string model_text(uint32_t id, uint16_t sub_id);
// "---" when there is no second address, as the device list shows it.
std::string wan_text(uint32_t ip2);
// Parses a dotted IPv4 address strictly (four decimal octets).
std::optional<uint32_t> parse_ipv4(const std::string &text);

} // namespace sorvel
