// The web console and telnet commands: they build a dotted address from a
// device record or a parsed list cell, make a device found by broadcast
// reachable, and hand a URL or the telnet client to the launch layer.
#pragma once
#include <cstdint>

#include "window_context.h"

namespace sorvel {

class Launcher;

class LaunchCommand : public WindowCommand {
public:
    using WindowCommand::WindowCommand;

    void http();
    void https();
    // Telnet to the selected device's or report row's LAN or WAN address.
    void telnet(bool wan);

    Launcher *m_launcher = nullptr;   // launch layer; nullptr: system_launcher()

private:
    Launcher &launcher() const;
    void make_reachable(const _DSONEINFO &rec);
    void make_report_row_reachable(const QTreeWidgetItem &row, uint32_t address);
    void start_telnet(uint32_t address);
};

} // namespace sorvel
