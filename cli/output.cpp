#include "output.h"

#include <cstdio>
#include <iostream>

#include "commands.h"

namespace sorvel {

int report_failure(bool json, const std::string &what, int32_t code)
{
    if (json) {
        nlohmann::json j = {{"ok", false}, {"operation", what}, {"code", code},
                            {"error", result_text(code)}};
        std::cout << j.dump(2) << "\n";
    } else {
        std::fprintf(stderr, "sorvel: %s failed: %s (code %d)\n", what.c_str(), result_text(code), code);
    }
    return kExitDevice;
}

int report_invalid(bool json, const std::string &error, const std::string &message)
{
    if (json) {
        nlohmann::json j = {{"ok", false}, {"error", error}, {"message", message}};
        // The message may quote a file name that is not UTF-8.
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
        std::fprintf(stderr, "sorvel: %s\n", message.c_str());
    }
    return kExitUsage;
}

void print_result(bool json, const nlohmann::json &doc, const std::string &text)
{
    if (json)
        std::cout << doc.dump(2) << "\n";
    else
        std::cout << text;
}

} // namespace sorvel
