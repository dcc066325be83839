// The logic of the Assign IP command without widgets: the sequential fill of
// the address grid, and the check and plan of the grid's rows when the user
// confirms (the command layer's address rules, with the window's messages).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address_rules.h"
#include "command_plan.h"

namespace sorvel {

// First-octet class of an address (network byte order), as the window's
// messages name it: 224-247 multicast, 248-255 reserved.
enum class IpClass { normal, multicast, reserved };
IpClass ip_class(uint32_t ip);

// One device row of the grid: the texts of its address, netmask and gateway
// cells, its MAC text, its model id and feature bits, and where known the
// values the device has now (only changed values are sent).
struct AssignRow {
    std::string mac;
    std::string ip;
    std::string netmask;
    std::string gateway;
    uint32_t id = 0;
    uint32_t features = 0;
    std::optional<AddressRequest::Current> current;
};

// "Assign IP Sequentially": fills every row from row 0's cells, adding one to
// the last octet per row (255 wraps to 0 without carry). Returns false, and
// changes nothing, when row 0's address is no host address.
bool assign_sequential_fill(std::vector<AssignRow> &rows);

// The plan of the rows: static addresses (or DHCP for all), with the
// addresses that other listed devices hold.
Plan assign_plan(const std::vector<AssignRow> &rows, bool dhcp,
                 const std::vector<uint32_t> &held = {});

// What the OK check decided. A refused row keeps the dialog open, so that
// the user corrects it without typing the other rows again.
struct AssignCheck {
    enum Verdict { pass, keep_open } verdict = pass;
    std::string message;   // the error text shown, empty when every row passed
    int check = 0;         // last value written to the window's check (1, -1, or 0 untouched)
    int row = 0;           // the refused row (from 1), 0 when every row passed
    Refused refused;       // the layer's reason for the refused row
};
AssignCheck assign_check_rows(const std::vector<AssignRow> &rows, bool dhcp,
                              const std::vector<uint32_t> &held = {});

} // namespace sorvel
