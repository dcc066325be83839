/*
 * Turns device fields into QStrings for display, mostly by wrapping the std::string functions of
 * ds_text.h, and composes the search result line.
 */
#include "device_text.h"

#include <QCoreApplication>

#include <algorithm>

#include "app_strings.h"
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
    return QString::fromStdString(wan_text(ip2));
}

DeviceRowTexts device_row_texts(DeviceApi &api, const _DSDEVICE &info)
{
    // The texts must stay in the member order of DeviceRowTexts.
    return DeviceRowTexts{q_model_text(api, info.id, info.model), q_mac_text(info.mac1),
                          q_ip_text(info.ip1), q_wan_text(info.ip2)};
}

QString status_bar_text(int listed, int found, int hidden, int unknown)
{
    // Negative counts are treated as 0; unknown needs no such step, as it is only used when above
    // 0.
    listed = std::max(listed, 0);
    found = std::max(found, 0);
    hidden = std::max(hidden, 0);
    QString text = app_text(sid::search_result) + QStringLiteral(" - ") +
                   QString::number(listed) + QLatin1Char(' ') + app_text(sid::sorvels);
    // Each part appears only when it adds something: listed 5, found 7, hidden 2 and unknown 0 add
    // ", last search found 7" and ", 2 hidden by the filter".
    if (found != listed)
        text += QCoreApplication::translate("DeviceText", ", last search found %1").arg(found);
    if (hidden > 0)
        text += QCoreApplication::translate("DeviceText", ", %1 hidden by the filter").arg(hidden);
    if (unknown > 0)
        text += QCoreApplication::translate("DeviceText", ", %1 of unknown models not listed").arg(unknown);
    return text;
}

} // namespace sorvel
