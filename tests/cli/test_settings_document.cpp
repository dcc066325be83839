// The settings document: written the same for the same devices whatever
// order they come in, read back to what was written, refused with a reason
// that names the device and key when it is not one, and the differ's
// changes field by field.
#include <gtest/gtest.h>

#include "settings_diff.h"
#include "settings_document.h"

namespace sorvel {
namespace {

using nlohmann::json;

// Takes the settings of devices through write_settings() and read_settings() and then compares two
// sets of them with diff_settings(). The fields of DeviceSettings have three states that must
// survive the whole path: absent, null, and a value. Absent means the document says nothing of the
// field, while null is a statement of its own, such as no gateway or a netmask that was not
// reported. Each device() entry has every settings field present, and the tests take away or
// change what they need.
DeviceEntry device(const std::string &mac, const std::string &address, json gateway)
{
    DeviceEntry e;
    e.mac = mac;
    e.identity.model = "Sorvel 6204";
    e.identity.model_id = "0x80005140";
    e.identity.sub_id = "0x0001";
    e.identity.serial = nullptr;
    e.identity.firmware_name = "Gateway firmware";
    e.identity.firmware_version = "2.1.7";
    e.identity.lan_ip = address;
    e.settings.address = address;
    e.settings.netmask = "255.255.255.0";
    e.settings.gateway = gateway;
    e.settings.ip_mode = nullptr;
    e.settings.acl_enabled = true;
    e.settings.acl_rules = json::array({"192.0.2.0/255.255.255.0", "198.51.100.9/32@0"});
    return e;
}

TEST(SettingsDocument, WritesDevicesByMacWithKeysInTheirOrder)
{
    SettingsDocument a;
    a.taken = "2026-12-19T20:15:00+00:00";
    // Given with the higher MAC first, so a writer that kept the order of the list would fail both
    // the key search and the comparison with the swapped copy.
    a.devices = {device("02:5E:7A:00:00:0B", "192.0.2.11", nullptr),
                 device("02:5E:7A:00:00:0A", "192.0.2.10", "192.0.2.1")};
    SettingsDocument b = a;
    std::swap(b.devices[0], b.devices[1]);
    const std::string text = write_settings(a);
    EXPECT_EQ(text, write_settings(b));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The first device by MAC, and within it the keys in the document's order.
    const std::vector<std::string> order = {
        "\"format\"", "\"version\"", "\"taken\"", "\"devices\"", "02:5E:7A:00:00:0A",
        "\"model\"", "\"model_id\"", "\"sub_id\"", "\"serial\"", "\"firmware_name\"",
        "\"firmware_version\"", "\"lan_ip\"", "\"settings\"", "\"address\"", "\"netmask\"",
        "\"gateway\"", "\"ip_mode\"", "\"acl\"", "\"enabled\"", "\"rules\"",
        "02:5E:7A:00:00:0B"};
    // The position moves past each match, so every key must appear after the one before it. The
    // quotes belong to the search: "model" with its closing quote does not match "model_id". If 0B
    // were written first, the last search would start behind it and find nothing.
    size_t at = 0;
    for (const std::string &key : order) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << "\n" << text;
        at = found + key.size();
    }
    // Pins the layout too: two spaces for each level, and the MAC as the first key of a device.
    EXPECT_NE(text.find("\n  \"devices\": [\n    {\n      \"mac\""), std::string::npos) << text;
}

TEST(SettingsDocument, ReadsBackWhatItWrote)
{
    SettingsDocument doc;
    doc.taken = "2026-12-19T20:15:00+00:00";
    doc.devices = {device("02:5E:7A:00:00:0A", "192.0.2.10", "192.0.2.1")};
    DeviceEntry no_list = device("02:5E:7A:00:00:0C", "192.0.2.12", nullptr);
    // The flag and the two empty fields go together: the device has no access list, which is not
    // the same as a list that is switched off or has no rules.
    no_list.no_acl = true;
    // reset() makes the field absent; assigning nullptr, as is done for the netmask below, would
    // make it present and null.
    no_list.settings.acl_enabled.reset();
    no_list.settings.acl_rules.reset();
    doc.devices.push_back(no_list);
    // A device that reported no IP settings: its netmask is written null.
    DeviceEntry no_settings = device("02:5E:7A:00:00:0D", "192.0.2.13", nullptr);
    no_settings.settings.netmask = nullptr;
    doc.devices.push_back(no_settings);
    const std::string text = write_settings(doc);
    SettingsDocument back;
    std::string error;
    ASSERT_TRUE(read_settings(text, back, error)) << error;
    // Writing the result again compares every field that gets written without naming them one by
    // one. The checks below look at the states in memory, absent or null, which the text alone
    // does not prove.
    EXPECT_EQ(write_settings(back), text);
    ASSERT_EQ(back.devices.size(), 3u);
    EXPECT_NE(text.find("\"netmask\": null"), std::string::npos) << text;
    // Dereferencing relies on the netmask being present: a null in the text must come back as a
    // null value, not as an absent field.
    EXPECT_TRUE(back.devices[2].settings.netmask->is_null());
    EXPECT_TRUE(back.devices[1].no_acl);
    EXPECT_FALSE(back.devices[1].settings.acl_rules.has_value());
    EXPECT_EQ(*back.devices[0].settings.gateway, "192.0.2.1");
    EXPECT_TRUE(back.devices[1].settings.gateway->is_null());
}

TEST(SettingsDocument, InputNeedsOnlyMacAndTheFieldsToSet)
{
    const std::string text = R"({"format": "sorvel-settings", "version": 1, "devices": [
        {"mac": "02-5e-7a-00-00-0a", "settings": {"gateway": "192.0.2.254"}},
        {"mac": "02:5E:7A:00:00:0B", "settings": {"acl": {"enabled": false}}},
        {"mac": "02:5E:7A:00:00:0C", "settings": {"acl": {"rules": ["192.0.2.0/24", "198.51.100.9"]}}}]})";
    SettingsDocument doc;
    std::string error;
    ASSERT_TRUE(read_settings(text, doc, error)) << error;
    ASSERT_EQ(doc.devices.size(), 3u);
    EXPECT_EQ(doc.devices[0].mac, "02:5E:7A:00:00:0A");
    EXPECT_EQ(*doc.devices[0].settings.gateway, "192.0.2.254");
    // Fields that were not given must stay absent. A default filled in here would later look like
    // a setting somebody asked for.
    EXPECT_FALSE(doc.devices[0].settings.address || doc.devices[0].settings.netmask ||
                 doc.devices[0].settings.ip_mode || doc.devices[0].settings.acl_enabled ||
                 doc.devices[0].settings.acl_rules);
    EXPECT_EQ(*doc.devices[1].settings.acl_enabled, false);
    // Switching the list off says nothing of its rules, so they are absent and not an empty array.
    EXPECT_FALSE(doc.devices[1].settings.acl_rules.has_value());
    // Rules come out as `acl get` prints them, so that they compare with the device's.
    EXPECT_EQ(*doc.devices[2].settings.acl_rules,
              json::array({"192.0.2.0/255.255.255.0", "198.51.100.9/32"}));
}

TEST(SettingsDocument, RefusesWhatIsNoDocumentNamingWhere)
{
    // Left open on purpose: each case that uses it adds its devices and closes the text with "]}".
    const std::string head = R"({"format": "sorvel-settings", "version": 1, "devices": [)";
    // The smallest entry that is accepted. It comes first in the duplicate case, where the second
    // MAC differs only in its small letters, so the two must be compared after they are brought to
    // one form.
    const std::string ok = R"({"mac": "02:5E:7A:00:00:0A", "settings": {}})";
    // Each error_part is only a piece of the message, chosen to hold the place: the device by its
    // index, then by its MAC once that could be read, then the key. The version must be the number
    // 1, so the text "1" is refused as well. An address may not be null, although a netmask may.
    // The last case has 17 rules, one above the limit.
    const struct {
        std::string text, error_part;
    } cases[] = {
        {"[1, 2]", "not a settings document"},
        {"{\"format\": \"sorvel-inventory\", \"version\": 1, \"devices\": []}", "not a settings document"},
        {"{\"format\": \"sorvel-settings\", \"version\": 2, \"devices\": []}", "version 2"},
        {"{\"format\": \"sorvel-settings\", \"version\": \"1\", \"devices\": []}", "version \"1\""},
        {"{\"format\": \"sorvel-settings\", \"version\": 1}", "\"devices\""},
        {"{\"format\": \"sorvel-settings\", \"version\": 1, \"devices\": [], \"note\": 1}", "\"note\""},
        {head + "{\"settings\": {}}]}", "devices[0]: \"mac\""},
        {head + "{\"mac\": \"02:5E:7A:00:00\", \"settings\": {}}]}", "devices[0]: \"mac\""},
        {head + ok + "," + R"({"mac": "02:5e:7a:00:00:0a", "settings": {}})" + "]}",
         "devices[1]: the MAC 02:5E:7A:00:00:0A is given twice"},
        {head + R"({"mac": "02:5E:7A:00:00:0A"})" + "]}", "(02:5E:7A:00:00:0A): \"settings\""},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "password": "x", "settings": {}})" + "]}",
         "unknown key \"password\""},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"gatway": "192.0.2.1"}})" + "]}",
         "settings: unknown key \"gatway\""},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"address": "192.0.2.300"}})" + "]}",
         "settings.address: \"192.0.2.300\" is not"},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"address": null}})" + "]}",
         "settings.address: null is not"},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"netmask": 24}})" + "]}",
         "settings.netmask: 24 is not"},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "lan_ip": "here", "settings": {}})" + "]}",
         ".lan_ip: \"here\" is not"},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"ip_mode": "auto"}})" + "]}",
         "ip_mode: \"auto\""},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"acl": {"rules": ["192.0.2.0/33"]}}})" + "]}",
         "acl.rules[0]: \"192.0.2.0/33\" is not a rule"},
        // A rule `acl set` refuses: host bits under its netmask, a multicast network.
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"acl": {"rules": ["192.0.2.0/24", "203.0.113.4/24"]}}})" + "]}",
         "acl.rules[1]: \"203.0.113.4/24\": address 203.0.113.4 (network form 203.0.113.0/24)"},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"acl": {"rules": ["224.0.0.0/4"]}}})" + "]}",
         "acl.rules[0]: \"224.0.0.0/4\": address 224.0.0.0"},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"acl": {"enabled": "yes"}}})" + "]}",
         "acl.enabled"},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"acl": {}}})" + "]}",
         "give \"enabled\", \"rules\" or both"},
        {head + R"({"mac": "02:5E:7A:00:00:0A", "settings": {"acl": {"rules": [)" +
             std::string(R"("192.0.2.1",)") + R"("192.0.2.2","192.0.2.3","192.0.2.4","192.0.2.5",)"
             R"("192.0.2.6","192.0.2.7","192.0.2.8","192.0.2.9","192.0.2.10","192.0.2.11",)"
             R"("192.0.2.12","192.0.2.13","192.0.2.14","192.0.2.15","192.0.2.16","192.0.2.17"]}}})" +
             "]}",
         "at most 16 rules"},
    };
    for (const auto &c : cases) {
        SettingsDocument doc;
        // A mark that must outlive the failed read. Some cases fail late, at a second device or a
        // second rule, so the reader may not store what it has read until the whole text is
        // accepted.
        doc.taken = "kept";
        std::string error;
        EXPECT_FALSE(read_settings(c.text, doc, error)) << c.text;
        EXPECT_NE(error.find(c.error_part), std::string::npos)
            << "error: " << error << "\nwanted: " << c.error_part << "\n" << c.text;
        EXPECT_EQ(doc.taken, "kept") << "a refused text leaves the document alone";
    }
}

TEST(SettingsDiff, NamesEachFieldThatDiffersAndOnlyTheFieldsGiven)
{
    // Stands for what the device has at present; every case edits a copy of its settings, so the
    // expected list names the edited fields alone.
    const DeviceEntry now = device("02:5E:7A:00:00:0A", "192.0.2.10", "192.0.2.1");
    const struct {
        const char *what;
        // An edit that leaves this empty gives the same settings twice and must produce no change
        // at all.
        std::function<void(DeviceSettings &)> edit;
        // Null does not mean the same in every field: a wanted gateway of null is a real change,
        // to no gateway, while a netmask of null plans nothing although the device has
        // 255.255.255.0. On the device's side null can be where a change starts from, as when
        // ip_mode goes from null to dhcp.
        std::vector<SettingsChange> want;
    } cases[] = {
        {"the same settings", [](DeviceSettings &) {}, {}},
        {"a gateway", [](DeviceSettings &s) { s.gateway = "192.0.2.254"; },
         {{"gateway", "192.0.2.1", "192.0.2.254"}}},
        {"no gateway", [](DeviceSettings &s) { s.gateway = nullptr; },
         {{"gateway", "192.0.2.1", nullptr}}},
        {"address and list", [](DeviceSettings &s) {
             s.address = "192.0.2.20";
             // One of two rules is taken away, yet the change carries both lists whole: rules are
             // compared and replaced as one value. The address comes before the list in the
             // result, whatever order the edits were made in.
             s.acl_rules = json::array({"192.0.2.0/255.255.255.0"});
         },
         {{"address", "192.0.2.10", "192.0.2.20"},
          {"acl.rules", json::array({"192.0.2.0/255.255.255.0", "198.51.100.9/32@0"}),
           json::array({"192.0.2.0/255.255.255.0"})}}},
        {"a mode nobody knows", [](DeviceSettings &s) { s.ip_mode = nullptr; }, {}},
        // A netmask the device did not report (null in its backup) is never
        // planned: 0.0.0.0 is no netmask a device takes.
        {"a netmask nobody knows", [](DeviceSettings &s) { s.netmask = nullptr; }, {}},
        {"a netmask asked for", [](DeviceSettings &s) { s.netmask = "255.255.0.0"; },
         {{"netmask", "255.255.255.0", "255.255.0.0"}}},
        {"a mode asked for", [](DeviceSettings &s) { s.ip_mode = "dhcp"; },
         {{"ip_mode", nullptr, "dhcp"}}},
        {"the list switched off", [](DeviceSettings &s) { s.acl_enabled = false; },
         {{"acl.enabled", true, false}}},
    };
    for (const auto &c : cases) {
        DeviceSettings wanted = now.settings;
        c.edit(wanted);
        // The wanted settings come first and the present ones second; exchanging them would turn
        // from and to around in every change.
        const auto got = diff_settings(wanted, now.settings);
        // Stops before the loop when the counts differ, since the loop indexes c.want by the size
        // of the result.
        ASSERT_EQ(got.size(), c.want.size()) << c.what << ": " << changes_json(got).dump();
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].field, c.want[i].field) << c.what;
            EXPECT_EQ(got[i].from, c.want[i].from) << c.what;
            EXPECT_EQ(got[i].to, c.want[i].to) << c.what;
        }
    }
    // Only the fields the file gives are planned: a file with the gateway
    // alone says nothing of the address the device moved to.
    DeviceSettings only_gateway;
    // The same gateway the device already has, so the one field given needs no change.
    only_gateway.gateway = "192.0.2.1";
    DeviceSettings moved = now.settings;
    // Differs from the address in the first entry, but only_gateway has no address to compare it
    // with, so it must not appear as a change.
    moved.address = "192.0.2.99";
    EXPECT_TRUE(diff_settings(only_gateway, moved).empty());
    // The first argument decides which fields are present and the second is where the device
    // stands: the gateway is there, while the address and the rules stay absent although the
    // device has both.
    const DeviceSettings back = settings_for_fields(only_gateway, moved);
    EXPECT_TRUE(back.gateway && !back.address && !back.acl_rules);
}

} // namespace
} // namespace sorvel
