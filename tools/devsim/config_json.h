// Devices for sorvel-devsim described in a JSON file.
//
//   { "mode": "per_address" | "shared",
//     "devices": [ { "generation": "framed" | "legacy", "address": "127.0.0.2", ... } ] }
//
// Integers may be JSON numbers or strings ("0x80005140", "81"); addresses are
// dotted quads; MACs "02:5E:7A:00:00:01". See example.json for every key.
// Unknown keys are errors, so that a misspelt fault does not pass unnoticed.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "devsim.h"

namespace devsim {

struct SimulatorConfig {
    SocketMode mode = SocketMode::per_address;
    std::vector<DeviceConfig> devices;
};

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A device file is a regular file of at most this size; a thousand devices
// take well under one MiB.
inline constexpr uint64_t kMaxDeviceFileBytes = 16u << 20;

// Throws ConfigError naming the offending key.
SimulatorConfig parse_config(const std::string &json_text);
// Throws ConfigError naming the file, also when it is no regular file (a
// directory, a FIFO, a device) or larger than kMaxDeviceFileBytes.
SimulatorConfig load_config(const std::string &path);

} // namespace devsim
