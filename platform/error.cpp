#include "platform/error.h"

#include <fmt/format.h>

#include "platform/terminal_text.h"

namespace vorna {

namespace {

// Error texts carry what servers and files said: each of their lines is shown with its
// control characters written out, while the line breaks of the report stay.
std::string shown_lines(std::string_view text)
{
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out += text::escape_controls(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        start = end + 1;
    }
}

// Appends `text` with `first_prefix` before its first line and `rest_prefix` before each
// further line.
void append_indented(std::string& out, const std::string& text, const std::string& first_prefix,
                     const std::string& rest_prefix)
{
    out += first_prefix;
    for (char c : shown_lines(text)) {
        out += c;
        if (c == '\n') {
            out += rest_prefix;
        }
    }
}

} // namespace

std::string format_error_report(const Error& error)
{
    std::string out = "Error: " + shown_lines(error.message);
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
