#include "legacy_mac.h"

#include <cstring>

namespace vuve {

namespace {

// Maker data: the vendor prefix, the prefix of early units and the product-line
// byte of each legacy model code. The values are configuration; keep them here.
constexpr uint8_t kVendorPrefix[3] = {0x02, 0x5E, 0x7A};
constexpr uint8_t kEarlyPrefix[4] = {0x02, 0x5E, 0x7A, 0x01};
constexpr uint16_t kEarlySerialLimit = 2600;  // line-1 units below this serial

struct LegacyModel {
    uint16_t code;
    uint8_t line;
};

// Seven codes of line 4, two of line 5, three of line 3, one of line 7 and
// three of line 1.
constexpr LegacyModel kLegacyModels[16] = {
    {0x0101, 4}, {0x0102, 4}, {0x0103, 4}, {0x0104, 4}, {0x0105, 4}, {0x0106, 4}, {0x0107, 4},
    {0x0201, 5}, {0x0202, 5},
    {0x0301, 3}, {0x0302, 3}, {0x0303, 3},
    {0x0401, 7},
    {0x0501, 1}, {0x0502, 1}, {0x0503, 1},
};

} // namespace

void legacy_mac_from_model(uint16_t model, uint16_t serial, uint8_t out[6])
{
    for (const LegacyModel &m : kLegacyModels) {
        if (m.code != model)
            continue;
        if (m.line == 1 && serial < kEarlySerialLimit) {
            std::memcpy(out, kEarlyPrefix, 4);
            out[4] = static_cast<uint8_t>((serial >> 8) | 0x80);
            out[5] = static_cast<uint8_t>(serial & 0xFF);
        } else {
            std::memcpy(out, kVendorPrefix, 3);
            out[3] = m.line;
            out[4] = static_cast<uint8_t>(serial >> 8);
            out[5] = static_cast<uint8_t>(serial & 0xFF);
        }
        return;
    }
}

} // namespace vuve
