// The settings document: what `sorvel backup` writes and `plan`, `apply` and
// `restore` read, one JSON object with a device object per MAC address.
// Written deterministically (devices by MAC, keys in a fixed order, two-space
// indentation, a final newline) so that two backups diff cleanly; it never
// holds a password. Read strictly: an unknown format or version, an unknown
// key, a bad address, netmask or rule, and a MAC given twice are errors that
// name the device and the key.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

inline constexpr const char *kSettingsFormat = "sorvel-settings";
inline constexpr int kSettingsVersion = 1;
// The rules one list holds.
inline constexpr size_t kSettingsAclRules = 16;

// The settings of one device; an absent field is neither planned nor applied.
// Values as the document holds them: dotted addresses, gateway null for none,
// netmask null where the device reported none (not known, never planned),
// ip_mode "static" or "dhcp" (null: not known, never planned), the rules in
// the form `sorvel acl get` prints (canonical once read).
struct DeviceSettings {
    std::optional<nlohmann::json> address, netmask, gateway, ip_mode, acl_enabled, acl_rules;
};

// Who the device is; absent keys are left out of the written object.
struct DeviceIdentity {
    std::optional<nlohmann::json> model, model_id, sub_id, serial, firmware_name,
        firmware_version, lan_ip;
};

struct DeviceEntry {
    std::string mac;   // as `sorvel search --json` writes it (upper-case, colons)
    DeviceIdentity identity;
    DeviceSettings settings;
    // The model has no accessible-IP list: "acl" is written as null.
    bool no_acl = false;
};

struct SettingsDocument {
    std::string taken;   // ISO 8601 with the zone
    std::vector<DeviceEntry> devices;
};

// The document's text: devices sorted by MAC, keys in the fixed order.
std::string write_settings(const SettingsDocument &doc);

// Reads a document; false with error (naming the device and key) when it is
// not one. Rules and MACs come out in their canonical spelling.
bool read_settings(std::string_view text, SettingsDocument &doc, std::string &error);

// The MAC in the document's spelling, or empty when the text is none
// (colons or dashes, any case).
std::string settings_mac(std::string_view text);

} // namespace sorvel
