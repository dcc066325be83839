#include "nethelper_request.h"

#include <arpa/inet.h>
#include <cstring>
#include <string_view>

namespace vuve {

namespace {

struct Form {
    NetKind kind;
    NetAction action;
    const char *noun;
    const char *verb;
};

// The four requests and their words.
constexpr Form kForms[] = {
    {.kind = NetKind::neigh, .action = NetAction::add, .noun = "neigh", .verb = "add"},
    {.kind = NetKind::neigh, .action = NetAction::del, .noun = "neigh", .verb = "del"},
    {.kind = NetKind::route, .action = NetAction::add, .noun = "route", .verb = "add"},
    {.kind = NetKind::route, .action = NetAction::del, .noun = "route", .verb = "del"},
};

const Form &form_of(const NetRequest &req)
{
    for (const Form &f : kForms)
        if (f.kind == req.kind && f.action == req.action)
            return f;
    return kForms[0];  // unreachable: every kind and action has a row
}

// Addresses that never name a device on a link: this network (0/8),
// loopback (127/8), multicast (224/4) and the reserved 240/4 with the limited
// broadcast.
bool reserved_ip(uint32_t ip)
{
    const uint32_t top = ntohl(ip) >> 24;
    return top == 0 || top == 127 || top >= 224;
}

bool unicast_mac(const uint8_t mac[6])
{
    static constexpr uint8_t kZero[6] = {};
    return (mac[0] & 0x01) == 0 && std::memcmp(mac, kZero, sizeof kZero) != 0;
}

bool parse_ip(const char *text, uint32_t &out)
{
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1)
        return false;
    out = a.s_addr;
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse_mac(std::string_view text, uint8_t out[6])
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * 3;
        if (i > 0 && text[at - 1] != ':')
            return false;
        int hi = hex_digit(text[at]);
        int lo = hex_digit(text[at + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::string ip_text(uint32_t ip)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string mac_text(const uint8_t mac[6])
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0)
            text += ':';
        text += kHex[mac[i] >> 4];
        text += kHex[mac[i] & 0x0F];
    }
    return text;
}

bool in_subnet(uint32_t ip, const AddrRow &row)
{
    return (ip & row.netmask) == (row.addr & row.netmask);
}

} // namespace

bool nethelper_well_formed(const NetRequest &req)
{
    if (reserved_ip(req.ip) || reserved_ip(req.local_ip))
        return false;
    return req.kind != NetKind::neigh || unicast_mac(req.mac);
}

std::vector<std::string> nethelper_args(const NetRequest &req)
{
    const Form &f = form_of(req);
    std::vector<std::string> args{f.noun, f.verb, ip_text(req.ip)};
    if (req.kind == NetKind::neigh)
        args.push_back(mac_text(req.mac));
    args.push_back(ip_text(req.local_ip));
    return args;
}

std::optional<NetRequest> parse_nethelper_args(std::span<const char *const> args)
{
    if (args.size() < 2 || args[0] == nullptr || args[1] == nullptr)
        return std::nullopt;
    for (const Form &f : kForms) {
        if (std::strcmp(args[0], f.noun) != 0 || std::strcmp(args[1], f.verb) != 0)
            continue;
        NetRequest req;
        req.kind = f.kind;
        req.action = f.action;
        const bool neigh = f.kind == NetKind::neigh;
        if (args.size() != (neigh ? 5u : 4u))
            return std::nullopt;
        for (const char *arg : args)
            if (arg == nullptr)
                return std::nullopt;
        if (!parse_ip(args[2], req.ip) || (neigh && !parse_mac(args[3], req.mac)) ||
            !parse_ip(args[neigh ? 4 : 3], req.local_ip))
            return std::nullopt;
        if (!nethelper_well_formed(req))
            return std::nullopt;
        return req;
    }
    return std::nullopt;
}

bool nethelper_permits(const NetRequest &req, std::span<const AddrRow> addrs)
{
    if (!nethelper_well_formed(req) || !find_interface(addrs, req.local_ip))
        return false;
    for (const AddrRow &row : addrs)
        if (in_subnet(req.ip, row))
            return false;  // a host address is in its own subnet as well
    return true;
}

std::optional<NeighEntry> nethelper_neigh(const NetRequest &req, std::span<const AddrRow> addrs)
{
    if (req.kind != NetKind::neigh || !nethelper_permits(req, addrs))
        return std::nullopt;
    return plan_neigh(addrs, req.ip, req.mac, req.local_ip);
}

std::optional<HostRoute> nethelper_route(const NetRequest &req, std::span<const AddrRow> addrs)
{
    if (req.kind != NetKind::route || !nethelper_permits(req, addrs))
        return std::nullopt;
    return plan_route(addrs, req.ip, 0xFFFFFFFFu, req.local_ip, req.local_ip);
}

bool nethelper_owns(const NeighRow &row, const NeighEntry &entry)
{
    return row.ifindex == entry.ifindex && row.ip == entry.ip && row.has_mac &&
           (row.state & NUD_PERMANENT) != 0 &&
           std::memcmp(row.mac, entry.mac, sizeof row.mac) == 0;
}

std::vector<HostRoute> nethelper_owned_routes(std::span<const HostRoute> table,
                                              const HostRoute &route)
{
    std::vector<HostRoute> found;
    for (const HostRoute &row : table)
        if (row == route)
            found.push_back(row);
    return found;
}

} // namespace vuve
