#include "platform/error.h"

#include <fmt/format.h>

namespace vorna {

namespace {

// Appends `text` with `first_prefix` before its first line and `rest_prefix` before each
// further line.
void append_indented(std::string& out, const std::string& text, const std::string& first_prefix,
                     const std::string& rest_prefix)
{
    out += first_prefix;
    for (char c : text) {
        out += c;
        if (c == '\n') {
            out += rest_prefix;
        }
    }
}

} // namespace

std::string format_error_report(const Error& error)
{
    std::string out = "Error: " + error.message;
    if (error.causes.empty()) {
        return out;
    }
    out += "\n\nCaused by:";
    if (error.causes.size() == 1) {
        out += '\n';
        append_indented(out, error.causes.front(), "    ", "    ");
        return out;
    }
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        out += '\n';
        append_indented(out, error.causes[i], fmt::format("{:>5}: ", i), "       ");
    }
    return out;
}

} // namespace vorna
