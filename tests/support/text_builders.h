#pragma once

#include <string>

namespace vorna::testing {

/// "w1 w2 ... wn": `count` numbered words with the given stem, one blank between them.
inline std::string numbered_words(int count, const std::string& stem = "w")
{
    std::string out;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) {
            out += ' ';
        }
        out += stem + std::to_string(i);
    }
    return out;
}

/// A paragraph as long as a report's: letters, not only words, tell a block of prose.
inline std::string report_paragraph()
{
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += "The loader reached forty firms through signed drivers hidden in their updates. ";
    }
    return out;
}

/// True when `line` stands as a whole line of `text` (each line ended by "\n").
inline bool has_line(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace vorna::testing
