// The logic of the Assign IP command without widgets: the sequential fill of
// the address grid, the checks run when the user confirms, and the
// configuration steps queued for one device.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorvel {

// Devices that take no gateway (LAN interfaces): static addressing only.
constexpr uint32_t kLanOnlyModelA = 0x80005140u;
constexpr uint32_t kLanOnlyModelB = 0x80005240u;
inline bool takes_no_gateway(uint32_t id) { return id == kLanOnlyModelA || id == kLanOnlyModelB; }

// First-octet class of an address (network byte order).
enum class IpClass { normal, multicast, reserved };
IpClass ip_class(uint32_t ip);

// One device row of the grid: the texts of its address, netmask and gateway
// cells, its MAC text and its model id.
struct AssignRow {
    std::string mac;
    std::string ip;
    std::string netmask;
    std::string gateway;
    uint32_t id = 0;
};

// "Assign IP Sequentially": fills every row from row 0's cells, adding one to
// the last octet per row (255 wraps to 0 without carry). Returns false, and
// changes nothing, when row 0's address is no host address.
bool assign_sequential_fill(std::vector<AssignRow> &rows);

// What the OK check decided. A refused row keeps the dialog open, so that
// the user corrects it without typing the other rows again.
struct AssignCheck {
    enum Verdict { pass, keep_open } verdict = pass;
    std::string message;   // the error text shown, empty when every row passed
    int check = 0;         // last value written to the window's check (1, -1, or 0 untouched)
    int row = 0;           // the refused row (from 1), 0 when every row passed
};
AssignCheck assign_check_rows(const std::vector<AssignRow> &rows, bool dhcp);

// One configuration step of a device: code and data.
struct AssignStep {
    int32_t code;
    uint32_t data;
};
// The steps after add_device for one device: old values (e_*) against the
// new ones (w_*).
std::vector<AssignStep> assign_steps(uint32_t features, uint32_t e_ip, uint32_t e_mask,
                                     uint32_t e_gw, uint32_t w_ip, uint32_t w_mask,
                                     uint32_t w_gw);

} // namespace sorvel
