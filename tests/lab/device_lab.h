// The link that broadcast searches of many simulated devices run over: the
// host namespace's end (192.0.2.1/24, default route through the link, so
// that a limited broadcast leaves through it) and the device addresses on
// the device namespace's end. Shared by the search benchmark and the load
// tests.
#pragma once
#include <string>

#include "devsim.h"
#include "netns_lab.h"

namespace lab {

constexpr const char *kHostAddress = "192.0.2.1";
// Device i answers from one of `addresses` addresses, by default this many
// (192.0.2.10 onwards), shared in turn when there are more devices.
constexpr int kDeviceAddresses = 200;
// Every address of the documentation ranges the lab can give devices:
// 192.0.2.10-254, then 198.51.100.1-254 and 203.0.113.1-254.
constexpr int kAllDeviceAddresses = 245 + 254 + 254;

std::string device_address(int i, int addresses = kDeviceAddresses);

// Configures both ends of an already created lab for `devices` devices on
// `addresses` addresses (at most kAllDeviceAddresses). False (with why) when
// a step fails.
bool setup_device_link(NetnsLab &lab, int devices, std::string &why,
                       int addresses = kDeviceAddresses);

// Framed device i as the broadcast tests use it: id 0x80000000 + i, model
// 0x0051, MAC 02:5E:7A:10:hi:lo, 40-byte search replies.
devsim::DeviceConfig lab_framed_device(int i, int addresses = kDeviceAddresses);

} // namespace lab
