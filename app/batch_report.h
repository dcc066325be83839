// After a batch of device steps: each device's outcome (devices/outcome.h)
// goes into the operation log and the Status column of the device list, and
// a summary box says how the command ended, names every device that did not
// simply end done (what was already applied, what refused and why) and
// offers to select the devices that did not end done.
#pragma once
#include <QString>
#include <functional>
#include <vector>

#include "outcome.h"

class QObject;
class QWidget;

namespace sorvel {

class WindowContext;

// A device's outcome in the window's words: "Done", "Refused here: <the
// window's message>", "Interrupted: firmware written; restart wait cut
// short", translated in the context "Outcome".
QString outcome_status_text(const DeviceOutcome &o);

// The caption of the summary's button that selects the devices that did not
// end done.
QString select_failed_caption();

// When the summary box is shown.
enum class Summary {
    always,          // every batch ends with a box (ok_id when all are done)
    unless_done,     // only when a device did not simply end done
    never,           // the Status column and the log only
};

struct BatchReport {
    std::vector<DeviceOutcome> outcomes;   // one per device, in order
    bool all_done = true;                  // every device ended done
};

// Logs and shows the outcomes of the batch's devices; the summary box says
// ok_id when every device ended done, abort_id when the user cancelled and
// not all were done, else fail_id (0: none of the string table, a text of
// the command's own), followed by a line per device with something to say.
// When a device did not end done, the box offers to select those devices,
// and selects them when asked.
struct SummaryTexts {
    int ok_id = 0;
    int fail_id = 0;
    int abort_id = 0;
};
// Calls then once settled() says that the steps a batch cancelled have come
// back (their results count for the outcomes), polling from the event loop
// of context, at most kSettleLimitMs; then runs with what is known by then.
constexpr int kSettleLimitMs = 10000;
constexpr int kSettlePollMs = 20;
void when_settled(QObject *context, std::function<bool()> settled, std::function<void()> then);

BatchReport report_batch(WindowContext &win, const std::vector<DeviceSteps> &steps,
                         bool cancelled, const SummaryTexts &texts, Summary when);

} // namespace sorvel
