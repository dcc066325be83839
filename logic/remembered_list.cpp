/*
 * Checks the texts of a device entry, and adds, finds and drops entries in a list the caller owns.
 * A device is recognised by its address or its MAC. MACs are compared as exact text and
 * remembered_from_texts stores them in upper case, so lookups need that form too. remember_device
 * and forget_device return whether the list changed.
 */
#include "remembered_list.h"

#include <algorithm>
#include <cctype>

#include "ds_text.h"

namespace sorvel {

namespace {

constexpr size_t kModelMax = 64;

bool mac_valid(const std::string &mac)
{
    if (mac.size() != 17)
        return false;
    for (size_t i = 0; i < mac.size(); ++i) {
        const auto c = static_cast<unsigned char>(mac[i]);
        // Every third character (index 2, 5, 8, 11, 14) must be a colon and the others hex digits.
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(c))
            return false;
    }
    return true;
}

bool same_device(const RememberedDevice &a, const RememberedDevice &b)
{
    if (a.address == b.address)
        return true;
    // Two entries without a MAC match by address only; two empty texts do not make them the same
    // device.
    return !a.mac.empty() && a.mac == b.mac;
}

} // namespace

std::optional<RememberedDevice> remembered_from_texts(const std::string &address,
                                                      const std::string &mac,
                                                      const std::string &model)
{
    const std::optional<uint32_t> ip = parse_ipv4(address);
    if (!ip || !is_host_ip(*ip))
        return std::nullopt;
    RememberedDevice d;
    d.address = *ip;
    // A malformed MAC does not refuse the entry: it is kept with its address alone.
    if (mac_valid(mac)) {
        d.mac = mac;
        std::transform(d.mac.begin(), d.mac.end(), d.mac.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    d.model = model.substr(0, kModelMax);
    return d;
}

bool remember_device(std::vector<RememberedDevice> &list, const RememberedDevice &device)
{
    for (const RememberedDevice &d : list) {
        if (d.address == device.address && d.mac == device.mac && d.model == device.model)
            return false;   // known as it is
    }
    // Entries for the same device, at its old address or under its address,
    // give way to the new one, which takes the first one's place.
    auto first = std::find_if(list.begin(), list.end(),
                              [&](const RememberedDevice &d) { return same_device(d, device); });
    if (first == list.end()) {
        list.push_back(device);
        return true;
    }
    *first = device;
    // The search starts behind the entry just written, which would otherwise match itself and be
    // erased. If one entry has the new MAC and a later one the new address, the first is
    // overwritten and the second dropped, leaving one.
    const auto pos = first - list.begin();
    list.erase(std::remove_if(list.begin() + pos + 1, list.end(),
                              [&](const RememberedDevice &d) { return same_device(d, device); }),
               list.end());
    return true;
}

bool is_remembered(const std::vector<RememberedDevice> &list, uint32_t address,
                   const std::string &mac)
{
    return std::any_of(list.begin(), list.end(), [&](const RememberedDevice &d) {
        // A stored MAC decides alone, so another device that now has the remembered address is not
        // taken for it.
        return d.mac.empty() ? d.address == address : d.mac == mac;
    });
}

bool forget_device(std::vector<RememberedDevice> &list, uint32_t address, const std::string &mac)
{
    const size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const RememberedDevice &d) {
                                  // Wider than is_remembered: an equal address is enough, even
                                  // when the entry has a different MAC.
                                  return d.address == address || (!mac.empty() && d.mac == mac);
                              }),
               list.end());
    return list.size() != before;
}

} // namespace sorvel
