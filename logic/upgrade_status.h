// What the upgrade status dialog shows for one device: worked out anew on
// every tick from the states of the device's jobs and the progress fields
// of its record, with nothing remembered between ticks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorvel {

// One step of a device as the dialog sees it.
struct UpgradeStepState {
    bool done = false;
    int32_t result = 0;   // valid when done
};

// The device record's latest progress callback.
struct UpgradeProgress {
    int32_t code = 0;
    int32_t phase = 0;
    int32_t percent = 0;
};

struct UpgradeRowStatus {
    std::string text;
    bool finished = false;   // the last step succeeded or a step failed
};

// Text of a step that ended with result (1 gives "OK"; a firmware written to
// a device that has not answered since gives its own text; an unlisted
// failure gives an empty text).
std::string upgrade_result_text(int32_t result);
// Text of a running step: the phase's text, then "(web)" for the image's
// second part.
std::string upgrade_running_text(const UpgradeProgress &p);
// Status of a device with the given steps in order: the first failed step
// decides; all steps done and successful give "OK"; otherwise the first step
// not done is running. A device without steps is finished with no text.
UpgradeRowStatus upgrade_row_status(const std::vector<UpgradeStepState> &steps,
                                    const UpgradeProgress &p);

} // namespace sorvel
