// The remembered devices of the window: every device listed as "Fixed" (found
// by a search at its address) is kept in the settings and searched again by
// address when the window starts, unless Options turn that off. A remembered
// device that does not answer then stays listed as a grey row, "not
// answering", that no command can select, until it answers or the context
// menu's "Forget Device" removes it from the settings and the list.
#pragma once
#include <QList>
#include <QObject>
#include <vector>

#include "remembered_list.h"

class QAction;
class QTreeWidgetItem;

namespace sorvel {

class TFMain;
struct _DSONEINFO;

// Column 0 of a grey row: the remembered address (network order) it stands for.
constexpr int kRememberedRole = Qt::UserRole + 40;

class RememberedDevices : public QObject {
    Q_OBJECT
public:
    explicit RememberedDevices(TFMain &win);

    // Searches each remembered device by address, one after the other, as
    // Search IP does (without its "not found" message), then lists the silent
    // ones as grey rows. Nothing when the option is off or none is stored.
    void search_at_start();
    // While the device rows are rebuilt: remembers the listed Fixed devices
    // and appends a grey row for each silent one that is still not listed.
    void add_rows(QList<QTreeWidgetItem *> &rows);
    // The rows "Forget Device" acts on: the grey row that is current, else the
    // selected remembered rows.
    QList<QTreeWidgetItem *> forget_targets() const;
    // A listed device that is remembered: found at its address this run, or
    // stored from an earlier one (and perhaps found by a broadcast now).
    bool remembered(const _DSONEINFO &record) const;
    void forget();

    const std::vector<RememberedDevice> &devices() const { return m_devices; }
    QAction *m_forget = nullptr;

private:
    void search_next(size_t i);
    bool listed(const RememberedDevice &d) const;

    TFMain &m_win;
    std::vector<RememberedDevice> m_devices;   // as stored
    std::vector<RememberedDevice> m_pending;   // searched at start
    std::vector<RememberedDevice> m_silent;    // searched at start, no answer yet
};

// Creates the window's RememberedDevices (loading the stored list) and adds
// "Forget Device" to the device list's context menu.
void install_remembered_devices(TFMain &win);
// Starts the search of the remembered devices once the window is shown.
void search_remembered_devices(TFMain &win);
// The rebuild hook: see RememberedDevices::add_rows.
void add_remembered_rows(TFMain &win, QList<QTreeWidgetItem *> &rows);
// Whether the record's row is "Fixed": a remembered device.
bool is_remembered_row(TFMain &win, const _DSONEINFO &record);
// The grey rows of the device list (not counted as listed devices).
int silent_row_count(const TFMain &win);

} // namespace sorvel
