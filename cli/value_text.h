// One spelling per value in every command's output: an absent address or
// serial is null in JSON and "---" on the terminal, a model the table does
// not know is "0x80009999,0x0001" (model id and sub id as JSON gives them).
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "vuve.h"
#include "vuve_defs.h"

namespace sorvel {

// The terminal's text of an absent value.
inline constexpr const char *kAbsentText = "---";

// A JSON text value as the terminal shows it: the text, or "---" for null.
std::string shown(const nlohmann::json &value);

// An address: its dotted text, or null for 0 and 255.255.255.255.
nlohmann::json address_json(uint32_t ip);
// A WAN address: null also for the value a device gives when it has none.
nlohmann::json wan_address_json(uint32_t ip2);
// A serial number: null when the device gives none (0).
nlohmann::json serial_json(uint32_t serial);

// The model on the terminal: the model table's name (made safe), else the
// ids, "0x80009999,0x0001"; a legacy device's id field is a challenge, so
// its unknown model shows as "legacy,0x0101".
std::string model_shown(uint32_t id, uint16_t sub_id, bool legacy);
inline std::string model_shown(const _DSDEVICE &d)
{
    return model_shown(d.id, d.model, (d.flags & VUVE_DEV_LEGACY) != 0);
}

} // namespace sorvel
