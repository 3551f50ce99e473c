#include "core/text_wrap.h"

#include <vector>

#include "platform/unicode_text.h"

namespace vorna::ui {

namespace {

/// Wraps one line (no line feed in it) into `out`.
void wrap_line(std::string_view line, float width, const TextMeasure& measure, std::string& out)
{
    std::string current;
    float current_width = 0.0F;
    const auto flush = [&]() {
        while (!current.empty() && current.back() == ' ') {
            current.pop_back();
        }
        out += current;
        out += '\n';
        current.clear();
        current_width = 0.0F;
    };

    std::size_t pos = 0;
    while (pos < line.size()) {
        // One piece: the blanks before a word and the word.
        std::size_t end = pos;
        while (end < line.size() && line[end] == ' ') {
            ++end;
        }
        while (end < line.size() && line[end] != ' ') {
            ++end;
        }
        std::string_view piece = line.substr(pos, end - pos);
        pos = end;

        const float piece_width = measure(piece);
        if (current_width + piece_width <= width) {
            current += piece;
            current_width += piece_width;
            continue;
        }
        // The piece does not fit: start a new line with its word, unless the line is still
        // empty (then the word is simply too wide and is cut below).
        if (!current.empty()) {
            flush();
        }
        while (!piece.empty() && piece.front() == ' ') {
            piece.remove_prefix(1);
        }
        const float word_width = measure(piece);
        if (word_width <= width) {
            current = std::string(piece);
            current_width = word_width;
            continue;
        }
        // A word wider than the view: cut it between characters, at least one per line.
        std::size_t at = 0;
        while (at < piece.size()) {
            const auto length = text::decode_at(piece, at).length;
            const auto character = piece.substr(at, length);
            const float character_width = measure(character);
            if (!current.empty() && current_width + character_width > width) {
                flush();
            }
            current += character;
            current_width += character_width;
            at += length;
        }
    }
    out += current;
}

} // namespace

std::string wrap_text(std::string_view text, float width, const TextMeasure& measure)
{
    if (width <= 0.0F) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        wrap_line(line, width, measure, out);
        if (end == std::string_view::npos) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

} // namespace vorna::ui
