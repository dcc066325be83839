// The devices the window remembers: those found by a search at their address
// ("Fixed"), kept in the settings with their address and, for display while
// they do not answer, their MAC address and model. The rules here decide what
// a stored entry must hold and how a device found again updates the list.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

struct RememberedDevice {
    uint32_t address = 0;   // IPv4, network order
    std::string mac;        // "00:11:22:33:44:55", or empty when not known
    std::string model;      // the model as the list showed it; may be empty
};

// An entry from its stored texts (as a settings file holds them, perhaps
// edited by hand): nullopt when the address is not a dotted host address
// (0.x.x.x, x.x.x.0, x.x.x.255 and 255.x.x.x are none); a MAC text that is not
// six colon-separated hex pairs is dropped (upper case kept), the model is
// kept as it is, cut to 64 bytes.
std::optional<RememberedDevice> remembered_from_texts(const std::string &address,
                                                      const std::string &mac,
                                                      const std::string &model);

// Adds a found device, or updates the entry with its MAC address or its
// address (a device moved to a new address keeps one entry; an entry at that
// address for another device gives way). True when the list changed.
bool remember_device(std::vector<RememberedDevice> &list, const RememberedDevice &device);

// Whether a listed device is one of the entries: by its MAC address when the
// entry knows one (a device that moved is still the same device; another one
// at the address is not), else by the address.
bool is_remembered(const std::vector<RememberedDevice> &list, uint32_t address,
                   const std::string &mac);

// Removes the entries with the address or, when mac is not empty, the MAC
// address. True when one was removed.
bool forget_device(std::vector<RememberedDevice> &list, uint32_t address, const std::string &mac);

} // namespace sorvel
