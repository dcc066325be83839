// The computer's side of the library that the window's device core needs
// beyond the public C interface (vuve.h): the host's own addresses, a lasting
// reach for a browser or telnet session, and where the model table was looked
// for. A narrow C++ interface for programs that link the library statically;
// libvuve.so does not export it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vuve::host {

// The computer's own IPv4 addresses (network byte order) as the last search
// listed them, in kernel order.
std::vector<uint32_t> local_addresses();
// The host's address whose subnet holds source (first in table order), or 0.
uint32_t local_address_for(uint32_t source);
// Makes device address ip (MAC mac) reachable through the link that holds
// local_ip until the library stops, where the reach policy allows it.
void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept;

// Whether a model table is loaded, and the files it is looked for in, in order.
bool model_table_loaded();
std::vector<std::string> model_table_candidates();
// The file name of the model table.
const char *model_table_file();

} // namespace vuve::host
