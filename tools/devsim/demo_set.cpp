/*
 * Builds the demonstration devices purely from their number, with no randomness or stored state,
 * so device i is the same whatever n is. demo_devices() clamps the count and calls make() for each
 * number; make() takes a row of kKinds and derives names, addresses, MACs, passwords and access
 * lists from i. The tables are walked with different periods, so that devices of the same kind
 * still differ.
 */
#include "demo_set.h"

#include <cstdio>

#include "legacy_mac.h"

namespace devsim {

namespace {

// One kind of demonstration device. Model ids, sub ids and names are those
// of the shipped model table (data/models.csv); a framed device's id is its
// model id and its model word the sub id, a legacy device's model code is
// the sub id of a record with model id 0.
struct Kind {
    Generation generation;
    uint32_t model_id;
    uint16_t sub_id;
    const char *name;
    int reply_form;         // framed 24 or 40; legacy 0x81, 0x82 or another code
    bool two_interfaces;    // reports a second (WAN) interface: forms 40 and 0x82 only
    // Gives the device a password in make(); the others keep an empty one.
    bool locked;
    bool device_server;
    const char *firmware;
    const char *version;
};

// The first five kinds already hold both generations, every reply form,
// locked and open devices, a device server and two-interface devices.
constexpr Kind kKinds[] = {
    {Generation::framed, 0x80005101, 0x0001, "Sorvel 5101", 40, true, false, false,
     "Cellular Router", "3.2.14"},
    {Generation::framed, 0x80005150, 0x0004, "Sorvel 6104", 24, false, true, true,
     "Serial Device Server", "2.8.3"},
    {Generation::legacy, 0, 0x0101, "Sorvel 1101", 0x81, false, true, false, "Cellular Modem",
     "1.9.7"},
    {Generation::legacy, 0, 0x0501, "Sorvel 1502", 0x82, true, false, true, "Serial Server",
     "1.4.2"},
    {Generation::legacy, 0, 0x0301, "Sorvel 1301", 0x90, false, false, false, "Cellular Modem",
     "1.6.0"},
    {Generation::framed, 0x80005103, 0x0002, "Sorvel 5103 LTE", 40, true, true, false,
     "LTE Router", "4.0.2"},
    {Generation::framed, 0x80005160, 0x0001, "Sorvel 6204, Industrial", 24, false, false, true,
     "Industrial Device Server", "2.9.1"},
    {Generation::legacy, 0, 0x0503, "Sorvel 1504", 0x82, true, true, true, "Serial Server",
     "1.4.5"},
    {Generation::framed, 0x80005112, 0x0001, "Sorvel 5112", 24, false, false, false,
     "Cellular Router", "3.1.8"},
    {Generation::framed, 0x80005150, 0x0010, "Sorvel 6116", 40, true, true, true,
     "Serial Device Server", "2.8.5"},
    {Generation::legacy, 0, 0x0201, "Sorvel 1201", 0x81, false, false, false, "Cellular Modem",
     "2.0.1"},
    {Generation::framed, 0x80005140, 0x0001, "Sorvel 7310", 40, true, false, false,
     "Edge Gateway", "5.3.0"},
    {Generation::framed, 0x80005111, 0x0001, "Sorvel 5111", 24, false, true, false,
     "Cellular Router", "3.0.22"},
    {Generation::legacy, 0, 0x0102, "Sorvel 1102", 0x90, false, true, false, "Cellular Modem",
     "1.9.9"},
    {Generation::framed, 0x80005240, 0x0001, "Sorvel 7320", 40, false, false, false,
     "Edge Gateway", "5.4.1"},
    {Generation::framed, 0x80005150, 0x0001, "Sorvel 6101", 24, false, false, true,
     "Serial Device Server", "2.7.12"},
    {Generation::legacy, 0, 0x0401, "Sorvel 1401", 0x81, false, true, false, "Cellular Modem",
     "2.1.0"},
    {Generation::framed, 0x80005150, 0x0002, "Sorvel 6102", 40, true, false, true,
     "Serial Device Server", "2.8.0"},
    {Generation::framed, 0x80005102, 0x0001, "Sorvel 5102", 24, false, true, false,
     "Cellular Router", "3.2.9"},
    {Generation::framed, 0x80005120, 0x0001, "Sorvel 5120", 40, true, false, false,
     "Cellular Router", "3.3.0"},
    {Generation::framed, 0x80005150, 0x0008, "Sorvel 6108", 24, false, false, true,
     "Serial Device Server", "2.8.3"},
    {Generation::framed, 0x80005110, 0x0001, "Sorvel 5110 Lite", 24, false, false, false,
     "Cellular Router Lite", "1.2.4"},
};
// Counted from the table, so rows can be added freely. With the present 22 rows, device 22 is of
// the same kind as device 0.
constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

constexpr const char *kSites[] = {
    "Depot North",     "Pump Station 3", "Warehouse B",  "Substation East", "Water Tower",
    "Loading Dock 2",  "Cold Store",     "Gatehouse",    "Solar Field 1",   "Boiler Room",
    "Parking West",    "Kiosk 7",        "Quarry Office", "Lock Keeper",    "Bus Shelter 12",
    "Silo 4",          "Wind Mast",      "Filter Plant", "Yard Crane",      "Ticket Hall",
};
// With 20 sites against 22 kinds, a pair of kind and site comes back only after 220 devices, more
// than kDemoMaxDevices.
constexpr int kSiteCount = static_cast<int>(sizeof kSites / sizeof kSites[0]);

constexpr const char *kWords[] = {"harbour", "granite", "meadow", "copper",
                                  "falcon",  "willow",  "ember",  "tundra"};

// Meant for addresses put together from constants and host numbers, so the result of the parse is
// not looked at.
uint32_t ip(const std::string &text)
{
    uint32_t a = 0;
    parse_ipv4(text, a);
    return a;
}

// Lays out the same block as the device file's "firmware" key: a marker in byte 0, the name from
// byte 4 and the version from byte 36. Text too long for its field is cut off here, not refused,
// and unused bytes stay zero.
std::array<uint8_t, 48> firmware_block(const char *name, const char *version)
{
    std::array<uint8_t, 48> out{};
    out[0] = 1;
    for (size_t k = 0; name[k] != '\0' && k < 32; ++k)
        out[4 + k] = static_cast<uint8_t>(name[k]);
    for (size_t k = 0; version[k] != '\0' && k < 12; ++k)
        out[36 + k] = static_cast<uint8_t>(version[k]);
    return out;
}

// The order of assignments matters: the legacy MAC is computed from model and serial, and the
// address entries copy c.address, c.netmask, c.gateway and c.ip2, so these have to be set first.
DemoDevice make(int i)
{
    const Kind &k = kKinds[i % kKindCount];
    const auto hi = static_cast<uint8_t>(i >> 8);
    const auto lo = static_cast<uint8_t>(i);
    // With at most 200 devices the host number runs from 10 to 209, which fits the last part of an
    // IPv4 address.
    const std::string host = std::to_string(kDemoFirstHost + i);

    DemoDevice d;
    d.model_id = k.model_id;
    d.sub_id = k.sub_id;
    d.model_name = k.name;
    d.device_server = k.device_server;
    d.report.name = kSites[i % kSiteCount];
    // Signal runs through 1..3 and RSSI stays within 12..30, both inside the ranges of a real
    // device. Device 3 gets signal 1 and RSSI 14.
    d.report.signal = static_cast<uint8_t>(1 + i % 3);
    d.report.rssi = static_cast<uint8_t>(12 + (i * 7) % 19);

    DeviceConfig &c = d.config;
    c.generation = k.generation;
    c.model = k.sub_id;
    c.address = kDemoPrefix + host;
    c.reply_form = k.reply_form;
    c.netmask = ip("255.255.255.0");
    c.gateway = ip(kDemoHostAddress);
    c.firmware_info = firmware_block(k.firmware, k.version);
    // The number always has two digits, 10..99: device 1 is locked and gets "granite47". The
    // longest word has seven letters, so passwords stay well under the limit of 16.
    if (k.locked)
        c.password = std::string(kWords[i % 8]) + std::to_string(10 + (i * 37) % 90);

    if (k.generation == Generation::framed) {
        c.id = k.model_id;
        // The last two bytes carry the device number, which keeps the MACs of framed devices
        // distinct: device 5 has 02:5E:7A:20:00:05.
        c.mac1 = {0x02, 0x5E, 0x7A, 0x20, hi, lo};
        c.status.serial = 20480u + static_cast<uint32_t>(i) * 37u;
        c.ip_settings.push_back({1, 0, ip(c.address), c.netmask, c.gateway});
        // Varies the lists: every third device enforces its list, and the second item is active on
        // even-numbered devices only.
        c.acl_enabled = i % 3 == 0;
        c.acl[0] = {1, ip("192.0.2.0"), ip("255.255.255.0")};
        c.acl[1] = {i % 2 == 0 ? 1u : 0u, ip("203.0.113.0"), ip("255.255.255.128")};
    } else {
        // The challenge a legacy device starts with; any non-zero word will do.
        c.id = 0x5EED0000u + static_cast<uint32_t>(i) * 0x1357u;
        c.serial = static_cast<uint16_t>(3000 + i);
        // Needs c.model and c.serial, both set by now. The serial differs for each device, from
        // 3000 + i.
        vuve::legacy_mac_from_model(c.model, c.serial, c.mac1.data());
        c.status.value0 = 1;
        // Legacy entries are initialised as address, netmask, active, whereas the framed items
        // above begin with the active flag.
        c.legacy_acl[0] = {ip("192.0.2.0"), ip("255.255.255.0"), 1};
    }
    if (k.two_interfaces) {
        // Differs from the first MAC only in the fourth byte for framed devices, 0x21 instead of
        // 0x20, so the two ranges cannot meet.
        c.mac2 = {0x02, 0x5E, 0x7A, 0x21, hi, lo};
        c.ip2 = ip("198.51.100." + host);
        // Only framed devices keep a list of address settings; for a legacy device the second
        // interface shows in mac2 and ip2 alone.
        if (k.generation == Generation::framed)
            c.ip_settings.push_back({2, 1, c.ip2, c.netmask, ip("198.51.100.1")});
    }
    return d;
}

} // namespace

std::vector<DemoDevice> demo_devices(int n)
{
    // Counts outside the range are adjusted without an error: -5 gives an empty list and 500 gives
    // 200 devices.
    if (n < 0)
        n = 0;
    if (n > kDemoMaxDevices)
        n = kDemoMaxDevices;
    std::vector<DemoDevice> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(make(i));
    return out;
}

std::string mac_text(const std::array<uint8_t, 6> &mac)
{
    // Seventeen characters and the closing NUL.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

} // namespace devsim
