// Export and copy of the window's lists: File > "Export List..." writes the
// rows the list shows (the device list, or the IP Address Report list in
// that mode) to a CSV or JSON file; the device list's context menu copies
// the selected rows' addresses or the rows themselves to the clipboard.
// Texts come from the plain export logic (list_export.h); no password is
// ever read for them.
#pragma once
#include <QString>
#include <functional>

#include "list_export.h"

class QWidget;

namespace sorvel {

class TFMain;

// Asks for the file to write; filter is the offered filter list on entry and
// the chosen one on return. An empty path: the user cancelled. Tests replace
// it so that no file dialog blocks them.
using SaveFileAsk = std::function<QString(QWidget *parent, QString &filter)>;
void set_save_file_ask(SaveFileAsk ask);

// The rows the window shows in its current mode, in their shown order; with
// selected_only only the selected ones. Rows without a device record behind
// them (a remembered device that does not answer) are left out.
ExportTable shown_table(TFMain &win, bool selected_only);

// The export's format by the file name's extension (".json", ".csv"); a name
// without either takes the chosen filter's and gets its extension.
enum class ExportFormat { csv, json };
ExportFormat export_format(QString &path, const QString &filter);

void export_list(TFMain &win);

enum class CopyWhat { ip_address, mac_address, rows };
// Copies the selected device rows: LAN IP or MAC addresses one per line, or
// the rows tab-separated with a header line.
void copy_selection(TFMain &win, CopyWhat what);

// Adds "Export List..." to the File menu and the copy items to the device
// list's context menu (enabled while rows are selected).
void install_list_export(TFMain &win);

} // namespace sorvel
