// Small helpers that turn device values into the texts of the lists and
// dialogs and parse typed texts back. Addresses are IPv4 values in network
// byte order (first octet in the lowest-addressed byte).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorvel {

class DeviceApi;

// The model name from the model table, or "%x,%x" of the model id and the
// sub id when the table has no record of the model.
std::string model_text(uint32_t id, uint16_t sub_id);
std::string model_text(DeviceApi &api, uint32_t id, uint16_t sub_id);

// A result of the device access library in words ("timeout: no answer"...).
std::string ds_result_text(int32_t result);

// "%02X:%02X:%02X:%02X:%02X:%02X" of the six bytes. A null pointer gives "".
std::string mac_text(const uint8_t *mac);

// Dotted decimal form; empty for 0, and for 255.255.255.255 as well when
// blank_all_ones is set.
std::string ip_text(uint32_t ip, bool blank_all_ones);

// Parses text by the sockets inet_addr rules (dotted decimal and the shorter,
// octal and hexadecimal forms). Text that is no address gives 255.255.255.255;
// with reject_zero, so does the address 0. A null pointer counts as no address.
uint32_t parse_ip(const char *text, bool reject_zero);
inline uint32_t parse_ip(const std::string &text, bool reject_zero)
{
    return parse_ip(text.c_str(), reject_zero);
}

// First octet and last octet are neither 0 nor 255.
bool is_host_ip(uint32_t ip);

// Reads up to six ":"-separated two-digit hexadecimal numbers into mac[0..5];
// bytes the text does not supply are left unchanged. Null pointers do nothing.
void parse_mac(const char *text, uint8_t mac[6]);

// low <= value <= high, unsigned.
inline bool in_range(uint32_t value, uint32_t low, uint32_t high)
{
    return low <= value && value <= high;
}

// Platform class read by the IP Address Report listener: 1 and 2 stand for
// older platforms the report listener treats differently; this platform is 3.
int os_class();

// A list column built from the string table.
struct ColumnSpec {
    std::string caption;
    int width;
    int sort_tag;   // 2: not the sort column
};
// Captions of the ids; width from the text of id + 900 when that is a decimal
// integer, else 60 for the first column and 130 for the others.
std::vector<ColumnSpec> columns_by_id(const int *ids, int count);
struct ColumnDef {
    int width;
    int id;
};
std::vector<ColumnSpec> columns_by_table(const ColumnDef *defs, int count);

} // namespace sorvel
