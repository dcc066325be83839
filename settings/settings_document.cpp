/*
 * Turns the settings document into its JSON text and back. Reading goes from the outside in:
 * read_settings checks the top object, hands each list element to read_device, and that passes
 * addresses to read_address and the acl value to read_acl; the first failure fills error and ends
 * the read. Each level extends the path that opens the message, up to the index of a single rule.
 * Writing walks the same structs through settings_object and identity_field, with ordered_json
 * because plain json sorts its keys by name. A key added on one side needs its counterpart on the
 * other, or written documents are refused.
 */
#include "settings_document.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "acl_rule_text.h"
#include "address_rules.h"
#include "ds_text.h"

namespace sorvel {

namespace {

using ordered = nlohmann::ordered_json;
using nlohmann::json;

// The order here is the order of the identity keys in the written text. Each name needs a branch
// in identity_field, since the writer dereferences the lookup without a test.
constexpr const char *kIdentityKeys[] = {"model",         "model_id",         "sub_id", "serial",
                                         "firmware_name", "firmware_version", "lan_ip"};
constexpr const char *kSettingsKeys[] = {"address", "netmask", "gateway", "ip_mode", "acl"};

// Maps a key to its member so that reader and writer share one lookup. The null return is how
// read_device recognises an unknown key.
std::optional<json> *identity_field(DeviceIdentity &id, const std::string &key)
{
    if (key == "model") return &id.model;
    if (key == "model_id") return &id.model_id;
    if (key == "sub_id") return &id.sub_id;
    if (key == "serial") return &id.serial;
    if (key == "firmware_name") return &id.firmware_name;
    if (key == "firmware_version") return &id.firmware_version;
    if (key == "lan_ip") return &id.lan_ip;
    return nullptr;
}

// Takes only names from kIdentityKeys: an unknown key would dereference null. The const_cast
// reuses the lookup above, and nothing is written through it.
const std::optional<json> &identity_field(const DeviceIdentity &id, const std::string &key)
{
    return *identity_field(const_cast<DeviceIdentity &>(id), key);
}

// Converts between the two json types by way of text; parsing again keeps the key order that dump
// gave.
ordered to_ordered(const json &v) { return ordered::parse(v.dump()); }

ordered settings_object(const DeviceEntry &e)
{
    const DeviceSettings &s = e.settings;
    ordered o = ordered::object();
    if (s.address) o["address"] = to_ordered(*s.address);
    if (s.netmask) o["netmask"] = to_ordered(*s.netmask);
    if (s.gateway) o["gateway"] = to_ordered(*s.gateway);
    if (s.ip_mode) o["ip_mode"] = to_ordered(*s.ip_mode);
    // no_acl wins over any rules the entry holds, and null is what read_acl turns back into
    // no_acl. With neither flag nor fields the key is left out.
    if (e.no_acl) {
        o["acl"] = nullptr;
    } else if (s.acl_enabled || s.acl_rules) {
        ordered acl = ordered::object();
        if (s.acl_enabled) acl["enabled"] = to_ordered(*s.acl_enabled);
        if (s.acl_rules) acl["rules"] = to_ordered(*s.acl_rules);
        o["acl"] = acl;
    }
    return o;
}

// A dotted address, strictly; `what` names it in the error.
bool read_address(const json &v, const std::string &where, bool null_ok, std::optional<json> &out,
                  std::string &error)
{
    // Stored as a held JSON null, not as an absent field: a null gateway means none and must still
    // reach diff_settings.
    if (v.is_null() && null_ok) {
        out = nullptr;
        return true;
    }
    // The type test comes first because get throws on a value that is not a string.
    if (!v.is_string() || !parse_ipv4(v.get<std::string>())) {
        error = where + ": " + v.dump() + " is not a dotted IPv4 address";
        return false;
    }
    out = v;
    return true;
}

bool read_acl(const json &v, const std::string &where, DeviceEntry &e, std::string &error)
{
    if (v.is_null()) {   // the model has no list: nothing to plan
        e.no_acl = true;
        return true;
    }
    if (!v.is_object()) {
        error = where + ": expected an object with \"enabled\" and \"rules\" (or null)";
        return false;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() != "enabled" && it.key() != "rules") {
            error = where + ": unknown key \"" + it.key() + "\"";
            return false;
        }
    }
    if (v.contains("enabled")) {
        if (!v["enabled"].is_boolean()) {
            error = where + ".enabled: expected true or false";
            return false;
        }
        e.settings.acl_enabled = v["enabled"];
    }
    // An empty list is a value: [] plans the removal of the rules, while a missing key leaves them
    // alone.
    if (v.contains("rules")) {
        const json &rules = v["rules"];
        if (!rules.is_array() || rules.size() > kSettingsAclRules) {
            error = where + ".rules: expected a list of at most " +
                    std::to_string(kSettingsAclRules) + " rules";
            return false;
        }
        // Rules are kept in the form acl_rule_text gives, which settings_entry uses too.
        // diff_settings compares the JSON values as they are, so another spelling of the same rule
        // would count as a change.
        json canonical = json::array();
        for (size_t i = 0; i < rules.size(); ++i) {
            _DSACLITEM item{};
            if (!rules[i].is_string() || !parse_acl_rule(rules[i].get<std::string>(), item)) {
                error = where + ".rules[" + std::to_string(i) + "]: " + rules[i].dump() +
                        " is not a rule (ADDRESS[/NETMASK|/BITS][@FLAGS])";
                return false;
            }
            // The command layer's rule for a rule of the list, as `acl set` applies it.
            if (const Refused r = acl_rule_refused(item.ip, item.netmask)) {
                error = where + ".rules[" + std::to_string(i) + "]: " + rules[i].dump() + ": " +
                        r.text();
                return false;
            }
            canonical.push_back(acl_rule_text(item));
        }
        e.settings.acl_rules = canonical;
    }
    // An empty object ends here; null has already returned above.
    if (!e.settings.acl_enabled && !e.settings.acl_rules) {
        error = where + ": give \"enabled\", \"rules\" or both";
        return false;
    }
    return true;
}

bool read_device(const json &v, const std::string &where, DeviceEntry &e, std::string &error)
{
    if (!v.is_object()) {
        error = where + ": expected a device object";
        return false;
    }
    // The canonical MAC is assigned inside the condition, after the type test that get needs; an
    // empty result means the text was no MAC.
    if (!v.contains("mac") || !v["mac"].is_string() ||
        (e.mac = settings_mac(v["mac"].get<std::string>())).empty()) {
        error = where + ": \"mac\" is missing or not a MAC address";
        return false;
    }
    const std::string at = where + " (" + e.mac + ")";
    // Identity values are taken over with whatever JSON type they have; only lan_ip is checked,
    // below.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string &key = it.key();
        if (key == "mac" || key == "settings")
            continue;
        std::optional<json> *field = identity_field(e.identity, key);
        if (field == nullptr) {
            error = at + ": unknown key \"" + key + "\"";
            return false;
        }
        *field = it.value();
    }
    // Parsed into a throwaway variable just for the check; the identity keeps the value from the
    // file, which later serves as a search address.
    if (e.identity.lan_ip && !e.identity.lan_ip->is_null()) {
        std::optional<json> ip;
        if (!read_address(*e.identity.lan_ip, at + ".lan_ip", true, ip, error))
            return false;
    }
    if (!v.contains("settings") || !v["settings"].is_object()) {
        error = at + ": \"settings\" is missing or not an object";
        return false;
    }
    const json &s = v["settings"];
    // Without this pass a misspelt key would look like an absent field and be skipped in silence.
    for (auto it = s.begin(); it != s.end(); ++it) {
        if (std::find(std::begin(kSettingsKeys), std::end(kSettingsKeys), it.key()) ==
            std::end(kSettingsKeys)) {
            error = at + ".settings: unknown key \"" + it.key() + "\"";
            return false;
        }
    }
    const std::string sw = at + ".settings.";
    // Address is the one of these three that refuses null.
    if (s.contains("address") && !read_address(s["address"], sw + "address", false, e.settings.address, error))
        return false;
    if (s.contains("netmask") && !read_address(s["netmask"], sw + "netmask", true, e.settings.netmask, error))
        return false;
    if (s.contains("gateway") && !read_address(s["gateway"], sw + "gateway", true, e.settings.gateway, error))
        return false;
    if (s.contains("ip_mode")) {
        const json &m = s["ip_mode"];
        if (!m.is_null() && m != "static" && m != "dhcp") {
            error = sw + "ip_mode: " + m.dump() + " is neither \"static\" nor \"dhcp\"";
            return false;
        }
        e.settings.ip_mode = m;
    }
    if (s.contains("acl") && !read_acl(s["acl"], sw + "acl", e, error))
        return false;
    return true;
}

} // namespace

// Six pairs of hex digits and five separators make 17 characters, so the separators sit where i %
// 3 is 2. The first one sets the kind for the rest: aa-bb-cc-dd-ee-ff gives AA:BB:CC:DD:EE:FF,
// while a mix of dashes and colons gives an empty string.
std::string settings_mac(std::string_view text)
{
    if (text.size() != 17)
        return {};
    const char sep = text[2];
    if (sep != ':' && sep != '-')
        return {};
    std::string out;
    for (size_t i = 0; i < 17; ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != sep)
                return {};
            out += ':';
        } else {
            // The cast is needed because isxdigit is undefined for negative char values.
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return {};
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

std::string write_settings(const SettingsDocument &doc)
{
    // Sorting pointers leaves doc as it is and copies no entries.
    std::vector<const DeviceEntry *> sorted;
    for (const DeviceEntry &e : doc.devices)
        sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(),
              [](const DeviceEntry *a, const DeviceEntry *b) { return a->mac < b->mac; });
    ordered devices = ordered::array();
    for (const DeviceEntry *e : sorted) {
        ordered d = ordered::object();
        d["mac"] = e->mac;
        for (const char *key : kIdentityKeys) {
            if (const std::optional<json> &v = identity_field(e->identity, key))
                d[key] = to_ordered(*v);
        }
        d["settings"] = settings_object(*e);
        devices.push_back(d);
    }
    ordered top = ordered::object();
    top["format"] = kSettingsFormat;
    top["version"] = kSettingsVersion;
    top["taken"] = doc.taken;
    top["devices"] = devices;
    return top.dump(2) + "\n";
}

bool read_settings(std::string_view text, SettingsDocument &doc, std::string &error)
{
    // With exceptions turned off, a syntax error comes back as a discarded value.
    const json top = json::parse(text, nullptr, false);
    if (top.is_discarded()) {
        error = "not valid JSON";
        return false;
    }
    // The contains test must come first: operator[] on a const object is undefined for a missing
    // key.
    if (!top.is_object() || !top.contains("format") || top["format"] != kSettingsFormat) {
        error = "not a settings document (\"format\" must be \"" + std::string(kSettingsFormat) + "\")";
        return false;
    }
    // The integer test refuses 1.0, which json would compare equal to 1. The version is checked
    // before the unknown keys, so a document of another version is reported as such and not by a
    // key it adds.
    if (!top.contains("version") || !top["version"].is_number_integer() ||
        top["version"] != kSettingsVersion) {
        error = "version " + (top.contains("version") ? top["version"].dump() : std::string("missing")) +
                " is not one this program reads (" + std::to_string(kSettingsVersion) + ")";
        return false;
    }
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (it.key() != "format" && it.key() != "version" && it.key() != "taken" &&
            it.key() != "devices") {
            error = "unknown key \"" + it.key() + "\"";
            return false;
        }
    }
    if (top.contains("taken") && !top["taken"].is_string()) {
        error = "\"taken\" must be a time text";
        return false;
    }
    if (!top.contains("devices") || !top["devices"].is_array()) {
        error = "\"devices\" is missing or not a list";
        return false;
    }
    // Built apart from doc, so a failed read leaves the caller's document unchanged.
    SettingsDocument out;
    out.taken = top.value("taken", "");
    std::set<std::string> seen;
    const json &list = top["devices"];
    for (size_t i = 0; i < list.size(); ++i) {
        DeviceEntry e;
        if (!read_device(list[i], "devices[" + std::to_string(i) + "]", e, error))
            return false;
        // Compared after settings_mac, so the same MAC in another case or with dashes is still
        // found as a duplicate.
        if (!seen.insert(e.mac).second) {
            error = "devices[" + std::to_string(i) + "]: the MAC " + e.mac + " is given twice";
            return false;
        }
        out.devices.push_back(std::move(e));
    }
    doc = std::move(out);
    return true;
}

} // namespace sorvel
