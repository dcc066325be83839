// The computer's side of the library that the window's device core needs
// beyond the public C interface (vuve.h): a search that can be stopped at
// once, the host's own addresses, a lasting
// reach for a browser or telnet session, where the model table was looked
// for, the check of a firmware image made before an upgrade, and a legacy
// device's whole accessible-IP list. A narrow C++ interface for programs that link the library statically;
// libvuve.so does not export it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vuve.h"

namespace vuve::host {

// vuve_search that another thread can end at once: once stop_fd (an eventfd
// or the read end of a pipe the caller owns; -1: none) is readable, the
// search leaves its wait for replies and returns VUVE_ERR_CANCELLED; a stop
// made before the search began ends it before it sends anything.
int32_t search(uint32_t ip, vuve_search_cb on_device, int stop_fd);

// The computer's own IPv4 addresses (network byte order) as the last search
// listed them, in kernel order.
std::vector<uint32_t> local_addresses();
// The host's address whose subnet holds source (first in table order), or 0.
uint32_t local_address_for(uint32_t source);
// Makes device address ip (MAC mac) reachable through the link that holds
// local_ip until the library stops, where the reach policy allows it.
void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept;

// What the library's own check of a two-part firmware image finds before it
// sends anything (vuve_upgrade_image makes the same check and answers
// VUVE_ERR_REFUSED for the two refusals): the file is not such an image, or
// its first part is made for another firmware than the one the device's
// identification block names (info: 48 bytes, or null for no such check).
// cut_short: the file begins as such an image, but its header or a part it
// names reaches past the end of the file (a wrong size; refused alike).
// unreadable: the file cannot be opened as a regular file; the upgrade
// itself tells that with its own code.
enum class ImageCheck { fits, not_an_image, cut_short, other_firmware, unreadable };
ImageCheck check_image(const char *path, const uint8_t *info);

// Writes a legacy device's whole accessible-IP list on an open handle: count
// (at most 40) used entries, in order; the public vuve_set_acl holds 16.
// Returns a public code: VUVE_ERR_PARAM for a framed device or an entry the
// device would take for a free one (no address, address all ones, not applied).
int32_t set_legacy_acl(int32_t handle, const _DSACLITEM *items, int32_t count);

// Whether a model table is loaded, and the files it is looked for in, in order.
bool model_table_loaded();
std::vector<std::string> model_table_candidates();
// The file name of the model table.
const char *model_table_file();

} // namespace vuve::host
