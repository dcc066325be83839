// The program's string table: column captions, messages, identity texts and
// registry names, read by id at run time.
#pragma once
#include <cstdint>
#include <string>

namespace sorvel {

// String ids used by name in the code.
namespace sid {
constexpr int no = 10, model = 11, mac_address = 12, ip_address = 13, status = 14;
constexpr int sorvels = 15, search_result = 16, count = 17, netmask = 18, gateway = 19;
constexpr int enabled = 20, disabled = 21, port_mask = 22, enabled_port = 24;
constexpr int process_fail = 235, acl_duplicated = 236, acl_full = 237;
constexpr int telnet_not_found = 238, telnet_failed = 239;
constexpr int sockets_error = 250, invalid_ip = 251, not_found = 252, one_only = 254;
constexpr int process_abort = 258, duplicate_ip = 259, assign_ip_fail = 261;
constexpr int protected_unlock_first = 262, config_applied = 263, same_model = 264;
constexpr int unlock_ok = 265, unlock_fail = 266, unsupported = 267;
constexpr int invalid_number = 274, lan_ip_invalid = 275, wan_ip_invalid = 276;
constexpr int invalid_netmask = 277;
constexpr int product_name = 300, version = 301, copyright = 302;
constexpr int signal_level = 303, rssi = 304, previous_time = 305, last_time = 306;
constexpr int report_port_busy = 307, server_name = 308;
constexpr int lan_mac = 309, lan_ip = 310, wan_ip = 311;
constexpr int auto_ip_report = 313, static_only = 314, lan_no_gateway = 315;
constexpr int app_title = 401, version_text = 402, copyright_holder = 403;
constexpr int registry_key = 404, reg_retry_count = 405, reg_retry_timeout = 406;
constexpr int search_countdown = 601;
} // namespace sid

// The text of a string id, or nullptr when the table has none.
const char *ds_string(int id);
// The text of a string id, or an empty text when the table has none.
std::string ds_text(int id);

// Every (id, text) pair of the table in id order, for listings and tests.
struct StringEntry {
    int id;
    const char *text;
};
const StringEntry *ds_string_table(int *count);

} // namespace sorvel
