// RFC 4180 fields written and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_text.h"

namespace sorvel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Checks the CSV writer and reader against each other and against fixed strings. csv_field quotes
// a single value, csv_line joins fields into a CRLF-ended record, and parse_csv turns text back
// into rows or fails with a message naming the line.
TEST(Csv, FieldsQuotedOnlyWhenTheyMustBe)
{
    EXPECT_EQ(csv_field("Sorvel 7310"), "Sorvel 7310");
    EXPECT_EQ(csv_field(""), "");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    // Each inner quote is doubled and an outer pair added, so 8 characters become 12.
    EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(csv_field("Gerät ü"), "Gerät ü");
    EXPECT_EQ(csv_line({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

TEST(Csv, WhatIsWrittenReadsBackEqual)
{
    // The row of three empty fields is written as two commas, so the reader doesn't skip it as an
    // empty line.
    const Rows rows = {{"model", "mac", "note"},
                       {"Sorvel, \"7310\"", "00:11:22:33:44:55", "line1\r\nline2"},
                       {"", "", ""},
                       {"Gerät ü", "x", "\"quoted\""}};
    std::string text;
    for (const auto &r : rows)
        text += csv_line(r);
    std::string error;
    const auto back = parse_csv(text, error);
    // Must be an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, rows);
}

TEST(Csv, ReaderTakesWhatEditorsWrite)
{
    std::string error;
    struct Case {
        std::string text;
        Rows rows;
    };
    // The byte order mark is a separate literal because its last hex escape would otherwise take
    // in the following "a". In the last case, a line holding only "" is a row with one empty
    // field, unlike a bare empty line.
    const Case cases[] = {
        {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},          // LF line ends
        {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},          // no final line end
        {"\xEF\xBB\xBF" "a,b\r\n", {{"a", "b"}}},          // byte order mark
        {"a,b\r\n\r\n\nc,d\r\n", {{"a", "b"}, {"c", "d"}}}, // empty lines skipped
        {",\r\n\"\"\r\n", {{"", ""}, {""}}},               // empty fields kept
    };
    for (const Case &c : cases) {
        const auto rows = parse_csv(c.text, error);
        ASSERT_TRUE(rows) << c.text << ": " << error;
        EXPECT_EQ(*rows, c.rows) << c.text;
    }
}

TEST(Csv, MalformedTextIsRefusedWithItsLine)
{
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"a,b\r\nc\"d,e\r\n", "line 2: a quote inside an unquoted field"},
        {"a,\"b\"c\r\n", "line 1: text after a closing quote"},
        {"a\r\nb,\"never\nends\r\n", "line 2: a quoted field that does not end"},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so a message left by an earlier one can't satisfy the comparison.
        std::string error;
        EXPECT_FALSE(parse_csv(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

} // namespace
} // namespace sorvel
