// The window's File > "Back Up Settings..." and "Restore Settings..." items,
// which run the SettingsBackupCommand and SettingsRestoreCommand over the
// window's context.
#pragma once

namespace sorvel {

class TFMain;

// Adds File > "Back Up Settings..." and "Restore Settings..." before Exit.
void install_settings_backup(TFMain &win);

} // namespace sorvel
