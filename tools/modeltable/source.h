// The readable source form of the model table: a CSV text with a header line
// and one model a line, in table order.
//
//   id,sub_id,features,ports,name,transmit_wait,flash_wait
//   0x80005101,0x0001,0x00010000,0,Sorvel 5101,45000,60000
//
// Numbers are decimal or hexadecimal with 0x. A name holding a comma, a quote
// or leading or trailing blanks is written in double quotes, with "" for a
// quote inside. Blank lines and lines starting with # are skipped.
#pragma once
#include <string>
#include <vector>

#include "modeltable.h"

namespace sorvel::modeltable {

extern const char kSourceHeader[];   // the header line, without the line end

struct SourceError {
    int line = 0;          // 1-based line of the source, 0 for the whole text
    std::string message;
};

// Parses a whole source text. On failure returns false with the first error.
bool parse_source(const std::string &text, std::vector<vuve::ModelRecord> &out, SourceError &err);

// Writes records in the canonical source form (header line, one model a
// line, "\n" line ends). Fails for a name that the form cannot carry (a
// control character or a byte outside printable ASCII).
bool format_source(const std::vector<vuve::ModelRecord> &records, std::string &out, SourceError &err);

// Warnings about records that no lookup can reach because an earlier record
// answers for the same model first.
std::vector<std::string> shadowed_records(const std::vector<vuve::ModelRecord> &records);

} // namespace sorvel::modeltable
