/*
 * Turns the states of a device's steps into one line of text. upgrade_row_status finds the step
 * that decides and passes its result, or the progress of a running step, to one of the two text
 * functions. Nothing is kept between calls, so the same input gives the same row.
 */
#include "upgrade_status.h"

#include <cstdio>

#include "ds_types.h"
#include "vuve.h"
#include "vuve_defs.h"

namespace sorvel {

std::string upgrade_result_text(int32_t result)
{
    switch (result) {
    case VUVE_OK:
        return "OK";
    case VUVE_ERR_REFUSED:
        return "File Format Error";
    case VUVE_ERR_DEVICE:
        return "File Length Error";
    case VUVE_ERR_FILE:
        return "Open File Error";
    case VUVE_ERR_CANCELLED:
        return "User Break";
    case VUVE_ERR_NETWORK:
        return "Connection Fail";
    case VUVE_ERR_TIMEOUT:
        return "Timeout Error";
    case kFirmwareNotBack:
        return "Written, Not Answering Yet";
    default:
        return std::string();
    }
}

std::string upgrade_running_text(const UpgradeProgress &p)
{
    std::string text;
    char buf[48];
    switch (p.phase) {
    case VUVE_PHASE_WAITING:
        text = "Waiting";
        break;
    case VUVE_PHASE_SENDING:
        std::snprintf(buf, sizeof buf, "Transmit - %d%%", static_cast<int>(p.percent));
        text = buf;
        break;
    case VUVE_PHASE_PROCESSING:
        // The percentage is shown as it comes, without clamping; 48 bytes hold the text for any
        // int.
        std::snprintf(buf, sizeof buf, "Write Flash - %d%%", static_cast<int>(p.percent));
        text = buf;
        break;
    default:
        text = "Processing..";
        break;
    }
    if (p.code == VUVE_PROGRESS_WEB_PART)
        text += "(web)";
    return text;
}

UpgradeRowStatus upgrade_row_status(const std::vector<UpgradeStepState> &steps,
                                    const UpgradeProgress &p)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const UpgradeStepState &s = steps[i];
        // done is tested first because result means nothing before it. Steps after the deciding
        // one are not looked at: OK, timeout, not done gives "Timeout Error", finished.
        if (!s.done)
            return {upgrade_running_text(p), false};
        if (s.result != VUVE_OK)
            return {upgrade_result_text(s.result), true};
        if (i + 1 == steps.size())
            return {upgrade_result_text(VUVE_OK), true};
    }
    // Reached only with no steps, since the last step of a list returns in one of the three
    // branches above.
    return {std::string(), true};
}

} // namespace sorvel
