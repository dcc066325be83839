// The working list of the accessible-IP dialog: loading from and storing to
// the 16 slots (a legacy device's table: 40), the add, duplicate and full
// rules, Add This Host, and the address texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "acl_list.h"
#include "localaddr.h"

using namespace sorvel;

namespace {

uint32_t ip(const char *text) { return inet_addr(text); }

// The braces fill the item in field order: active, ip, netmask. The first field is an enable flag
// in a flag-mode list and a bit mask of ports in a port-mode list.
_DSACLITEM rule(uint32_t active, const char *address, const char *mask)
{
    return _DSACLITEM{active, ip(address), ip(mask)};
}

// All three fields have to match, the same measure of equality that add() is expected to use for
// duplicates.
bool same(const _DSACLITEM &a, const _DSACLITEM &b)
{
    return a.active == b.active && a.ip == b.ip && a.netmask == b.netmask;
}

// A flag-mode list holding n distinct rules 10.0.0.1, 10.0.0.2, ...
AclList filled(int n)
{
    // The constructor takes the port mode and the port count; with false, a rule's first field
    // reads as Enabled or Disabled.
    AclList list(false, 0);
    // The last octet starts at 1, so filled(15) ends at 10.0.0.15. Tests that add one more rule
    // take it from another network and cannot hit a duplicate by accident.
    for (int i = 0; i < n; ++i) {
        const std::string a = "10.0.0." + std::to_string(i + 1);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a list.
        EXPECT_EQ(list.add(rule(1, a.c_str(), "255.255.255.255")), AclAdd::added);
    }
    return list;
}

} // namespace

TEST(AclList, LoadSkipsEmptySlotsAndKeepsSlotOrder)
{
    // Zeroing the array makes each slot not set below an empty one, because address 0 marks a slot
    // without a rule.
    _DSACLITEM slots[kAclMaxRules] = {};
    slots[1] = rule(1, "10.1.1.1", "255.255.255.0");
    slots[2] = rule(0, "10.1.1.2", "255.255.255.0");        // first field 0: a rule
    slots[3] = _DSACLITEM{1, kAclNoAddress, ip("255.0.0.0")};  // no address
    slots[4] = _DSACLITEM{1, 0, ip("255.0.0.0")};              // address 0
    slots[7] = rule(0x3, "10.1.1.3", "255.255.0.0");
    slots[15] = rule(1, "10.1.1.4", "0.0.0.0");

    AclList list(true, 2);
    list.load(slots);
    // Six slots are written and two of them have no address, which leaves slots 1, 2, 7 and 15.
    // The assertion is fatal because the lines below index up to rules()[3].
    ASSERT_EQ(list.size(), 4);
    EXPECT_TRUE(same(list.rules()[0], slots[1]));
    EXPECT_TRUE(same(list.rules()[1], slots[2]));
    EXPECT_TRUE(same(list.rules()[2], slots[7]));
    EXPECT_TRUE(same(list.rules()[3], slots[15]));

    // Loading again replaces, it does not append.
    list.load(slots);
    // Appending would have given 8.
    EXPECT_EQ(list.size(), 4);
}

TEST(AclList, StoreClearsEverySlotAndWritesRulesFromSlotZero)
{
    _DSACLITEM slots[kAclMaxRules];
    // Each slot starts with a plausible rule, so a slot that store() failed to touch would show up
    // below as 192.0.2.7.
    for (_DSACLITEM &s : slots)
        s = rule(7, "192.0.2.7", "255.255.255.255");   // stale contents
    AclList list = filled(2);
    list.store(slots);
    EXPECT_TRUE(same(slots[0], rule(1, "10.0.0.1", "255.255.255.255")));
    EXPECT_TRUE(same(slots[1], rule(1, "10.0.0.2", "255.255.255.255")));
    // Slots 2 to 15 must be zero in all three fields; a leftover address would come back as a rule
    // at the next load().
    for (int i = 2; i < kAclMaxRules; ++i)
        EXPECT_TRUE(same(slots[i], _DSACLITEM{0, 0, 0})) << "slot " << i;
}

TEST(AclList, DisabledAndNetworkRulesSurviveARoundTrip)
{
    AclList list(false, 0);
    ASSERT_EQ(list.add(rule(1, "10.2.0.1", "255.255.255.0")), AclAdd::added);
    ASSERT_EQ(list.add(rule(0, "10.2.0.2", "255.255.255.0")), AclAdd::added);
    ASSERT_EQ(list.add(rule(1, "198.51.100.0", "255.255.255.0")), AclAdd::added);
    // Row 1 is the rule with first field 0. It has an address, so it is a disabled rule and not an
    // empty slot.
    EXPECT_EQ(list.row_text(1).value, "Disabled");

    // Left uninitialized on purpose of no value: store() writes all 16 slots, and the memcmp at
    // the end depends on that.
    _DSACLITEM slots[kAclMaxRules];
    list.store(slots);
    EXPECT_TRUE(same(slots[1], rule(0, "10.2.0.2", "255.255.255.0")));

    // Read back as the device returns them, the list is the one saved, so
    // the next save writes the same slots again.
    AclList next(false, 0);
    next.load(slots);
    ASSERT_EQ(next.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(same(next.rules()[static_cast<size_t>(i)], slots[i])) << "rule " << i;
    _DSACLITEM again[kAclMaxRules];
    next.store(again);
    // This covers the whole array, so the 13 empty slots are compared as well as the three rules.
    EXPECT_EQ(std::memcmp(again, slots, sizeof slots), 0);
}

TEST(AclList, RuleAddressTakesNetworkAddressesByTheirNetmask)
{
    struct Case {
        const char *address;
        const char *netmask;
        bool valid;
    };
    const Case cases[] = {
        {"10.1.2.3", "255.255.255.255", true},
        {"198.51.100.0", "255.255.255.0", true},
        {"10.1.0.0", "255.255.0.0", true},
        {"10.1.2.0", "255.255.254.0", true},
        {"10.1.2.0", "255.255.255.255", false},   // a host mask: no network
        {"10.1.2.0", "255.255.0.0", false},       // host bits set for this mask
        {"10.1.2.0", "0.0.0.0", false},
        {"0.0.0.0", "0.0.0.0", false},
        {"255.255.255.255", "255.255.255.0", false},
        {"10.1.2.255", "255.255.255.0", false},
        {"0.1.2.0", "255.255.255.0", false},
        {"255.1.2.0", "255.255.255.0", false},
        {"203.0.113.4", "255.255.255.0", false},    // host bits set: 203.0.113.0/24 is the rule
        {"10.1.2.3", "255.255.255.254", false},
        {"10.1.2.2", "255.255.255.254", true},
        {"224.0.0.1", "255.255.255.255", false},    // multicast
        {"224.0.0.0", "240.0.0.0", false},
        {"240.0.0.1", "255.255.255.255", false},    // reserved
    };
    for (const Case &c : cases)
        EXPECT_EQ(acl_valid_rule_address(acl_text_to_address(c.address),
                                         acl_text_to_address(c.netmask)),
                  c.valid)
            << c.address << "/" << c.netmask;
}

TEST(AclList, AddRefusesOnlyARuleEqualInAllThreeFields)
{
    struct Case {
        const char *name;
        _DSACLITEM candidate;
        AclAdd expected;
    };
    // Each candidate after the first differs from the stored rule in exactly one field, so a
    // comparison that left out a field would report a duplicate here.
    const Case cases[] = {
        {"equal", rule(1, "10.3.0.1", "255.255.255.0"), AclAdd::duplicate},
        {"other value", rule(0, "10.3.0.1", "255.255.255.0"), AclAdd::added},
        {"other address", rule(1, "10.3.0.2", "255.255.255.0"), AclAdd::added},
        {"other netmask", rule(1, "10.3.0.1", "255.255.0.0"), AclAdd::added},
    };
    for (const Case &c : cases) {
        // A new list for each case keeps a candidate that was added from affecting the next one.
        AclList list(false, 0);
        ASSERT_EQ(list.add(rule(1, "10.3.0.1", "255.255.255.0")), AclAdd::added);
        EXPECT_EQ(list.add(c.candidate), c.expected) << c.name;
        EXPECT_EQ(list.size(), c.expected == AclAdd::added ? 2 : 1) << c.name;
    }
}

TEST(AclList, SixteenRulesIsFull)
{
    // One rule below the limit, so that the next add() crosses from not full to full.
    AclList list = filled(15);
    EXPECT_FALSE(list.full());
    EXPECT_EQ(list.add(rule(1, "10.9.0.1", "255.255.255.255")), AclAdd::added);
    EXPECT_TRUE(list.full());
    // This address is not in the list yet, so only the limit can refuse it.
    EXPECT_EQ(list.add(rule(1, "10.9.0.2", "255.255.255.255")), AclAdd::full);
    // A full list reports full before it looks for duplicates.
    EXPECT_EQ(list.add(rule(1, "10.9.0.1", "255.255.255.255")), AclAdd::full);
    EXPECT_EQ(list.size(), kAclMaxRules);
}

// A legacy device's table: 40 rules load, are edited and go back whole, and
// a 41st is refused as the list being full; a framed list of the same rules
// keeps 16.
TEST(AclList, LegacyTableHoldsFortyRules)
{
    _DSACLITEM table[kAclMaxLegacyRules] = {};
    for (int i = 0; i < kAclMaxLegacyRules; ++i) {
        const std::string a = "198.51.100." + std::to_string(i + 1);
        table[i] = rule(1, a.c_str(), "255.255.255.255");
    }
    AclList legacy(false, 0, AclTable::legacy);
    EXPECT_TRUE(legacy.legacy());
    EXPECT_EQ(legacy.capacity(), 40);
    legacy.load(table, 39);
    ASSERT_EQ(legacy.size(), 39);
    EXPECT_FALSE(legacy.full());
    EXPECT_EQ(legacy.add(rule(1, "192.0.2.40", "255.255.255.255")), AclAdd::added);
    EXPECT_TRUE(legacy.full());
    EXPECT_EQ(legacy.add(rule(1, "192.0.2.41", "255.255.255.255")), AclAdd::full);
    // add_hosts() obeys the larger limit as well and still reports a result for the host it could
    // not add.
    EXPECT_EQ(legacy.add_hosts({ip("192.0.2.42")}), std::vector<AclAdd>{AclAdd::full});

    _DSACLITEM out[kAclMaxLegacyRules];
    for (_DSACLITEM &e : out)
        e = rule(7, "192.0.2.7", "255.255.255.255");   // stale contents
    // store() returns the number of rules it wrote, not the number of entries it was given.
    EXPECT_EQ(legacy.store(out, kAclMaxLegacyRules), 40);
    for (int i = 0; i < 39; ++i)
        EXPECT_TRUE(same(out[i], table[i])) << "entry " << i;
    EXPECT_TRUE(same(out[39], rule(1, "192.0.2.40", "255.255.255.255")));
    // Removing the first rule moves the one at index 39 to 38. The second store() must then clear
    // entry 39, which still holds that rule from the first call.
    EXPECT_TRUE(legacy.remove(0));
    EXPECT_EQ(legacy.store(out, kAclMaxLegacyRules), 39);
    EXPECT_TRUE(same(out[38], rule(1, "192.0.2.40", "255.255.255.255")));
    EXPECT_TRUE(same(out[39], _DSACLITEM{0, 0, 0}));

    AclList framed(false, 0);
    EXPECT_EQ(framed.capacity(), 16);
    // All 40 entries are offered, and the list drops what exceeds its own capacity instead of
    // refusing the load.
    framed.load(table, kAclMaxLegacyRules);
    EXPECT_EQ(framed.size(), 16);
}

TEST(AclList, LegacyRuleRefusalIsTheTablesRule)
{
    struct Case {
        _DSACLITEM rule;
        bool held;
    };
    // The first field has to lie between 1 and 0xFFFF: the table tries both ends and the values
    // just outside them, 0 and 0x10000. A network rule is held like a host rule.
    const Case cases[] = {
        {rule(1, "192.0.2.7", "255.255.255.255"), true},
        {rule(0xFFFF, "198.51.100.0", "255.255.255.0"), true},
        {rule(0, "192.0.2.7", "255.255.255.255"), false},        // disabled, or no port
        {rule(0x10000, "192.0.2.7", "255.255.255.255"), false},  // beyond the table's 16 bits
        {_DSACLITEM{1, 0, ip("255.255.255.255")}, false},
        {_DSACLITEM{1, kAclNoAddress, ip("255.255.255.255")}, false},
    };
    for (const Case &c : cases) {
        // A Refused converts to true when there is a reason, so !r means that the legacy table can
        // hold the rule.
        const Refused r = acl_legacy_rule_refused(c.rule);
        EXPECT_EQ(!r, c.held) << c.rule.active << " " << c.rule.ip;
        if (r) {
            EXPECT_EQ(r.reason, Refusal::legacy_acl_rule);
        }
    }
}

TEST(AclList, ModifyMayMakeACopyOfAnotherRule)
{
    AclList list = filled(2);
    // Taken as a copy, so the comparison after modify() does not depend on the list's own storage.
    const _DSACLITEM first = list.rules()[0];
    // Unlike add(), modify() does not look for duplicates, and the list now holds the same rule
    // twice.
    EXPECT_TRUE(list.modify(1, first));
    EXPECT_TRUE(same(list.rules()[1], first));
    // Valid indexes are 0 and 1 here; 2 is one past the end. Both bad indexes are reported by the
    // return value.
    EXPECT_FALSE(list.modify(2, first));
    EXPECT_FALSE(list.modify(-1, first));
}

TEST(AclList, RemoveMovesLaterRulesUp)
{
    AclList list = filled(3);
    EXPECT_TRUE(list.remove(0));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.rules()[0].ip, ip("10.0.0.2"));
    EXPECT_EQ(list.row_text(0).no, "1");
    EXPECT_FALSE(list.remove(2));
    list.clear();
    EXPECT_EQ(list.size(), 0);
}

TEST(AclList, AddHostsStopsAtSixteen)
{
    AclList list = filled(15);
    // One place is free: the first host takes it and the second finds the list full. The results
    // come in the order of the hosts.
    const std::vector<AclAdd> r = list.add_hosts({ip("192.0.2.10"), ip("192.0.2.11")});
    EXPECT_EQ(r, (std::vector<AclAdd>{AclAdd::added, AclAdd::full}));
    ASSERT_EQ(list.size(), kAclMaxRules);
    EXPECT_TRUE(same(list.rules()[15], rule(1, "192.0.2.10", "255.255.255.255")));
}

TEST(AclList, AddHostsSkipsDuplicatesAndUsesTheNewRuleValue)
{
    AclList list(true, 4);
    // This rule has to equal what add_hosts() builds for the same host: value 15 for four ports,
    // and a host mask. Any other value or mask would make the host a new rule instead of a
    // duplicate.
    ASSERT_EQ(list.add(_DSACLITEM{15, ip("192.0.2.10"), 0xFFFFFFFFu}), AclAdd::added);
    const std::vector<AclAdd> r = list.add_hosts({ip("192.0.2.10"), ip("192.0.2.11")});
    EXPECT_EQ(r, (std::vector<AclAdd>{AclAdd::duplicate, AclAdd::added}));
    ASSERT_EQ(list.size(), 2);
    EXPECT_TRUE(same(list.rules()[1], _DSACLITEM{15, ip("192.0.2.11"), 0xFFFFFFFFu}));
}

TEST(AclList, NewRuleValueAndAllPortsMask)
{
    struct Case {
        bool port_mode;
        uint32_t ports;
        uint16_t mask;
        uint32_t value;
    };
    // The mask has one low bit per port: 4 ports give 0x000F. From 16 ports on it stays at 0xFFFF,
    // so 20 gives the same as 16. In flag mode a new rule gets 1 whatever the port count, while
    // the mask still follows the count.
    const Case cases[] = {
        {true, 4, 0x000F, 0x000F}, {true, 2, 0x0003, 0x0003}, {true, 1, 0x0001, 0x0001},
        {true, 16, 0xFFFF, 0xFFFF}, {true, 20, 0xFFFF, 0xFFFF}, {true, 0, 0, 0},
        {false, 4, 0x000F, 1},      {false, 0, 0, 1},
    };
    for (const Case &c : cases) {
        AclList list(c.port_mode, c.ports);
        EXPECT_EQ(list.all_ports_mask(), c.mask) << c.ports;
        EXPECT_EQ(list.new_rule_value(), c.value) << c.ports;
        EXPECT_EQ(acl_all_ports_mask(c.ports), c.mask) << c.ports;
    }
}

TEST(AclList, TextToAddressAndValidHost)
{
    struct Case {
        const char *text;
        uint32_t address;
        bool valid;
    };
    const Case cases[] = {
        {"10.1.2.3", ip("10.1.2.3"), true},
        {"0.0.0.0", kAclNoAddress, false},
        {"", kAclNoAddress, false},
        {"not an address", kAclNoAddress, false},
        {"10.1.2.255", ip("10.1.2.255"), false},
        {"10.1.2.0", ip("10.1.2.0"), false},
        {"0.1.2.3", ip("0.1.2.3"), false},
        {"255.1.2.3", ip("255.1.2.3"), false},
        {"255.255.255.255", kAclNoAddress, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(acl_text_to_address(c.text), c.address) << c.text;
        EXPECT_EQ(acl_valid_host(acl_text_to_address(c.text)), c.valid) << c.text;
    }
}

TEST(AclList, RowTextsByMode)
{
    AclList flags(false, 0);
    flags.add(rule(1, "10.4.0.1", "255.255.255.255"));
    flags.add(_DSACLITEM{0, ip("10.4.0.2"), 0});
    AclRowText t = flags.row_text(0);
    EXPECT_EQ(t.no, "1");
    EXPECT_EQ(t.address, "10.4.0.1");
    EXPECT_EQ(t.netmask, "255.255.255.255");
    EXPECT_EQ(t.value, "Enabled");
    t = flags.row_text(1);
    EXPECT_EQ(t.no, "2");
    EXPECT_EQ(t.netmask, "");
    EXPECT_EQ(t.value, "Disabled");

    AclList ports(true, 4);
    // Bit 0 stands for port 1, so the value 2 is port 2. add() takes the rule although its address
    // is 0, and the row shows that address as an empty text.
    ports.add(_DSACLITEM{2, 0, ip("255.255.255.0")});
    // 0xD is binary 1101: bits 0, 2 and 3, shown as ports 1, 3 and 4.
    ports.add(_DSACLITEM{0xD, ip("10.4.0.3"), ip("255.255.255.0")});
    // 0x30 sets bits 4 and 5, ports 5 and 6. None of the four ports is set, so the row reads
    // "None".
    ports.add(_DSACLITEM{0x30, ip("10.4.0.4"), ip("255.255.255.0")});   // beyond the 4 ports
    t = ports.row_text(0);
    EXPECT_EQ(t.address, "");
    EXPECT_EQ(t.netmask, "255.255.255.0");
    EXPECT_EQ(t.value, "2");
    EXPECT_EQ(ports.row_text(1).value, "1, 3, 4");
    EXPECT_EQ(ports.row_text(2).value, "None");
}

TEST(AclList, HostAddressSourceCanBeReplaced)
{
    set_host_address_source([] { return std::vector<uint32_t>{ip("192.0.2.1"), ip("192.0.2.2")}; });
    EXPECT_EQ(acl_host_addresses(), (std::vector<uint32_t>{ip("192.0.2.1"), ip("192.0.2.2")}));
    // An empty function removes the source. Without this, the fixed addresses would stay in force
    // for the rest of the process.
    set_host_address_source({});

    // Without a source: the library's list, as it was last refreshed.
    vuve::local_addr_refresh();
    std::vector<uint32_t> library;
    for (int32_t i = 0; i < vuve::local_addr_count(); ++i)
        library.push_back(vuve::local_addr_get(i));
    // Needs a machine with at least one local address; otherwise the comparison below could pass
    // with two empty lists.
    EXPECT_FALSE(library.empty());
    EXPECT_EQ(acl_host_addresses(), library);
}
