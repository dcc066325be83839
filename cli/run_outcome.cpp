#include "device_run.h"

#include "command_table.h"
#include "output.h"
#include "vuve_defs.h"

namespace sorvel {

bool is_transfer(int32_t code)
{
    const StepRow *row = step_row(code);
    return row != nullptr && row->firmware != FirmwareForm::none;
}

DeviceOutcome device_outcome(const DeviceRun &d)
{
    // The steps that went through, in order; a tried step that failed
    // (optional) is no acknowledgement and no failure.
    std::vector<int32_t> codes, results;
    for (size_t i = 0; i < d.next && i < d.steps.size(); ++i) {
        const int32_t r = d.results[i];
        if (d.steps[i].optional && r != VUVE_OK)
            continue;
        // The firmware went in, whatever the wait after it found.
        const bool written = r == kFirmwareNotBack && is_transfer(d.steps[i].code);
        codes.push_back(d.steps[i].code);
        results.push_back(written ? VUVE_OK : r);
    }
    DeviceOutcome o;
    switch (d.state) {
    case DevState::ok:
        o = outcome_of(codes, results);
        o.kind = Outcome::done;
        return o;
    case DevState::not_answering:
        o = outcome_of(codes, results);
        o.kind = Outcome::no_answer;
        return o;
    case DevState::waiting:
        return o;   // not_sent
    case DevState::cancelled: {
        if (d.next < d.steps.size()) {
            codes.push_back(d.steps[d.next].code);
            results.push_back(VUVE_ERR_CANCELLED);
        }
        // The record's progress at the cut tells whether the cut step's
        // request had gone out (a change that may have reached the device).
        DeviceSteps steps;
        steps.codes = std::move(codes);
        steps.results = std::move(results);
        steps.progress_code = d.cut_progress;
        o = sorvel::device_outcome(steps);
        if (o.kind == Outcome::done)
            o.kind = o.last_acknowledged != 0 ? Outcome::interrupted : Outcome::not_sent;
        return o;
    }
    case DevState::running:
    case DevState::failed:
        break;
    }
    // Refused by this program: nothing was sent.
    if (d.index < 0 || d.code == 0) {
        o.kind = Outcome::refused_here;
        return o;
    }
    o = outcome_of(codes, results);
    // A refused password is the device's refusal, whatever its code (a
    // legacy device answers a wrong proof with a plain "no").
    if (d.error == err::auth)
        o.kind = Outcome::refused_by_device;
    else if (o.kind == Outcome::done)   // a failure the results do not show
        o.kind = Outcome::no_answer;
    return o;
}

nlohmann::json outcome_members(const DeviceRun &d)
{
    const DeviceOutcome o = device_outcome(d);
    nlohmann::json j = {{"outcome", outcome_name(o.kind)}};
    if (o.kind == Outcome::interrupted)
        j["last_step"] = o.last_acknowledged != 0 ? nlohmann::json(step_name(o.last_acknowledged))
                                                  : nlohmann::json();
    return j;
}

std::string outcome_words(const DeviceRun &d)
{
    const DeviceOutcome o = device_outcome(d);
    std::string t = outcome_name(o.kind);
    if (o.kind == Outcome::interrupted && o.last_acknowledged != 0)
        t += std::string(" after ") + step_name(o.last_acknowledged);
    return t;
}

std::string taken_words(const DeviceRun &d)
{
    const DeviceOutcome o = device_outcome(d);
    if (o.kind != Outcome::interrupted)
        return {};
    const OutcomeNote n = outcome_note(o);
    return n.phrase != nullptr ? n.phrase : n.detail;
}

} // namespace sorvel
