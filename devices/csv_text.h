// RFC 4180 text: the fields of device lists that the window exports and the
// command line writes and reads back as inventories.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// One field: quoted when it holds a comma, a quote or a line end, with each
// quote doubled; otherwise as it is.
std::string csv_field(std::string_view s);

// One record: the fields joined by commas and ended by CR LF.
std::string csv_line(const std::vector<std::string> &fields);

// Every record of a CSV text (CR LF or LF line ends, quoted fields that hold
// commas, doubled quotes and line ends, a UTF-8 byte order mark at the start
// skipped). An empty line ends no record and is skipped. Returns nullopt and
// sets error (with the line number) for a quote inside an unquoted field, text
// after a closing quote, or a quoted field that never ends.
std::optional<std::vector<std::vector<std::string>>> parse_csv(std::string_view text,
                                                               std::string &error);

} // namespace sorvel
