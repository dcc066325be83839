// Execute handlers of commands whose features are not part of this build
// yet. Each tells the user so; when a feature lands, its handler moves out of
// this file into the feature's own file.
#include "main_window.h"
#include "message_box.h"

namespace sorvel {

void TFMain::not_available(const QString &command)
{
    show_message(this, MsgType::information,
                 command + QStringLiteral(" is not available yet in this version."));
}

void TFMain::m_locate_actionExecute() { not_available(QStringLiteral("Locate")); }
void TFMain::m_http_actionExecute() { not_available(QStringLiteral("Web Console")); }
void TFMain::m_https_actionExecute() { not_available(QStringLiteral("Web Console (SSL)")); }
void TFMain::m_telnet_actionExecute() { not_available(QStringLiteral("Telnet")); }
void TFMain::m_telnetwan_actionExecute() { not_available(QStringLiteral("Telnet (WAN)")); }
void TFMain::lan_ipClick() { not_available(QStringLiteral("Telnet (LAN IP)")); }
void TFMain::wan_ipClick() { not_available(QStringLiteral("Telnet (WAN IP)")); }
void TFMain::m_assignip_actionExecute() { not_available(QStringLiteral("Assign IP")); }
void TFMain::m_unlock_actionExecute() { not_available(QStringLiteral("Un-Lock")); }
void TFMain::m_upgrade_actionExecute() { not_available(QStringLiteral("Upgrade")); }
void TFMain::m_act_setaccessExecute() { not_available(QStringLiteral("Configure ACL")); }
void TFMain::m_filter_actionExecute() { not_available(QStringLiteral("Filter")); }
void TFMain::m_iploc_setExecute() { not_available(QStringLiteral("IP Address Report Settings")); }
void TFMain::m_iploc_goExecute() { not_available(QStringLiteral("IP Address Report")); }
void TFMain::m_iploc_stopExecute() { not_available(QStringLiteral("IP Address Report")); }
void TFMain::m_iploc_clearExecute() { not_available(QStringLiteral("IP Address Report")); }
void TFMain::m_iploc_timerTimer() {}

} // namespace sorvel
