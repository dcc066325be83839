// The command layer's plan rules over tables of devices and requests: every
// rule with the window's message and the command line's reason, for one
// device and for many, and the steps of the devices that pass.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "address_rules.h"
#include "command_plan.h"
#include "command_table.h"
#include "ds_text.h"
#include "ds_types.h"
#include "ds_strings.h"
#include "outcome.h"
#include "vuve_defs.h"

using namespace sorvel;

namespace {

uint32_t ip(const char *text) { return inet_addr(text); }

PlanDevice dev(uint32_t id, uint32_t features, const char *addr = "192.0.2.10", uint16_t sub = 1)
{
    PlanDevice d;
    d.id = id;
    d.sub_id = sub;
    d.ip = ip(addr);
    d.features = features;
    d.mac = std::string("02:5E:7A:00:00:") + std::string(addr).substr(std::string(addr).size() - 2);
    return d;
}

// The ordinary framed device of these tests. Its name does not refer to plain firmware: when the
// model decides, an upgrade sends it an image, and its configuration steps run between a login and
// a logout.
const PlanDevice kPlain = dev(0x80005101u, VUVE_FEATURE_HTTPS, "192.0.2.11");
// The feature bit alone makes this one take the plain firmware form when the request leaves the
// choice to the model.
const PlanDevice kPlainFirmware = dev(0x80005112u, VUVE_FEATURE_PLAIN_FIRMWARE, "192.0.2.12");
// Shares its id with kServerLocate and differs in sub_id and in the locate bit. The pair serves to
// show that sub-models count as one model in an upgrade, and that locating a device server depends
// on the bit. Its address and list writes are expected without a login or logout.
const PlanDevice kServer = dev(0x80005150u, VUVE_FEATURE_DEVICE_SERVER, "192.0.2.13", 2);
const PlanDevice kServerLocate =
    dev(0x80005150u, VUVE_FEATURE_DEVICE_SERVER | VUVE_FEATURE_LOCATE, "192.0.2.14", 4);
const PlanDevice kNoConfig = dev(0x80005110u, VUVE_FEATURE_NO_CONFIG, "192.0.2.15");
const PlanDevice kNoAcl = dev(0x80005111u, VUVE_FEATURE_NO_ACL, "192.0.2.16");
// Both LAN-only models have to be recognised by their id. This one has no feature bits, and k7320
// has just the HTTPS bit that kPlain has too, so a refusal of DHCP or of a gateway cannot come
// from a feature.
const PlanDevice k7310 = dev(kLanOnlyModelA, 0, "192.0.2.17");
const PlanDevice k7320 = dev(kLanOnlyModelB, VUVE_FEATURE_HTTPS, "192.0.2.18");

// The first argument takes the place of the model id, so two devices of one model can differ in
// it; the model number travels in sub_id. Features are 0, which means what a legacy device is
// planned to do has to follow from the legacy flag.
PlanDevice legacy(uint32_t challenge, uint16_t sub, const char *addr)
{
    PlanDevice d = dev(challenge, 0, addr, sub);
    d.legacy = true;
    return d;
}

// Clearing known is what makes the planner refuse the device as an unknown model. The id and
// sub_id merely differ from those of the devices above.
PlanDevice unknown(const char *addr)
{
    PlanDevice d = dev(0x80009999u, 0, addr, 0x7777);
    d.known = false;
    return d;
}

// Reduces a device's plan to its step codes in order, so a test can compare a whole sequence at
// once. Step data and the optional flag are lost here and are checked separately where they
// matter. A device without steps gives an empty vector.
std::vector<int32_t> codes(const DevicePlan &d)
{
    std::vector<int32_t> out;
    for (const PlanStep &s : d.steps)
        out.push_back(s.code);
    return out;
}

// The reason, the window's message number and the command line's name of
// a refusal, checked together.
void expect_refusal(const Refused &r, Refusal reason, int message, const char *name)
{
    EXPECT_EQ(r.reason, reason);
    EXPECT_EQ(r.message(), message);
    EXPECT_STREQ(r.name(), name);
    EXPECT_FALSE(r.text().empty());
    // A message of 0 stands for a refusal without a numbered window message. Such a refusal must
    // still have a text of its own, as the check above demands, but there is no table text to
    // compare it with.
    if (message != 0) {
        EXPECT_EQ(refusal_message(reason), ds_text(message));
    }
}

} // namespace

// ---- upgrade ---------------------------------------------------------------

TEST(Plan, UpgradeChoosesPlainOrImageInOnePlace)
{
    // The two forms differ in more than the transfer step: an image is preceded by a read of the
    // firmware information, while plain firmware follows the login directly.
    const std::vector<int32_t> image = {DS_STEP_LOGIN, DS_STEP_FIRMWARE_INFO, DS_STEP_UPGRADE_IMAGE,
                                        DS_STEP_LOGOUT};
    const std::vector<int32_t> plain = {DS_STEP_LOGIN, DS_STEP_UPGRADE_FIRMWARE, DS_STEP_LOGOUT};
    struct Case {
        const char *what;
        PlanDevice d;
        UpgradeRequest::Form form;
        std::vector<int32_t> steps;
    };
    // The last two rows turn the model's own choice around: kPlain would take an image and gets
    // plain firmware, kServer would take plain firmware and gets an image. An explicit form
    // therefore wins over the feature bits.
    const Case cases[] = {
        {"framed model", kPlain, UpgradeRequest::Form::model, image},
        {"model marked plain", kPlainFirmware, UpgradeRequest::Form::model, plain},
        {"device server", kServer, UpgradeRequest::Form::model, plain},
        // The legacy 1101 gets the firmware information and the image, as the
        // window has always sent it.
        {"legacy 1101", legacy(0x1A2B3C4Du, 0x0101, "192.0.2.40"), UpgradeRequest::Form::model, image},
        {"--plain", kPlain, UpgradeRequest::Form::plain, plain},
        {"--image", kServer, UpgradeRequest::Form::image, image},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The second value of the request says that the file is an image. It is true throughout,
        // so not_an_image cannot interfere with the choice of form; the refusals test below sets
        // it to false.
        const Plan p = plan_upgrade({c.d}, {c.form, true});
        EXPECT_FALSE(p.refused);
        ASSERT_EQ(p.devices.size(), 1u);
        EXPECT_FALSE(p.devices[0].refused);
        EXPECT_EQ(codes(p.devices[0]), c.steps);
        // upgrade_sends_plain answers the same question without building a plan. Comparing it with
        // the expected steps keeps the two from drifting apart: a change to the choice in one
        // place alone fails here.
        EXPECT_EQ(upgrade_sends_plain(c.d, c.form), c.steps == plain);
    }
}

TEST(Plan, UpgradeTakesOneModelAndLeavesUnknownModelsOut)
{
    // Two models: the whole upgrade is refused with message 264.
    Plan p = plan_upgrade({kPlain, k7310}, {});
    expect_refusal(p.refused, Refusal::mixed_models, sid::same_model, "mixed_models");
    // This refusal sits on the plan and not on a device, and it must bring sendable() down to 0
    // even though either device could be upgraded by itself.
    EXPECT_EQ(p.sendable(), 0u);

    // Sub-models of a device server share the model id: one model.
    p = plan_upgrade({kServer, kServerLocate}, {});
    EXPECT_FALSE(p.refused);
    EXPECT_EQ(p.sendable(), 2u);

    // Legacy devices answer with a challenge in place of the id: their model
    // number decides.
    p = plan_upgrade({legacy(0x11111111u, 0x0101, "192.0.2.41"), legacy(0x22222222u, 0x0101, "192.0.2.42")},
                     {});
    EXPECT_FALSE(p.refused);
    // The first argument is the same for both devices and sub_id differs, 0x0101 against 0x0201.
    // Comparing ids alone would take them for one model.
    p = plan_upgrade({legacy(0x11111111u, 0x0101, "192.0.2.41"), legacy(0x11111111u, 0x0201, "192.0.2.43")},
                     {});
    EXPECT_EQ(p.refused.reason, Refusal::mixed_models);
    // Id 0 and sub_id 0x0101 are equal on both sides, which leaves the legacy flag as the
    // difference that matters. The comparison of models has to include it.
    p = plan_upgrade({legacy(0, 0x0101, "192.0.2.41"), dev(0, 0, "192.0.2.44", 0x0101)}, {});
    EXPECT_EQ(p.refused.reason, Refusal::mixed_models) << "a legacy and a framed device";

    // An unknown model is left out, and does not make the others mixed.
    p = plan_upgrade({kPlain, unknown("192.0.2.50"), kPlain}, {});
    EXPECT_FALSE(p.refused);
    // left_out holds positions in the list that was passed in. The unknown device keeps its place
    // in devices, with a refusal and no steps, so index i in the plan still means device i of the
    // request. kPlain is listed twice and counted twice, hence 2 sendable.
    EXPECT_EQ(p.left_out, (std::vector<size_t>{1}));
    EXPECT_EQ(p.sendable(), 2u);
    expect_refusal(p.devices[1].refused, Refusal::unknown_model, sid::unsupported, "unknown_model");
    EXPECT_TRUE(p.devices[1].steps.empty());
}

TEST(Plan, UpgradeRefusesModelsThatTakeNoConfigurationOrNoImage)
{
    // The default request has the model choose the form and raises no objection to the file, as
    // kPlain passes with it above. The refusal seen here therefore comes from the device's feature
    // bit.
    Plan p = plan_upgrade({kNoConfig}, {});
    expect_refusal(p.devices[0].refused, Refusal::no_configuration, sid::unsupported,
                   "no_configuration");
    EXPECT_EQ(p.sendable(), 0u);
    // A file that is no image cannot go to a model that takes images; a
    // plain model takes it.
    p = plan_upgrade({kPlain}, {UpgradeRequest::Form::model, false});
    expect_refusal(p.devices[0].refused, Refusal::not_an_image, 0, "not_an_image");
    p = plan_upgrade({kPlainFirmware}, {UpgradeRequest::Form::model, false});
    EXPECT_FALSE(p.devices[0].refused);
}

// ---- address, netmask, gateway, DHCP --------------------------------------

namespace {

// An absent value and a value of 0 mean different things: std::nullopt, or {} in the calls, leaves
// that setting alone, while 0 is a value that was given and is judged as empty. current stays
// unfilled, so the planner knows no present netmask unless a test adds one.
AddressRequest static_request(std::optional<uint32_t> address, std::optional<uint32_t> mask,
                              std::optional<uint32_t> gateway)
{
    AddressRequest r;
    r.mode = AddressRequest::Mode::static_mode;
    r.values.push_back({address, mask, gateway});
    return r;
}

} // namespace

TEST(Plan, AddressRulesWithMessagesAndReasons)
{
    // One row is one device with one request that must be refused. Window message and command line
    // name are listed beside the reason because several reasons share a message: invalid_ip goes
    // with this_network, bad_address, network_address, broadcast_address and gateway_is_own.
    struct Case {
        const char *what;
        PlanDevice d;
        AddressRequest req;
        Refusal reason;
        int message;
        const char *name;
    };
    AddressRequest dhcp;
    dhcp.mode = AddressRequest::Mode::dhcp;
    AddressRequest with_current = static_request(ip("192.0.2.0"), std::nullopt, std::nullopt);
    with_current.current.push_back(AddressRequest::Current{ip("192.0.2.17"), ip("255.255.255.0"), 0});
    const Case cases[] = {
        {"no configuration", kNoConfig, static_request(ip("192.0.2.30"), {}, {}),
         Refusal::no_configuration, sid::unsupported, "no_configuration"},
        {"7310 DHCP", k7310, dhcp, Refusal::static_only, sid::static_only, "static_only"},
        {"7320 DHCP", k7320, dhcp, Refusal::static_only, sid::static_only, "static_only"},
        {"7320 gateway", k7320, static_request({}, {}, ip("192.0.2.1")), Refusal::no_gateway,
         sid::lan_no_gateway, "no_gateway"},
        {"7310 gateway", k7310, static_request(ip("192.0.2.30"), {}, ip("192.0.2.1")),
         Refusal::no_gateway, sid::lan_no_gateway, "no_gateway"},
        {"multicast", kPlain, static_request(ip("224.0.0.5"), {}, {}), Refusal::multicast, 0,
         "multicast"},
        {"reserved", kPlain, static_request(ip("240.0.0.9"), {}, {}), Refusal::reserved, 0,
         "reserved"},
        {"this network", kPlain, static_request(ip("0.1.2.3"), {}, {}), Refusal::this_network,
         sid::invalid_ip, "this_network"},
        {"last octet 255", kPlain, static_request(ip("192.0.2.255"), {}, {}),
         Refusal::not_an_address, sid::invalid_ip, "bad_address"},
        {"empty address", kPlain, static_request(0u, {}, {}), Refusal::not_an_address,
         sid::invalid_ip, "bad_address"},
        {"non-contiguous netmask", kPlain, static_request({}, ip("255.0.255.0"), {}),
         Refusal::netmask_not_contiguous, sid::invalid_netmask, "netmask_not_contiguous"},
        {"netmask 255.255.0.255", kPlain, static_request(ip("192.0.2.30"), ip("255.255.0.255"), {}),
         Refusal::netmask_not_contiguous, sid::invalid_netmask, "netmask_not_contiguous"},
        {"empty netmask", kPlain, static_request({}, 0u, {}), Refusal::netmask_empty,
         sid::invalid_netmask, "netmask_empty"},
        {"/31", kPlain, static_request({}, ip("255.255.255.254"), {}), Refusal::netmask_no_hosts,
         sid::invalid_netmask, "netmask_no_hosts"},
        {"network form", kPlain, static_request(ip("198.51.100.0"), ip("255.255.254.0"), {}),
         Refusal::network_address, sid::invalid_ip, "network_address"},
        {"broadcast form", kPlain, static_request(ip("198.51.100.127"), ip("255.255.255.128"), {}),
         Refusal::broadcast_address, sid::invalid_ip, "broadcast_address"},
        {"network form under the netmask that stays", kPlain, with_current, Refusal::network_address,
         sid::invalid_ip, "network_address"},
        {"last octet 0 of a host under /23", kPlain,
         static_request(ip("198.51.101.0"), ip("255.255.254.0"), {}), Refusal::not_an_address,
         sid::invalid_ip, "bad_address"},
        {"gateway multicast", kPlain, static_request({}, {}, ip("239.1.1.1")), Refusal::multicast, 0,
         "multicast"},
        {"gateway is own", kPlain, static_request(ip("192.0.2.30"), {}, ip("192.0.2.30")),
         Refusal::gateway_is_own, sid::invalid_ip, "gateway_is_own"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Plan p = plan_address({c.d}, c.req);
        ASSERT_EQ(p.devices.size(), 1u);
        expect_refusal(p.devices[0].refused, c.reason, c.message, c.name);
        // A refused device must have no steps, so that running the steps of a whole plan sends
        // nothing to it.
        EXPECT_TRUE(p.devices[0].steps.empty());
        EXPECT_EQ(p.sendable(), 0u);
    }
    // Under a /25 that stays, .128 is the network form.
    AddressRequest stays = static_request(ip("198.51.100.128"), std::nullopt, std::nullopt);
    // The device moves from the lower half of its /24 to the upper one. 128 & 128 is 128, which
    // leaves no host bits and makes .128 the start of the second /25; under a /24 the same address
    // would be an ordinary host.
    stays.current.push_back(AddressRequest::Current{ip("198.51.100.7"), ip("255.255.255.128"), 0});
    expect_refusal(plan_address({kPlain}, stays).devices[0].refused, Refusal::network_address,
                   sid::invalid_ip, "network_address");
}

// A rule of the accessible-IP list: a host under the host netmask, a network
// in its network form under any other; `sorvel acl set` and the window's rule
// editor both apply this rule.
TEST(Plan, AccessListRulesWithMessagesAndReasons)
{
    // The last field is searched for inside the refusal's text and need not be the whole of it, so
    // some rows give a full sentence and others just the part that matters.
    struct Case {
        const char *address;
        const char *netmask;
        Refusal reason;
        int message;
        const char *name;
        const char *text;   // what `sorvel` says (for refusals)
    };
    const Case cases[] = {
        {"203.0.113.7", "255.255.255.255", Refusal::none, 0, "none", ""},
        {"203.0.113.0", "255.255.255.0", Refusal::none, 0, "none", ""},
        {"10.0.0.0", "255.0.0.0", Refusal::none, 0, "none", ""},
        {"198.51.100.6", "255.255.255.254", Refusal::none, 0, "none", ""},
        {"0.0.0.0", "0.0.0.0", Refusal::none, 0, "none", ""},   // every address, as devices hold it
        {"203.0.113.4", "255.255.255.0", Refusal::host_bits_set, sid::invalid_ip, "host_bits_set",
         "address 203.0.113.4 (network form 203.0.113.0/24) has host bits set"},
        {"198.51.101.0", "255.255.254.0", Refusal::host_bits_set, sid::invalid_ip, "host_bits_set",
         "address 198.51.101.0 (network form 198.51.100.0/23) has host bits set"},
        {"192.0.2.1", "0.0.0.0", Refusal::host_bits_set, sid::invalid_ip, "host_bits_set",
         "(network form 0.0.0.0/0)"},
        {"224.0.0.1", "255.255.255.255", Refusal::multicast, 0, "multicast",
         "address 224.0.0.1 is a multicast address"},
        {"239.0.0.0", "255.0.0.0", Refusal::multicast, 0, "multicast", "multicast"},
        {"240.0.0.0", "240.0.0.0", Refusal::reserved, 0, "reserved", "reserved"},
        {"0.1.0.0", "255.255.0.0", Refusal::this_network, sid::invalid_ip, "this_network",
         "0.0.0.0/8"},
        {"203.0.113.0", "255.255.255.255", Refusal::not_an_address, sid::invalid_ip, "bad_address",
         "address 203.0.113.0 is not a host address"},
        {"192.0.2.0", "255.255.0.255", Refusal::netmask_not_contiguous, sid::invalid_netmask,
         "netmask_not_contiguous", "netmask 255.255.0.255 is not contiguous"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + c.netmask);
        const Refused r = acl_rule_refused(ip(c.address), ip(c.netmask));
        // An accepted rule converts to false and has no message or text to compare. expect_refusal
        // would demand a non-empty text, so these rows stop here.
        if (c.reason == Refusal::none) {
            EXPECT_FALSE(r) << r.text();
            continue;
        }
        expect_refusal(r, c.reason, c.message, c.name);
        EXPECT_NE(r.text().find(c.text), std::string::npos) << r.text();
    }
}

TEST(AddressRules, LoopbackOnlyForADeviceOnThisComputer)
{
    const struct {
        const char *ip, *current;
        Refusal want;
    } cases[] = {
        {"127.0.0.5", "192.0.2.7", Refusal::loopback},      // a real device would be cut off
        {"127.255.255.254", "198.51.100.9", Refusal::loopback},
        {"127.0.10.12", "127.0.10.2", Refusal::none},       // a simulated device moves on loopback
        {"128.0.0.1", "192.0.2.7", Refusal::none},          // just outside 127.0.0.0/8
        {"126.255.255.254", "192.0.2.7", Refusal::none},
        {"192.0.2.8", "127.0.10.2", Refusal::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(loopback_refusal(ip(c.ip), ip(c.current)), c.want) << c.ip << " from " << c.current;
    EXPECT_STREQ(refusal_name(Refusal::loopback), "loopback");
    EXPECT_NE(Refused({Refusal::loopback, "address 127.0.0.5"}).text().find("loopback"),
              std::string::npos);
}

// Every front end's Assign IP, set and restore plan through plan_address:
// the loopback rule is one of its rules, for the address and the gateway, a
// device on this computer's loopback (a simulated one) excepted.
TEST(Plan, AddressOnThisComputersLoopbackIsRefused)
{
    // The two devices have the same id and features and differ in where they are now, so the
    // exception for loopback can rest on the present address alone.
    const PlanDevice far = dev(0x80005101u, 0, "192.0.2.7");
    const PlanDevice here = dev(0x80005101u, 0, "127.0.10.2");
    const struct {
        const char *what;
        PlanDevice device;
        AddressRequest req;
        Refusal want;
        const char *subject;
    } cases[] = {
        {"address", far, static_request(ip("127.0.0.5"), ip("255.0.0.0"), {}), Refusal::loopback,
         "address 127.0.0.5"},
        {"gateway", far, static_request(ip("192.0.2.8"), ip("255.255.255.0"), ip("127.0.0.1")),
         Refusal::loopback, "gateway 127.0.0.1"},
        {"simulated device", here, static_request(ip("127.0.10.12"), ip("255.0.0.0"), ip("127.0.0.1")),
         Refusal::none, ""},
        {"known address now", far,
         [] {
             AddressRequest r = static_request(ip("127.0.0.5"), {}, {});
             r.current = {AddressRequest::Current{ip("192.0.2.7"), ip("255.0.0.0"), 0}};
             return r;
         }(),
         Refusal::loopback, "address 127.0.0.5"},
        // Values checked before the devices are known (a sequence of
        // addresses): the rule waits for the plan of the devices.
        {"no device yet", PlanDevice{}, static_request(ip("127.0.31.10"), {}, ip("127.0.0.1")),
         Refusal::none, ""},
    };
    for (const auto &c : cases) {
        const Plan p = plan_address({c.device}, c.req);
        ASSERT_EQ(p.devices.size(), 1u);
        EXPECT_EQ(p.devices[0].refused.reason, c.want) << c.what;
        if (c.want != Refusal::none) {
            expect_refusal(p.devices[0].refused, Refusal::loopback, sid::invalid_ip, "loopback");
            EXPECT_EQ(p.devices[0].refused.subject, c.subject) << c.what;
            EXPECT_TRUE(p.devices[0].steps.empty()) << c.what;
        }
    }
}

TEST(Plan, LanInterfacesTakeStaticAddressesWithoutGateway)
{
    // 7310's "no gateway" is all ones; 0 is no gateway as well.
    for (uint32_t none : {0u, 0xFFFFFFFFu}) {
        // A gateway is given in both rounds, but with a value that means none. That has to pass on
        // a model which refuses a real gateway, so the rule must look at the value and not at
        // whether one is present.
        const Plan p = plan_address({k7310}, static_request(ip("192.0.2.31"), ip("255.255.255.0"), none));
        EXPECT_FALSE(p.devices[0].refused) << none;
    }
    // Keeping the mode must not count as asking for DHCP. The static_only refusal is about the
    // change to DHCP, so a LAN-only model can still be given a new address this way.
    AddressRequest keep_mode = static_request(ip("192.0.2.31"), {}, {});
    keep_mode.mode = AddressRequest::Mode::keep;
    EXPECT_FALSE(plan_address({k7320}, keep_mode).devices[0].refused);
}

TEST(Plan, AddressHeldByAnotherDeviceIsRefused)
{
    // Another listed or answering device holds the address.
    AddressRequest r = static_request(ip("192.0.2.10"), {}, {});
    r.held = {ip("192.0.2.10")};
    Plan p = plan_address({kPlain}, r);
    expect_refusal(p.devices[0].refused, Refusal::address_in_use, sid::duplicate_ip,
                   "address_in_use");

    // Two selected devices given one address: the second is refused.
    AddressRequest two;
    two.mode = AddressRequest::Mode::static_mode;
    two.values = {{ip("192.0.2.60"), {}, {}}, {ip("192.0.2.60"), {}, {}}};
    p = plan_address({kPlain, kPlainFirmware}, two);
    EXPECT_FALSE(p.devices[0].refused);
    EXPECT_EQ(p.devices[1].refused.reason, Refusal::address_in_use);

    // A selected device that keeps its address holds it, also against a row
    // before it; a device that keeps its own address is no conflict.
    AddressRequest grid;
    grid.mode = AddressRequest::Mode::static_mode;
    // kPlain wants to move from .11 to .12, while kPlainFirmware is at .12 and stays there. The
    // refusal falls on row 0 although the holder comes after it, so the addresses that devices
    // keep must be collected before the first row is judged. A single pass that remembers earlier
    // rows would refuse the wrong device.
    grid.values = {{ip("192.0.2.12"), {}, {}}, {ip("192.0.2.12"), {}, {}}};
    grid.current = {AddressRequest::Current{ip("192.0.2.11"), ip("255.255.255.0"), 0},
                    AddressRequest::Current{ip("192.0.2.12"), ip("255.255.255.0"), 0}};
    p = plan_address({kPlain, kPlainFirmware}, grid);
    EXPECT_EQ(p.devices[0].refused.reason, Refusal::address_in_use);
    EXPECT_FALSE(p.devices[1].refused);

    // DHCP gives no static address: nothing is held against it.
    AddressRequest dhcp = r;
    dhcp.mode = AddressRequest::Mode::dhcp;
    EXPECT_FALSE(plan_address({kPlain}, dhcp).devices[0].refused);
}

TEST(Plan, AddressStepsFollowChangesAndSessions)
{
    struct Case {
        const char *what;
        PlanDevice d;
        AddressRequest::Values v;
        bool close;
        std::vector<int32_t> steps;
    };
    // What the device is said to have now. Each requested value is compared with its counterpart
    // here, and an equal one gets no step of its own.
    const AddressRequest::Current now{ip("192.0.2.11"), ip("255.255.255.0"), ip("192.0.2.1")};
    // The expected order is fixed: mode, address, netmask, gateway, then save and restart, with
    // the logout and the optional close after it. The mode step and the save are sent even when
    // nothing differs. In the second row the netmask equals the present one, so SET_NETMASK is
    // missing between the address and the gateway; in the third all three values differ.
    const Case cases[] = {
        {"nothing changes", kPlain, {now.ip, now.netmask, now.gateway}, true,
         {DS_STEP_LOGIN, DS_STEP_SET_IP_CONFIG, DS_STEP_SAVE_RESTART, DS_STEP_LOGOUT, DS_STEP_CLOSE}},
        {"address and gateway", kPlain, {ip("192.0.2.21"), now.netmask, ip("192.0.2.254")}, true,
         {DS_STEP_LOGIN, DS_STEP_SET_IP_CONFIG, DS_STEP_SET_IP, DS_STEP_SET_GATEWAY,
          DS_STEP_SAVE_RESTART, DS_STEP_LOGOUT, DS_STEP_CLOSE}},
        {"device server: no session", kServer, {ip("192.0.2.21"), ip("255.255.0.0"), ip("192.0.2.254")},
         false,
         {DS_STEP_SET_IP_CONFIG, DS_STEP_SET_IP, DS_STEP_SET_NETMASK, DS_STEP_SET_GATEWAY,
          DS_STEP_SAVE_RESTART}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AddressRequest r;
        r.mode = AddressRequest::Mode::static_mode;
        r.values = {c.v};
        r.current = {now};
        r.close = c.close;
        const Plan p = plan_address({c.d}, r);
        ASSERT_FALSE(p.devices[0].refused) << p.devices[0].refused.text();
        EXPECT_EQ(codes(p.devices[0]), c.steps);
        // codes() ignores the data, so the values are checked here. The optionals can be
        // dereferenced because each row above gives all three. The data has the same byte order as
        // ip().
        for (const PlanStep &s : p.devices[0].steps) {
            if (s.code == DS_STEP_SET_IP) {
                EXPECT_EQ(s.data, *c.v.ip);
            }
            if (s.code == DS_STEP_SET_NETMASK) {
                EXPECT_EQ(s.data, *c.v.netmask);
            }
            if (s.code == DS_STEP_SET_GATEWAY) {
                EXPECT_EQ(s.data, *c.v.gateway);
            }
        }
    }
    // Without current values (the command line) every given value is sent;
    // the mode only when asked, the save unless told not to.
    AddressRequest r;
    // The mode is left at its default, which adds no SET_IP_CONFIG step. With save switched off
    // the restart goes as well, but the netmask is still written inside a login and a logout.
    r.values = {{std::nullopt, ip("255.255.0.0"), std::nullopt}};
    r.save = false;
    EXPECT_EQ(codes(plan_address({kPlain}, r).devices[0]),
              (std::vector<int32_t>{DS_STEP_LOGIN, DS_STEP_SET_NETMASK, DS_STEP_LOGOUT}));
}

// ---- accessible-IP list, locate, selection, save ---------------------------

TEST(Plan, ListLocateAndSaveFollowTheFeatureBits)
{
    // The four devices get their verdicts independently in one plan: a refusal of the second or
    // third neither stops the others nor moves their positions.
    Plan p = plan_acl_write({kPlain, kNoAcl, kNoConfig, kServer});
    EXPECT_EQ(codes(p.devices[0]), (std::vector<int32_t>{DS_STEP_LOGIN, DS_STEP_SET_ACL,
                                                         DS_STEP_SAVE_RESTART, DS_STEP_LOGOUT}));
    expect_refusal(p.devices[1].refused, Refusal::no_acl, sid::unsupported, "no_acl");
    expect_refusal(p.devices[2].refused, Refusal::no_configuration, sid::unsupported,
                   "no_configuration");
    // A device server writes its list and saves it without a login around the steps, just as with
    // its address.
    EXPECT_EQ(codes(p.devices[3]), (std::vector<int32_t>{DS_STEP_SET_ACL, DS_STEP_SAVE_RESTART}));
    // The second argument asks for a read within a session. With it the framed device logs in,
    // reads and logs out; without it the read is a single step, which the loop below checks as 3
    // steps against 1.
    p = plan_acl_read({kNoAcl, kPlain}, true);
    EXPECT_EQ(p.devices[0].refused.reason, Refusal::no_acl);
    EXPECT_EQ(codes(p.devices[1]), (std::vector<int32_t>{DS_STEP_LOGIN, DS_STEP_GET_ACL, DS_STEP_LOGOUT}));
    // A legacy device reads its whole list, in a login even where a framed
    // device reads without one.
    for (bool session : {false, true}) {
        p = plan_acl_read({legacy(0x1A2B3C4Du, 0x0101, "192.0.2.43"), kPlain}, session);
        EXPECT_EQ(codes(p.devices[0]),
                  (std::vector<int32_t>{DS_STEP_LOGIN, DS_STEP_GET_LEGACY_ACL, DS_STEP_LOGOUT}))
            << session;
        EXPECT_EQ(codes(p.devices[1]).size(), session ? 3u : 1u);
    }

    p = plan_locate({kServer, kServerLocate, kPlain}, true);
    // The locate bit counts for device servers. kServer lacks it and is refused; kPlain lacks it
    // too and is accepted, so a missing bit alone is no ground for refusal.
    expect_refusal(p.devices[0].refused, Refusal::no_locate, sid::unsupported, "no_locate");
    ASSERT_EQ(p.devices[1].steps.size(), 1u);
    // The step's data carries the on or off of the request: 1 is on, the same value that step_text
    // shows as "locate on".
    EXPECT_EQ(p.devices[1].steps[0].data, 1u);
    EXPECT_FALSE(p.devices[2].refused);

    p = plan_save_restart({kNoConfig, kServer});
    EXPECT_EQ(p.devices[0].refused.reason, Refusal::no_configuration);
    EXPECT_EQ(codes(p.devices[1]), (std::vector<int32_t>{DS_STEP_SAVE_RESTART}));

    PlanDevice locked = kPlain;
    locked.locked = true;
    // An empty selection is refused even when no special condition is asked for. Its command line
    // name is no_device, which differs from the name of the reason.
    expect_refusal(selection_refusal({}, {}), Refusal::nothing_selected, sid::not_found, "no_device");
    expect_refusal(selection_refusal({kPlain, kServer}, {.one_only = true}), Refusal::one_only,
                   sid::one_only, "one_only");
    expect_refusal(selection_refusal({kPlain, locked}, {.unlocked = true}), Refusal::locked,
                   sid::protected_unlock_first, "locked");
    // The lock matters just where the caller asks for unlocked devices. The same pair that was
    // refused above passes here with default conditions.
    EXPECT_FALSE(selection_refusal({kPlain, locked}, {}));
}

// ---- outcomes ----------------------------------------------------------------

TEST(Outcome, NamesAndTheLastAcknowledgedStep)
{
    // Results are matched to these three codes by position, so the second result in a row is the
    // answer to the firmware transfer.
    const int32_t L = DS_STEP_LOGIN, F = DS_STEP_UPGRADE_FIRMWARE, O = DS_STEP_LOGOUT;
    struct Case {
        std::vector<int32_t> results;
        Outcome kind;
        const char *name;
        int32_t last;
    };
    // The last acknowledged step is found up to the first failure, and 0 means there was none. In
    // the kFirmwareNotBack row the logout succeeded, yet F is expected: the firmware was written,
    // the device then stayed silent, and later results do not count. A timeout depends on its
    // place: at the login it is no_answer, but after an acknowledged login it is interrupted,
    // since the device had already been reached.
    const Case cases[] = {
        {{VUVE_OK, VUVE_OK, VUVE_OK}, Outcome::done, "done", O},
        {{VUVE_ERR_CANCELLED, VUVE_ERR_CANCELLED, VUVE_ERR_CANCELLED}, Outcome::not_sent, "not_sent", 0},
        // Only the log-out was cut: the firmware went through.
        {{VUVE_OK, VUVE_OK, VUVE_ERR_CANCELLED}, Outcome::done, "done", F},
        {{VUVE_OK, VUVE_ERR_CANCELLED, VUVE_ERR_CANCELLED}, Outcome::interrupted, "interrupted", L},
        {{VUVE_OK, kFirmwareNotBack, VUVE_OK}, Outcome::no_answer, "no_answer", F},
        {{VUVE_OK, VUVE_ERR_REFUSED, VUVE_ERR_CANCELLED}, Outcome::refused_by_device,
         "refused_by_device", L},
        {{VUVE_ERR_DENIED, 0, 0}, Outcome::refused_by_device, "refused_by_device", 0},
        {{VUVE_ERR_TIMEOUT, 0, 0}, Outcome::no_answer, "no_answer", 0},
        {{VUVE_OK, VUVE_ERR_TIMEOUT, 0}, Outcome::interrupted, "interrupted", L},
    };
    for (const Case &c : cases) {
        const DeviceOutcome o = outcome_of({L, F, O}, c.results);
        EXPECT_EQ(o.kind, c.kind) << c.name;
        EXPECT_STREQ(outcome_name(o.kind), c.name);
        EXPECT_EQ(o.last_acknowledged, c.last) << c.name;
    }
    // This outcome cannot be derived from results, because a device refused by the planner is sent
    // nothing. Its name is therefore checked by itself.
    EXPECT_STREQ(outcome_name(Outcome::refused_here), "refused_here");
}

// What each device ended with, in the words the window, the log and
// `sorvel` share: the outcome and what the device had already taken.
TEST(Outcome, TheTextSaysWhatWasApplied)
{
    const int32_t L = DS_STEP_LOGIN, O = DS_STEP_LOGOUT, I = DS_STEP_FIRMWARE_INFO;
    const int32_t C = VUVE_ERR_CANCELLED;
    // codes and results run in parallel. progress tells how far the step under way had come when
    // it was cut, which the results alone cannot show.
    struct Case {
        const char *name;
        std::vector<int32_t> codes, results;
        int32_t progress;
        std::string text, log;   // log: empty where it is the text's own case
    };
    // The two cancelled firmware rows have the same results, OK then cancelled twice, and differ
    // in progress. With the transfer's own code the change may have reached the device; with 0
    // nothing changed. The two image rows work the same way: progress in the web part means the
    // first part is already written, progress in the firmware part means nothing is. A list counts
    // as written once the save is acknowledged; before that it is merely sent and not saved.
    const Case cases[] = {
        {"all through", {L, DS_STEP_SET_ACL, DS_STEP_SAVE_RESTART, O}, {VUVE_OK, VUVE_OK, VUVE_OK, VUVE_OK},
         0, "Done", "done"},
        {"late cancel of the list", {L, DS_STEP_SET_ACL, DS_STEP_SAVE_RESTART, O},
         {VUVE_OK, VUVE_OK, VUVE_OK, C}, 0, "Done: list written; the device restarts",
         "done: list written; the device restarts"},
        {"cancel before the save", {L, DS_STEP_SET_ACL, DS_STEP_SAVE_RESTART, O}, {VUVE_OK, VUVE_OK, C, C},
         0, "Interrupted: list sent; not saved", "interrupted: list sent; not saved"},
        {"address saved, log-out cut", {L, DS_STEP_SET_IP, DS_STEP_SAVE_RESTART, O},
         {VUVE_OK, VUVE_OK, VUVE_OK, C}, 0, "Done: settings saved; the device restarts",
         "done: settings saved; the device restarts"},
        {"firmware cancelled while it went out", {L, DS_STEP_UPGRADE_FIRMWARE, O}, {VUVE_OK, C, C},
         DS_STEP_UPGRADE_FIRMWARE,
         "Interrupted: logged in; a change was cut short and may have reached the device (firmware transfer)",
         ""},
        {"firmware cancelled before it went out", {L, DS_STEP_UPGRADE_FIRMWARE, O}, {VUVE_OK, C, C}, 0,
         "Interrupted: logged in; nothing changed", "interrupted: logged in; nothing changed"},
        {"restart wait cut", {L, DS_STEP_UPGRADE_FIRMWARE, O}, {VUVE_OK, VUVE_OK, C}, 0,
         "Done: firmware written; restart wait cut short",
         "done: firmware written; restart wait cut short"},
        {"written, silent since", {L, DS_STEP_UPGRADE_FIRMWARE, O}, {VUVE_OK, kFirmwareNotBack, VUVE_OK}, 0,
         "No answer: firmware written; the device has not answered since",
         "no_answer: firmware written; the device has not answered since"},
        {"image cut in its second part", {L, I, DS_STEP_UPGRADE_IMAGE, O}, {VUVE_OK, VUVE_OK, C, C},
         VUVE_PROGRESS_WEB_PART, "Interrupted: first part written; the second part was cut short",
         "interrupted: first part written; the second part was cut short"},
        {"image cut in its first part", {L, I, DS_STEP_UPGRADE_IMAGE, O}, {VUVE_OK, VUVE_OK, C, C},
         VUVE_PROGRESS_FIRMWARE, "Interrupted: identification read; nothing written",
         "interrupted: identification read; nothing written"},
        {"password taken, log-out cut", {L, O}, {VUVE_OK, C}, 0, "Done: password accepted",
         "done: password accepted"},
        {"cut off after the login", {L, DS_STEP_SET_ACL, O}, {VUVE_OK, VUVE_ERR_TIMEOUT, C}, 0,
         ("Interrupted: logged in; a change was cut short and may have reached the device (write accessible IP list: " +
          ds_result_text(VUVE_ERR_TIMEOUT) + ")"),
         ""},
        {"password refused", {L, O}, {VUVE_ERR_REFUSED, C}, 0,
         "Refused by the device: login", ""},
        {"address refused", {L, DS_STEP_SET_IP, O}, {VUVE_OK, VUVE_ERR_DENIED, C}, 0,
         "Refused by the device: set IP address: " + ds_result_text(VUVE_ERR_DENIED), ""},
        // The device's parameter error to a value it was sent is its
        // refusal of the value, not a fault of this program.
        {"netmask refused", {L, DS_STEP_SET_NETMASK, DS_STEP_SAVE_RESTART, O},
         {VUVE_OK, VUVE_ERR_PARAM, C, VUVE_OK}, 0,
         "Refused by the device: the device refused the value (set netmask)",
         "refused_by_device: the device refused the value (set netmask)"},
        {"legacy list refused", {L, DS_STEP_SET_LEGACY_ACL, DS_STEP_SAVE_RESTART, O},
         {VUVE_OK, VUVE_ERR_PARAM, C, VUVE_OK}, 0,
         "Refused by the device: the device refused the value (write legacy accessible IP list)", ""},
        {"login with a bad argument", {L, O}, {VUVE_ERR_PARAM, C}, 0,
         "Refused by the device: login: " + ds_result_text(VUVE_ERR_PARAM), ""},
        {"unreachable", {L, O}, {VUVE_ERR_TIMEOUT, C}, 0,
         "No answer: login", ""},
        {"no connection", {L, O}, {VUVE_ERR_NETWORK, C}, 0,
         "No answer: login: " + ds_result_text(VUVE_ERR_NETWORK), ""},
        {"nothing sent", {L, O}, {C, C}, 0, "Not sent", "not_sent"},
    };
    for (const Case &c : cases) {
        DeviceSteps steps;
        steps.codes = c.codes;
        steps.results = c.results;
        steps.progress_code = c.progress;
        const DeviceOutcome o = device_outcome(steps);
        EXPECT_EQ(outcome_text(o), c.text) << c.name;
        // Rows with an empty log skip this check. Elsewhere the log text starts with the outcome's
        // name in place of the window's words, as in no_answer for "No answer", and the details
        // after the colon are the same.
        if (!c.log.empty()) {
            EXPECT_EQ(outcome_log_text(o), c.log) << c.name;
        }
    }

    // The same words in the command line's messages, for the value steps only.
    EXPECT_EQ(step_result_detail(DS_STEP_SET_NETMASK, VUVE_ERR_PARAM), "the device refused the value");
    // A timeout says nothing about the value that was sent, so even a value step falls back to the
    // general wording here.
    EXPECT_EQ(step_result_detail(DS_STEP_SET_GATEWAY, VUVE_ERR_TIMEOUT),
              ds_result_detail(VUVE_ERR_TIMEOUT));
    EXPECT_EQ(step_result_detail(DS_STEP_LOGIN, VUVE_ERR_PARAM), ds_result_detail(VUVE_ERR_PARAM));
    // The image transfer also sends something to the device, but not a setting with a value. A
    // parameter error there keeps the general wording too.
    EXPECT_EQ(step_result_detail(DS_STEP_UPGRADE_IMAGE, VUVE_ERR_PARAM),
              ds_result_detail(VUVE_ERR_PARAM));

    // A device refused by the planner goes through the same outcome functions as one that ran its
    // steps. As there are no steps to describe, the refusal's own text follows the prefix, and the
    // prefix is all that differs between the window and the log.
    const DeviceOutcome refused =
        device_outcome(refused_device(3, Refused{Refusal::unknown_model, "the device 02:00:00:00:00:01"}));
    EXPECT_EQ(refused.kind, Outcome::refused_here);
    EXPECT_EQ(outcome_text(refused), "Refused here: " + refused.refused.text());
    EXPECT_EQ(outcome_log_text(refused), "refused_here: " + refused.refused.text());
}

// A whole list from the command line: a legacy device gets its own write of
// up to 40 rules, with its table's rules; a framed device its 16.
std::vector<_DSACLITEM> host_rules(size_t n)
{
    std::vector<_DSACLITEM> rules;
    for (size_t i = 0; i < n; ++i)
        rules.push_back({1, ip("198.51.100.0") + htonl(static_cast<uint32_t>(i + 1)), 0xFFFFFFFFu});
    return rules;
}

TEST(Plan, WholeListWriteTakesEachDevicesForm)
{
    const PlanDevice old = legacy(0x1A2B3C4Du, 0x0101, "192.0.2.43");
    const std::vector<int32_t> legacy_steps = {DS_STEP_LOGIN, DS_STEP_SET_LEGACY_ACL,
                                               DS_STEP_SAVE_RESTART, DS_STEP_LOGOUT};
    const std::vector<int32_t> framed_steps = {DS_STEP_LOGIN, DS_STEP_SET_ACL,
                                               DS_STEP_SAVE_RESTART, DS_STEP_LOGOUT};
    // The sizes lie on both sides of each limit: 16 and 17 for the framed device, 40 and 41 for
    // the legacy one. An empty list is a valid write for both.
    const struct {
        size_t rules;
        bool legacy_takes, framed_takes;
    } sizes[] = {{0, true, true}, {1, true, true}, {16, true, true}, {17, true, false},
                 {40, true, false}, {41, false, false}};
    for (const auto &c : sizes) {
        AclWriteRequest req;
        req.rules = host_rules(c.rules);
        const Plan p = plan_acl_write({old, kPlain, kNoAcl}, req);
        ASSERT_EQ(p.devices.size(), 3u);
        if (c.legacy_takes)
            EXPECT_EQ(codes(p.devices[0]), legacy_steps) << c.rules;
        else
            expect_refusal(p.devices[0].refused, Refusal::too_many_rules, 0, "too_many_rules");
        if (c.framed_takes)
            EXPECT_EQ(codes(p.devices[1]), framed_steps) << c.rules;
        else
            expect_refusal(p.devices[1].refused, Refusal::too_many_rules, 0, "too_many_rules");
        // A device without an accessible-IP list is refused for that reason at every size, so the
        // feature has to be judged ahead of the number of rules.
        EXPECT_EQ(p.devices[2].refused.reason, Refusal::no_acl) << c.rules;
    }

    // What a legacy table cannot hold; a framed device takes each of them.
    struct Bad {
        const char *name;
        _DSACLITEM rule;
    };
    // Each row breaks one condition of the legacy table. 0x10000 is the first value that no longer
    // fits in 16 bits. The framed device's acceptance of the same rows shows that the refusal
    // belongs to the legacy form and not to the rules in general.
    const Bad bad[] = {
        {"kept but not applied", {0, ip("192.0.2.0"), ip("255.255.255.0")}},
        {"flags beyond 16 bits", {0x10000, ip("192.0.2.0"), ip("255.255.255.0")}},
        {"address 0.0.0.0", {1, 0, 0}},
        {"address 255.255.255.255", {1, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    };
    for (const Bad &b : bad) {
        AclWriteRequest req;
        req.rules = host_rules(3);
        // The bad rule goes in as the second of four, well below the limit of 40, so the count
        // cannot be the reason. The good rule before it proves that the refusal points at the
        // offending rule and not simply at the first one.
        req.rules.insert(req.rules.begin() + 1, b.rule);
        // Names match rules by position, and here there are fewer names than rules. The bad rule
        // is at index 1 and so is named 'as typed', in quotes.
        req.names = {"198.51.100.1/32", "as typed"};
        const Plan p = plan_acl_write({old, kPlain}, req);
        expect_refusal(p.devices[0].refused, Refusal::legacy_acl_rule, 0, "legacy_acl_rule");
        EXPECT_EQ(p.devices[0].refused.subject, "'as typed'") << b.name;
        EXPECT_TRUE(p.devices[0].steps.empty()) << b.name;
        EXPECT_EQ(codes(p.devices[1]), framed_steps) << b.name;
        // Without a name the rule is named by its place.
        req.names.clear();
        // The fallback counts from 1 as people do, so index 1 becomes "rule 2".
        EXPECT_EQ(plan_acl_write({old}, req).devices[0].refused.subject, "rule 2") << b.name;
    }

    // A legacy list has no switch: a list switched off is refused there only.
    AclWriteRequest off;
    // Two ordinary host rules, so neither their number nor their content can cause a refusal and
    // the switch is left as the cause. For the framed device the switch changes no step: its plan
    // is the same as for a list that is on.
    off.rules = host_rules(2);
    off.enabled = false;
    const Plan p = plan_acl_write({old, kPlain}, off);
    expect_refusal(p.devices[0].refused, Refusal::acl_always_on, 0, "acl_always_on");
    EXPECT_EQ(codes(p.devices[1]), framed_steps);
}

// ---- the command table -------------------------------------------------------

TEST(CommandTable, OneRowPerStepWithOneName)
{
    // Because the count of rows must equal the length of this list, a step added to the table
    // without being added here fails the test, and so does one that is removed.
    const int32_t all[] = {DS_STEP_LOCATE,       DS_STEP_FIRMWARE_INFO,    DS_STEP_LOAD_CONFIG,
                           DS_STEP_GET_ACL,      DS_STEP_OPEN,             DS_STEP_CLOSE,
                           DS_STEP_SET_CALLBACK, DS_STEP_LOGIN,            DS_STEP_SAVE_RESTART,
                           DS_STEP_UPGRADE_FIRMWARE, DS_STEP_SET_IP,       DS_STEP_SET_NETMASK,
                           DS_STEP_SET_GATEWAY,  DS_STEP_SET_IP_CONFIG,    DS_STEP_SET_ACL,
                           DS_STEP_LOGOUT,       DS_STEP_UPGRADE_IMAGE,    DS_STEP_GET_LEGACY_ACL,
                           DS_STEP_SET_LEGACY_ACL};
    int count = 0;
    const StepRow *rows = step_rows(&count);
    EXPECT_EQ(count, static_cast<int>(std::size(all)));
    for (int32_t code : all) {
        const StepRow *r = step_row(code);
        // A missing row ends the test here, before r is dereferenced. The flag checks further down
        // rely on this too, as they use step_row's result without a test of their own.
        ASSERT_NE(r, nullptr) << code;
        EXPECT_NE(r->call, nullptr) << code;
        int same_name = 0;
        for (int i = 0; i < count; ++i)
            same_name += std::string(rows[i].name) == r->name ? 1 : 0;
        // The count includes the row itself, so 1 means that no other row has the name. Logs and
        // messages identify a step by it, so a shared name would make two steps look alike.
        EXPECT_EQ(same_name, 1) << r->name;
    }
    // An unknown code gives a null row, but step_name still returns a printable word. Code that
    // needs the row must check for null; code that just wants a name need not.
    EXPECT_EQ(step_row(12345), nullptr);
    EXPECT_STREQ(step_name(12345), "step");
    // The quirks are flags on their rows.
    EXPECT_TRUE(step_row(DS_STEP_SAVE_RESTART)->settle_wait);
    EXPECT_FALSE(step_row(DS_STEP_UPGRADE_FIRMWARE)->settle_wait);
    EXPECT_TRUE(step_row(DS_STEP_UPGRADE_FIRMWARE)->restart_check);
    EXPECT_FALSE(step_row(DS_STEP_SAVE_RESTART)->restart_check);
    EXPECT_TRUE(step_row(DS_STEP_UPGRADE_IMAGE)->processing_wait);
    EXPECT_EQ(step_row(DS_STEP_UPGRADE_IMAGE)->firmware, FirmwareForm::image);
    EXPECT_EQ(step_row(DS_STEP_UPGRADE_FIRMWARE)->firmware, FirmwareForm::plain);
    // Opening is a step in the table without being one that sends, so a plan's bookkeeping can
    // tell it apart from steps that reach the device.
    EXPECT_FALSE(step_row(DS_STEP_OPEN)->sends);
    EXPECT_TRUE(step_row(DS_STEP_SET_NETMASK)->needs_login);
    // This agrees with the load plan, which starts with this step and has no login before it.
    EXPECT_FALSE(step_row(DS_STEP_LOAD_CONFIG)->needs_login);
    // The legacy write is the framed one's twin: a login, the work record's
    // values, no wait of its own (the save and restart that follows has it).
    for (int32_t code : {DS_STEP_SET_ACL, DS_STEP_SET_LEGACY_ACL}) {
        EXPECT_TRUE(step_row(code)->needs_login) << code;
        EXPECT_TRUE(step_row(code)->reads_work) << code;
        EXPECT_FALSE(step_row(code)->settle_wait) << code;
        EXPECT_FALSE(step_row(code)->cleanup) << code;
    }
    // The step that reads the status is named as the log names it.
    EXPECT_STREQ(step_name(DS_STEP_LOAD_CONFIG), "load configuration");
}

TEST(CommandTable, StepTextsCarryTheirDetail)
{
    // The work record supplies what a step's own data leaves out. Its values differ from those
    // passed as data in the table below, so each expected text shows which of the two was used.
    _DSONEINFO work;
    work.info.ip1 = ip("192.0.2.77");
    work.ip_mode = 1;
    work.acl_enabled = 1;
    work.legacy_acl_count = 20;
    const JobArgs file = job_file("/srv/fw/a b.rom");
    struct Case {
        int32_t code;
        uint32_t data;
        const char *text;
    };
    const Case cases[] = {
        {DS_STEP_LOCATE, 1, "locate on"},
        {DS_STEP_LOCATE, 0, "locate off"},
        {DS_STEP_SET_IP, ip("192.0.2.9"), "set IP address 192.0.2.9"},
        {DS_STEP_SET_IP, 0, "set IP address 192.0.2.77"},
        {DS_STEP_SET_NETMASK, ip("255.255.255.0"), "set netmask 255.255.255.0"},
        {DS_STEP_SET_IP_CONFIG, 0, "set IP configuration DHCP"},
        {DS_STEP_SET_ACL, 0, "write accessible IP list (enabled)"},
        {DS_STEP_SET_LEGACY_ACL, 0, "write legacy accessible IP list (20 rules)"},
        {DS_STEP_UPGRADE_IMAGE, 0, "image transfer /srv/fw/a b.rom"},
        {DS_STEP_LOAD_CONFIG, 0, "load configuration"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(step_text(c.code, c.data, file, &work), c.text);
    // The record may be null. The mode is then described as static, where the record above with
    // ip_mode 1 gave DHCP.
    EXPECT_EQ(step_text(DS_STEP_SET_IP_CONFIG, 0, {}, nullptr), "set IP configuration static");
}

// ---- the window's load -----------------------------------------------------

TEST(Plan, LoadReadsTheFirmwareOnlyWhenAsked)
{
    // A framed device and a device server, which differ in whether their writes need a login.
    // Loading must plan the same steps for both, with no login for either.
    const std::vector<PlanDevice> devs = {kPlain, kServer};
    const Plan plain = plan_load(devs, LoadRequest{});
    const Plan with_firmware = plan_load(devs, LoadRequest{.firmware = true});
    ASSERT_EQ(plain.devices.size(), 2u);
    ASSERT_EQ(with_firmware.devices.size(), 2u);
    for (size_t i = 0; i < devs.size(); ++i) {
        EXPECT_EQ(codes(plain.devices[i]), (std::vector<int32_t>{DS_STEP_LOAD_CONFIG}));
        EXPECT_EQ(codes(with_firmware.devices[i]),
                  (std::vector<int32_t>{DS_STEP_LOAD_CONFIG, DS_STEP_FIRMWARE_INFO}));
        // A device whose firmware cannot be read still counts as loaded.
        EXPECT_FALSE(with_firmware.devices[i].steps[0].optional);
        // Just the firmware read is optional. The configuration read before it is not, so a
        // failure there still counts against the device.
        EXPECT_TRUE(with_firmware.devices[i].steps[1].optional);
    }
    // No devices gives a plan without entries, so nothing is added for the firmware request on its
    // own.
    EXPECT_TRUE(plan_load({}, LoadRequest{.firmware = true}).devices.empty());
}
