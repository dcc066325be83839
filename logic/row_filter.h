// The filter box of the device list: which rows a typed text keeps. The text
// is split into words at white space; a row stays when every word is part of
// one of its cells (model, MAC, addresses, firmware, status), ignoring case.
// An empty text keeps every row.
#pragma once
#include <string>
#include <vector>

namespace sorvel {

class RowFilter {
public:
    explicit RowFilter(const std::string &text);

    bool empty() const { return words_.empty(); }
    bool keeps(const std::vector<std::string> &cells) const;

private:
    std::vector<std::string> words_;   // lower case
};

} // namespace sorvel
