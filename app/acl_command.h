// Configure ACL: reads the first selected device's accessible-IP list into
// the work record, lets the user edit it in TVkACLForm, and on OK writes it
// back, saves and restarts the device. A legacy device's whole table (up to
// 40 rules) is read and written by its own steps. Models that keep their rules per
// serial port need no log-in and are searched again afterwards, since they
// come back from the restart with their list in force.
#pragma once
#include <cstdint>

#include "window_context.h"

namespace sorvel {

class SearchCommand;

class AclCommand : public WindowCommand {
public:
    AclCommand(WindowContext &win, SearchCommand &search) : WindowCommand(win), m_search(search)
    {
    }

    void run();

private:
    void edit(_DSONEINFO *device, int32_t index, bool no_login);
    void write(int32_t index, bool no_login);

    SearchCommand &m_search;
};

} // namespace sorvel
