// One accessible-IP rule as text: the form `sorvel acl get` prints, `acl set
// --rule` takes and the settings document holds ("IP[/NETMASK|/BITS][@FLAGS]").
#pragma once
#include <string>

#include "vuve.h"

namespace sorvel {

// The dotted form of any address, 0.0.0.0 and 255.255.255.255 included.
std::string dotted_address(uint32_t ip);

// The rule as --rule takes it: the host mask as /32, flags other than 1 as @N.
std::string acl_rule_text(const _DSACLITEM &item);

// "IP[/NETMASK|/BITS][@FLAGS]"; FLAGS is 1 for an ordinary rule, 0 for a rule
// that is kept but not applied, or the port mask of a device server.
// False when the text is none of these.
bool parse_acl_rule(const std::string &text, _DSACLITEM &out);

} // namespace sorvel
