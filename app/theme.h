// The window's look: System follows the desktop's own style and palette (light
// or dark, as the desktop's platform theme gives them, and as they change);
// Light and Dark draw with Fusion and a palette of their own, whatever the
// desktop uses. The choice is kept in the layout file (key View/Theme).
#pragma once
#include <QPalette>
#include <QString>

class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace sorvel {

class SettingsStore;

enum class Theme { system, light, dark };

// The stored names "system", "light" and "dark"; anything else reads as System.
QString theme_name(Theme theme);
Theme theme_from_name(const QString &name);

Theme load_theme(const SettingsStore &settings);
void save_theme(const SettingsStore &settings, Theme theme);

// Fusion's palettes of the two fixed themes.
QPalette light_palette();
QPalette dark_palette();
// Whether a palette draws light text on a dark window.
bool is_dark(const QPalette &palette);

// Applies a theme to the whole program. The desktop's style and palette are
// noted whenever System is left, so that System brings back what the desktop
// shows by then and goes on following its changes.
void apply_theme(Theme theme);
// The theme applied last (System before any call).
Theme current_theme();

// Gives every picture of the tool bar a light edge, so that dark drawings
// (the standard style's close and media pictures) stay readable on a dark
// window; on a light window the edge melts into the background.
void keep_pictures_readable(QToolBar &bar);

// View > Theme with System, Light and Dark (object names m_theme_system,
// m_theme_light, m_theme_dark), the current one checked; a choice is applied
// at once and saved in `settings`.
QMenu *add_theme_menu(QMenuBar &bar, const SettingsStore &settings, QWidget *owner);

} // namespace sorvel
