// What would change on a device: the fields of the wanted settings that the
// device holds otherwise, in the document's order of fields.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings_document.h"

namespace sorvel {

struct SettingsChange {
    std::string field;   // address, netmask, gateway, ip_mode, acl.enabled, acl.rules
    nlohmann::json from, to;
};

// The changes from current to wanted over the fields wanted holds; a field
// current does not know (absent, or a null netmask or ip_mode) is a change
// to whatever wanted gives. A null netmask or ip_mode in wanted is never a
// change: nobody knew it.
std::vector<SettingsChange> diff_settings(const DeviceSettings &wanted, const DeviceSettings &current);

// The settings with only the fields that wanted holds, taken from current:
// what a rollback writes back.
DeviceSettings settings_for_fields(const DeviceSettings &wanted, const DeviceSettings &current);

nlohmann::json changes_json(const std::vector<SettingsChange> &changes);

} // namespace sorvel
