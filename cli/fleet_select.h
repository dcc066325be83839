// Which devices a fleet command works on, without the network: inventories
// (the CSV and JSON that `sorvel search` and the window's export write), the
// match of a selection against the devices a search found, the address
// sequence of `set --address-from`, and per-device password files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "refusal.h"

namespace sorvel {

// One row of an inventory: the keys it needs (a MAC or a LAN address) and
// the model when the row names one. MACs are kept as mac_text writes them.
struct InventoryEntry {
    std::string mac;
    std::string lan_ip;
    std::string model;
};

// Reads an inventory: a JSON array of device objects, {"devices": [...]} as
// `sorvel search --json` writes it, or CSV with a header row. Unknown keys
// are ignored; every row needs "mac" or "lan_ip". Returns false and sets
// error (naming the row) when the text is none of these.
bool parse_inventory(std::string_view text, std::vector<InventoryEntry> &out, std::string &error);

// A MAC address in any usual spelling ("02-5e-7a-00-00-01", "025E.7A00.0001"
// is not one) as mac_text writes it, or empty when the text is none.
std::string normalize_mac(std::string_view text);

// What the command line asked for.
struct Selection {
    std::vector<std::string> addresses;   // in the order given
    bool all = false;                     // every device a broadcast search finds
    std::vector<std::string> models;      // model names; alone they select from a broadcast search
    std::string inventory;                // path of an inventory file

    bool empty() const { return addresses.empty() && !all && models.empty() && inventory.empty(); }
    // One address and nothing else: the single-device form of the commands.
    bool single() const
    {
        return addresses.size() == 1 && !all && models.empty() && inventory.empty();
    }
    // Whether a broadcast search is needed to find the devices.
    bool needs_broadcast() const { return all || (addresses.empty() && inventory.empty()); }
};

// A device a search found, as the selection sees it.
struct Candidate {
    std::string mac;
    std::string lan_ip;
    std::string model;   // the model table's name, empty when unknown
};

// What was selected: indexes into the found devices, in the order the
// selection lists them (addresses and inventory rows in their order, then
// the devices of a broadcast search by LAN address), each once; and a line
// for every address or inventory row that no found device matched. A
// broadcast search (--all, or --model alone) takes only devices of models
// the model table knows, as `search` and the window list them; without
// --model the others it found are left_out (indexes, by LAN address). A device named by its
// address or an inventory row is taken whatever its model: the command's
// plan decides.
struct Match {
    std::vector<size_t> chosen;
    std::vector<std::string> missing;
    std::vector<size_t> left_out;
};
Match match_selection(const Selection &sel, const std::vector<InventoryEntry> &inventory,
                      const std::vector<Candidate> &found);

// The addresses first, first+1, ... for count devices: the last octet counts
// on and wraps from 255 to 0 without carry, as the window's sequential
// assignment does, and the window's checks refuse the same addresses. Returns
// false when the first is no address or one of them is refused, with the
// address, its device's place and why in error, and the command layer's
// reason in reason (Refusal::none for a text that is no address).
bool address_sequence(const std::string &first, size_t count, std::vector<uint32_t> &out,
                      std::string &error, Refusal &reason);

// Passwords read from a file: either one password for every device (the
// first line, the form a single device's password file has) or one line per
// device, "KEY PASSWORD", where KEY is a MAC address, a LAN address or "*"
// for every device no other line names; a KEY alone names a device without
// a password (an open device: its login sends the empty password). A file
// is keyed per device when its first line starts with a key and one of its
// lines holds a key and a password. Empty lines and lines starting with "#"
// are skipped. The texts are wiped when the book is destroyed.
class PasswordBook {
public:
    PasswordBook() = default;
    ~PasswordBook();
    PasswordBook(const PasswordBook &) = delete;
    PasswordBook &operator=(const PasswordBook &) = delete;

    // Parses text; false with error (naming the line) for a keyed file with
    // a line that has no usable key or a password longer than 16 bytes.
    // A device without a password is found with the empty password.
    bool parse(std::string_view text, std::string &error);
    // One password for every device (a password read from elsewhere).
    void set_single(std::string_view password);
    bool keyed() const { return m_keyed; }
    // The password for the device, or nullptr when the file has none for it.
    const std::string *find(const std::string &mac, const std::string &lan_ip) const;

private:
    void wipe();
    bool m_keyed = false;
    std::map<std::string, std::string> m_by_key;   // normalized MAC, dotted address or "*"
};

} // namespace sorvel
