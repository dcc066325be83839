// The working list of the accessible-IP dialog: up to 16 rules (a legacy
// device's table: up to 40), each an address, a netmask and a value that is
// a port mask on models that manage rules per serial port (port mode) and an
// enabled flag 1/0 on all others (flag mode). A plain class: the dialogs
// show it and forward their events.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ds_types.h"
#include "refusal.h"
#include "vuve.h"

namespace sorvel {

constexpr int kAclMaxRules = kAclItems;               // a framed device's list
constexpr int kAclMaxLegacyRules = kLegacyAclItems;   // a legacy device's table
constexpr uint32_t kAclNoAddress = 0xFFFFFFFFu;   // "no address": shown empty

// A typed address: dotted IPv4 notation (and the shorter forms the sockets
// parser accepts); text that is no address, and 0.0.0.0, give 255.255.255.255.
uint32_t acl_text_to_address(const std::string &text);
// First and last octet are neither 0 nor 255.
bool acl_valid_host(uint32_t address);
// The address of a rule (acl_rule_refused): with the host netmask a host
// address, with a shorter one a network in its network form (no host bits
// set); multicast, reserved and 0.0.0.0/8 addresses are refused.
bool acl_valid_rule_address(uint32_t address, uint32_t netmask);
// The netmask of a rule: its one bits are contiguous from the top (the
// command layer's rule); 255.255.0.255 is refused.
bool acl_valid_rule_netmask(uint32_t netmask);
// One bit per port (bit i: port i + 1), kept to the dialogs' 16 bits.
uint16_t acl_all_ports_mask(uint32_t port_count);
// A slot that holds no rule: address 0 or 255.255.255.255. A rule whose
// first field is 0 (disabled, or no port) is a rule all the same.
bool acl_slot_empty(const _DSACLITEM &slot);
// The ports of a port mask among port_count ports: "1, 2, 4"; "None" for none.
std::string acl_ports_text(uint32_t mask, uint32_t port_count);
// Why a legacy device's table cannot hold a rule (the command layer's rule
// for its write: a rule that applies, flags up to 65535, an address other
// than 0.0.0.0 and 255.255.255.255); none when it can.
Refused acl_legacy_rule_refused(const _DSACLITEM &rule);

// Which list the dialog edits: a framed device's 16 slots and switch, or a
// legacy device's table, which has no switch and keeps up to 40 rules.
enum class AclTable { framed, legacy };

enum class AclAdd { added, duplicate, full };

// The texts of one row of the rule list.
struct AclRowText {
    std::string no, address, netmask, value;
};

class AclList {
public:
    AclList(bool port_mode, uint32_t port_count, AclTable table = AclTable::framed);

    bool port_mode() const { return m_port_mode; }
    bool legacy() const { return m_table == AclTable::legacy; }
    // How many rules the device holds: 16, or 40 on a legacy device.
    int capacity() const { return legacy() ? kAclMaxLegacyRules : kAclMaxRules; }
    uint32_t port_count() const { return m_port_count; }
    uint16_t all_ports_mask() const { return m_all_ports; }
    // The value a new rule starts with: every port in port mode, else enabled.
    uint32_t new_rule_value() const;

    // Replaces the list by the non-empty slots, in slot order (at most
    // capacity rules).
    void load(const _DSACLITEM items[kAclMaxRules]) { load(items, kAclMaxRules); }
    void load(const _DSACLITEM *items, int count);
    // Writes the rules into slots 0, 1, ... and zeroes the rest; returns how
    // many rules it wrote.
    int store(_DSACLITEM items[kAclMaxRules]) const { return store(items, kAclMaxRules); }
    int store(_DSACLITEM *items, int count) const;

    const std::vector<_DSACLITEM> &rules() const { return m_rules; }
    int size() const { return static_cast<int>(m_rules.size()); }
    bool full() const { return size() >= capacity(); }
    // Another rule with the same address, netmask and value exists.
    bool contains(const _DSACLITEM &rule) const;

    // Appends a rule unless the list is full or holds an equal rule.
    AclAdd add(const _DSACLITEM &rule);
    // A rule per local address (netmask 255.255.255.255, the new-rule value),
    // in order; one outcome per address tried. Stops at the first address
    // that no longer fits (its outcome is full; later ones are not tried).
    std::vector<AclAdd> add_hosts(const std::vector<uint32_t> &addresses);
    // Replaces rule index without a duplicate test; false when out of range.
    bool modify(int index, const _DSACLITEM &rule);
    // Removes rule index; the rules after it move up. False when out of range.
    bool remove(int index);
    void clear() { m_rules.clear(); }

    // Row texts: number from 1; address empty for 0 and 255.255.255.255;
    // netmask empty for 0; flag mode "Enabled"/"Disabled", port mode the
    // rule's ports (acl_ports_text).
    AclRowText row_text(int index) const;

private:
    bool m_port_mode;
    AclTable m_table;
    uint32_t m_port_count;
    uint16_t m_all_ports;
    std::vector<_DSACLITEM> m_rules;
};

// The computer's own IPv4 addresses that "Add This Host" offers, as the
// device library last listed them. A test may supply its own list.
using HostAddressSource = std::function<std::vector<uint32_t>()>;
std::vector<uint32_t> acl_host_addresses();
// An empty source restores the library's list.
void set_host_address_source(HostAddressSource source);

} // namespace sorvel
