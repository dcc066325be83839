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
// Device i answers from one of this many addresses (192.0.2.10 onwards);
// adding one address per device would make the set-up slow.
constexpr int kDeviceAddresses = 200;

std::string device_address(int i);

// Configures both ends of an already created lab for `devices` devices.
// False (with why) when a step fails.
bool setup_device_link(NetnsLab &lab, int devices, std::string &why);

// Framed device i as the broadcast tests use it: id 0x80000000 + i, model
// 0x0051, MAC 02:5E:7A:10:hi:lo, 40-byte search replies.
devsim::DeviceConfig lab_framed_device(int i);

} // namespace lab
