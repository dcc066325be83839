#include "ds_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "ds_strings.h"

namespace sorvel {
namespace {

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
        if (*p < '0' || *p > '9' || v > 100000)
            return false;
        v = v * 10 + (*p - '0');
    }
    *width = static_cast<int>(v);
    return true;
}

} // namespace

std::string model_text(uint32_t id, uint16_t sub_id)
{
    return model_text(vuve_api(), id, sub_id);
}

std::string model_text(DeviceApi &api, uint32_t id, uint16_t sub_id)
{
    if (api.model_find(id, sub_id) >= 0) {
        const char *name = api.model_name(id, sub_id);
        return name != nullptr ? std::string(name) : std::string();
    }
    return hex_pair_text(id, sub_id);
}

std::string ds_result_text(int32_t result)
{
    switch (result) {
    case VUVE_OK: return "success";
    case VUVE_ERR_FAIL: return "failed (unexpected or malformed reply)";
    case VUVE_ERR_TIMEOUT: return "no answer (timeout)";
    case VUVE_ERR_NETWORK: return "network or socket error";
    case VUVE_ERR_CANCELLED: return "cancelled";
    case VUVE_ERR_PARAM: return "invalid argument or handle";
    case VUVE_ERR_FILE: return "file cannot be opened";
    case VUVE_ERR_DEVICE: return "the device reported an error";
    case VUVE_ERR_REFUSED: return "refused by the device";
    case VUVE_ERR_FULL: return "too many open devices";
    case VUVE_ERR_NOMEM: return "out of memory";
    case VUVE_ERR_NOTCONNECTED: return "not connected (no login)";
    case VUVE_ERR_DENIED: return "password refused by the device";
    default: break;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "error %d", static_cast<int>(result));
    return buf;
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
    std::memcpy(b, &ip, 4);
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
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

bool is_host_ip(uint32_t ip)
{
    uint8_t b[4];
    std::memcpy(b, &ip, 4);
    return b[0] != 0 && b[0] != 255 && b[3] != 0 && b[3] != 255;
}

void parse_mac(const char *text, uint8_t mac[6])
{
    if (text == nullptr || mac == nullptr)
        return;
    unsigned v[6] = {};
    int n = std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5]);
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
        width_override(ids[i], &width);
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
    for (int i = 0; i < count; ++i)
        cols.push_back({ds_text(defs[i].id), defs[i].width, 2});
    return cols;
}

} // namespace sorvel
