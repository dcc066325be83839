/*
 * Writes and reads CSV text. Writing quotes a field where needed and joins fields into a record.
 * Reading is a single pass that collects characters into the current field, moves the field into
 * the current row and the row into the result. Small lambdas share that state by reference, so
 * each must leave it ready for the next field or record.
 */
#include "csv_text.h"

namespace sorvel {

std::string csv_field(std::string_view s)
{
    // These four characters are the ones the parser treats specially outside quotes, so a field
    // without them reads back unchanged.
    if (s.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(s);
    std::string q = "\"";
    for (char c : s) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

std::string csv_line(const std::vector<std::string> &fields)
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += csv_field(fields[i]);
    }
    return out + "\r\n";
}

std::optional<std::vector<std::vector<std::string>>> parse_csv(std::string_view text,
                                                               std::string &error)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    size_t line = 1;
    size_t i = 0;
    bool field_started = false;   // the record has a field (even an empty one) so far

    auto end_field = [&] {
        row.push_back(std::move(field));
        // A moved-from string has an unspecified value, so it is cleared before the next field is
        // collected.
        field.clear();
    };
    auto end_record = [&] {
        // A blank line has nothing started and adds no row, while a line holding only "" sets
        // field_started and gives a row with one empty field.
        if (field_started || !field.empty() || !row.empty()) {
            end_field();
            rows.push_back(std::move(row));
        }
        row.clear();
        field_started = false;
    };
    auto fail = [&](const char *what) {
        error = "line " + std::to_string(line) + ": " + what;
        return std::nullopt;
    };

    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' && field.empty()) {
            // A quoted field: up to the quote that is not doubled.
            const size_t start_line = line;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    // The error names the line where the quote opened, not the end of the text.
                    line = start_line;
                    return fail("a quoted field that does not end");
                }
                if (text[i] == '"') {
                    // Two quotes in a row stand for one: "a""b" gives a"b. A single quote ends the
                    // field.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n')
                    ++line;
                field += text[i++];
            }
            field_started = true;
            if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                return fail("text after a closing quote");
            continue;
        }
        if (c == ',') {
            end_field();
            // A comma promises another field, so "a," gives two fields, the second empty.
            field_started = true;
            ++i;
        } else if (c == '\r' || c == '\n') {
            end_record();
            // CR LF is taken as one line end; otherwise the line number would rise twice.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++i;
            ++line;
        } else if (c == '"') {
            return fail("a quote inside an unquoted field");
        } else {
            field += c;
            field_started = true;
            ++i;
        }
    }
    // The last record may lack a line end. After a text that ended with one, this call adds
    // nothing.
    end_record();
    return rows;
}

} // namespace sorvel
