// The check every device command makes of the selected devices before it
// starts: is anything selected, is it one device where the command takes
// one, are the devices unlocked, are they all of one model.
#pragma once
#include <cstdint>
#include <vector>

namespace sorvel {

class TDsList;

// A protected device whose password has not been accepted yet.
bool ds_locked(uint16_t flags);

// What a command asks of its selection.
struct SelectionRule {
    bool one_only = false;     // more than one selected device is refused
    bool first_only = false;   // the command works on the first selected device
    bool unlocked = false;     // a locked device is refused
    bool same_model = false;   // every device has the first device's model id
};

enum class SelectionVerdict {
    ok,
    empty,          // nothing selected, or the device the command needs is gone
    one_only,       // more than one device where the command takes one
    locked,         // a device must be unlocked first
    mixed_models,   // the devices are not all of one model
};

// positions: the selected rows' shown-list positions, in the list's order.
// The checks run in this order: empty, one device, then for each device
// (only the first with first_only) locked before model; positions whose
// record is gone are skipped.
SelectionVerdict check_selection(const TDsList &list, const std::vector<int> &positions,
                                 const SelectionRule &rule);

} // namespace sorvel
