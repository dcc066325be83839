/*
 * Turns device and report facts into an ExportTable, and writes such a table as CSV, JSON or
 * tab-separated text. device_table and report_table decide what counts as unknown and store it as
 * the empty variant, so the writers need no knowledge of devices. Report dates pass through
 * local_iso_time, which joins a day count and a day fraction into local time with a zone offset.
 * No state is kept between calls, but that offset depends on the time zone of the process.
 */
#include "list_export.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>

#include "csv_text.h"
#include "ds_text.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

// An empty text becomes the empty variant, so that JSON gets null instead of "". In CSV and
// tab-separated text the two look the same.
ExportValue text_or_unknown(std::string s)
{
    if (s.empty())
        return std::monostate{};
    return ExportValue(std::move(s));
}

bool all_zero(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

std::string value_text(const ExportValue &v)
{
    if (const auto *s = std::get_if<std::string>(&v))
        return *s;
    if (const auto *n = std::get_if<int64_t>(&v))
        return std::to_string(*n);
    if (const auto *b = std::get_if<bool>(&v))
        return *b ? "true" : "false";
    return {};
}

// Keeps the type of the value, so numbers and yes/no reach the JSON unquoted, unlike in
// value_text.
nlohmann::ordered_json value_json(const ExportValue &v)
{
    if (const auto *s = std::get_if<std::string>(&v))
        return *s;
    if (const auto *n = std::get_if<int64_t>(&v))
        return *n;
    if (const auto *b = std::get_if<bool>(&v))
        return *b;
    return nullptr;
}

// Year, month and day of a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    // Moves day 0 to 1 March of year 0. With years that start in March the leap day comes last, so
    // it shifts no other month.
    z += 719468;
    // An era is 400 years or 146097 days. The correction for negative z makes the division round
    // down, which keeps doe within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11); five months from March on have 153 days.
    // For 1970-01-01, z is 719468, era 4, doe 135080, yoe 369 and doy 306, so mp is 10 and d is 1.
    // That gives m = 1, and the year 1969 is raised to 1970 below because January and February
    // belong to the March year before.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

} // namespace

const char *lock_text(uint16_t flags)
{
    // The accepted bit counts only together with the protected bit; alone it still reads "open".
    if ((flags & DSF_PROTECTED) == 0)
        return "open";
    return (flags & DSF_PW_ACCEPTED) != 0 ? "unlocked" : "locked";
}

ExportTable device_table(const std::vector<DeviceFacts> &devices)
{
    ExportTable t;
    // The cells of each row below follow the order of these keys. table_json pairs them by
    // position, so a key added here needs its cell at the same place.
    t.keys = {"model",     "model_id",      "sub_id",           "mac",     "lan_ip",
              "wan_mac",   "wan_ip",        "serial",           "firmware_name",
              "firmware_version", "netmask", "gateway",         "lock",    "found_by",
              "local_ip",  "generation",    "directed"};
    for (const DeviceFacts &f : devices) {
        const _DSDEVICE d = f.info;   // a copy: the descriptor is packed
        const bool legacy = (d.flags & VUVE_DEV_LEGACY) != 0;
        // The "---" of wan_text decides both WAN cells: without a WAN address the WAN MAC is
        // exported as unknown too, whatever bytes the descriptor holds.
        const bool has_wan = wan_text(d.ip2) != "---";
        // The loaded status goes first, then the number in a legacy descriptor. A framed device
        // whose status is not loaded keeps an unknown serial.
        ExportValue serial;
        if (f.serial_no != 0)
            serial = int64_t{f.serial_no};
        else if (legacy)
            serial = int64_t{d.serial};
        ExportValue fw_name, fw_version;
        // The name takes bytes 4 to 35 and the version bytes 36 to 47, which is the end of the
        // 48-byte block.
        if (!all_zero(f.fw_info, sizeof f.fw_info)) {
            const char *fw = reinterpret_cast<const char *>(f.fw_info);
            fw_name = text_or_unknown(safe_text(fw + 4, 32));
            fw_version = text_or_unknown(safe_text(fw + 36, 12));
        }
        // Literals are wrapped in std::string because a bare const char * can select the bool
        // alternative of ExportValue.
        t.rows.push_back({
            text_or_unknown(f.model_name),
            // A legacy device's id is its current challenge, not a model id.
            legacy ? ExportValue() : ExportValue(model_id_text(d.id)),
            sub_id_text(d.model),
            mac_text(d.mac1),
            text_or_unknown(ip_text(d.ip1, true)),
            has_wan && !all_zero(d.mac2, 6) ? ExportValue(mac_text(d.mac2)) : ExportValue(),
            has_wan ? text_or_unknown(ip_text(d.ip2, true)) : ExportValue(),
            serial,
            fw_name,
            fw_version,
            text_or_unknown(ip_text(f.netmask, false)),
            text_or_unknown(ip_text(f.gateway, false)),
            std::string(lock_text(f.flags)),
            std::string((f.flags & DSF_FIXED) != 0 ? "address" : "broadcast"),
            text_or_unknown(ip_text(d.local_ip, true)),
            std::string(legacy ? "legacy" : "framed"),
            (d.flags & VUVE_DEV_DIRECTED) != 0,
        });
    }
    return t;
}

ExportTable report_table(const std::vector<ReportFacts> &reports)
{
    ExportTable t;
    // A report without a predecessor has previous date 0, which local_iso_time returns as empty
    // text and text_or_unknown then stores as unknown.
    t.keys = {"model", "model_id", "sub_id", "mac",   "lan_ip",        "wan_ip",
              "name",  "signal",   "rssi",   "count", "previous_time", "last_time"};
    for (const ReportFacts &f : reports) {
        const _IPREPORT r = f.report;
        // The list shows values out of the report's ranges as 0.
        const int64_t signal = r.signal < 4 ? r.signal : 0;
        const int64_t rssi = r.rssi < 32 ? r.rssi : 0;
        t.rows.push_back({
            text_or_unknown(f.model_name),
            model_id_text(r.id),
            sub_id_text(r.model),
            mac_text(r.mac),
            text_or_unknown(ip_text(r.lan_ip, true)),
            text_or_unknown(ip_text(r.wan_ip, true)),
            text_or_unknown(safe_text(r.name, sizeof r.name)),
            signal,
            rssi,
            f.count,
            text_or_unknown(local_iso_time(f.prev_date, f.prev_time)),
            text_or_unknown(local_iso_time(f.last_date, f.last_time)),
        });
    }
    return t;
}

// For example, date 25569 with time 0.5 gives 43200 seconds on day 0 of the civil calendar count,
// so the text starts with 1970-01-01T12:00:00.
std::string local_iso_time(double date, double time)
{
    // Written as negations so that NaN is turned away as well. The upper bound keeps the later
    // cast to an integer defined.
    if (!(date > 0) || !(date < 3e6))
        return {};
    // Rounds to whole milliseconds before the seconds are cut off. A day fraction is seldom exact
    // in binary, and a value just below a full second would otherwise show the second before.
    double ms = std::floor(time * 86400000.0 + 0.5);
    if (!(ms >= 0) || ms >= 86400000.0)
        ms = 0;
    const auto secs = static_cast<int>(ms / 1000.0);
    int64_t y = 0;
    unsigned mon = 0, day = 0;
    // Day 0 of the report dates is 1899-12-30, 25569 days before 1970-01-01.
    civil_from_days(static_cast<int64_t>(std::floor(date)) - 25569, y, mon, day);
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(mon) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = secs / 3600;
    tm.tm_min = secs / 60 % 60;
    tm.tm_sec = secs % 60;
    tm.tm_isdst = -1;   // the zone of that moment decides
    // mktime settles whether summer time applied at that moment, which %z needs for the offset. It
    // works on a copy because it rewrites the fields it is given.
    std::tm norm = tm;
    if (std::mktime(&norm) == static_cast<std::time_t>(-1))
        norm = tm;
    char text[48];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &norm) == 0)
        return {};
    // "+0100" -> "+01:00"
    const std::string_view t(text);
    if (t.size() < 5)
        return std::string(t);
    std::string out(t.substr(0, t.size() - 2));
    out += ':';
    out += t.substr(t.size() - 2);
    return out;
}

std::string table_csv(const ExportTable &table)
{
    // Nothing is put between the records here, so csv_line has to supply each line end.
    std::string out = csv_line(table.keys);
    for (const auto &row : table.rows) {
        std::vector<std::string> fields;
        fields.reserve(row.size());
        for (const ExportValue &v : row)
            fields.push_back(value_text(v));
        out += csv_line(fields);
    }
    return out;
}

std::string table_json(const ExportTable &table)
{
    // Keys in the table's order, as the CSV header has them.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto &row : table.rows) {
        nlohmann::ordered_json obj = nlohmann::ordered_json::object();
        for (size_t i = 0; i < table.keys.size() && i < row.size(); ++i)
            obj[table.keys[i]] = value_json(row[i]);
        array.push_back(std::move(obj));
    }
    // Names can come from a device and need not be valid UTF-8. The replace handler substitutes
    // bad bytes, where the default handler would throw and lose the whole export.
    return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string table_tsv(const ExportTable &table)
{
    // Replaces character by character, so a CR LF pair becomes two spaces. The header keys go
    // through it too.
    auto cell = [](std::string s) {
        for (char &c : s) {
            if (c == '\t' || c == '\r' || c == '\n')
                c = ' ';
        }
        return s;
    };
    std::string out;
    auto line = [&](const std::vector<std::string> &fields) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out += '\t';
            out += cell(fields[i]);
        }
        out += '\n';
    };
    line(table.keys);
    for (const auto &row : table.rows) {
        std::vector<std::string> fields;
        for (const ExportValue &v : row)
            fields.push_back(value_text(v));
        line(fields);
    }
    return out;
}

} // namespace sorvel
