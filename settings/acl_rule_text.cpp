/*
 * Writes an accessible-IP rule as text and parses such text back into a rule. Both ways keep
 * addresses and masks in network byte order. A missing mask is read as the host mask and missing
 * flags as 1.
 */
#include "acl_rule_text.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <optional>

#include "ds_text.h"

namespace sorvel {

std::string dotted_address(uint32_t ip)
{
    // In network order the first byte in memory is the first number of the dotted form, whatever
    // the byte order of the host.
    const auto *b = reinterpret_cast<const uint8_t *>(&ip);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string acl_rule_text(const _DSACLITEM &i)
{
    std::string t =
        dotted_address(i.ip) + "/" + (i.netmask == 0xFFFFFFFFu ? "32" : dotted_address(i.netmask));
    if (i.active != 1) {
        // Appended in two steps: GCC 12 at -O3 takes "@" + std::to_string()
        // for an overlapping copy (-Werror=restrict).
        t += '@';
        t.append(std::to_string(i.active));
    }
    return t;
}

bool parse_acl_rule(const std::string &text, _DSACLITEM &out)
{
    std::string addr = text, mask = "255.255.255.255", flags = "1";
    if (auto at = addr.find('@'); at != std::string::npos) {
        flags = addr.substr(at + 1);
        addr.resize(at);
    }
    if (auto slash = addr.find('/'); slash != std::string::npos) {
        mask = addr.substr(slash + 1);
        addr.resize(slash);
    }
    auto ip = parse_ipv4(addr);
    std::optional<uint32_t> nm;
    if (!mask.empty() && mask.size() <= 2 && mask.find_first_not_of("0123456789") == std::string::npos) {
        const int bits = std::atoi(mask.c_str());
        if (bits <= 32)
            nm = htonl(bits == 0 ? 0u : ~0u << (32 - bits));
    } else {
        nm = parse_ipv4(mask);
    }
    // Keeps out the signs and blanks that strtoull would accept. Base 0 reads "0x1F" as 31 and
    // "010" as 8; leftovers as in "12ab" fail at the end check.
    if (flags.empty() || flags.find_first_not_of("0123456789abcdefABCDEFxX") != std::string::npos)
        return false;
    char *end = nullptr;
    unsigned long long f = std::strtoull(flags.c_str(), &end, 0);
    if (!ip || !nm || *end != '\0' || f > 0xFFFFFFFFull)
        return false;
    // out is written only here, so a refused text leaves it untouched; plan_changes relies on that
    // for its unused slots.
    out = _DSACLITEM{static_cast<uint32_t>(f), *ip, *nm};
    return true;
}

} // namespace sorvel
