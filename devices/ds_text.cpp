/*
 * Turns device data into text for people and typed text back into values. Bytes of unknown content
 * go through safe_text, which decodes UTF-8 strictly and escapes what could disturb a display;
 * firmware and model texts build on it. Result codes are looked up in one table of short and long
 * wordings, and column captions come from the string table. IPv4 addresses are held in network
 * byte order throughout, so their bytes in memory are already in reading order.
 */
#include "ds_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "device_api.h"
#include "ds_strings.h"
#include "ds_types.h"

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
    const unsigned char c = p[0];
    size_t len;
    // min is the smallest code point that needs this many bytes; the check at the end uses it to
    // refuse overlong forms.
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
    // Checked before any following byte is read, so a sequence cut off at the end of the field
    // never reads past it.
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC, the euro sign.
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // C0 AF would decode to 0x2F, a slash, but lies below its minimum of 0x80 and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Code points that change the direction of displayed text: embeddings and overrides, isolates, and
// the left-to-right, right-to-left and Arabic letter marks. Left in place, they could make a name
// look different from its bytes.
bool reorders_text(uint32_t cp)
{
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

std::string hex_pair_text(uint32_t id, uint16_t sub_id)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%x,%x", id, static_cast<unsigned>(sub_id));
    return buf;
}

// Width of a column from the text of id + 900, when the table has one that
// is a plain decimal integer.
bool width_override(int id, int *width)
{
    const char *t = ds_string(id + 900);
    if (t == nullptr || *t == '\0')
        return false;
    long v = 0;
    for (const char *p = t; *p != '\0'; ++p) {
        // The limit is tested before each multiplication, so v never exceeds 1000009 and fits both
        // long and int however many digits follow. width is written only on success, which keeps
        // the caller's default otherwise.
        if (*p < '0' || *p > '9' || v > 100000)
            return false;
        v = v * 10 + (*p - '0');
    }
    *width = static_cast<int>(v);
    return true;
}

} // namespace

std::string firmware_text(const uint8_t *fw_info, size_t size)
{
    // The name at 4 (32 bytes), the version at 36 (12 bytes).
    if (fw_info == nullptr || size < 48)
        return {};
    // A block of zeros counts as no information and gives an empty text. The scan covers the full
    // size given, not just the 48 bytes used below.
    bool any = false;
    for (size_t i = 0; i < size && !any; ++i)
        any = fw_info[i] != 0;
    if (!any)
        return {};
    const char *fw = reinterpret_cast<const char *>(fw_info);
    std::string name = safe_text(fw + 4, 32);
    const std::string version = safe_text(fw + 36, 12);
    // The space is added only between two parts, so a missing name or version leaves no stray
    // blank.
    if (!name.empty() && !version.empty())
        name += ' ';
    return name + version;
}

std::string safe_text(const char *bytes, size_t n)
{
    std::string out;
    if (bytes == nullptr)
        return out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t end = 0;
    // A field that fills its n bytes has no terminating zero, so the scan stops at whichever comes
    // first.
    while (end < n && p[end] != 0)
        ++end;
    for (size_t i = 0; i < end;) {
        uint32_t cp = 0;
        const size_t len = utf8_sequence(p + i, end - i, cp);
        if (len == 0) {
            // Only one byte is given up on bad input, so decoding resumes at the next byte and
            // valid text after it is kept.
            escape_byte(out, p[i]);
            ++i;
            continue;
        }
        // Control characters become visible escapes: a newline turns into \x0A and cannot split a
        // log line.
        if (cp < 0x20 || cp == 0x7F) {
            escape_byte(out, static_cast<unsigned char>(cp));
        } else if (cp == '\\') {
            // Doubled, so that a backslash in the data cannot be mistaken for an escape written
            // here.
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

std::string model_text(uint32_t id, uint16_t sub_id)
{
    return model_text(vuve_api(), id, sub_id);
}

std::string model_text(DeviceApi &api, uint32_t id, uint16_t sub_id)
{
    // A known model gives its name exactly as the table has it, without escaping and even when
    // empty. An unknown one gives its numbers in hex: id 0x7310 with sub id 1 reads "7310,1".
    if (api.model_find(id, sub_id) >= 0) {
        const char *name = api.model_name(id, sub_id);
        return name != nullptr ? std::string(name) : std::string();
    }
    return hex_pair_text(id, sub_id);
}

// Empty means either an unknown model or one without a name. The name is read up to 40 bytes and
// escaped.
std::string known_model_name(DeviceApi &api, uint32_t id, uint16_t sub_id)
{
    if (api.model_find(id, sub_id) < 0)
        return {};
    const char *name = api.model_name(id, sub_id);
    return name != nullptr ? safe_text(name, 40) : std::string();
}

std::string safe_model_text(DeviceApi &api, uint32_t id, uint16_t sub_id)
{
    std::string name = known_model_name(api, id, sub_id);
    // Unlike model_text, a known model with an empty name also falls back to the hex pair, so the
    // result is never empty.
    return !name.empty() ? name : hex_pair_text(id, sub_id);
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

namespace {

// Every result code in the words of the window and of the command line.
struct ResultWords {
    int32_t code;
    const char *brief;
    const char *detail;
};
constexpr ResultWords kResultWords[] = {
    {VUVE_OK, "success", "success"},
    {VUVE_ERR_FAIL, "failed (unexpected or malformed reply)",
     "failure (unexpected or malformed reply)"},
    {VUVE_ERR_TIMEOUT, "no answer (timeout)", "timeout: no valid reply after all tries"},
    {VUVE_ERR_NETWORK, "network or socket error", "socket or local-interface failure"},
    {VUVE_ERR_CANCELLED, "cancelled", "cancelled"},
    {VUVE_ERR_PARAM, "invalid argument or handle", "bad handle or argument"},
    {VUVE_ERR_FILE, "file cannot be opened", "file cannot be opened"},
    {VUVE_ERR_DEVICE, "the device reported an error", "device reported an error"},
    {VUVE_ERR_REFUSED, "refused by the device", "refused by the device"},
    {VUVE_ERR_FULL, "too many open devices", "all device handles are taken"},
    {VUVE_ERR_NOMEM, "out of memory", "out of memory"},
    {VUVE_ERR_NOTCONNECTED, "not connected (no login)", "not logged in"},
    {VUVE_ERR_DENIED, "password refused by the device", "password refused by the device"},
    {kFirmwareNotBack, "firmware written; not answering yet",
     "firmware written; the device has not answered since it restarted"},
};

const ResultWords *result_words(int32_t result)
{
    // The first row with the code wins, so a code should appear once.
    for (const ResultWords &w : kResultWords)
        if (w.code == result)
            return &w;
    return nullptr;
}

} // namespace

std::string ds_result_text(int32_t result)
{
    if (const ResultWords *w = result_words(result))
        return w->brief;
    // A code without a row still shows its number, such as "error -99".
    char buf[32];
    std::snprintf(buf, sizeof buf, "error %d", static_cast<int>(result));
    return buf;
}

std::vector<int32_t> ds_result_codes()
{
    std::vector<int32_t> codes;
    for (const ResultWords &w : kResultWords)
        codes.push_back(w.code);
    return codes;
}

const char *ds_result_detail(int32_t result)
{
    const ResultWords *w = result_words(result);
    // Points to constant text, never null, so the caller neither checks nor frees it.
    return w != nullptr ? w->detail : "unknown error";
}

std::string mac_text(const uint8_t *mac)
{
    if (mac == nullptr)
        return std::string();
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return buf;
}

std::string ip_text(uint32_t ip, bool blank_all_ones)
{
    if (ip == 0 || (blank_all_ones && ip == 0xFFFFFFFFu))
        return std::string();
    uint8_t b[4];
    // Copying the bytes in memory order gives the same text on any processor: C0 00 02 07 prints
    // as 192.0.2.7.
    std::memcpy(b, &ip, 4);
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}

std::string wan_text(uint32_t ip2)
{
    if (ip2 == 0 || ip2 == 0xFFFFu)
        return "---";
    return ip_text(ip2, true);
}

uint32_t parse_ip(const char *text, bool reject_zero)
{
    if (text == nullptr)
        return INADDR_NONE;
    in_addr a{};
    if (inet_aton(text, &a) == 0)
        return INADDR_NONE;
    uint32_t ip = a.s_addr;
    if (reject_zero && ip == 0)
        return INADDR_NONE;
    return ip;
}

std::optional<uint32_t> parse_ipv4(const std::string &text)
{
    in_addr a{};
    // Stricter than parse_ip: four decimal numbers are required, and the optional keeps failure
    // apart from every address.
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
    // With a zone such as +0200 the colon goes before the last two digits, giving +02:00. A text
    // that does not end in a sign and four characters is returned as it is.
    if (n < 5 || (buf[n - 5] != '+' && buf[n - 5] != '-'))
        return buf;
    return std::string(buf, n - 2) + ":" + std::string(buf + n - 2, 2);
}

bool is_host_ip(uint32_t ip)
{
    uint8_t b[4];
    std::memcpy(b, &ip, 4);
    return b[0] != 0 && b[0] != 255 && b[3] != 0 && b[3] != 255;
}

std::string host_ip_problem(const std::string &text)
{
    if (text.empty())
        return "No address was typed.";
    in_addr a{};
    // The typed text may hold anything here, so it is escaped before it goes into the message.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return safe_text(text) + " is not an IPv4 address: four numbers from 0 to 255, such as "
                                 "192.0.2.10.";
    // An empty result means the address can be used.
    if (is_host_ip(a.s_addr))
        return {};
    uint8_t b[4];
    std::memcpy(b, &a.s_addr, 4);
    if (b[0] == 0 || b[0] == 255)
        return text + " starts with " + std::to_string(b[0]) + ": no device has such an address.";
    if (b[3] == 0)
        return text + " ends in 0: that is a network's own address, not a device's.";
    // is_host_ip refused the address and the other reasons are ruled out, so the last number must
    // be 255.
    return text + " ends in 255: that is a broadcast address, not a device's.";
}

void parse_mac(const char *text, uint8_t mac[6])
{
    if (text == nullptr || mac == nullptr)
        return;
    unsigned v[6] = {};
    int n = std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5]);
    // Only the parsed bytes are stored: "02:1A:zz" sets two and leaves four as they were. An empty
    // text makes sscanf return EOF, which is negative, and nothing is written. No failure is
    // reported, so the caller fills mac beforehand.
    for (int i = 0; i < n && i < 6; ++i)
        mac[i] = static_cast<uint8_t>(v[i]);
}

int os_class()
{
    return 3;
}

std::vector<ColumnSpec> columns_by_id(const int *ids, int count)
{
    std::vector<ColumnSpec> cols;
    if (ids == nullptr || count <= 0)
        return cols;
    cols.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int width = i == 0 ? 60 : 130;
        // The result can be ignored, because width keeps its default when there is no override.
        width_override(ids[i], &width);
        // An id without a text still gets a column, with an empty caption, so columns stay aligned
        // with ids.
        cols.push_back({ds_text(ids[i]), width, 2});
    }
    return cols;
}

std::vector<ColumnSpec> columns_by_table(const ColumnDef *defs, int count)
{
    std::vector<ColumnSpec> cols;
    if (defs == nullptr || count <= 0)
        return cols;
    cols.reserve(static_cast<size_t>(count));
    // Widths come straight from the definitions; the string table supplies only the captions here.
    for (int i = 0; i < count; ++i)
        cols.push_back({ds_text(defs[i].id), defs[i].width, 2});
    return cols;
}

} // namespace sorvel
