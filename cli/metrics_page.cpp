/*
 * Renders a snapshot of the report listener's state as one text page. metrics_page writes one
 * metric family at a time, its HELP and TYPE lines and then its samples, so it walks the device
 * list once per family instead of once in total; the format wants the lines of a family to stand
 * together. Text that came from a device passes through label_value, which repairs the bytes with
 * valid_utf8 before it escapes them, so that a device's name can neither break the encoding nor
 * end its label early. Nothing is kept between calls: the page depends on the snapshot alone.
 */
#include "metrics_page.h"

#include <cstdio>

#include "ds_text.h"

namespace sorvel {

namespace {

constexpr const char *kReplacement = "\xEF\xBF\xBD";   // U+FFFD

bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// How many continuation bytes follow lead byte `b`, and the range the first of
// them must lie in (the others lie in 80..BF); -1 for a byte that cannot lead.
struct Lead {
    int continuation;
    uint8_t lo, hi;
};

Lead lead_of(uint8_t b)
{
    if (b < 0x80)
        return {0, 0, 0};
    if (in(b, 0xC2, 0xDF))
        return {1, 0x80, 0xBF};
    // E0 followed by 80..9F would be an overlong form of a code point below U+0800.
    if (b == 0xE0)
        return {2, 0xA0, 0xBF};
    if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF))
        return {2, 0x80, 0xBF};
    if (b == 0xED)
        return {2, 0x80, 0x9F};   // no surrogates
    // F0 followed by 80..8F would be an overlong form of a code point below U+10000.
    if (b == 0xF0)
        return {3, 0x90, 0xBF};
    if (in(b, 0xF1, 0xF3))
        return {3, 0x80, 0xBF};
    if (b == 0xF4)
        return {3, 0x80, 0x8F};   // nothing above U+10FFFF
    return {-1, 0, 0};
}

// The help text goes out unescaped, so it must hold no line feed and no backslash; a line feed
// would start a new line of the page.
void help_and_type(std::string &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Only the value is escaped; the key must already be a valid label name. Pass `first` for the
// label right after the brace, which takes no comma before it.
void label(std::string &out, const char *key, std::string_view value, bool first = false)
{
    if (!first)
        out += ',';
    out += key;
    out += "=\"";
    out += label_value(value);
    out += '"';
}

std::string number(uint64_t v) { return std::to_string(v); }

// Fixed notation with milliseconds: 1700000000.5 becomes "1700000000.500". An exponent or a short
// default precision would lose the seconds of an epoch time.
std::string seconds(double t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", t);
    return buf;
}

// `value` is written as it stands, so it must be a finished number (see number and seconds). The
// MAC address is the only label here; name and model stand in sorvel_device_info and can be joined
// over it, so a renamed device keeps its series.
void device_sample(std::string &out, const char *name, const DeviceMetrics &d, const std::string &value)
{
    out += name;
    out += '{';
    label(out, "mac", mac_text(d.last.mac.data()), true);
    out += "} ";
    out += value;
    out += '\n';
}

} // namespace

// Takes one sequence per round and moves on by at least one byte, so it ends on whatever input.
// For E2 82 41, the lead E2 asks for two continuations, 82 fits and 41 does not: E2 82 becomes one
// U+FFFD, and 41 is then kept as "A".
std::string valid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        const Lead l = lead_of(b);
        if (l.continuation == 0) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (l.continuation < 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Starts at 1 for the lead byte. The loop stops at the first byte that does not fit or at
        // the end of the input, leaving n as the length of the good part.
        size_t n = 1;   // bytes of the sequence seen to be well-formed so far
        for (int k = 0; k < l.continuation; ++k) {
            if (i + n >= bytes.size())
                break;
            const auto c = static_cast<uint8_t>(bytes[i + n]);
            // The lead's own range holds for the first continuation only. With ED A0 80 (a
            // surrogate), A0 is outside 80..9F, so ED is replaced alone; A0 and 80 cannot lead and
            // follow as two more replacements.
            if (k == 0 ? !in(c, l.lo, l.hi) : !in(c, 0x80, 0xBF))
                break;
            ++n;
        }
        if (n == static_cast<size_t>(l.continuation) + 1)
            out.append(bytes.substr(i, n));
        else
            out += kReplacement;
        // The byte that broke the sequence is not counted in n, so the next round reads it again
        // as a possible lead.
        i += n;
    }
    return out;
}

std::string label_value(std::string_view bytes)
{
    const std::string text = valid_utf8(bytes);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Going byte by byte cannot hit the middle of a character, since the bytes of a multi-byte
        // sequence are 0x80 or above. One pass does all three escapes, so a backslash added for a
        // quote is not doubled afterwards.
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string metrics_page(const MetricsSnapshot &s)
{
    std::string out;
    // Only an estimate to save reallocations; a longer page still grows as needed.
    out.reserve(512 + s.devices.size() * 400);

    help_and_type(out, "sorvel_device_info", "gauge",
                  "A reporting device: its name, model and LAN address from its last report (always 1).");
    for (const DeviceMetrics &d : s.devices) {
        out += "sorvel_device_info{";
        label(out, "mac", mac_text(d.last.mac.data()), true);
        label(out, "name", d.last.name);
        label(out, "model", d.last.model);
        label(out, "lan_ip", d.last.lan_ip);
        out += "} 1\n";
    }
    help_and_type(out, "sorvel_report_wan_info", "gauge",
                  "The WAN address of a device's last report, for devices that sent one (always 1).");
    for (const DeviceMetrics &d : s.devices) {
        // An empty label would look like a known address, so the device gets no sample in this
        // family. The HELP and TYPE lines stand even when no device has one.
        if (d.last.wan_ip.empty())
            continue;
        out += "sorvel_report_wan_info{";
        label(out, "mac", mac_text(d.last.mac.data()), true);
        label(out, "wan_ip", d.last.wan_ip);
        out += "} 1\n";
    }
    help_and_type(out, "sorvel_report_signal_level", "gauge",
                  "Signal level of the last report as the device sends it: 0 (none) to 3 (best); "
                  "0 also when the report has none or a value above 3.");
    for (const DeviceMetrics &d : s.devices)
        device_sample(out, "sorvel_report_signal_level", d, number(d.last.signal));
    help_and_type(out, "sorvel_report_rssi", "gauge",
                  "Received signal strength of the last report as the device sends it: a step from 0 "
                  "(weakest) to 31 (strongest), not dBm; 0 also when the report has none or a value "
                  "above 31.");
    for (const DeviceMetrics &d : s.devices)
        device_sample(out, "sorvel_report_rssi", d, number(d.last.rssi));
    help_and_type(out, "sorvel_report_last_timestamp_seconds", "gauge",
                  "When the device's last report arrived, in seconds since the Unix epoch.");
    for (const DeviceMetrics &d : s.devices)
        device_sample(out, "sorvel_report_last_timestamp_seconds", d, seconds(d.last_seen));
    help_and_type(out, "sorvel_reports_total", "counter",
                  "Reports received from the device since it was last added to this page.");
    for (const DeviceMetrics &d : s.devices)
        device_sample(out, "sorvel_reports_total", d, number(d.reports));

    help_and_type(out, "sorvel_report_datagrams_total", "counter",
                  "Datagrams the listener received: ok (a report) or malformed (no report signature, "
                  "empty, or longer than a report may be).");
    // The listener's own counters do not depend on the device list, so they are on the page even
    // before the first device reports.
    out += "sorvel_report_datagrams_total{result=\"ok\"} " + number(s.datagrams_ok) + '\n';
    out += "sorvel_report_datagrams_total{result=\"malformed\"} " + number(s.datagrams_malformed) + '\n';
    help_and_type(out, "sorvel_report_devices_dropped_total", "counter",
                  "Devices dropped from this page: bound (the oldest, for a new device beyond the "
                  "device limit) or stale (no report for the stale time).");
    out += "sorvel_report_devices_dropped_total{reason=\"bound\"} " + number(s.dropped_bound) + '\n';
    out += "sorvel_report_devices_dropped_total{reason=\"stale\"} " + number(s.dropped_stale) + '\n';
    help_and_type(out, "sorvel_report_listener_start_time_seconds", "gauge",
                  "When the listener started, in seconds since the Unix epoch.");
    out += "sorvel_report_listener_start_time_seconds " + seconds(s.started) + '\n';
    return out;
}

} // namespace sorvel
