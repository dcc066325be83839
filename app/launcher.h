// The launch layer of the web console and telnet commands: opening a URL in
// the default browser, starting the telnet client in a terminal, and the two
// table changes that make a device found by broadcast reachable. The window
// calls it through this interface so that tests capture what would be
// launched instead of starting a browser or a terminal.
#pragma once
#include <QString>
#include <cstdint>

namespace sorvel {

// Launch results in the shell's terms: 32 and above is success.
constexpr int kLaunchOk = 33;
constexpr int kLaunchNotFound = 2;
constexpr int kLaunchDenied = 5;

// The outcome of starting the telnet client: the code (kLaunchOk, or a value
// below 32), and for kLaunchNotFound and kLaunchDenied the program that is
// missing or may not be executed.
struct TelnetStart {
    int code = kLaunchOk;
    QString program;
};

// The programs the telnet command needs, as Linux names them.
inline const char *const kTelnetProgram = "telnet";
inline const char *const kTerminalPrograms = "x-terminal-emulator or xterm";

// The message for a telnet start that failed: which program is missing and
// which package to install, or which one may not be run.
QString telnet_failure_text(const TelnetStart &start);

class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens a URL with the desktop's handler; false when no program took it.
    virtual bool open_url(const QString &url) = 0;
    // Starts `telnet address` in a terminal window, detached. address is a
    // dotted IPv4 address. The code is kLaunchOk, kLaunchNotFound when the
    // terminal or telnet program is missing, kLaunchDenied when it may not be
    // executed, or another value below 32 for other failures.
    virtual TelnetStart start_telnet(const QString &address) = 0;
    // Makes device ip (MAC mac) reachable through the link of local_ip for
    // the rest of the program's run, where the reach policy allows it
    // (addresses in network order); the entries go when the program ends.
    virtual void reach(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) = 0;
    // The host's address whose subnet holds source, or 0 when none does.
    virtual uint32_t local_address_for(uint32_t source) = 0;
};

// The process-wide implementation over the desktop and the library.
Launcher &system_launcher();

} // namespace sorvel
