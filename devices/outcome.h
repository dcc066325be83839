// How one device ended a command: one name for the window, `sorvel` and the
// operation log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "refusal.h"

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
    bool first_part_written = false; // a cut image transfer had sent its first part
    bool change_in_flight = false;   // the failed step changes the device and had gone out when it was cut
    bool list_saved = false;         // the save that was acknowledged followed a list write
    Refused refused;                 // refused_here: why
};

// The outcome of a device's steps from their results, in order (codes and
// results of the same length; a step that never ran has the cancelled code,
// one left out has 0). A refusal before the run is the caller's
// (refused_here). Only a log-out or a close left after every other step
// went through still counts as done: the change was made. A firmware write
// whose device did not answer again ends as no_answer with the write
// acknowledged.
DeviceOutcome outcome_of(const std::vector<int32_t> &codes, const std::vector<int32_t> &results);

// What one device had in a batch: its steps in order with their results
// (0: never ran), or the refusal that kept it out; and the record's last
// progress code, which tells how far a cut image transfer got.
struct DeviceSteps {
    int32_t index = -1;                // the device table's index
    std::vector<int32_t> codes;
    std::vector<int32_t> results;
    Refused refused;
    int32_t progress_code = 0;
};
// A device that this program refused before anything was sent.
DeviceSteps refused_device(int32_t index, Refused why);
DeviceOutcome device_outcome(const DeviceSteps &steps);

// The device refused the value a step sent it: the parameter error it
// answers to a step that writes a value (the command table's writes_value),
// for which the library's words ("bad handle or argument") would blame this
// program.
bool refused_value(int32_t step, int32_t result);
// The words of a failed step's result in a message ("set netmask failed:
// ..."): "the device refused the value" for refused_value, else the
// library's detailed words (ds_result_detail).
std::string step_result_detail(int32_t step, int32_t result);

// The words of an outcome, for the window (which translates them in the
// context "Outcome"), the operation log and `sorvel`: "Done", "Refused here",
// "Refused by the device", "Not sent", "Interrupted", "No answer".
const char *outcome_words(Outcome o);
// What the device took, or why it was refused: "list written; the device
// restarts", "firmware written; restart wait cut short", "address sent; not
// saved", the refusal's text, the device's answer in words. Empty where
// there is nothing to add (every step went through, nothing was sent). The
// fixed phrases are marked for translation in the context "Outcome"; a
// refusal's or a result's text is appended after ": ".
struct OutcomeNote {
    const char *phrase = nullptr;   // fixed phrase, or nullptr
    std::string detail;             // a refusal's or the library's text, or empty
};
OutcomeNote outcome_note(const DeviceOutcome &o);
// outcome_words and the note in English: "Interrupted: list sent; not saved".
std::string outcome_text(const DeviceOutcome &o);
// The operation log's result of a device's outcome: its name, then the
// note: "interrupted: list sent; not saved".
std::string outcome_log_text(const DeviceOutcome &o);

} // namespace sorvel
