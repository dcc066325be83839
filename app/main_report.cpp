// The IP Address Report mode: settings, Go, Stop, Clear and the 100 ms poll
// that takes one report datagram per tick.
#include <QDialog>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidgetItem>

#include "dslist.h"
#include "help_window.h"
#include "device_api.h"
#include "ds_text.h"
#include "iploc_form.h"
#include "list_view.h"
#include "main_window.h"
#include "message_box.h"
#include "report_rows.h"

namespace sorvel {

void TFMain::m_iploc_setExecute()
{
    Tm_iploc_form dialog(this);
    dialog.port = static_cast<uint16_t>(ip_report_port);
    // F1 in the dialog opens its help topic.
    auto *help = new QShortcut(QKeySequence::HelpContents, &dialog);
    connect(help, &QShortcut::activated, this, [this] { show_help(kHelpReportSettings); });
    dialog.on_accept = [this](uint16_t port) {
        ip_report_port = port;
        save_report_port();
        set_report_running(false);   // the title shows the stopped state with the new port
    };
    if (dialog.exec() == QDialog::Accepted)
        ip_report_port = dialog.port;
}

void TFMain::m_iploc_goExecute()
{
    // The listener binds the port the title and the help name.
    int32_t sock = -1;
    if (m_api.report_open(&sock, 0, ip_report_port) != VUVE_OK) {
        show_message(this, MsgType::error, 307);
        return;
    }
    m_report_socket = sock;
    set_report_running(true);
    m_iploc_timer->start();
}

void TFMain::m_iploc_stopExecute()
{
    set_report_running(false);
    m_iploc_timer->stop();
    if (m_report_socket != -1)
        m_api.report_close(m_report_socket);
    m_report_socket = -1;
}

void TFMain::m_iploc_clearExecute()
{
    m_list.ds_report_clear();
    m_ListView_ip->clear();
    update_actions();
}

void TFMain::m_iploc_timerTimer()
{
    if (m_report_socket == -1)
        return;
    _IPREPORT report{};
    if (m_api.report_poll(m_report_socket, &report) != VUVE_OK)
        return;
    const std::pair<int32_t, bool> merged = m_list.ds_report_merge(report);
    show_report_entry(merged.first, merged.second);
}

void TFMain::show_report_entry(int pos, bool is_new)
{
    const _IPLINFO *e = m_list.ds_report_at(pos);
    if (e == nullptr)
        return;
    // The model table names an unknown model "Unknown model" itself.
    const char *name = m_api.model_name(e->report.id, e->report.model);
    const QString model = QString::fromLatin1(name != nullptr ? name : "Unknown model");
    const QStringList cells = report_row_texts(*e, pos, model);

    m_ListView_ip->setUpdatesEnabled(false);
    QTreeWidgetItem *row = nullptr;
    if (is_new) {
        row = new ListRow;
        row->setData(kRepNo, kRowDataRole, pos);
        m_ListView_ip->addTopLevelItem(row);
    } else {
        for (int i = 0; i < m_ListView_ip->topLevelItemCount(); ++i) {
            QTreeWidgetItem *r = m_ListView_ip->topLevelItem(i);
            if (m_ListView_ip->row_data(*r) == pos) {
                row = r;
                break;
            }
        }
    }
    if (row != nullptr) {
        for (int c = 0; c < cells.size() && c < m_ListView_ip->columnCount(); ++c)
            row->setText(c, cells[c]);
    }
    // Keep the rows in the order of the column the list is sorted by.
    if (row != nullptr)
        apply_sort(m_ListView_ip, m_ip_sort_column, m_ListView_ip->sort_tag(m_ip_sort_column));
    m_ListView_ip->setUpdatesEnabled(true);
}

} // namespace sorvel
