/*
 * Turns the rows shown in the window's current list into a table, and that table into a CSV or
 * JSON file or into clipboard text. Export and copy both go through shown_table(), which walks the
 * view for order, selection and visibility but reads the facts from the records behind the rows,
 * not from the cell texts. install_list_export() adds the menu entries and connects them; it needs
 * the File menu, its exit item and both context menus to exist already.
 */
#include "list_export_actions.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QSaveFile>
#include <sys/stat.h>
#include <cstring>
#include <mutex>

#include "device_api.h"
#include "ds_text.h"
#include "dslist.h"
#include "list_view.h"
#include "main_window.h"
#include "message_box.h"

namespace sorvel {

namespace {

const char *const kCsvFilter = QT_TRANSLATE_NOOP("ListExport", "CSV files (*.csv)");
const char *const kJsonFilter = QT_TRANSLATE_NOOP("ListExport", "JSON files (*.json)");

// Holds the replacement for the file dialog. It starts empty, and while it is empty
// ask_save_file() uses the real dialog.
SaveFileAsk &save_file_ask()
{
    static SaveFileAsk ask;
    return ask;
}

QString ask_save_file(QWidget *parent, QString &filter)
{
    if (save_file_ask())
        return save_file_ask()(parent, filter);
    // Preselects CSV in the dialog.
    QString chosen = QCoreApplication::translate("ListExport", kCsvFilter);
    const QString path = QFileDialog::getSaveFileName(parent, QCoreApplication::translate("ListExport", "Export List"),
                                                      QStringLiteral("sorvel-devices.csv"),
                                                      filter, &chosen);
    // Narrows filter from the offered list to the one chosen. export_format() searches it for
    // *.json, which the full list would contain whatever the user picked.
    filter = chosen;
    return path;
}

// Every fact of a record but its password, read under the record's lock.
DeviceFacts record_facts(DeviceApi &api, const _DSONEINFO &rec)
{
    DeviceFacts f;
    f.flags = rec.flags.load(std::memory_order_acquire);
    {
        // The lock covers only the copies. The flags are atomic and are read without it, and the
        // model name is looked up after it is released.
        std::lock_guard<std::mutex> g(rec.lock);
        f.info = rec.info;
        f.serial_no = rec.serial_no;
        f.netmask = rec.netmask;
        f.gateway = rec.gateway;
        std::memcpy(f.fw_info, rec.fw_info, sizeof f.fw_info);
    }
    const _DSDEVICE info = f.info;
    f.model_name = known_model_name(api, info.id, info.model);
    return f;
}

ReportFacts report_facts(DeviceApi &api, const _IPLINFO &e)
{
    ReportFacts f;
    f.report = e.report;
    f.model_name = known_model_name(api, e.report.id, e.report.model);
    // The first report is not a repeat: a repeat_count of 0 gives 1, and 4 gives 5. The value is
    // widened before the addition.
    f.count = static_cast<int64_t>(e.repeat_count) + 1;
    f.prev_date = e.prev_date;
    f.prev_time = e.prev_time;
    f.last_date = e.last_date;
    f.last_time = e.last_time;
    return f;
}

// Joins one column's cells, found by its key, with a line break between them. A cell that does not
// hold a string adds no line, so there can be fewer lines than rows; an empty string adds a blank
// one.
QString column_lines(const ExportTable &t, const char *key)
{
    size_t c = 0;
    while (c < t.keys.size() && t.keys[c] != key)
        ++c;
    QStringList lines;
    for (const auto &row : t.rows) {
        if (c < row.size()) {
            if (const auto *s = std::get_if<std::string>(&row[c]))
                lines << QString::fromStdString(*s);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Passing an empty function brings the real dialog back.
void set_save_file_ask(SaveFileAsk ask)
{
    save_file_ask() = std::move(ask);
}

ExportTable shown_table(TFMain &win, bool selected_only)
{
    TDsList &list = win.devices();
    const bool search = win.display_mode() == DisplayMode::search;
    ReportListView *view = search ? win.m_ListView_search : win.m_ListView_ip;
    std::vector<DeviceFacts> devices;
    std::vector<ReportFacts> reports;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = view->topLevelItem(i);
        // Selection and visibility are separate states of a row, so a selected row that is hidden
        // is tested for and left out too.
        if ((selected_only && !row->isSelected()) || row->isHidden())
            continue;
        // The row carries its record's position in the device or report list. The row index i
        // cannot stand in for it, since the view has an order of its own.
        const QVariant data = row->data(0, kRowDataRole);
        if (!data.isValid())
            continue;
        const int pos = data.toInt();
        if (search) {
            // A position that no longer has a record behind it is skipped, like a row without one.
            if (const _DSONEINFO *rec = list.ds_device_at(pos))
                devices.push_back(record_facts(win.api(), *rec));
        } else if (const _IPLINFO *e = list.ds_report_at(pos)) {
            reports.push_back(report_facts(win.api(), *e));
        }
    }
    return search ? device_table(devices) : report_table(reports);
}

ExportFormat export_format(QString &path, const QString &filter)
{
    // Lower case first, so list.JSON counts as JSON.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("json"))
        return ExportFormat::json;
    if (suffix == QLatin1String("csv"))
        return ExportFormat::csv;
    // Any other extension is kept and added to: list.txt with the JSON filter becomes
    // list.txt.json, and list with the CSV filter becomes list.csv.
    const bool json = filter.contains(QLatin1String("*.json"));
    path += json ? QStringLiteral(".json") : QStringLiteral(".csv");
    return json ? ExportFormat::json : ExportFormat::csv;
}

void export_list(TFMain &win)
{
    if (win.command_running())
        return;
    QString filter = QCoreApplication::translate("ListExport", kCsvFilter) + QStringLiteral(";;") +
                     QCoreApplication::translate("ListExport", kJsonFilter);
    QString path = ask_save_file(&win, filter);
    if (path.isEmpty())
        return;
    // Taken after the dialog has closed, so the file holds the rows as they are shown now and not
    // as they were when the dialog opened.
    const ExportTable table = shown_table(win, false);
    // export_format() may add an extension to path, so it has to run before the checks and the
    // write below use that path.
    const std::string text =
        export_format(path, filter) == ExportFormat::json ? table_json(table) : table_csv(table);

    // Only a regular file is replaced: the rename below would put a plain
    // file in place of a FIFO or a device such as /dev/null.
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes. It fails for a file that
    // does not exist yet, and that passes as well.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        show_message(&win, MsgType::error,
                     QCoreApplication::translate("ListExport", "The list was not saved to %1: it is not a regular file")
                         .arg(QDir::toNativeSeparators(path)));
        return;
    }
    // Written to a temporary file and renamed over the target only when
    // every byte is on disk: a failed export leaves no half file behind.
    QSaveFile file(path);
    // Each step runs only if the one before it succeeded. A short write counts as a failure, and
    // cancelling then leaves an existing target with its old content.
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok)
        ok = file.write(text.data(), static_cast<qint64>(text.size())) ==
             static_cast<qint64>(text.size());
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (!ok)
        show_message(&win, MsgType::error,
                     QCoreApplication::translate("ListExport", "The list was not saved to %1: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString()));
}

void copy_selection(TFMain &win, CopyWhat what)
{
    // The report list copies its rows; the addresses come from device rows.
    if (what != CopyWhat::rows && win.display_mode() != DisplayMode::search)
        return;
    const ExportTable t = shown_table(win, true);
    // With nothing to copy, the clipboard keeps what it had.
    if (t.rows.empty())
        return;
    QString text;
    switch (what) {
    case CopyWhat::ip_address:
        text = column_lines(t, "lan_ip");
        break;
    case CopyWhat::mac_address:
        text = column_lines(t, "mac");
        break;
    case CopyWhat::rows:
        text = QString::fromStdString(table_tsv(t));
        break;
    }
    QGuiApplication::clipboard()->setText(text);
}

void install_list_export(TFMain &win)
{
    auto *exp = new QAction(QCoreApplication::translate("ListExport", "&Export List..."), &win);
    exp->setObjectName(QStringLiteral("m_menu_export"));
    exp->setToolTip(QCoreApplication::translate("ListExport", "Save the listed rows as CSV or JSON"));
    // The window is the context object, so the connection ends with it and the captured reference
    // is not used afterwards.
    QObject::connect(exp, &QAction::triggered, &win, [&win] { export_list(win); });
    QAction *exit = win.item(QStringLiteral("m_menu_exit"));
    win.m_menu_file->insertAction(exit, exp);
    // Both insertions go before the exit item, which gives Export List, a separator, then the exit
    // item.
    win.m_menu_file->insertSeparator(exit);

    struct Item {
        const char *name;
        const char *caption;
        CopyWhat what;
    };
    // Copy Rows is the window's Copy: the desktop's key in either list.
    auto *copy_rows = new QAction(QCoreApplication::translate("TFMain", "Copy Rows"), &win);
    copy_rows->setObjectName(QStringLiteral("m_copy_action"));
    copy_rows->setShortcuts(QKeySequence::Copy);
    copy_rows->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(copy_rows, &QAction::triggered, &win,
                     [&win] { copy_selection(win, CopyWhat::rows); });
    win.addAction(copy_rows);
    // The menu entries only show the key, as text after the tab. If they had the shortcut
    // themselves, several actions in one window would claim the same key, and Qt would treat it as
    // ambiguous and trigger none of them.
    const QString rows_caption =
        QCoreApplication::translate("TFMain", "Copy &Rows") + QLatin1Char('\t') +
        copy_rows->shortcut().toString(QKeySequence::NativeText);

    // A null caption stands for rows_caption, which is known only at run time because it contains
    // the shortcut's text.
    static const Item items[] = {
        {"m_pop_menu_copy_ip", QT_TRANSLATE_NOOP("ListExport", "Copy IP A&ddress"), CopyWhat::ip_address},
        {"m_pop_menu_copy_mac", QT_TRANSLATE_NOOP("ListExport", "Copy &MAC Address"), CopyWhat::mac_address},
        {"m_pop_menu_copy_rows", nullptr, CopyWhat::rows},
    };
    win.m_pop_menu->addSeparator();
    std::vector<QAction *> copies;
    for (const Item &it : items) {
        auto *a = new QAction(it.caption != nullptr
                                  ? QCoreApplication::translate("ListExport", it.caption)
                                  : rows_caption,
                              &win);
        a->setObjectName(QString::fromLatin1(it.name));
        const CopyWhat what = it.what;
        QObject::connect(a, &QAction::triggered, &win, [&win, what] { copy_selection(win, what); });
        win.m_pop_menu->addAction(a);
        copies.push_back(a);
    }
    // The list of actions is captured by value, as the local vector is gone when the menu opens.
    // The test uses the table and not the bare selection, so selecting only rows without a record
    // leaves the copy items disabled.
    QObject::connect(win.m_pop_menu, &QMenu::aboutToShow, &win, [&win, copies] {
        const bool any = !shown_table(win, true).rows.empty();
        for (QAction *a : copies)
            a->setEnabled(any);
    });

    // The report list's context menu copies its rows too.
    auto *report_copy = new QAction(rows_caption, &win);
    report_copy->setObjectName(QStringLiteral("m_iploc_menu_copy_rows"));
    QObject::connect(report_copy, &QAction::triggered, &win,
                     [&win] { copy_selection(win, CopyWhat::rows); });
    win.m_iploc_menu->addSeparator();
    win.m_iploc_menu->addAction(report_copy);
    // shown_table() follows the display mode, so the same call tests the report rows while that
    // list is shown.
    QObject::connect(win.m_iploc_menu, &QMenu::aboutToShow, &win, [&win, report_copy] {
        report_copy->setEnabled(!shown_table(win, true).rows.empty());
    });
}

} // namespace sorvel
