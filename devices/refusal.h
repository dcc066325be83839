// Why a command is refused before anything is sent: one reason per rule,
// each with the window's message (its string-table number, 0 where the
// window words it itself) and, for `sorvel`, a short machine name and a
// text. The plan rules of the command layer return these.
#pragma once
#include <string>

namespace sorvel {

enum class Refusal {
    none,
    nothing_selected,    // no device selected, or the device is gone
    one_only,            // the command takes one device
    locked,              // a protected device that was not unlocked
    mixed_models,        // an upgrade over devices of more than one model
    unknown_model,       // the model table does not know the device
    no_configuration,    // the model takes no configuration
    no_acl,              // the model has no accessible-IP list
    no_locate,           // the model cannot be located
    static_only,         // the device takes no DHCP
    no_gateway,          // the device takes no gateway
    not_an_address,      // no host address at all (empty, 0 or 255 in the first or last octet)
    multicast,           // 224.0.0.0/4
    reserved,            // 240.0.0.0/4
    this_network,        // 0.0.0.0/8
    netmask_not_contiguous,
    netmask_empty,
    netmask_no_hosts,    // /31 and /32
    network_address,     // the host bits under the netmask are all zero
    broadcast_address,   // the host bits under the netmask are all one
    host_bits_set,       // a network rule whose address has bits under the netmask's zero bits
    gateway_is_own,      // the gateway is the device's own address
    address_in_use,      // another listed or answering device holds the address
    not_an_image,        // the model takes a two-part image, the file is none
    loopback,            // 127.0.0.0/8 for a device that is not on this computer
    acl_always_on,       // a legacy device's accessible-IP list has no switch
    legacy_acl_rule,     // a rule a legacy device's table cannot hold
    too_many_rules,      // more accessible-IP rules than the device holds
};

struct RefusalInfo {
    Refusal reason;
    int message;         // string-table number of the window's message; 0: none
    const char *name;    // machine name for `sorvel` (JSON "reason")
    const char *text;    // what `sorvel` says after the subject ("is a multicast address")
};

const RefusalInfo &refusal_info(Refusal r);
inline const char *refusal_name(Refusal r) { return refusal_info(r).name; }
// The window's message text; empty where the window has none of its own.
std::string refusal_message(Refusal r);

// A refusal with what it is about ("address 224.0.0.1", a MAC): text() is
// "<subject> <reason text>", or the reason text alone without a subject.
struct Refused {
    Refusal reason = Refusal::none;
    std::string subject;

    explicit operator bool() const { return reason != Refusal::none; }
    std::string text() const;
    const char *name() const { return refusal_name(reason); }
    int message() const { return refusal_info(reason).message; }
};

} // namespace sorvel
