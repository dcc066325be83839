// The IP Address Report commands: settings, Go, Stop, Clear, and the poll
// that takes one report datagram per tick of the window's timer.
#pragma once
#include <cstdint>

#include "window_context.h"

namespace sorvel {

class ReportCommand : public WindowCommand {
public:
    using WindowCommand::WindowCommand;

    void settings();
    void go();
    void stop();
    void clear();
    void poll();

    int32_t m_report_socket = -1;   // the listener's socket while running
};

} // namespace sorvel
