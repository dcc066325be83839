// The backup an apply takes of the devices it is about to change, before it
// sends anything: what they hold now, in a settings file of its own under
// $XDG_STATE_HOME/sorvel/backups/ (beside the operation log), named by the
// time in UTC to the millisecond. The caller writes the file (atomically,
// readable by its owner only).
#pragma once
#include <string>
#include <vector>

#include "settings_document.h"
#include "settings_run.h"

namespace sorvel {

// The document of the devices with changes pending, taken now.
SettingsDocument automatic_backup(const std::vector<PlannedDevice> &devs);

// A new file's path in the backup folder, which is made (mode 0700) where it
// is missing; false with the reason.
bool automatic_backup_path(std::string &path, std::string &why);

} // namespace sorvel
