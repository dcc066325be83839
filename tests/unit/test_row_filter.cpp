// The filter box's match (RowFilter), without Qt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "row_filter.h"

using namespace sorvel;

TEST(RowFilter, WordsMustEachBeInSomeCell)
{
    const std::vector<std::string> row = {"Sorvel 6204, Industrial", "02:5E:7A:30:00:0C",
                                          "192.0.2.12",              "198.51.100.4",
                                          "fw-6204 V2.31",           "Fixed"};
    struct Case {
        const char *text;
        bool kept;
    };
    const Case cases[] = {
        {"", true},
        {"   \t ", true},
        {"6204", true},
        {"industrial", true},          // case is ignored
        {"02:5e:7a:30", true},         // a MAC prefix, typed in lower case
        {"192.0.2.1", true},           // part of 192.0.2.12
        {"198.51.100.4", true},        // the WAN address
        {"v2.31", true},               // the firmware version
        {"fixed", true},               // the status
        {"6204 fixed", true},          // two words in two cells
        {"  6204   192.0.2  ", true},  // spaces around and between
        {"6204 5101", false},          // one word matches, the other does not
        {"192.0.2.13", false},
        {"Sorvel6204", false},         // words do not join across a space
        {"industrial,", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RowFilter(c.text).keeps(row), c.kept) << '"' << c.text << '"';
    EXPECT_TRUE(RowFilter("").empty());
    EXPECT_FALSE(RowFilter("x").empty());
    // A row without cells is kept only by the empty text.
    EXPECT_TRUE(RowFilter("").keeps({}));
    EXPECT_FALSE(RowFilter("a").keeps({}));
}
