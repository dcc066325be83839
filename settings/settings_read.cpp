#include "settings_read.h"

#include "acl_rule_text.h"
#include "address_rules.h"
#include "device_api.h"
#include "ds_text.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

using nlohmann::json;

json text_json(const std::string &t) { return t.empty() ? json() : json(t); }

json firmware_text(const uint8_t *fw, size_t at, size_t n)
{
    if (fw[0] == 0)
        return nullptr;
    return text_json(safe_text(reinterpret_cast<const char *>(fw + at), n));
}

// An address, null for 0 and 255.255.255.255.
json address_or_null(uint32_t ip) { return ip == 0 || ip == 0xFFFFFFFFu ? json() : json(ip_text(ip, false)); }

} // namespace

SettingsReadPlan settings_read_plan(const PlanDevice &dev)
{
    SettingsReadPlan p;
    p.steps = {{DS_STEP_LOAD_CONFIG}};
    const Plan acl = plan_acl_read({dev}, dev.legacy);
    p.has_acl = !acl.devices.front().refused;
    if (p.has_acl)
        p.steps.insert(p.steps.end(), acl.devices.front().steps.begin(), acl.devices.front().steps.end());
    // Last: a device that cannot tell its firmware has had every other
    // step read already, also where a failed step ends the device's later
    // steps (the window's progress dialog).
    p.firmware_step = p.steps.size();
    p.steps.push_back({DS_STEP_FIRMWARE_INFO, 0, true});
    return p;
}

bool settings_entry(DeviceApi &api, const _DSDEVICE &found, const DsView &v,
                    const SettingsReadPlan &plan, bool firmware_read, DeviceEntry &e,
                    std::string &reason)
{
    const _DSDEVICE &d = v.info;
    const bool legacy = (d.flags & VUVE_DEV_LEGACY) != 0;
    e = DeviceEntry{};
    e.mac = mac_text(found.mac1);
    e.identity.model = text_json(known_model_name(api, d.id, d.model));
    e.identity.model_id = legacy ? json() : json(model_id_text(d.id));
    e.identity.sub_id = sub_id_text(d.model);
    e.identity.serial = v.serial_no == 0 ? json() : json(v.serial_no);
    e.identity.firmware_name = firmware_read ? firmware_text(v.fw_info, 4, 32) : json();
    e.identity.firmware_version = firmware_read ? firmware_text(v.fw_info, 36, 12) : json();
    e.identity.lan_ip = address_or_null(found.ip1);
    const uint32_t setting = d.ip1_reported != 0 ? d.ip1_reported : d.ip1;
    e.settings.address = dotted_address(setting);
    // No netmask is 0: a device that reported no IP settings has none to write.
    e.settings.netmask = v.netmask == 0 ? json() : json(dotted_address(v.netmask));
    e.settings.gateway = takes_no_gateway(d.id) ? json() : address_or_null(v.gateway);
    e.settings.ip_mode = nullptr;   // no device reports its addressing mode
    if (!plan.has_acl) {
        e.no_acl = true;
        return true;
    }
    json rules = json::array();
    for (const _DSACLITEM &i : v.acl) {
        if (i.active == 0 && i.ip == 0 && i.netmask == 0)   // a free entry
            continue;
        rules.push_back(acl_rule_text(i));
    }
    if (legacy && rules.size() >= kAclItems) {
        // One read returns 16 rules and the step that writes the list writes
        // no more: a longer list could not be restored whole.
        reason = "the device holds " + std::to_string(rules.size()) +
                 " or more accessible-IP rules; one read and one write take " +
                 std::to_string(kAclItems);
        return false;
    }
    e.settings.acl_enabled = v.acl_enabled != 0;
    e.settings.acl_rules = rules;
    return true;
}

} // namespace sorvel
