// Running the privileged network helper sorvel-nethelper for a process that
// lacks CAP_NET_ADMIN itself.
//
// The helper is the program named by the environment variable VUVE_NETHELPER
// when it is set (an empty value means: no helper), otherwise the installed
// one under the libexec folder. The variable is ignored in programs that run
// with raised privileges (secure_getenv).
#pragma once
#include <cstdint>
#include <string>

#include "nethelper_request.h"
#include "result.h"

namespace vuve {

// True when the calling thread holds CAP_NET_ADMIN in its effective set, and
// when that cannot be found out (the direct path is then tried as before).
bool net_admin_effective();

// The helper's path, or empty when none is to be used.
std::string nethelper_path();

// How long the library waits for one helper run before killing it.
inline constexpr int kNetHelperWaitMs = 2000;

// Runs the helper for req: argv only, an empty environment, standard input,
// output and error on /dev/null, no other descriptor inherited. Waits at most
// wait_ms, then kills and reaps it. Raw Ir::ok when it exits with 0; a failure
// code when it is missing, fails, is killed or req is not well formed (then
// nothing is started).
Ir nethelper_run(const NetRequest &req, int wait_ms = kNetHelperWaitMs);

} // namespace vuve
