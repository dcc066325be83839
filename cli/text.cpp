/*
 * Turns device fields (addresses, MACs, model ids) and raw bytes into printable strings, and
 * parses IPv4 text back. Addresses stay in network byte order both ways, so ip_text and parse_ipv4
 * do no swapping. Raw bytes go through safe_text, which lets utf8_sequence judge one sequence at a
 * time and either copies it or writes an escape; model names from the table take the same path.
 * The functions share no state.
 */
#include "text.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace sorvel {

namespace {

void escape_byte(std::string &out, unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF are not valid). The code point goes to cp.
size_t utf8_sequence(const unsigned char *p, size_t n, uint32_t &cp)
{
    // Reads p[0] unchecked, so n must be at least 1. The lead byte fixes the length, the smallest
    // code point allowed for that length, and the first payload bits.
    const unsigned char c = p[0];
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = c & 0x07u;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool reorders_text(uint32_t cp)
{
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

} // namespace

std::string safe_text(const char *bytes, size_t n)
{
    std::string out;
    if (bytes == nullptr)
        return out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t end = 0;
    while (end < n && p[end] != 0)
        ++end;
    for (size_t i = 0; i < end;) {
        uint32_t cp = 0;
        const size_t len = utf8_sequence(p + i, end - i, cp);
        // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 gives
        // "\xE2\x82A", and the valid "A" is kept.
        if (len == 0) {
            escape_byte(out, p[i]);
            ++i;
            continue;
        }
        if (cp < 0x20 || cp == 0x7F) {
            escape_byte(out, static_cast<unsigned char>(cp));
        } else if (cp == '\\') {
            out += "\\\\";
        } else if ((cp >= 0x80 && cp < 0xA0) || reorders_text(cp) || cp == 0x2028 || cp == 0x2029) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(bytes + i, len);
        }
        i += len;
    }
    return out;
}

std::string ip_text(uint32_t ip)
{
    // Callers can test for an empty string to learn that there is no address.
    if (ip == 0 || ip == 0xFFFFFFFFu)
        return {};
    char buf[INET_ADDRSTRLEN];
    in_addr a{ip};
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

std::string mac_text(const uint8_t mac[6])
{
    // Six pairs of digits, five colons and the NUL make exactly 18.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

std::string known_model_name(uint32_t id, uint16_t sub_id)
{
    if (model_find(id, sub_id) < 0)
        return {};
    const char *name = model_name(id, sub_id);
    // At most 40 bytes of the name are read; a sequence cut off at that limit comes out as \xHH
    // escapes.
    return name != nullptr ? safe_text(name, 40) : std::string();
}

std::string model_text(uint32_t id, uint16_t sub_id)
{
    std::string name = known_model_name(id, sub_id);
    if (!name.empty())
        return name;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%x,%x", id, static_cast<unsigned>(sub_id));
    return buf;
}

std::string model_id_text(uint32_t id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", id);
    return buf;
}

std::string sub_id_text(uint16_t sub_id)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(sub_id));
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

std::string iso_time_now()
{
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime gives the zone as +hhmm; ISO 8601's extended form wants +hh:mm.
    const size_t n = std::strlen(buf);
    // %z may yield nothing, so the colon is inserted only when a sign stands five characters from
    // the end: "+0100" becomes "+01:00". The length test keeps n - 5 from wrapping below zero.
    if (n < 5 || (buf[n - 5] != '+' && buf[n - 5] != '-'))
        return buf;
    return std::string(buf, n - 2) + ":" + std::string(buf + n - 2, 2);
}

} // namespace sorvel
