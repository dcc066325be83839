// The report listener's metrics as a page in the Prometheus text exposition
// format (version 0.0.4).
#pragma once
#include <string>
#include <string_view>

#include "report_metrics.h"

namespace sorvel {

// The media type the page is served with.
inline constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The bytes as valid UTF-8: every valid sequence is kept; each maximal
// ill-formed part (a byte that cannot start a sequence, or the start of a
// sequence cut short) becomes one U+REPLACEMENT CHARACTER, as the Unicode
// standard recommends and Python's "replace" error handler does.
std::string valid_utf8(std::string_view bytes);

// A label value between its quotes: valid_utf8, then a backslash, a double
// quote and a line feed written as \\, \" and \n. Nothing else is changed.
std::string label_value(std::string_view bytes);

// The whole page; devices in the snapshot's order.
std::string metrics_page(const MetricsSnapshot &snapshot);

} // namespace sorvel
