#include "outcome.h"

#include <cstddef>

#include "vuve.h"

namespace sorvel {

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
        default:   // no answer, no connection, a broken reply
            out.kind = out.last_acknowledged != 0 ? Outcome::interrupted : Outcome::no_answer;
            break;
        }
        return out;
    }
    return out;
}

} // namespace sorvel
