/*
 * Shows the operation log as a table that grows while the window exists and can be narrowed to one
 * device. The log's listener may run on any thread and merely queues a refresh; refresh, on the
 * window's thread, fetches the entries after m_last_seq and hands each to add_row. add_row also
 * keeps the device box up to date, and the device chosen there decides which rows are hidden. The
 * OpLog must outlive the window, whose destructor still calls it.
 */
#include "log_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>

#include "op_log.h"

namespace sorvel {
namespace {

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// The entry's time point is counted in milliseconds since the epoch and shown in the computer's
// local time.
QString time_text(const OpEntry &e)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(e.time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A step that worked ("success", "answered", "2 devices answered"); the
// others stand out.
bool worked(const OpEntry &e)
{
    const std::string &r = e.result;
    // Judged by the wording of the result: "2 devices answered" contains " answered" and passes,
    // while "no device answered" contains it too and is ruled out by its beginning. A change to
    // those texts must be matched here, or rows change colour.
    return r.rfind("success", 0) == 0 || r.rfind("answered", 0) == 0 ||
           (r.find(" answered") != std::string::npos && r.rfind("no device", 0) != 0);
}

} // namespace

LogWindow::LogWindow(OpLog &log, QWidget *parent)
    : QDialog(parent), m_lines(new QTreeWidget(this)), m_device(new QComboBox(this)),
      m_file(new QLabel(this)), m_close(new QPushButton(tr("&Close"), this)),
      m_log(log)
{
    setObjectName(QStringLiteral("FLog"));
    setWindowTitle(tr("Log"));
    setAccessibleDescription(tr("What was sent to which device and what it answered, newest last"));
    m_lines->setAccessibleName(tr("Log entries"));
    m_lines->setAccessibleDescription(
        tr("One row per step sent or answer received: time, model, MAC and IP "
           "address, step and result"));
    setSizeGripEnabled(true);
    m_lines->setObjectName(QStringLiteral("m_lines"));
    m_device->setObjectName(QStringLiteral("m_device"));
    m_file->setObjectName(QStringLiteral("m_file"));
    m_close->setObjectName(QStringLiteral("m_close"));

    m_lines->setColumnCount(kLogColumns);
    m_lines->setHeaderLabels({tr("Time"), tr("Model"),
                              tr("MAC Address"), tr("IP Address"),
                              tr("Step"), tr("Result")});
    m_lines->setRootIsDecorated(false);
    m_lines->setUniformRowHeights(true);
    m_lines->setAlternatingRowColors(true);
    m_lines->setSelectionMode(QAbstractItemView::ExtendedSelection);
    const int widths[kLogColumns] = {140, 110, 130, 120, 220, 200};
    for (int c = 0; c < kLogColumns; ++c)
        m_lines->setColumnWidth(c, widths[c]);
    m_lines->header()->setStretchLastSection(true);

    // Ctrl+C and the context menu copy the selected lines as the file has
    // them, for a report or a ticket.
    m_copy = new QAction(tr("&Copy"), m_lines);
    m_copy->setObjectName(QStringLiteral("m_copy"));
    m_copy->setShortcut(QKeySequence::Copy);
    // Limits Ctrl+C to the time the list has the focus, so that text selected in the file label
    // can still be copied with the same key.
    m_copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copy, &QAction::triggered, this, [this] {
        QString text;
        // Goes through the rows in list order, not in the order of selection, and skips those the
        // device filter hides.
        for (int i = 0; i < m_lines->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = m_lines->topLevelItem(i);
            if (!row->isSelected() || row->isHidden())
                continue;
            QStringList fields;
            for (int c = 0; c < kLogColumns; ++c)
                fields << row->text(c);
            text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
        // With nothing selected the clipboard keeps what it had.
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text);
    });
    m_lines->addAction(m_copy);
    m_lines->setContextMenuPolicy(Qt::ActionsContextMenu);

    // This item carries no data, and an empty string from currentData() is what the filter reads
    // as "no restriction".
    m_device->addItem(tr("All devices"));
    m_device->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_device, &QComboBox::currentIndexChanged, this, [this] { apply_filter(); });
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_file->setWordWrap(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *label = new QLabel(tr("&Device:"), this);
    label->setBuddy(m_device);
    top->addWidget(label);
    top->addWidget(m_device);
    top->addStretch(1);
    layout->addLayout(top);
    layout->addWidget(m_lines, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_file, 1);
    bottom->addWidget(m_close);
    layout->addLayout(bottom);
    resize(960, 420);

    // The log tells from the thread that adds an entry; the window takes the
    // new entries on its own thread, once per burst.
    m_listen_id = m_log.listen([this] {
        // Only the caller that turns the flag from false to true posts an event: of ten entries
        // added before the window gets its turn, the first posts and the other nine find the flag
        // set.
        if (!m_posted.exchange(true, std::memory_order_acq_rel))
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the refresh, not after: an entry arriving while refresh runs
                    // then posts another event. Clearing it afterwards could leave such an entry
                    // unseen until the next one.
                    m_posted.store(false, std::memory_order_release);
                    refresh();
                },
                Qt::QueuedConnection);
    });
    refresh();
}

LogWindow::~LogWindow()
{
    // Before QObject drops the events still posted to this window: no
    // listener call is running or starts after this.
    m_log.unlisten(m_listen_id);
}

void LogWindow::refresh()
{
    const std::vector<OpEntry> fresh = m_log.since(m_last_seq);
    if (!fresh.empty()) {
        QScrollBar *bar = m_lines->verticalScrollBar();
        // Taken before rows are added, as they move the maximum. A user who has scrolled up to
        // read is left there; one at the end follows the new entries.
        const bool at_end = bar->value() >= bar->maximum();
        for (const OpEntry &e : fresh)
            add_row(e);
        // Relies on since() returning the entries oldest first.
        m_last_seq = fresh.back().seq;
        // As many rows as the log holds: the oldest go first.
        const int extra = m_lines->topLevelItemCount() - static_cast<int>(m_log.ring_max());
        // takeTopLevelItem hands over ownership, so the row has to be deleted here. Its device
        // stays in the box even when no row of it is left.
        for (int i = 0; i < extra; ++i)
            delete m_lines->takeTopLevelItem(0);
        if (at_end)
            m_lines->scrollToBottom();
    }
    // Done even without new entries, since the file's state can change on its own.
    show_file_state();
}

void LogWindow::add_row(const OpEntry &e)
{
    auto *row = new QTreeWidgetItem;
    row->setText(kLogTime, time_text(e));
    row->setText(kLogModel, qs(e.model));
    row->setText(kLogMac, qs(e.mac));
    row->setText(kLogIp, qs(e.ip));
    row->setText(kLogStep, qs(e.step));
    row->setText(kLogResult, qs(e.result));
    row->setToolTip(kLogResult, qs(e.result));
    row->setToolTip(kLogStep, qs(e.step));
    if (!worked(e))
        row->setForeground(kLogResult, QColor(0xB0, 0x20, 0x20));
    m_lines->addTopLevelItem(row);

    const QString mac = qs(e.mac);
    if (!mac.isEmpty()) {
        // The device's item names its latest address and model.
        QString text = mac;
        // Address and model both known give "mac  (ip, model)"; with one of them missing the comma
        // goes too, and with neither the MAC stands alone.
        if (!e.ip.empty() || !e.model.empty())
            text += QStringLiteral("  (") + qs(e.ip) +
                    (e.ip.empty() || e.model.empty() ? QString() : QStringLiteral(", ")) +
                    qs(e.model) + QStringLiteral(")");
        auto it = m_device_items.find(mac);
        if (it == m_device_items.end()) {
            m_device->addItem(text, mac);
            // The stored position stays right because items are only appended; removing or sorting
            // them would break this map.
            m_device_items.insert(mac, m_device->count() - 1);
        } else {
            m_device->setItemText(it.value(), text);
        }
    }
    // Applies the current choice to the new row, by the same rule as apply_filter. It must follow
    // addTopLevelItem, as setHidden has no effect on an item outside a tree. An entry without a
    // MAC is hidden while a device is chosen.
    const QString want = m_device->currentData().toString();
    row->setHidden(!want.isEmpty() && want != mac);
}

void LogWindow::apply_filter()
{
    const QString want = m_device->currentData().toString();
    for (int i = 0; i < m_lines->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_lines->topLevelItem(i);
        row->setHidden(!want.isEmpty() && row->text(kLogMac) != want);
    }
    m_lines->scrollToBottom();
}

void LogWindow::show_file_state()
{
    QString path = qs(m_log.file_path());
    // The home folder as ~, as the user would type it.
    const QString home = QDir::homePath();
    // The added slash keeps a neighbour with the same beginning intact: with the home /home/u,
    // /home/u/a.log becomes ~/a.log but /home/u2/a.log stays. A home of "/" is not shortened.
    if (home.size() > 1 && path.startsWith(home + QLatin1Char('/')))
        path = QStringLiteral("~") + path.mid(home.size());
    const QString error = qs(m_log.file_error());
    // An error outranks the path, so the label does not claim a file is written when it is not.
    if (!error.isEmpty())
        m_file->setText(tr("Not written to a file: ") + error);
    else if (path.isEmpty())
        m_file->setText(tr("Kept in this window only (no log file)."));
    else
        m_file->setText(tr("Also written to ") + path);
}

// Returns an action owned by owner that the caller still has to place in a menu. The window is
// made at the first trigger as a child of owner and reused afterwards: closing just hides it, so
// it goes on collecting entries.
QAction *log_window_action(QWidget *owner)
{
    auto *action = new QAction(LogWindow::tr("&Log"), owner);
    action->setObjectName(QStringLiteral("m_log_menu"));
    action->setToolTip(LogWindow::tr("What was sent to which device and what it answered"));
    QObject::connect(action, &QAction::triggered, owner, [owner] {
        auto *win = owner->findChild<LogWindow *>(QString(), Qt::FindDirectChildrenOnly);
        if (win == nullptr)
            win = new LogWindow(op_log(), owner);
        win->show();
        // An already open window may lie behind others, where show() alone would change nothing.
        win->raise();
        win->activateWindow();
    });
    return action;
}

} // namespace sorvel
