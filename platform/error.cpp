#include "platform/error.h"

#include <fmt/format.h>

#include "platform/terminal_text.h"

namespace vorna {

namespace {

// Appends `text` with `first_prefix` before its first line and `rest_prefix` before each
// further line.
void append_indented(std::string& out, const std::string& text, const std::string& first_prefix,
                     const std::string& rest_prefix)
{
    out += first_prefix;
    // Error texts carry what servers and files said: each of their lines is shown with its
    // control characters written out, while the line breaks of the report stay.
    for (char c : text::escape_controls_per_line(text)) {
        out += c;
        if (c == '\n') {
            out += rest_prefix;
        }
    }
}

} // namespace

std::string format_error_report(const Error& error)
{
    std::string out = "Error: " + text::escape_controls_per_line(error.message);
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
