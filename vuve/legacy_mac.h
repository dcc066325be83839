// MAC addresses of legacy devices, whose search replies carry a model code
// and a serial number but no MAC.
#pragma once
#include <cstdint>

namespace vuve {

// Writes the MAC of (model code, serial) to out; leaves out untouched for a
// model code that the table does not know.
void legacy_mac_from_model(uint16_t model, uint16_t serial, uint8_t out[6]);

} // namespace vuve
