// IP Address Report datagrams: the "VELK" signature followed by
// type-length-value items, sent by devices on their own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vuve.h"

namespace vuve {

constexpr size_t kReportMaxBytes = 128;

// Decodes one datagram into out (zeroed first). False when it is empty or
// lacks the signature. Items are read while a whole item lies within len;
// the first item that does not ends the walk.
bool decode_report(const uint8_t *data, size_t len, _IPREPORT &out);

} // namespace vuve
