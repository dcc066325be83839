/*
 * Maps numbered simulated devices to addresses and configures both ends of the vh0/vd0 link for
 * them. setup_device_link and lab_framed_device both take addresses from device_address. Pass both
 * the same `addresses`, or a device may be given an address that vd0 lacks.
 */
#include "device_lab.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace lab {

std::string device_address(int i, int addresses)
{
    const int k = i % addresses;
    if (k < 245)
        return "192.0.2." + std::to_string(10 + k);
    if (k < 245 + 254)
        return "198.51.100." + std::to_string(1 + k - 245);
    return "203.0.113." + std::to_string(1 + k - 245 - 254);
}

bool setup_device_link(NetnsLab &lab, int devices, std::string &why, int addresses)
{
    auto step = [&](const std::string &ns, const std::string &args) {
        if (lab.ip(ns, args))
            return true;
        why = "ip -n " + ns + " " + args + " failed";
        return false;
    };
    if (addresses < 1 || addresses > kAllDeviceAddresses) {
        why = "the lab has " + std::to_string(kAllDeviceAddresses) + " device addresses";
        return false;
    }
    if (!step(lab.host, "addr add " + std::string(kHostAddress) + "/24 dev vh0") ||
        !step(lab.host, "link set vh0 up") || !step(lab.host, "route add default dev vh0"))
        return false;
    // One batch for all addresses: one `ip` a address would make a large
    // lab slow to set up.
    const std::string batch = "/tmp/device-lab-" + std::to_string(getpid()) + ".batch";
    {
        // The enclosing block closes the stream, so the batch is complete on disk before `ip`
        // reads it.
        std::ofstream b(batch);
        // Stopping at `addresses` keeps i from wrapping round to an address already in the batch.
        for (int i = 0; i < addresses && i < devices; ++i) {
            const std::string a = device_address(i, addresses);
            b << "addr add " << a << "/24 dev vd0\n";
        }
    }
    const bool added = step(lab.dev, "-batch " + batch);
    std::remove(batch.c_str());
    return added && step(lab.dev, "link set vd0 up");
}

devsim::DeviceConfig lab_framed_device(int i, int addresses)
{
    devsim::DeviceConfig c;
    c.address = device_address(i, addresses);
    c.id = 0x80000000u + static_cast<uint32_t>(i);
    c.model = 0x0051;
    // Device 300 gets 01:2C as its last two bytes.
    c.mac1 = {0x02, 0x5E, 0x7A, 0x10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    c.reply_form = 40;
    return c;
}

} // namespace lab
