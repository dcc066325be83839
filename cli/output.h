// Printing results: human-readable text, or JSON for scripts.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace sorvel {

// Prints a library failure of `what` (text or JSON) and returns the exit code 1.
int report_failure(bool json, const std::string &what, int32_t code);
// Prints why the command's input was refused before anything was sent to a
// device ("sorvel: MESSAGE" on stderr, or JSON with the error code) and
// returns the exit code 2.
int report_invalid(bool json, const std::string &error, const std::string &message);
// Prints a JSON document or, in text mode, the text.
void print_result(bool json, const nlohmann::json &doc, const std::string &text);

} // namespace sorvel
