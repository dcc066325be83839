#include "settings_diff.h"

namespace sorvel {

namespace {

using nlohmann::json;

struct Field {
    const char *name;
    std::optional<json> DeviceSettings::*member;
    // Null is a value nobody knows (a netmask the device did not report, a
    // mode no device reports): there is nothing to set. A null gateway is
    // none, which can be set.
    bool null_is_unknown = false;
};

constexpr Field kFields[] = {
    {"address", &DeviceSettings::address},
    {"netmask", &DeviceSettings::netmask, true},
    {"gateway", &DeviceSettings::gateway},
    {"ip_mode", &DeviceSettings::ip_mode, true},
    {"acl.enabled", &DeviceSettings::acl_enabled},
    {"acl.rules", &DeviceSettings::acl_rules},
};

} // namespace

std::vector<SettingsChange> diff_settings(const DeviceSettings &wanted, const DeviceSettings &current)
{
    std::vector<SettingsChange> out;
    for (const Field &f : kFields) {
        const std::optional<json> &to = wanted.*f.member;
        if (!to)
            continue;
        if (f.null_is_unknown && to->is_null())
            continue;
        const std::optional<json> &from = current.*f.member;
        const json from_value = from ? *from : json();
        if (from_value != *to)
            out.push_back({f.name, from_value, *to});
    }
    return out;
}

DeviceSettings settings_for_fields(const DeviceSettings &wanted, const DeviceSettings &current)
{
    DeviceSettings out;
    for (const Field &f : kFields) {
        if (wanted.*f.member)
            out.*f.member = current.*f.member;
    }
    return out;
}

nlohmann::json changes_json(const std::vector<SettingsChange> &changes)
{
    json list = json::array();
    for (const SettingsChange &c : changes)
        list.push_back({{"field", c.field}, {"from", c.from}, {"to", c.to}});
    return list;
}

} // namespace sorvel
