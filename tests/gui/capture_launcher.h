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
    QStringList tables;      // "reach IP MAC LOCAL"
    TelnetStart telnet_result;      // what starting telnet answers
    bool browser = true;            // whether a browser takes the URLs
    // local_address_for answers local for sources inside subnet/netmask.
    uint32_t subnet = 0;
    uint32_t netmask = 0xFFFFFFFFu;
    uint32_t local = 0;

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
    void reach(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) override
    {
        tables << QStringLiteral("reach %1 %2 %3")
                      .arg(text(ip), QString::fromStdString(mac_text(mac)), text(local_ip));
    }
    uint32_t local_address_for(uint32_t source) override
    {
        return local != 0 && (source & netmask) == (subnet & netmask) ? local : 0;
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
