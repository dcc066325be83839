#include "assign_ip_logic.h"

#include "ds_strings.h"
#include "ds_text.h"
#include "ds_types.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

uint8_t first_octet(uint32_t ip) { return static_cast<uint8_t>(ip & 0xFFu); }

// Address text of a grid cell: blank for 0 and 255.255.255.255.
std::string cell_text(uint32_t ip) { return ip_text(ip, true); }

} // namespace

IpClass ip_class(uint32_t ip)
{
    const uint8_t a = first_octet(ip);
    if (a >= 224 && a <= 247)
        return IpClass::multicast;
    if (a >= 248)
        return IpClass::reserved;
    return IpClass::normal;
}

bool assign_sequential_fill(std::vector<AssignRow> &rows)
{
    if (rows.empty())
        return false;
    uint32_t ip = parse_ip(rows[0].ip, true);
    const uint32_t mask = parse_ip(rows[0].netmask, true);
    const uint32_t gw = parse_ip(rows[0].gateway, true);
    if (!is_host_ip(ip))
        return false;
    for (AssignRow &r : rows) {
        r.ip = cell_text(ip);
        r.netmask = cell_text(mask);
        r.gateway = cell_text(gw);
        // Last octet (highest-addressed byte) plus one; 255 wraps to 0 and
        // the third octet stays as it is.
        const uint32_t last = ((ip >> 24) + 1u) & 0xFFu;
        ip = (ip & 0x00FFFFFFu) | (last << 24);
    }
    return true;
}

AssignCheck assign_check_rows(const std::vector<AssignRow> &rows, bool dhcp)
{
    AssignCheck out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const AssignRow &r = rows[i];
        const uint32_t ip = parse_ip(r.ip, true);
        const int row = static_cast<int>(i) + 1;
        if (!is_host_ip(ip)) {
            out.verdict = AssignCheck::keep_open;
            out.message = "Row " + std::to_string(row) + ": " + ds_text(sid::invalid_ip);
            out.check = -1;
            out.row = row;
            return out;
        }
        const IpClass c = ip_class(ip);
        if (c != IpClass::normal) {
            out.verdict = AssignCheck::keep_open;
            out.row = row;
            out.message = " Row " + std::to_string(i + 1) +
                          (c == IpClass::multicast ? " is Muticast IP" : " is Reserved IP") +
                          " , please assign again";
            out.check = -1;
            return out;
        }
        if (takes_no_gateway(r.id) && dhcp) {
            out.verdict = AssignCheck::keep_open;
            out.message = ds_text(sid::static_only);
            out.row = row;
            return out;
        }
        if (takes_no_gateway(r.id) && !r.gateway.empty()) {
            out.verdict = AssignCheck::keep_open;
            out.message = r.mac + " " + ds_text(sid::lan_no_gateway);
            out.row = row;
            return out;
        }
        out.check = 1;
    }
    return out;
}

std::vector<AssignStep> assign_steps(uint32_t features, uint32_t e_ip, uint32_t e_mask,
                                     uint32_t e_gw, uint32_t w_ip, uint32_t w_mask,
                                     uint32_t w_gw)
{
    const bool login = (features & VUVE_FEATURE_DEVICE_SERVER) == 0;
    std::vector<AssignStep> s;
    if (login)
        s.push_back({DS_STEP_LOGIN, 0});
    s.push_back({DS_STEP_SET_IP_CONFIG, 0});
    if (w_ip != e_ip)
        s.push_back({DS_STEP_SET_IP, w_ip});
    if (w_mask != e_mask)
        s.push_back({DS_STEP_SET_NETMASK, w_mask});
    if (w_gw != e_gw)
        s.push_back({DS_STEP_SET_GATEWAY, w_gw});
    s.push_back({DS_STEP_SAVE_RESTART, 0});
    if (login)
        s.push_back({DS_STEP_LOGOUT, 0});
    s.push_back({DS_STEP_CLOSE, 0});
    return s;
}

} // namespace sorvel
