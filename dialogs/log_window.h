// The Log window: the latest entries of the operation log (what was sent to
// which device and what it answered), new ones added as they come, with a
// filter by device.
#pragma once
#include <QDialog>
#include <QHash>
#include <atomic>
#include <cstdint>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace sorvel {

class OpLog;
struct OpEntry;

// Columns of the Log window's list.
enum LogColumn { kLogTime, kLogModel, kLogMac, kLogIp, kLogStep, kLogResult, kLogColumns };

class LogWindow : public QDialog {
    Q_OBJECT
public:
    explicit LogWindow(OpLog &log, QWidget *parent = nullptr);
    ~LogWindow() override;

    QTreeWidget *m_lines;    // one row per entry, oldest first
    QComboBox *m_device;     // "All devices", then one item per MAC address seen
    QLabel *m_file;          // where the entries are written, or why they are not
    QPushButton *m_close;
    QAction *m_copy;         // the selected lines to the clipboard, tab-separated

    // Adds the entries that came since the last call. Runs on the log's
    // queued notice as well.
    void refresh();

private:
    void add_row(const OpEntry &e);
    void apply_filter();
    void show_file_state();

    OpLog &m_log;
    int m_listen_id = 0;
    uint64_t m_last_seq = 0;
    std::atomic<bool> m_posted{false};
    QHash<QString, int> m_device_items;   // MAC -> item of m_device
};

// The "Log" menu item of owner's menu: opens owner's Log window over the
// process's operation log (one window, raised when open already).
QAction *log_window_action(QWidget *owner);

} // namespace sorvel
