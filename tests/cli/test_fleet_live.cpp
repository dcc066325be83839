// The live view of a fleet run on a terminal: one row per device, so each
// line is cut to the terminal's width, and a run with more devices than the
// terminal has rows leaves the live view out.
#include <gtest/gtest.h>

#include <string>

#include "fleet_live.h"

namespace sorvel {
namespace {

TEST(FleetLive, LinesAreCutToOneRowBetweenWholeCharacters)
{
    const struct {
        const char *why;
        std::string text;
        int columns;
        std::string expect;
    } cases[] = {
        {"shorter than the row", "Sorvel 7310  192.0.2.7  login", 80, "Sorvel 7310  192.0.2.7  login"},
        {"one short of the width", std::string(79, 'x'), 80, std::string(79, 'x')},
        {"as wide as the row: the last column stays free", std::string(80, 'x'), 80, std::string(79, 'x')},
        {"wider than the row", std::string(200, 'x'), 40, std::string(39, 'x')},
        {"unknown width counts as 80", std::string(100, 'x'), 0, std::string(79, 'x')},
        {"a one-column terminal", "abc", 1, ""},
        // Two-byte and three-byte characters count once and are never split.
        {"UTF-8 kept whole", "fw \xC3\xA9\xC3\xA9\xE2\x82\xAC!", 7, "fw \xC3\xA9\xC3\xA9\xE2\x82\xAC"},
        {"UTF-8 cut before a character", "ab\xC3\xA9\xC3\xA9", 4, "ab\xC3\xA9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fit_to_row(c.text, c.columns), c.expect) << c.why;
}

TEST(FleetLive, TheViewNeedsARowPerDeviceAndOneBelow)
{
    const struct {
        size_t devices;
        TerminalSize size;
        bool fits;
    } cases[] = {
        {12, {24, 80}, true},
        {23, {24, 80}, true},
        {24, {24, 80}, false},
        {128, {50, 200}, false},
        {23, {0, 0}, true},    // unknown size: 24 rows
        {24, {0, 0}, false},
        {1, {1, 80}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(live_view_fits(c.devices, c.size), c.fits)
            << c.devices << " devices, " << c.size.rows << " rows";
}

} // namespace
} // namespace sorvel
