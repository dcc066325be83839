// A launch layer that records what the window would open or start instead
// of starting a browser or a terminal.
#pragma once
#include <QString>
#include <QStringList>
#include <arpa/inet.h>
#include <cstdint>
#include <vector>

#include "ds_text.h"
#include "launcher.h"

namespace sorvel::test {

class CaptureLauncher : public Launcher {
public:
    QStringList urls;        // opened URLs
    QStringList telnets;     // addresses telnet was started on
    QStringList tables;      // "arp IP MAC LOCAL" and "route DEST MASK HOP LOCAL"
    TelnetStart telnet_result;      // what starting telnet answers
    bool browser = true;            // whether a browser takes the URLs

    bool open_url(const QString &url) override
    {
        urls << url;
        return browser;
    }
    TelnetStart start_telnet(const QString &address) override
    {
        telnets << address;
        return telnet_result;
    }
    void arp_add(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) override
    {
        tables << QStringLiteral("arp %1 %2 %3")
                      .arg(text(ip), QString::fromStdString(mac_text(mac)), text(local_ip));
    }
    void route_add(uint32_t dest, uint32_t mask, uint32_t next_hop, uint32_t local_ip) override
    {
        tables << QStringLiteral("route %1 %2 %3 %4")
                      .arg(text(dest), text(mask), text(next_hop), text(local_ip));
    }
    bool empty() const { return urls.isEmpty() && telnets.isEmpty() && tables.isEmpty(); }
    void clear()
    {
        urls.clear();
        telnets.clear();
        tables.clear();
    }

private:
    static QString text(uint32_t ip)
    {
        in_addr a{};
        a.s_addr = ip;
        return QString::fromLatin1(inet_ntoa(a));
    }
};

} // namespace sorvel::test
