/*
 * Converts the model table between its CSV text and ModelRecord values in both directions, and
 * reports records hidden by earlier ones. On the way in, parse_source() cuts the text into lines,
 * split_line() cuts a line into fields, and parse_record() turns the fields into numbers and a
 * name. On the way out, format_source() writes the same columns and quotes a name where the reader
 * would otherwise change or refuse it. Both directions pass names through check_name(), and both
 * leave the output empty when they fail. shadowed_records() works on records already parsed, and
 * their order matters to it.
 */
#include "source.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sorvel::modeltable {

using vuve::ModelRecord;

// Used for output and messages only. The parser compares the header with kColumns, so a column
// change has to be made in both places.
const char kSourceHeader[] = "id,sub_id,features,ports,name,transmit_wait,flash_wait";

namespace {

// The position here is the column number that kNameColumn and the table in parse_record() rely on.
// The names must be lower case, because lower_equal() folds only the text it reads.
constexpr const char *kColumns[] = {"id", "sub_id", "features", "ports", "name",
                                    "transmit_wait", "flash_wait"};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
constexpr size_t kNameColumn = 4;

// A '\r' is not a blank, which is why parse_source() takes it off the line end itself.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Bytes from 0x80 up fail either way: as a signed char they are negative, as an unsigned one they
// are above 0x7E.
bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Splits one line into fields. Unquoted fields are trimmed; a quoted field
// keeps its text exactly, with "" standing for one quote.
bool split_line(const std::string &line, std::vector<std::string> &fields, std::string &err)
{
    // Each pass reads one field and stops at a comma or the line end. A trailing comma therefore
    // gives one more, empty field: "a," becomes "a" and "".
    fields.clear();
    size_t i = 0;
    for (;;) {
        // Blanks go first so that a quote after them still opens a quoted field.
        while (i < line.size() && is_blank(line[i]))
            ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote adds one quote and steps over both; a single one closes the
                    // field. So "a""b" in the source gives a"b.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += line[i++];
            }
            // Quoted text cannot run over a line end, since parse_source() has already cut the
            // text at '\n'; such a field ends here.
            if (!closed) {
                err = "unterminated quoted field";
                return false;
            }
            while (i < line.size() && is_blank(line[i]))
                ++i;
            if (i < line.size() && line[i] != ',') {
                err = "text after a closing quote";
                return false;
            }
        } else {
            const size_t start = i;
            while (i < line.size() && line[i] != ',') {
                if (line[i] == '"') {
                    err = "quote inside an unquoted field";
                    return false;
                }
                ++i;
            }
            field = trim(line.substr(start, i - start));
        }
        fields.push_back(std::move(field));
        if (i >= line.size())
            return true;
        ++i;   // the comma
    }
}

// Takes digits only, with no sign and no blanks, and writes out only on success.
bool parse_number(const std::string &text, uint32_t max, uint32_t &out)
{
    size_t i = 0;
    unsigned base = 10;
    // A bare "0x" is too short for this test, stays decimal and fails at the x. A leading zero
    // alone does not mean octal: "010" is 10.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size())
        return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Checking after every digit keeps v at or below max before the next step, so the 64-bit
        // value cannot overflow. With max 65535, "65536" reaches 6553, then 65536, and is refused.
        v = v * base + d;
        if (v > max)
            return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

bool check_name(const std::string &name, std::string &err)
{
    // One byte of kModelNameSize is kept for the ending zero. An empty name passes.
    if (name.size() > vuve::kModelNameSize - 1) {
        err = "name \"" + name + "\" is longer than " + std::to_string(vuve::kModelNameSize - 1) +
              " characters";
        return false;
    }
    for (char c : name) {
        if (!printable(c)) {
            err = "name holds a character outside printable ASCII";
            return false;
        }
    }
    return true;
}

bool lower_equal(const std::string &a, const char *b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// Numbers are written straight into r, so a failure can leave it half filled; parse_source() then
// drops it.
bool parse_record(const std::vector<std::string> &f, ModelRecord &r, std::string &err)
{
    // Must come first, because the fields are indexed by column number below.
    if (f.size() != kColumnCount) {
        err = "expected " + std::to_string(kColumnCount) + " fields, found " + std::to_string(f.size());
        return false;
    }
    struct Numeric {
        size_t column;
        uint32_t max;
        uint32_t *target;
    };
    // parse_number() writes 32 bits, so sub_id goes through a wider variable. Its limit of
    // UINT16_MAX makes the later narrowing lossless.
    uint32_t sub_id = 0;
    const Numeric numbers[] = {
        {0, UINT32_MAX, &r.id},         {1, UINT16_MAX, &sub_id},
        {2, UINT32_MAX, &r.features},   {3, UINT32_MAX, &r.ports},
        {5, UINT32_MAX, &r.transmit_wait}, {6, UINT32_MAX, &r.flash_wait},
    };
    for (const Numeric &n : numbers) {
        if (!parse_number(f[n.column], n.max, *n.target)) {
            char max_text[16];
            std::snprintf(max_text, sizeof max_text, "0x%X", n.max);
            err = std::string(kColumns[n.column]) + " \"" + f[n.column] +
                  "\" is not a number from 0 to " + max_text;
            return false;
        }
    }
    r.sub_id = static_cast<uint16_t>(sub_id);
    if (!check_name(f[kNameColumn], err))
        return false;
    // The copy below brings no ending zero, so the fill has to come before it.
    std::memset(r.name, 0, sizeof r.name);
    std::memcpy(r.name, f[kNameColumn].data(), f[kNameColumn].size());
    return true;
}

bool needs_quotes(const std::string &name)
{
    // Blanks at either end would be lost to trim() when the line is read back. An empty name is
    // written as "".
    if (name.empty() || is_blank(name.front()) || is_blank(name.back()) || name.front() == '#')
        return true;
    // A bare comma would split the name in two, and split_line() refuses a quote inside an
    // unquoted field.
    return name.find_first_of(",\"") != std::string::npos;
}

} // namespace

bool parse_source(const std::string &text, std::vector<ModelRecord> &out, SourceError &err)
{
    out.clear();
    err = {};
    bool have_header = false;
    size_t pos = 0;
    int line_no = 0;
    // A UTF-8 byte order mark in front of the header is tolerated.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Skipped lines count too, so an error names the line as an editor shows it.
        ++line_no;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The trimmed copy only decides whether to skip, so an indented # also starts a comment.
        // The line itself is split untrimmed.
        const std::string bare = trim(line);
        if (bare.empty() || bare[0] == '#')
            continue;

        std::vector<std::string> fields;
        std::string msg;
        if (!split_line(line, fields, msg)) {
            err = {line_no, msg};
            out.clear();
            return false;
        }
        // The first line that is not skipped must be the header. Case and blanks around the names
        // do not matter, so "ID, Sub_ID" is a fine start.
        if (!have_header) {
            bool ok = fields.size() == kColumnCount;
            for (size_t i = 0; ok && i < kColumnCount; ++i)
                ok = lower_equal(fields[i], kColumns[i]);
            if (!ok) {
                err = {line_no, std::string("the first line must be the header \"") + kSourceHeader + "\""};
                return false;
            }
            have_header = true;
            continue;
        }
        ModelRecord r;
        if (!parse_record(fields, r, msg)) {
            err = {line_no, msg};
            out.clear();
            return false;
        }
        // Duplicates are kept in source order; shadowed_records() is what points them out.
        out.push_back(r);
    }
    // Reached when the text is empty or holds only blank lines and comments, so no single line can
    // be named.
    if (!have_header) {
        err = {0, std::string("no header line \"") + kSourceHeader + "\""};
        return false;
    }
    return true;
}

bool format_source(const std::vector<ModelRecord> &records, std::string &out, SourceError &err)
{
    out = kSourceHeader;
    out += '\n';
    err = {};
    for (size_t i = 0; i < records.size(); ++i) {
        const ModelRecord &r = records[i];
        // The length is bounded by the array, so a name without an ending zero is not read past
        // it.
        const std::string name(r.name, strnlen(r.name, sizeof r.name));
        std::string msg;
        if (!check_name(name, msg)) {
            // Records have no source line, so line stays 0 and the message carries the record's
            // position, counted from 1.
            err = {0, "record " + std::to_string(i + 1) + ": " + msg};
            out.clear();
            return false;
        }
        // Built by appending characters: GCC 12 sees a false overlap in
        // assigning a literal to a string that was copied into before.
        std::string shown;
        if (needs_quotes(name)) {
            shown.push_back('"');
            for (char c : name) {
                if (c == '"')
                    shown.push_back('"');
                shown.push_back(c);
            }
            shown.push_back('"');
        } else {
            shown = name;
        }
        // Large enough for the widest values: head takes at most 40 characters and tail 23, each
        // plus the ending zero.
        char head[64], tail[32];
        std::snprintf(head, sizeof head, "0x%08X,0x%04X,0x%08X,%u,", r.id, r.sub_id, r.features, r.ports);
        std::snprintf(tail, sizeof tail, ",%u,%u\n", r.transmit_wait, r.flash_wait);
        out += head;
        out += shown;
        out += tail;
    }
    return true;
}

std::vector<std::string> shadowed_records(const std::vector<ModelRecord> &records)
{
    std::vector<std::string> warnings;
    for (size_t j = 0; j < records.size(); ++j) {
        for (size_t i = 0; i < j; ++i) {
            // An earlier id of 0 matches every id with the same sub_id, but not the other way
            // round. With 0,0x0001 as record 1 and 0x80005101,0x0001 as record 2, record 2 is
            // reported; in the opposite order neither is.
            if (records[i].sub_id == records[j].sub_id &&
                (records[i].id == records[j].id || records[i].id == 0)) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "model 0x%08X,0x%04X (record %zu) is never found: record %zu answers first",
                              records[j].id, records[j].sub_id, j + 1, i + 1);
                warnings.emplace_back(text);
                // One warning a record is enough, and it names the earliest record that hides it.
                break;
            }
        }
    }
    return warnings;
}

} // namespace sorvel::modeltable
