// How one device ended a command: one name for the window, `sorvel` and the
// operation log.
#pragma once
#include <cstdint>
#include <vector>

namespace sorvel {

enum class Outcome {
    done,                // every step went through
    refused_here,        // this program refused the device before sending anything
    refused_by_device,   // the device answered with a refusal
    not_sent,            // cancelled before its first step
    interrupted,         // cancelled or cut off after a step the device acknowledged
    no_answer,           // the device did not answer (or could not be reached)
};

// "done", "refused_here", "refused_by_device", "not_sent", "interrupted", "no_answer".
const char *outcome_name(Outcome o);

struct DeviceOutcome {
    Outcome kind = Outcome::not_sent;
    int32_t last_acknowledged = 0;   // the step code of the last step the device took; 0: none
    int32_t failed_step = 0;         // the step that ended the run; 0: none
    int32_t result = 0;              // the library's code of that step
};

// The outcome of a device's steps from their results, in order (codes and
// results of the same length; a step that never ran has the cancelled code,
// one left out has 0). A refusal before the run is the caller's
// (refused_here).
DeviceOutcome outcome_of(const std::vector<int32_t> &codes, const std::vector<int32_t> &results);

} // namespace sorvel
