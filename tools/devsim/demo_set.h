// The demonstration set of sorvel-devsim --demo N: N varied devices built
// without a device file, the same for every run with the same N.
//
// Device i answers at 192.0.2.(10 + i) (kDemoFirstHost onwards) in shared
// socket mode and cycles through a fixed list of kinds: framed gateways and
// device servers and legacy devices of the shipped model table, in every
// search reply form, some with a second interface, some locked by a
// password. Each device has its own search MAC (the address a network
// namespace gives its link so that the host reaches it by that MAC).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devsim.h"
#include "report_sender.h"

namespace devsim {

constexpr int kDemoMaxDevices = 200;
constexpr int kDemoFirstHost = 10;           // 192.0.2.10 is device 0
constexpr const char *kDemoHostAddress = "192.0.2.1";
constexpr const char *kDemoPrefix = "192.0.2.";

struct DemoDevice {
    DeviceConfig config;
    uint32_t model_id = 0;    // model table id (framed: the device id; legacy: 0)
    uint16_t sub_id = 0;      // model table sub id (framed: model word; legacy: model code)
    std::string model_name;   // name of that model in the shipped table
    bool device_server = false;   // has serial ports
    ReportContent report;     // what its IP Address Reports say
};

// Devices 0..n-1; n is clamped to 0..kDemoMaxDevices.
std::vector<DemoDevice> demo_devices(int n);

// "02:5E:7A:20:00:01" for a MAC.
std::string mac_text(const std::array<uint8_t, 6> &mac);

} // namespace devsim
