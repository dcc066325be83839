#include "assign_ip_logic.h"

#include "ds_strings.h"
#include "ds_text.h"

namespace sorvel {

namespace {

uint8_t first_octet(uint32_t ip) { return static_cast<uint8_t>(ip & 0xFFu); }

// Address text of a grid cell: blank for 0 and 255.255.255.255.
std::string cell_text(uint32_t ip) { return ip_text(ip, true); }

// Why, after the table's message: the command layer's own text of the
// refusal as a sentence ("Address 192.0.2.255 under netmask 255.255.255.0 is
// the broadcast address.").
std::string reason_sentence(const Refused &r)
{
    std::string text = r.text();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
}

// The window's words for a refused row.
std::string row_message(const Refused &r, const AssignRow &row, int n)
{
    const std::string prefix = "Row " + std::to_string(n) + ": ";
    switch (r.reason) {
    case Refusal::multicast:
    case Refusal::reserved: {
        const uint32_t ip = parse_ip(row.ip, true);
        if (!is_host_ip(ip))
            return prefix + ds_text(sid::invalid_ip);
        const bool multicast = ip_class(ip) == IpClass::multicast;
        return " Row " + std::to_string(n) + (multicast ? " is Muticast IP" : " is Reserved IP") +
               " , please assign again";
    }
    case Refusal::static_only:
        return refusal_message(r.reason);
    case Refusal::no_gateway:
        return row.mac + " " + refusal_message(r.reason);
    default:
        if (r.reason == Refusal::not_an_address && row.ip.find_first_not_of(" \t") == std::string::npos)
            return prefix + refusal_message(r.reason) + " The address is empty.";
        return prefix + refusal_message(r.reason) + " " + reason_sentence(r);
    }
}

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

Plan assign_plan(const std::vector<AssignRow> &rows, bool dhcp, const std::vector<uint32_t> &held)
{
    std::vector<PlanDevice> devs;
    AddressRequest req;
    req.mode = dhcp ? AddressRequest::Mode::dhcp : AddressRequest::Mode::static_mode;
    req.held = held;
    req.close = true;   // the device restarts, maybe elsewhere: the next step opens it anew
    for (const AssignRow &r : rows) {
        PlanDevice d;
        d.id = r.id;
        d.mac = r.mac;
        d.features = r.features;
        if (r.current)
            d.ip = r.current->ip;
        devs.push_back(d);
        // A cell that holds no address reads as all ones (blank, 0.0.0.0 or
        // no address at all).
        constexpr uint32_t kNone = 0xFFFFFFFFu;
        AddressRequest::Values v;
        const uint32_t ip = parse_ip(r.ip, true);
        v.ip = ip == kNone ? 0u : ip;   // refused: no host address
        // A blank netmask cell keeps a netmask the grid shows blank too; where
        // the device has one, blanking it is refused.
        const uint32_t mask = parse_ip(r.netmask, true);
        const bool had_mask = r.current && r.current->netmask != 0 && r.current->netmask != kNone;
        if (mask != kNone || had_mask)
            v.netmask = mask;
        // No gateway is all ones, as the LAN interfaces keep it.
        const uint32_t gw = parse_ip(r.gateway, true);
        if (gw != kNone || r.current)
            v.gateway = gw;
        req.values.push_back(v);
        req.current.push_back(r.current);
    }
    return plan_address(devs, req);
}

AssignCheck assign_check_rows(const std::vector<AssignRow> &rows, bool dhcp,
                              const std::vector<uint32_t> &held)
{
    AssignCheck out;
    const Plan plan = assign_plan(rows, dhcp, held);
    for (size_t i = 0; i < rows.size() && i < plan.devices.size(); ++i) {
        const Refused &r = plan.devices[i].refused;
        const int row = static_cast<int>(i) + 1;
        if (!r) {
            out.check = 1;
            continue;
        }
        out.verdict = AssignCheck::keep_open;
        out.row = row;
        out.refused = r;
        out.message = row_message(r, rows[i], row);
        // The address problems mark the check as failed; a model's rule
        // leaves it as it was.
        if (r.reason != Refusal::static_only && r.reason != Refusal::no_gateway &&
            r.reason != Refusal::no_configuration)
            out.check = -1;
        return out;
    }
    return out;
}

} // namespace sorvel
