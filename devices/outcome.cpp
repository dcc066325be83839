#include "outcome.h"

#include <cstddef>
#include <utility>

#include "command_table.h"
#include "ds_text.h"
#include "ds_types.h"
#include "vuve.h"
#include "vuve_defs.h"

// Marks a phrase for the window's translation: the translation tools read
// the marker, the window translates the phrase in its context at run time.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace sorvel {
namespace {

// Steps after which nothing is left to change: cutting them leaves the
// device as the command wanted it.
bool closing_step(int32_t code)
{
    return code == DS_STEP_LOGOUT || code == DS_STEP_CLOSE;
}

// Steps that change what the device holds.
bool changing_step(int32_t code)
{
    switch (code) {
    case DS_STEP_SET_IP_CONFIG:
    case DS_STEP_SET_IP:
    case DS_STEP_SET_NETMASK:
    case DS_STEP_SET_GATEWAY:
    case DS_STEP_SET_ACL:
    case DS_STEP_SET_LEGACY_ACL:
    case DS_STEP_SAVE_RESTART:
    case DS_STEP_UPGRADE_FIRMWARE:
    case DS_STEP_UPGRADE_IMAGE:
        return true;
    default:
        return false;
    }
}

// The device's refusal of a value, in the outcome's note and in messages.
const char *const kRefusedValue = QT_TRANSLATE_NOOP("Outcome", "the device refused the value");

} // namespace

bool refused_value(int32_t step, int32_t result)
{
    const StepRow *row = step_row(step);
    return result == VUVE_ERR_PARAM && row != nullptr && row->writes_value;
}

std::string step_result_detail(int32_t step, int32_t result)
{
    return refused_value(step, result) ? kRefusedValue : ds_result_detail(result);
}

const char *outcome_name(Outcome o)
{
    switch (o) {
    case Outcome::done: return "done";
    case Outcome::refused_here: return "refused_here";
    case Outcome::refused_by_device: return "refused_by_device";
    case Outcome::not_sent: return "not_sent";
    case Outcome::interrupted: return "interrupted";
    case Outcome::no_answer: return "no_answer";
    }
    return "no_answer";
}

const char *outcome_words(Outcome o)
{
    switch (o) {
    case Outcome::done: return QT_TRANSLATE_NOOP("Outcome", "Done");
    case Outcome::refused_here: return QT_TRANSLATE_NOOP("Outcome", "Refused here");
    case Outcome::refused_by_device: return QT_TRANSLATE_NOOP("Outcome", "Refused by the device");
    case Outcome::not_sent: return QT_TRANSLATE_NOOP("Outcome", "Not sent");
    case Outcome::interrupted: return QT_TRANSLATE_NOOP("Outcome", "Interrupted");
    case Outcome::no_answer: return QT_TRANSLATE_NOOP("Outcome", "No answer");
    }
    return "No answer";
}

DeviceOutcome outcome_of(const std::vector<int32_t> &codes, const std::vector<int32_t> &results)
{
    DeviceOutcome out;
    out.kind = Outcome::done;
    for (size_t i = 0; i < codes.size() && i < results.size(); ++i) {
        const int32_t r = results[i];
        if (r == VUVE_OK) {
            out.last_acknowledged = codes[i];
            continue;
        }
        out.failed_step = codes[i];
        out.result = r;
        if (closing_step(codes[i]) && out.last_acknowledged != 0)
            return out;   // done: only the session's end was cut
        switch (r) {
        case VUVE_ERR_CANCELLED:
        case 0:
            out.kind = out.last_acknowledged != 0 ? Outcome::interrupted : Outcome::not_sent;
            break;
        case VUVE_ERR_REFUSED:
        case VUVE_ERR_DENIED:
        case VUVE_ERR_DEVICE:
        case VUVE_ERR_PARAM:
            out.kind = Outcome::refused_by_device;
            break;
        case kFirmwareNotBack:
            // Written; the device has not answered since.
            out.last_acknowledged = codes[i];
            out.kind = Outcome::no_answer;
            break;
        default:   // no answer, no connection, a broken reply
            out.kind = out.last_acknowledged != 0 ? Outcome::interrupted : Outcome::no_answer;
            break;
        }
        return out;
    }
    return out;
}

DeviceSteps refused_device(int32_t index, Refused why)
{
    DeviceSteps d;
    d.index = index;
    d.refused = std::move(why);
    return d;
}

DeviceOutcome device_outcome(const DeviceSteps &steps)
{
    if (steps.refused) {
        DeviceOutcome out;
        out.kind = Outcome::refused_here;
        out.refused = steps.refused;
        return out;
    }
    DeviceOutcome out = outcome_of(steps.codes, steps.results);
    // The image's second part was being sent: its first part went through.
    out.first_part_written = out.failed_step == DS_STEP_UPGRADE_IMAGE &&
                             steps.progress_code == VUVE_PROGRESS_WEB_PART;
    if (out.kind == Outcome::interrupted && out.first_part_written)
        out.last_acknowledged = DS_STEP_UPGRADE_IMAGE;
    // A changing step that went unanswered, or that the record shows running
    // when it was cancelled, may have reached the device.
    out.change_in_flight =
        changing_step(out.failed_step) && out.result != 0 &&
        (out.result != VUVE_ERR_CANCELLED || steps.progress_code == out.failed_step);
    // What was acknowledged decides what a save wrote.
    if (out.last_acknowledged == DS_STEP_SAVE_RESTART) {
        for (size_t i = 0; i < steps.codes.size() && i < steps.results.size(); ++i) {
            if ((steps.codes[i] == DS_STEP_SET_ACL || steps.codes[i] == DS_STEP_SET_LEGACY_ACL) &&
                steps.results[i] == VUVE_OK)
                out.list_saved = true;
        }
    }
    return out;
}

OutcomeNote outcome_note(const DeviceOutcome &o)
{
    OutcomeNote n;
    // The step, and the library's words where they add to the outcome's.
    const auto step_failure = [&o] {
        std::string text = step_name(o.failed_step);
        const bool said = (o.kind == Outcome::refused_by_device && o.result == VUVE_ERR_REFUSED) ||
                          (o.kind == Outcome::no_answer && o.result == VUVE_ERR_TIMEOUT);
        if (!said)
            text += ": " + ds_result_text(o.result);
        return text;
    };
    switch (o.kind) {
    case Outcome::refused_here:
        n.detail = o.refused.text();
        return n;
    case Outcome::refused_by_device:
        if (refused_value(o.failed_step, o.result)) {
            n.phrase = kRefusedValue;
            n.detail = step_name(o.failed_step);
        } else {
            n.detail = step_failure();
        }
        return n;
    case Outcome::not_sent:
        return n;
    case Outcome::no_answer:
        if (o.result == kFirmwareNotBack)
            n.phrase = QT_TRANSLATE_NOOP("Outcome", "firmware written; the device has not answered since");
        else
            n.detail = step_failure();
        return n;
    case Outcome::done:
        if (o.failed_step == 0)
            return n;   // every step went through: nothing to add
        break;
    case Outcome::interrupted:
        if (o.result != VUVE_ERR_CANCELLED && o.result != 0)
            n.detail = step_failure();
        break;
    }
    switch (o.last_acknowledged) {
    case DS_STEP_LOGIN:
        if (o.kind == Outcome::done) {
            n.phrase = QT_TRANSLATE_NOOP("Outcome", "password accepted");
        } else if (o.change_in_flight) {
            // The change was on its way when it was cut or went unanswered:
            // the device may have taken it, so this says neither that it did
            // nor that it did not.
            n.phrase = QT_TRANSLATE_NOOP("Outcome", "logged in; a change was cut short and may have reached the device");
            if (n.detail.empty())
                n.detail = step_name(o.failed_step);
        } else {
            n.phrase = QT_TRANSLATE_NOOP("Outcome", "logged in; nothing changed");
        }
        break;
    case DS_STEP_FIRMWARE_INFO:
        n.phrase = QT_TRANSLATE_NOOP("Outcome", "identification read; nothing written");
        break;
    case DS_STEP_SET_IP_CONFIG:
    case DS_STEP_SET_IP:
    case DS_STEP_SET_NETMASK:
    case DS_STEP_SET_GATEWAY:
        n.phrase = QT_TRANSLATE_NOOP("Outcome", "address settings sent; not saved");
        break;
    case DS_STEP_SET_ACL:
    case DS_STEP_SET_LEGACY_ACL:
        n.phrase = QT_TRANSLATE_NOOP("Outcome", "list sent; not saved");
        break;
    case DS_STEP_SAVE_RESTART:
        n.phrase = o.list_saved ? QT_TRANSLATE_NOOP("Outcome", "list written; the device restarts")
                                : QT_TRANSLATE_NOOP("Outcome", "settings saved; the device restarts");
        break;
    case DS_STEP_UPGRADE_FIRMWARE:
        n.phrase = QT_TRANSLATE_NOOP("Outcome", "firmware written; restart wait cut short");
        break;
    case DS_STEP_UPGRADE_IMAGE:
        n.phrase = o.first_part_written && o.kind == Outcome::interrupted
                       ? QT_TRANSLATE_NOOP("Outcome", "first part written; the second part was cut short")
                       : QT_TRANSLATE_NOOP("Outcome", "image written");
        break;
    default:
        if (n.detail.empty())
            n.detail = std::string("after ") + step_name(o.last_acknowledged);
        break;
    }
    return n;
}

namespace {

std::string with_note(std::string head, const OutcomeNote &n)
{
    if (n.phrase != nullptr) {
        head += ": ";
        head += n.phrase;
        if (!n.detail.empty())
            head += " (" + n.detail + ")";
    } else if (!n.detail.empty()) {
        head += ": " + n.detail;
    }
    return head;
}

} // namespace

std::string outcome_text(const DeviceOutcome &o)
{
    return with_note(outcome_words(o.kind), outcome_note(o));
}

std::string outcome_log_text(const DeviceOutcome &o)
{
    return with_note(outcome_name(o.kind), outcome_note(o));
}

} // namespace sorvel
