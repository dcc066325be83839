// Assign IP: the dialog Tm_assign_ip collects and checks the new addresses;
// the command then queues, per selected device, the configuration steps in a
// progress dialog and reports the outcome. Success is followed by a
// broadcast search that shows the devices at their new addresses.
#pragma once
#include "window_context.h"

class QDialog;

namespace sorvel {

class SearchCommand;

class AssignIpCommand : public WindowCommand {
public:
    AssignIpCommand(WindowContext &win, SearchCommand &search)
        : WindowCommand(win), m_search(search)
    {
    }

    void run();

    QDialog *m_assign_dialog = nullptr;   // the dialog while the command runs
    int m_assign_check = 0;               // the dialog's OK check: < 0 refused

private:
    SearchCommand &m_search;
};

} // namespace sorvel
