#include "device_lab.h"

#include <cstdint>

namespace lab {

std::string device_address(int i)
{
    return "192.0.2." + std::to_string(10 + i % kDeviceAddresses);
}

bool setup_device_link(NetnsLab &lab, int devices, std::string &why)
{
    auto step = [&](const std::string &ns, const std::string &args) {
        if (lab.ip(ns, args))
            return true;
        why = "ip -n " + ns + " " + args + " failed";
        return false;
    };
    if (!step(lab.host, "addr add " + std::string(kHostAddress) + "/24 dev vh0") ||
        !step(lab.host, "link set vh0 up") || !step(lab.host, "route add default dev vh0"))
        return false;
    for (int i = 0; i < kDeviceAddresses && i < devices; ++i) {
        if (!step(lab.dev, "addr add " + device_address(i) + "/24 dev vd0"))
            return false;
    }
    return step(lab.dev, "link set vd0 up");
}

devsim::DeviceConfig lab_framed_device(int i)
{
    devsim::DeviceConfig c;
    c.address = device_address(i);
    c.id = 0x80000000u + static_cast<uint32_t>(i);
    c.model = 0x0051;
    c.mac1 = {0x02, 0x5E, 0x7A, 0x10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    c.reply_form = 40;
    return c;
}

} // namespace lab
