/*
 * Turns a refusal reason into the window's string number, a machine name and a text, all from one
 * constant table indexed by the enum's value. Rows are read through refusal_info alone:
 * refusal_message takes the string number from it and fetches the window's words, and
 * Refused::text puts the subject before the reason text. The table is never written, so a lookup
 * needs no lock, and the references and pointers handed out stay good for the whole run.
 */
#include "refusal.h"

#include "ds_strings.h"

namespace sorvel {
namespace {

// One row per reason, in the order of the enum.
const RefusalInfo kRefusals[] = {
    {Refusal::none, 0, "none", ""},
    {Refusal::nothing_selected, sid::not_found, "no_device", "no device is selected"},
    {Refusal::one_only, sid::one_only, "one_only", "the command takes one device at a time"},
    {Refusal::locked, sid::protected_unlock_first, "locked",
     "is password protected: log in (un-lock) first"},
    {Refusal::mixed_models, sid::same_model, "mixed_models",
     "the devices are of more than one model; one upgrade takes one model (select it with --model)"},
    {Refusal::unknown_model, sid::unsupported, "unknown_model",
     "is of a model the model table does not know"},
    {Refusal::no_configuration, sid::unsupported, "no_configuration",
     "is of a model that takes no configuration"},
    {Refusal::no_acl, sid::unsupported, "no_acl", "is of a model that has no accessible-IP list"},
    {Refusal::no_locate, sid::unsupported, "no_locate", "is of a model that cannot be located"},
    {Refusal::static_only, sid::static_only, "static_only",
     "is of a model that takes static addresses only (no DHCP)"},
    {Refusal::no_gateway, sid::lan_no_gateway, "no_gateway", "is of a model that takes no gateway"},
    {Refusal::not_an_address, sid::invalid_ip, "bad_address", "is not a host address"},
    {Refusal::multicast, 0, "multicast", "is a multicast address"},
    {Refusal::reserved, 0, "reserved", "is in the reserved range 240.0.0.0/4"},
    {Refusal::this_network, sid::invalid_ip, "this_network",
     "is in 0.0.0.0/8, which names this network, not a host"},
    {Refusal::netmask_not_contiguous, sid::invalid_netmask, "netmask_not_contiguous",
     "is not contiguous (its one bits must come first)"},
    {Refusal::netmask_empty, sid::invalid_netmask, "netmask_empty", "is empty (0.0.0.0)"},
    {Refusal::netmask_no_hosts, sid::invalid_netmask, "netmask_no_hosts",
     "leaves no room for hosts (at most /30)"},
    {Refusal::network_address, sid::invalid_ip, "network_address", "is the network address"},
    {Refusal::broadcast_address, sid::invalid_ip, "broadcast_address", "is the broadcast address"},
    {Refusal::host_bits_set, sid::invalid_ip, "host_bits_set",
     "has host bits set for the rule's netmask (a rule names a network by its network form)"},
    {Refusal::gateway_is_own, sid::invalid_ip, "gateway_is_own",
     "is the device's own address, not its gateway"},
    {Refusal::address_in_use, sid::duplicate_ip, "address_in_use",
     "is held by another device"},
    {Refusal::not_an_image, 0, "not_an_image",
     "is of a model that takes a two-part image, and the file is none (--plain sends it unchanged)"},
    {Refusal::loopback, sid::invalid_ip, "loopback",
     "is a loopback address (127.0.0.0/8): it names this computer, and the device could not be "
     "reached there"},
    {Refusal::acl_always_on, 0, "acl_always_on",
     "is a legacy device, whose accessible-IP list cannot be switched off"},
    {Refusal::legacy_acl_rule, 0, "legacy_acl_rule",
     "cannot be held by a legacy device (its table keeps only applied rules, flags 1 to 65535, "
     "with an address other than 0.0.0.0 and 255.255.255.255)"},
    {Refusal::too_many_rules, 0, "too_many_rules",
     "holds fewer accessible-IP rules than given (16, or 40 on a legacy device)"},
};

// Holds the table to one row per enumerator, which works only while too_many_rules is the last
// one: a reason added after it must take its place here. The count is checked and not the order,
// so a new row has to go in at its enumerator's position.
static_assert(sizeof kRefusals / sizeof kRefusals[0] ==
              static_cast<size_t>(Refusal::too_many_rules) + 1);

} // namespace

const RefusalInfo &refusal_info(Refusal r)
{
    const auto i = static_cast<size_t>(r);
    // A value outside the enum gets row 0, none, so the reference is always to a real row; a
    // negative one turns into a huge size_t and fails the same test. In range, one_only has the
    // value 2 and picks the third row.
    return i < sizeof kRefusals / sizeof kRefusals[0] ? kRefusals[i] : kRefusals[0];
}

std::string refusal_message(Refusal r)
{
    const int id = refusal_info(r).message;
    // Number 0 is not looked up: multicast and reserved, for example, give an empty string.
    return id != 0 ? ds_text(id) : std::string();
}

std::string Refused::text() const
{
    const char *why = refusal_info(reason).text;
    return subject.empty() ? std::string(why) : subject + " " + why;
}

} // namespace sorvel
