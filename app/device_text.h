// The texts of device values as the lists show them, as QStrings.
#pragma once
#include <QString>
#include <cstdint>

#include "vuve.h"

namespace sorvel {

class DeviceApi;

QString q_model_text(DeviceApi &api, uint32_t id, uint16_t sub_id);
QString q_mac_text(const uint8_t mac[6]);
// Dotted form; empty for 0 and 255.255.255.255.
QString q_ip_text(uint32_t ip);
// The WAN column: "---" when the second address is 0 or the 32-bit value
// 0xFFFF, else the dotted form (empty for 255.255.255.255).
QString q_wan_text(uint32_t ip2);

// Model, LAN MAC, LAN IP and WAN IP of a descriptor, in the column order of
// the device lists.
struct DeviceRowTexts {
    QString model, mac, lan_ip, wan_ip;
};
DeviceRowTexts device_row_texts(DeviceApi &api, const _DSDEVICE &info);

} // namespace sorvel
