#include <gtest/gtest.h>

#include <array>

#include "legacy_mac.h"

using namespace vuve;
using Mac = std::array<uint8_t, 6>;

namespace {
Mac mac_of(uint16_t model, uint16_t serial)
{
    Mac m{};
    legacy_mac_from_model(model, serial, m.data());
    return m;
}
} // namespace

TEST(LegacyMac, LineByteAndSerial)
{
    EXPECT_EQ(mac_of(0x0101, 0x1234), (Mac{0x02, 0x5E, 0x7A, 4, 0x12, 0x34}));
    EXPECT_EQ(mac_of(0x0401, 7), (Mac{0x02, 0x5E, 0x7A, 7, 0x00, 0x07}));
}

TEST(LegacyMac, EarlyUnitsOfLineOneBelow2600)
{
    // 2599 = 0x0A27: early-unit prefix, high byte with bit 7 set.
    EXPECT_EQ(mac_of(0x0501, 2599), (Mac{0x02, 0x5E, 0x7A, 0x01, 0x8A, 0x27}));
    // 2600 = 0x0A28: ordinary vendor prefix with line byte 1.
    EXPECT_EQ(mac_of(0x0501, 2600), (Mac{0x02, 0x5E, 0x7A, 1, 0x0A, 0x28}));
    // Below the limit only line 1 is special.
    EXPECT_EQ(mac_of(0x0301, 100), (Mac{0x02, 0x5E, 0x7A, 3, 0x00, 100}));
}

TEST(LegacyMac, UnknownCodeLeavesOutputUntouched)
{
    Mac m{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    legacy_mac_from_model(0x7777, 1, m.data());
    EXPECT_EQ(m, (Mac{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
}
