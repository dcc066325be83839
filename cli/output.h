// Printing results: human-readable text, or JSON for scripts.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace sorvel {

// Prints a library failure of `what` (text or JSON) and returns the exit code 1.
int report_failure(bool json, const std::string &what, int32_t code);
// Prints a JSON document or, in text mode, the text.
void print_result(bool json, const nlohmann::json &doc, const std::string &text);

} // namespace sorvel
