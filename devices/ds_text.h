// The helpers that turn device values into texts and parse typed texts back,
// shared by the window (through thin QString adapters), the device core and
// the command line. Addresses are IPv4 values in network byte order (first
// octet in the lowest-addressed byte).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

class DeviceApi;

// A text that came from a device, a datagram or a file, made safe for every
// output: valid UTF-8 (each byte that is not part of a valid sequence becomes
// "\xHH"), control characters (C0, DEL, C1) and the characters that reorder
// text (U+202A..U+202E, U+2066..U+2069 ...) shown as "\xHH" / "\u{HHHH}", and
// a backslash doubled so that the escapes cannot be forged. Ends at the first
// NUL or after n bytes.
std::string safe_text(const char *bytes, size_t n);
inline std::string safe_text(std::string_view s) { return safe_text(s.data(), s.size()); }

// The model name from the model table, or "%x,%x" of the model id and the
// sub id when the table has no record of the model. The lists show the name
// as the table holds it.
std::string model_text(uint32_t id, uint16_t sub_id);
std::string model_text(DeviceApi &api, uint32_t id, uint16_t sub_id);
// The model table's name made safe (safe_text), or empty when the table has
// no record of the model.
std::string known_model_name(DeviceApi &api, uint32_t id, uint16_t sub_id);
// known_model_name, or the "%x,%x" pair when that is empty: the model as
// terminals and files show it.
std::string safe_model_text(DeviceApi &api, uint32_t id, uint16_t sub_id);
// "0x80005140": a model id as JSON and CSV give it.
std::string model_id_text(uint32_t id);
// "0x0001": a sub id as JSON and CSV give it.
std::string sub_id_text(uint16_t sub_id);

// A result of the device access library in a few words, as the window shows
// it ("no answer (timeout)"); "error N" for a code that has none.
std::string ds_result_text(int32_t result);
// Every code ds_result_text has words for, in its table's order (the window
// lists their words for its translators).
std::vector<int32_t> ds_result_codes();
// The same result in the words of the command line ("timeout: no valid reply
// after all tries"); "unknown error" for a code that has none.
const char *ds_result_detail(int32_t result);

// "%02X:%02X:%02X:%02X:%02X:%02X" of the six bytes. A null pointer gives "".
std::string mac_text(const uint8_t *mac);

// Dotted decimal form; empty for 0, and for 255.255.255.255 as well when
// blank_all_ones is set.
std::string ip_text(uint32_t ip, bool blank_all_ones);
// The WAN column: "---" when the second address is 0 or the 32-bit value
// 0xFFFF (upper half zero), else ip_text (ip2, true), so that
// 255.255.255.255 gives an empty text.
std::string wan_text(uint32_t ip2);

// Parses text by the sockets inet_addr rules (dotted decimal and the shorter,
// octal and hexadecimal forms). Text that is no address gives 255.255.255.255;
// with reject_zero, so does the address 0. A null pointer counts as no address.
uint32_t parse_ip(const char *text, bool reject_zero);
inline uint32_t parse_ip(const std::string &text, bool reject_zero)
{
    return parse_ip(text.c_str(), reject_zero);
}

// Parses a dotted IPv4 address strictly (four decimal octets, as inet_pton),
// for typed command-line arguments.
std::optional<uint32_t> parse_ipv4(const std::string &text);

// The local time as ISO 8601 with its zone, e.g. "2026-12-15T14:03:07+01:00".
std::string iso_time_now();

// First octet and last octet are neither 0 nor 255.
bool is_host_ip(uint32_t ip);
// Why a typed text is no host address by is_host_ip's rule (a sentence that
// names the text), or empty when it is one.
std::string host_ip_problem(const std::string &text);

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

// A record's firmware information as the list shows it: "name version", or
// empty while it was not read (all zero).
std::string firmware_text(const uint8_t *fw_info, size_t size);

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
