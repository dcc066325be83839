/*
 * Cuts the typed text into lower-case words once, when the filter is built, so that testing a row
 * only means lowering its cells and searching them for those words.
 */
#include "row_filter.h"

#include <algorithm>
#include <cctype>

namespace sorvel {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool space(char c)
{
    // The cast matters: isspace is undefined for a negative char, as bytes of UTF-8 text can be.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

RowFilter::RowFilter(const std::string &text)
{
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i]))
            ++i;
        size_t end = i;
        while (end < text.size() && !space(text[end]))
            ++end;
        if (end > i)
            words_.push_back(lower(text.substr(i, end - i)));
        i = end;
    }
}

bool RowFilter::keeps(const std::vector<std::string> &cells) const
{
    std::vector<std::string> low;
    low.reserve(cells.size());
    for (const std::string &c : cells)
        low.push_back(lower(c));
    return std::all_of(words_.begin(), words_.end(), [&](const std::string &w) {
        return std::any_of(low.begin(), low.end(),
                           [&](const std::string &c) { return c.find(w) != std::string::npos; });
    });
}

} // namespace sorvel
