// The demonstration set of sorvel-devsim --demo N.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <set>
#include <string>
#include <sys/wait.h>

#include "demo_set.h"
#include "modeltable.h"

using namespace devsim;

namespace {

// Everything that makes a device what the window shows, as one comparable text.
std::string describe(const DemoDevice &d)
{
    const DeviceConfig &c = d.config;
    // Numbers are written as decimal text with spaces between the fields, so that a difference is
    // readable when two descriptions do not match.
    std::string s = c.address + " " + mac_text(c.mac1) + " " + mac_text(c.mac2) + " " +
                    std::to_string(c.id) + " " + std::to_string(c.model) + " " +
                    std::to_string(c.serial) + " " + std::to_string(c.reply_form) + " " +
                    std::to_string(c.ip2) + " " + c.password + " " + d.model_name + " " +
                    d.report.name + " " + std::to_string(c.status.serial);
    // Appended with an explicit length, since the block contains NUL bytes at which a C string
    // would end.
    s.append(reinterpret_cast<const char *>(c.firmware_info.data()), c.firmware_info.size());
    return s;
}

} // namespace

TEST(DevsimDemo, SetsOfEverySizeAreVariedAndDistinct)
{
    // The table must be loaded before the lookups below can find a model, so the test stops here
    // if that fails.
    ASSERT_TRUE(vuve::model_table_load_from({DEVSIM_MODEL_TABLE}, vuve::model_key_text()))
        << DEVSIM_MODEL_TABLE;
    // 5 is the smallest set that already shows every variety.
    for (int n : {5, 12, 22, 23, 200}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        const std::vector<DemoDevice> set = demo_devices(n);
        ASSERT_EQ(set.size(), static_cast<size_t>(n));
        // Filled anew for each size. insert().second is false for a value already present, and
        // that is how a duplicate is found.
        std::set<std::string> macs, addresses;
        std::set<int> framed_forms, legacy_forms;
        int locked = 0, open = 0, servers = 0, gateways = 0, two_interfaces = 0;
        for (size_t i = 0; i < set.size(); ++i) {
            SCOPED_TRACE("device " + std::to_string(i));
            const DemoDevice &d = set[i];
            const DeviceConfig &c = d.config;
            const bool framed = c.generation == Generation::framed;

            // Own address in the demonstration subnet, own search MAC.
            EXPECT_EQ(c.address, "192.0.2." + std::to_string(10 + i));
            EXPECT_TRUE(addresses.insert(c.address).second);
            const auto mac = search_mac(c);
            EXPECT_NE(mac, (std::array<uint8_t, 6>{})) << "a derived MAC needs a known model code";
            EXPECT_TRUE(macs.insert(mac_text(mac)).second) << mac_text(mac);
            if (c.ip2 != 0) {
                // Goes into the same set as the search MACs, so a second interface may not repeat
                // any MAC met before it, its own device's included.
                EXPECT_TRUE(macs.insert(mac_text(c.mac2)).second) << mac_text(c.mac2);
                ++two_interfaces;
                // Only these forms report a second interface.
                EXPECT_EQ(c.reply_form, framed ? 40 : 0x82);
            }

            // The model exists in the shipped table under the name shown, and a
            // framed device answers with that model id.
            const int32_t index = vuve::model_table_find(d.model_id, d.sub_id);
            // An assertion that ends the test, because the record fetched with this index is
            // dereferenced right after.
            ASSERT_GE(index, 0) << d.model_name;
            const vuve::ModelRecord *rec = vuve::model_table_record(index);
            EXPECT_EQ(std::string(rec->name), d.model_name);
            // The table decides what counts as a device server: a model with at least one port.
            EXPECT_EQ(d.device_server, rec->ports > 0) << d.model_name;
            EXPECT_EQ(c.model, d.sub_id);
            // A framed device must answer with the model's id. A legacy one has no such id, so its
            // model is looked up with 0 and the sub id alone.
            if (framed)
                EXPECT_EQ(c.id, d.model_id);
            else
                EXPECT_EQ(d.model_id, 0u);

            // Realistic identity: firmware name and version, a site name.
            EXPECT_EQ(c.firmware_info[0], 1);
            EXPECT_GT(std::string(reinterpret_cast<const char *>(&c.firmware_info[4])).size(), 3u);
            EXPECT_NE(c.firmware_info[36], 0);
            EXPECT_FALSE(d.report.name.empty());
            EXPECT_LE(c.password.size(), 16u);

            (framed ? framed_forms : legacy_forms).insert(c.reply_form);
            // The conditional yields the counter itself, so exactly one of the two is incremented.
            ++(c.password.empty() ? open : locked);
            ++(d.device_server ? servers : gateways);
        }
        // Compared as whole sets: both forms must occur and no other may, even with only five
        // devices.
        EXPECT_EQ(framed_forms, (std::set<int>{24, 40}));
        EXPECT_EQ(legacy_forms.count(0x81) + legacy_forms.count(0x82), 2u);
        // Together with the check above, this leaves room for exactly one further code.
        EXPECT_EQ(legacy_forms.size(), 3u) << "0x81, 0x82 and one other code";
        EXPECT_GT(locked, 0);
        EXPECT_GT(open, 0);
        EXPECT_GT(servers, 0);
        EXPECT_GT(gateways, 0);
        EXPECT_GT(two_interfaces, 0);
    }
}

TEST(DevsimDemo, SameSetForTheSameSizeAndLargerSetsExtendSmallerOnes)
{
    const std::vector<DemoDevice> a = demo_devices(40);
    const std::vector<DemoDevice> b = demo_devices(40);
    const std::vector<DemoDevice> small = demo_devices(7);
    // Must hold before the loop, which uses a's size to index b.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(describe(a[i]), describe(b[i])) << i;
    // What a device looks like depends on its position and not on the size of the set: the seven
    // devices equal the first seven of the forty.
    for (size_t i = 0; i < small.size(); ++i)
        EXPECT_EQ(describe(small[i]), describe(a[i])) << i;
    EXPECT_TRUE(demo_devices(0).empty());
    // A size above the maximum is cut down to it here, whereas the program refuses --demo 201.
    EXPECT_EQ(demo_devices(kDemoMaxDevices + 5).size(), static_cast<size_t>(kDemoMaxDevices));
}
