#include "text.h"

#include <arpa/inet.h>
#include <cstdio>

namespace sorvel {

std::string ip_text(uint32_t ip)
{
    if (ip == 0 || ip == 0xFFFFFFFFu)
        return {};
    char buf[INET_ADDRSTRLEN];
    in_addr a{ip};
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

std::string mac_text(const uint8_t mac[6])
{
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

std::string model_text(uint32_t id, uint16_t sub_id)
{
    if (model_find(id, sub_id) >= 0)
        return model_name(id, sub_id);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%x,%x", id, static_cast<unsigned>(sub_id));
    return buf;
}

std::string wan_text(uint32_t ip2)
{
    if (ip2 == 0 || ip2 == 0xFFFFu)
        return "---";
    return ip_text(ip2);
}

std::optional<uint32_t> parse_ipv4(const std::string &text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return std::nullopt;
    return a.s_addr;
}

} // namespace sorvel
