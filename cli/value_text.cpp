/*
 * Maps device values to JSON, with null for an absent one, and to terminal text built on the same
 * spellings.
 */
#include "value_text.h"

#include "device_api.h"
#include "ds_text.h"
#include "output.h"
#include "vuve_defs.h"

namespace sorvel {

std::string shown(const nlohmann::json &value)
{
    // Only a JSON string is unwrapped; any other type, a number included, shows as the absent
    // text.
    return value.is_string() ? value.get<std::string>() : std::string(kAbsentText);
}

nlohmann::json address_json(uint32_t ip)
{
    return text_or_null(ip_text(ip, true));
}

nlohmann::json wan_address_json(uint32_t ip2)
{
    // Reuses wan_text's own test for "no address", so the JSON and the terminal agree on which
    // values are absent.
    return wan_text(ip2) == "---" ? nlohmann::json() : address_json(ip2);
}

nlohmann::json serial_json(uint32_t serial)
{
    return serial != 0 ? nlohmann::json(serial) : nlohmann::json();
}

std::string model_shown(uint32_t id, uint16_t sub_id, bool legacy)
{
    const std::string name = known_model_name(vuve_api(), id, sub_id);
    if (!name.empty())
        return name;
    return (legacy ? std::string("legacy") : model_id_text(id)) + "," + sub_id_text(sub_id);
}

} // namespace sorvel
