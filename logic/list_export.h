// The device list as a table of named values, and that table as the texts
// the window writes and copies: CSV (RFC 4180, header row), JSON (an array of
// objects) and tab-separated lines for a spreadsheet. The keys are those of
// the command line's `search --json` where they mean the same thing. Nothing
// here ever sees a password: the rows are built from the facts listed below.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vuve.h"

namespace sorvel {

// One value: unknown or not loaded, a text, a number or a yes/no.
using ExportValue = std::variant<std::monostate, std::string, int64_t, bool>;

struct ExportTable {
    std::vector<std::string> keys;
    std::vector<std::vector<ExportValue>> rows;   // each as long as keys
};

// What the list knows of one listed device.
struct DeviceFacts {
    _DSDEVICE info = {};
    uint16_t flags = 0;            // DSF_* state bits of its record
    std::string model_name;        // the model table's name; empty when unknown
    uint32_t serial_no = 0;        // from the loaded status; 0 when not loaded
    uint32_t netmask = 0;          // 0 when not loaded
    uint32_t gateway = 0;          // 0 when not loaded or none
    uint8_t fw_info[48] = {};      // all zero when not read
};

// One IP Address Report row. Dates count whole days since 30 December 1899,
// times are fractions of a day, both on the local clock; a date of 0 means
// no such report yet.
struct ReportFacts {
    _IPREPORT report = {};
    std::string model_name;        // the model table's name; empty when unknown
    int64_t count = 0;             // reports received
    double prev_date = 0, prev_time = 0;
    double last_date = 0, last_time = 0;
};

// "locked", "unlocked" (its password was accepted) or "open".
const char *lock_text(uint16_t flags);

ExportTable device_table(const std::vector<DeviceFacts> &devices);
ExportTable report_table(const std::vector<ReportFacts> &reports);

// A local date and time of the report list as ISO 8601 with the zone of
// that moment ("2026-12-15T14:03:07+01:00"); empty for date 0.
std::string local_iso_time(double date, double time);

// CSV: the header row of keys, then one record per row; unknown values are
// empty fields, numbers in decimal, yes/no as true/false.
std::string table_csv(const ExportTable &table);
// JSON: an array of objects, one per row, unknown values null.
std::string table_json(const ExportTable &table);
// Tab-separated lines (LF ends) with the keys as the first line; tabs and
// line ends inside a value become spaces so that every row stays one line.
std::string table_tsv(const ExportTable &table);

} // namespace sorvel
