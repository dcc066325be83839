// `sorvel apply` and `restore`: a backup of the devices about to change,
// then one device after the other the fields that differ (one save and
// restart), the device found again by its MAC and read back, and rolled
// back when it did not come back as asked; Ctrl-C stops before the next
// device.
#pragma once
#include <string>

#include "fleet.h"

namespace sorvel {

// Runs the file of fo's first positional argument over its devices (the rest
// narrow it); command is "apply" or "restore". Returns the exit code.
int run_apply(FleetOptions &fo, int confirm_timeout, const std::string &command);

} // namespace sorvel
