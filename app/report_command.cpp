#include "report_command.h"

#include "device_api.h"
#include "dslist.h"
#include "help_window.h"
#include "iploc_form.h"
#include "message_box.h"

namespace sorvel {

void ReportCommand::settings()
{
    Tm_iploc_form dialog(parent());
    dialog.port = static_cast<uint16_t>(m_win.report_port());
    // F1 in the dialog opens its help topic.
    dialog.setProperty(kHelpContextProperty, kHelpReportSettings);
    dialog.on_accept = [this](uint16_t port) {
        m_win.set_report_port(port);
        m_win.save_report_port();
        m_win.set_report_running(false);   // the title shows the stopped state with the new port
    };
    if (dialog.exec() == QDialog::Accepted)
        m_win.set_report_port(dialog.port);
}

void ReportCommand::go()
{
    // The listener binds the port the title and the help name.
    int32_t sock = -1;
    if (api().report_open(&sock, 0, m_win.report_port()) != VUVE_OK) {
        show_message(parent(), MsgType::error, 307);
        return;
    }
    m_report_socket = sock;
    m_win.set_report_running(true);
    m_win.set_report_polling(true);
}

void ReportCommand::stop()
{
    m_win.set_report_running(false);
    m_win.set_report_polling(false);
    if (m_report_socket != -1)
        api().report_close(m_report_socket);
    m_report_socket = -1;
}

void ReportCommand::clear()
{
    list().ds_report_clear();
    m_win.clear_report_rows();
    m_win.update_actions();
}

void ReportCommand::poll()
{
    if (m_report_socket == -1)
        return;
    _IPREPORT report{};
    if (api().report_poll(m_report_socket, &report) != VUVE_OK)
        return;
    const std::pair<int32_t, bool> merged = list().ds_report_merge(report);
    m_win.show_report_entry(merged.first, merged.second);
}

} // namespace sorvel
