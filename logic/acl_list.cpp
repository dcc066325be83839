/*
 * Keeps the rules of an accessible-IP list in memory between reading them from a device's slots
 * and writing them back. Loading drops empty slots and storing packs the rules from slot 0, so a
 * rule's index is its place in the list, not its original slot. Checks of addresses and netmasks
 * are separate functions resting on the command layer's rules; the list itself does not call them,
 * so callers check a rule before adding or modifying it. The source of host addresses is shared by
 * the whole process and guarded by a lock.
 */
#include "acl_list.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "address_rules.h"
#include "command_plan.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "device_api.h"

namespace sorvel {

namespace {

// The value counts too: one address and netmask with two different port masks make two rules.
bool same_rule(const _DSACLITEM &a, const _DSACLITEM &b)
{
    return a.active == b.active && a.ip == b.ip && a.netmask == b.netmask;
}

std::mutex g_source_lock;
HostAddressSource g_source;

} // namespace

uint32_t acl_text_to_address(const std::string &text)
{
    return parse_ip(text, true);
}

bool acl_valid_host(uint32_t address)
{
    return is_host_ip(address);
}

uint16_t acl_all_ports_mask(uint32_t port_count)
{
    const uint32_t n = std::min<uint32_t>(port_count, 16);
    // 4 ports give 0xF. From 16 ports on the mask is the constant 0xFFFF.
    return static_cast<uint16_t>(n >= 16 ? 0xFFFFu : (1u << n) - 1u);
}

bool acl_valid_rule_address(uint32_t address, uint32_t netmask)
{
    // The command layer's rule, as `sorvel acl set` applies it; a netmask it
    // refuses is acl_valid_rule_netmask's to report.
    const Refused r = acl_rule_refused(address, netmask);
    // Passing a bad netmask here lets the caller blame the netmask field instead of the address.
    return !r || r.reason == Refusal::netmask_not_contiguous;
}

bool acl_valid_rule_netmask(uint32_t netmask)
{
    // A rule matches the addresses under a netmask whose one bits come
    // first; 255.255.255.255 is a host rule. (An empty netmask cannot be
    // typed: its text reads as 255.255.255.255.)
    return netmask_refusal(netmask) != Refusal::netmask_not_contiguous;
}

bool acl_slot_empty(const _DSACLITEM &slot)
{
    return slot.ip == 0 || slot.ip == kAclNoAddress;
}

std::string acl_ports_text(uint32_t mask, uint32_t port_count)
{
    std::string out;
    const uint32_t n = std::min<uint32_t>(port_count, 16);
    // Bits above the port count are ignored: with 4 ports, mask 0xB gives "1, 2, 4" and mask 0x10
    // gives "None".
    for (uint32_t i = 0; i < n; ++i) {
        if ((mask & (1u << i)) == 0)
            continue;
        if (!out.empty())
            out += ", ";
        out += std::to_string(i + 1);
    }
    return out.empty() ? std::string("None") : out;
}

Refused acl_legacy_rule_refused(const _DSACLITEM &rule)
{
    // The write's own rule, asked of a list of this one rule.
    PlanDevice device;
    device.legacy = true;
    const Plan plan = plan_acl_write({device}, AclWriteRequest{{rule}, true, {}});
    return plan.devices.front().refused;
}

AclList::AclList(bool port_mode, uint32_t port_count, AclTable table)
    : m_port_mode(port_mode), m_table(table), m_port_count(port_count),
      m_all_ports(acl_all_ports_mask(port_count))
{
}

uint32_t AclList::new_rule_value() const
{
    return m_port_mode ? m_all_ports : 1u;
}

void AclList::load(const _DSACLITEM *items, int count)
{
    m_rules.clear();
    // Only kept rules count towards capacity, so empty slots among the items do not use up room.
    // Duplicates are kept as they come.
    for (int i = 0; i < count && size() < capacity(); ++i) {
        if (!acl_slot_empty(items[i]))
            m_rules.push_back(items[i]);
    }
}

int AclList::store(_DSACLITEM *items, int count) const
{
    // Must come before the memset, where a negative count would turn into a huge size.
    if (count <= 0)
        return 0;
    // Zeroed slots have address 0, which load takes as empty, so stored rules load back without
    // extras.
    std::memset(items, 0, static_cast<size_t>(count) * sizeof(_DSACLITEM));
    const int n = std::min(size(), count);
    for (int i = 0; i < n; ++i)
        items[i] = m_rules[static_cast<size_t>(i)];
    return n;
}

bool AclList::contains(const _DSACLITEM &rule) const
{
    return std::any_of(m_rules.begin(), m_rules.end(),
                       [&](const _DSACLITEM &r) { return same_rule(r, rule); });
}

AclAdd AclList::add(const _DSACLITEM &rule)
{
    // Fullness is tested first, so a full list answers full even for a rule it already holds.
    if (full())
        return AclAdd::full;
    if (contains(rule))
        return AclAdd::duplicate;
    m_rules.push_back(rule);
    return AclAdd::added;
}

std::vector<AclAdd> AclList::add_hosts(const std::vector<uint32_t> &addresses)
{
    std::vector<AclAdd> out;
    for (uint32_t address : addresses) {
        const _DSACLITEM rule{new_rule_value(), address, 0xFFFFFFFFu};
        const AclAdd r = add(rule);
        out.push_back(r);
        // A duplicate does not end the loop, a full list does. With room for one, three new
        // addresses give added, full and no third outcome, so the result can be shorter than the
        // input.
        if (r == AclAdd::full)
            break;
    }
    return out;
}

bool AclList::modify(int index, const _DSACLITEM &rule)
{
    if (index < 0 || index >= size())
        return false;
    m_rules[static_cast<size_t>(index)] = rule;
    return true;
}

bool AclList::remove(int index)
{
    if (index < 0 || index >= size())
        return false;
    m_rules.erase(m_rules.begin() + index);
    return true;
}

AclRowText AclList::row_text(int index) const
{
    AclRowText t;
    // An index out of range gives a row of empty texts.
    if (index < 0 || index >= size())
        return t;
    const _DSACLITEM &r = m_rules[static_cast<size_t>(index)];
    t.no = std::to_string(index + 1);
    t.address = ip_text(r.ip, true);
    t.netmask = ip_text(r.netmask, false);
    if (m_port_mode)
        t.value = acl_ports_text(r.active, m_port_count);
    else
        t.value = ds_text(r.active != 0 ? sid::enabled : sid::disabled);
    return t;
}

std::vector<uint32_t> acl_host_addresses()
{
    {
        // The source runs with the lock held, and std::mutex is not recursive, so a source must
        // not call this function or set_host_address_source. The lock is released before the
        // library is asked.
        std::lock_guard<std::mutex> g(g_source_lock);
        if (g_source)
            return g_source();
    }
    return vuve_api().local_addresses();
}

void set_host_address_source(HostAddressSource source)
{
    std::lock_guard<std::mutex> g(g_source_lock);
    g_source = std::move(source);
}

} // namespace sorvel
