// The window's File > "Back Up Settings..." item, which runs the
// SettingsBackupCommand over the window's context.
#pragma once

namespace sorvel {

class TFMain;

// Adds File > "Back Up Settings..." before Exit.
void install_settings_backup(TFMain &win);

} // namespace sorvel
