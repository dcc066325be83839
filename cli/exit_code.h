// The exit codes of `sorvel`.
#pragma once

namespace sorvel {

// 0 success, 1 device or other failure, 2 bad usage or local input, 3 the
// device refused the password, 4 no answer (timeout), 130 interrupted (128
// plus the signal's number for signals other than SIGINT).
enum ExitCode {
    kExitOk = 0,
    kExitDevice = 1,
    kExitUsage = 2,
    kExitAuth = 3,
    kExitTimeout = 4,
    kExitPending = 10,   // plan: changes are pending
    kExitCancelled = 130,
};

} // namespace sorvel
