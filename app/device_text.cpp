/*
 * Converts device values to QStrings by wrapping the plain text functions, and gathers them into
 * one row for the lists.
 */
#include "device_text.h"

#include "ds_text.h"

namespace sorvel {

QString q_model_text(DeviceApi &api, uint32_t id, uint16_t sub_id)
{
    return QString::fromStdString(model_text(api, id, sub_id));
}

QString q_mac_text(const uint8_t mac[6])
{
    return QString::fromStdString(mac_text(mac));
}

QString q_ip_text(uint32_t ip)
{
    return QString::fromStdString(ip_text(ip, true));
}

QString q_wan_text(uint32_t ip2)
{
    // Zero has to be caught here, since q_ip_text would turn it into an empty text instead of the
    // dashes.
    if (ip2 == 0 || ip2 == 0xFFFFu)
        return QStringLiteral("---");
    return q_ip_text(ip2);
}

DeviceRowTexts device_row_texts(DeviceApi &api, const _DSDEVICE &info)
{
    return DeviceRowTexts{q_model_text(api, info.id, info.model), q_mac_text(info.mac1),
                          q_ip_text(info.ip1), q_wan_text(info.ip2)};
}

} // namespace sorvel
