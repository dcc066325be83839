/*
 * Converts a NetRequest to argument words and back. The table kForms ties each action to its verb
 * and word count; building finds the row by action, parsing by verb. Parsing ends with
 * nethelper_well_formed, while nethelper_args checks nothing, so whoever builds words must check
 * the request first.
 */
#include "nethelper_request.h"

#include <arpa/inet.h>
#include <cstring>
#include <string_view>

namespace vuve {

namespace {

struct Form {
    NetAction action;
    const char *verb;
    size_t words;  // with the verb
};

constexpr Form kForms[] = {
    {.action = NetAction::add, .verb = "add", .words = 4},
    {.action = NetAction::del, .verb = "del", .words = 4},
    {.action = NetAction::sweep, .verb = "sweep", .words = 1},
};

const Form &form_of(const NetRequest &req)
{
    for (const Form &f : kForms)
        if (f.action == req.action)
            return f;
    return kForms[0];  // unreachable: every action has a row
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
    // The lowest bit of the first byte marks group addresses, which covers ff:ff:ff:ff:ff:ff too.
    // The all-zero address has that bit clear and needs its own test.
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
    // Six pairs and five colons make 17 characters; the fixed indexes below rely on this, the last
    // one being 16.
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        // Group 2, for example, has its digits at 6 and 7 and its colon at 5.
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

} // namespace

bool nethelper_well_formed(const NetRequest &req)
{
    // Comparing with a default request means that a sweep carrying any address or MAC is refused.
    if (req.action == NetAction::sweep)
        return req == NetRequest{.action = NetAction::sweep};
    return !reserved_ip(req.ip) && !reserved_ip(req.local_ip) && unicast_mac(req.mac);
}

std::vector<std::string> nethelper_args(const NetRequest &req)
{
    const Form &f = form_of(req);
    if (req.action == NetAction::sweep)
        return {f.verb};
    return {f.verb, ip_text(req.ip), mac_text(req.mac), ip_text(req.local_ip)};
}

std::optional<NetRequest> parse_nethelper_args(std::span<const char *const> args)
{
    if (args.empty())
        return std::nullopt;
    for (const char *arg : args)
        if (arg == nullptr)
            return std::nullopt;
    for (const Form &f : kForms) {
        if (std::strcmp(args[0], f.verb) != 0)
            continue;
        // This must come before args[1] to args[3] are read. The verbs differ, so a wrong count
        // under a matching verb ends the search.
        if (args.size() != f.words)
            return std::nullopt;
        NetRequest req;
        req.action = f.action;
        // A sweep skips the parsing and keeps the zero fields that nethelper_well_formed demands
        // of it.
        if (f.action != NetAction::sweep &&
            (!parse_ip(args[1], req.ip) || !parse_mac(args[2], req.mac) ||
             !parse_ip(args[3], req.local_ip)))
            return std::nullopt;
        if (!nethelper_well_formed(req))
            return std::nullopt;
        return req;
    }
    return std::nullopt;
}

} // namespace vuve
