// The texts of device values as the lists show them, as QStrings: thin
// adapters over the device core's text helpers (ds_text.h).
#pragma once
#include <QString>
#include <cstdint>

#include "vuve.h"

namespace sorvel {

class DeviceApi;

QString q_model_text(DeviceApi &api, uint32_t id, uint16_t sub_id);
QString q_mac_text(const uint8_t mac[6]);
// ip_text (ip, true): empty for 0 and 255.255.255.255.
QString q_ip_text(uint32_t ip);
// wan_text: the WAN column.
QString q_wan_text(uint32_t ip2);

// Model, LAN MAC, LAN IP and WAN IP of a descriptor, in the column order of
// the device lists.
struct DeviceRowTexts {
    QString model, mac, lan_ip, wan_ip;
};
DeviceRowTexts device_row_texts(DeviceApi &api, const _DSDEVICE &info);

// The status bar text of the device list: "Search Result - N Sorvel(s)" with
// N the rows listed, followed by what the last search found when that is
// another number than the list holds, and by the rows the model filter
// hides and the answers of models the model table does not know (which are
// never listed) when there are any. Negative inputs count as 0.
QString status_bar_text(int listed, int found, int hidden, int unknown = 0);

} // namespace sorvel
