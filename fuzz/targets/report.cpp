// IP Address Report datagrams.
#include <cstring>
#include <vector>

#include "fuzz_targets.h"
#include "report.h"

namespace fuzz {

// Decodes the datagram from a copy of exactly len bytes, so a memory checker can catch a read past
// its end, and returns the first broken rule, or null.
const char *report(const uint8_t *data, size_t len)
{
    const std::vector<uint8_t> datagram(data, data + len);
    const uint8_t *d = datagram.empty() ? nullptr : datagram.data();
    _IPREPORT out;
    const bool ok = vuve::decode_report(d, len, out);
    // Must agree both ways: the four signature bytes alone are enough, anything else is refused.
    // Testing len first keeps memcmp off the null pointer of empty input.
    if (ok != (len >= 4 && std::memcmp(d, "VELK", 4) == 0))
        return "report taken or refused regardless of its signature";
    if (!ok)
        return nullptr;
    if (!terminated(out.name, sizeof out.name))
        return "report name not terminated";
    if (out.signal > 3 || out.rssi > 31)
        return "signal or RSSI out of range";
    // Bytes beyond the largest report are not read.
    if (len > vuve::kReportMaxBytes) {
        _IPREPORT cut;
        vuve::decode_report(d, vuve::kReportMaxBytes, cut);
        if (std::memcmp(&cut, &out, sizeof cut) != 0)
            return "bytes beyond the largest report changed the result";
    }
    return nullptr;
}

} // namespace fuzz
