// The header context menu of a list: one checkable item per column, to show
// or hide it. The last visible column cannot be hidden. A column shown again
// comes back at the width it had (the header keeps it, and its saved state
// keeps it across a restart).
#pragma once
#include <functional>

class QMenu;
class QTreeWidget;

namespace sorvel {

// changed: called after a column was shown or hidden.
void install_column_menu(QTreeWidget *list, std::function<void()> changed = {});
// The menu for the list's header as it is now (for tests and the key).
QMenu *column_menu(QTreeWidget *list);

} // namespace sorvel
