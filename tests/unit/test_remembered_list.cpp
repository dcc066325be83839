// The rules of the remembered devices, without Qt: what a stored entry must
// hold to be used, and how a device found again updates the list.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

#include "remembered_list.h"

using namespace sorvel;

namespace {

// Builds an entry whose address is in network byte order, as inet_addr returns it. The default
// model keeps short the rows where the model plays no part.
RememberedDevice dev(const char *ip, const char *mac, const char *model = "Sorvel 5101")
{
    return RememberedDevice{inet_addr(ip), mac, model};
}

std::string describe(const std::vector<RememberedDevice> &list)
{
    std::string out;
    for (const RememberedDevice &d : list) {
        in_addr a{};
        a.s_addr = d.address;
        // inet_ntoa returns a static buffer that its next call overwrites, so the text is copied
        // into a string at once.
        out += std::string(inet_ntoa(a)) + "/" + d.mac + "/" + d.model + ";";
    }
    return out;
}

} // namespace

TEST(RememberedList, StoredTexts)
{
    struct Case {
        const char *address, *mac, *model;
        bool usable;
        // The MAC as the entry must hold it. Compared for usable rows only, so its value in a
        // refused row has no effect.
        const char *mac_after;
    };
    const std::string long_model(100, 'x');
    // The address alone decides whether an entry is usable. A MAC in lower case is raised to upper
    // case; one with dashes, too few pairs or a non-hex digit is dropped to empty while the entry
    // stays. The row "192.0.2" needs a stricter check than inet_addr, which reads that text as
    // 192.0.0.2.
    const Case cases[] = {
        {"192.0.2.7", "02:5E:7A:19:00:31", "Sorvel 5101", true, "02:5E:7A:19:00:31"},
        {"192.0.2.7", "02:5e:7a:19:00:31", "", true, "02:5E:7A:19:00:31"},
        {"192.0.2.7", "02-5E-7A-19-00-31", "", true, ""},
        {"192.0.2.7", "02:5E:7A:19:00", "", true, ""},
        {"192.0.2.7", "zz:5E:7A:19:00:31", "", true, ""},
        {"", "02:5E:7A:19:00:31", "", false, ""},
        {"hello", "", "", false, ""},
        {"999.0.2.7", "", "", false, ""},
        {"192.0.2", "", "", false, ""},
        {"0.0.0.0", "", "", false, ""},
        {"192.0.2.255", "", "", false, ""},
        {"255.255.255.255", "", "", false, ""},
        {"192.0.2.7 junk", "", "", false, ""},
    };
    for (const Case &c : cases) {
        const auto d = remembered_from_texts(c.address, c.mac, c.model);
        ASSERT_EQ(d.has_value(), c.usable) << c.address;
        if (!d)
            continue;
        EXPECT_EQ(d->address, inet_addr(c.address));
        EXPECT_EQ(d->mac, c.mac_after) << c.mac;
        EXPECT_EQ(d->model, c.model);
    }
    // An overlong model is shortened and does not cost the entry: of 100 characters the first 64
    // stay.
    const auto cut = remembered_from_texts("192.0.2.7", "", long_model);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->model, std::string(64, 'x'));
}

TEST(RememberedList, FoundAgainUpdatesOneEntry)
{
    struct Case {
        const char *what;
        std::vector<RememberedDevice> before;
        RememberedDevice found;
        bool changed;
        // The whole list in the form describe gives it, so a row also fixes the order: a moved
        // device keeps its place and a new one goes to the end.
        std::string after;
    };
    // A MAC match wins over the address. In "two entries become one" the found device matches the
    // first entry by MAC and the second by address, so the first takes address .8 and the second
    // goes. In the last row both MACs are empty, which must not count as a match, so .8 is added
    // beside .7.
    const std::vector<Case> cases = {
        {"new", {dev("192.0.2.7", "00:00:00:00:00:07")}, dev("192.0.2.8", "00:00:00:00:00:08"), true,
         "192.0.2.7/00:00:00:00:00:07/Sorvel 5101;192.0.2.8/00:00:00:00:00:08/Sorvel 5101;"},
        {"known as it is", {dev("192.0.2.7", "00:00:00:00:00:07")},
         dev("192.0.2.7", "00:00:00:00:00:07"), false, "192.0.2.7/00:00:00:00:00:07/Sorvel 5101;"},
        {"moved to a new address",
         {dev("192.0.2.7", "00:00:00:00:00:07"), dev("192.0.2.9", "00:00:00:00:00:09")},
         dev("192.0.2.70", "00:00:00:00:00:07"), true,
         "192.0.2.70/00:00:00:00:00:07/Sorvel 5101;192.0.2.9/00:00:00:00:00:09/Sorvel 5101;"},
        {"another device at the address", {dev("192.0.2.7", "00:00:00:00:00:07")},
         dev("192.0.2.7", "00:00:00:00:00:77", "Sorvel 7320"), true,
         "192.0.2.7/00:00:00:00:00:77/Sorvel 7320;"},
        {"two entries become one",
         {dev("192.0.2.7", "00:00:00:00:00:07"), dev("192.0.2.8", "00:00:00:00:00:08")},
         dev("192.0.2.8", "00:00:00:00:00:07"), true, "192.0.2.8/00:00:00:00:00:07/Sorvel 5101;"},
        {"no MAC: by address only", {dev("192.0.2.7", "")}, dev("192.0.2.8", ""), true,
         "192.0.2.7//Sorvel 5101;192.0.2.8//Sorvel 5101;"},
    };
    for (const Case &c : cases) {
        // remember_device edits the list in place, so each row works on a copy of its const start
        // list.
        std::vector<RememberedDevice> list = c.before;
        EXPECT_EQ(remember_device(list, c.found), c.changed) << c.what;
        EXPECT_EQ(describe(list), c.after) << c.what;
    }
}

TEST(RememberedList, Forget)
{
    std::vector<RememberedDevice> list = {dev("192.0.2.7", "00:00:00:00:00:07"),
                                          dev("192.0.2.8", "00:00:00:00:00:08"),
                                          dev("192.0.2.9", "")};
    // The empty MAC given here must not match the third entry, whose MAC is empty too; with an
    // unknown address nothing is removed.
    EXPECT_FALSE(forget_device(list, inet_addr("192.0.2.10"), ""));
    EXPECT_EQ(list.size(), 3u);
    // By MAC: the device has moved since it was stored.
    EXPECT_TRUE(forget_device(list, inet_addr("192.0.2.80"), "00:00:00:00:00:08"));
    EXPECT_EQ(describe(list), "192.0.2.7/00:00:00:00:00:07/Sorvel 5101;192.0.2.9//Sorvel 5101;");
    // An entry stored without a MAC can only be found by its address.
    EXPECT_TRUE(forget_device(list, inet_addr("192.0.2.9"), ""));
    EXPECT_EQ(describe(list), "192.0.2.7/00:00:00:00:00:07/Sorvel 5101;");
}

TEST(RememberedList, ListedDeviceIsRemembered)
{
    const std::vector<RememberedDevice> list = {dev("192.0.2.10", "02:5E:7A:00:00:10"),
                                                dev("192.0.2.20", "")};
    struct Case {
        const char *name;
        const char *ip;
        const char *mac;
        bool remembered;
    };
    const Case cases[] = {
        {"same address and MAC", "192.0.2.10", "02:5E:7A:00:00:10", true},
        {"moved to another address", "192.0.2.99", "02:5E:7A:00:00:10", true},
        {"another device at a remembered address", "192.0.2.10", "02:5E:7A:00:00:11", false},
        {"entry without MAC: by address", "192.0.2.20", "02:5E:7A:00:00:20", true},
        {"entry without MAC: another address", "192.0.2.21", "02:5E:7A:00:00:20", false},
        {"nothing alike", "198.51.100.1", "02:5E:7A:00:00:99", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_remembered(list, inet_addr(c.ip), c.mac), c.remembered) << c.name;
    EXPECT_FALSE(is_remembered({}, inet_addr("192.0.2.10"), "02:5E:7A:00:00:10"));
}
