#include "platform/dotenv.h"

#include <cstdlib>
#include <system_error>

#include "platform/file_io.h"
#include "platform/unicode_text.h"

namespace vorna::dotenv {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

void skip_blanks(std::string_view line, std::size_t& pos)
{
    while (pos < line.size() && is_blank_char(line[pos])) {
        ++pos;
    }
}

/// After a closing quote: only blanks and an optional comment.
bool only_comment_follows(std::string_view line, std::size_t pos)
{
    skip_blanks(line, pos);
    return pos == line.size() || line[pos] == '#';
}

std::optional<std::string> read_single_quoted(std::string_view line, std::size_t pos)
{
    const auto close = line.find('\'', pos);
    if (close == std::string_view::npos || !only_comment_follows(line, close + 1)) {
        return std::nullopt;
    }
    return std::string(line.substr(pos, close - pos));
}

std::optional<std::string> read_double_quoted(std::string_view line, std::size_t pos)
{
    std::string value;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            if (!only_comment_follows(line, pos)) {
                return std::nullopt;
            }
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (pos == line.size()) {
            return std::nullopt;
        }
        switch (line[pos++]) {
        case '\\': value += '\\'; break;
        case '"': value += '"'; break;
        case '\'': value += '\''; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case '$': value += '$'; break;
        default: return std::nullopt;
        }
    }
    return std::nullopt;  // no closing quote on this line
}

std::optional<std::string> read_unquoted(std::string_view line, std::size_t pos)
{
    std::size_t end = line.size();
    for (std::size_t i = pos; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '#' && i > pos && is_blank_char(line[i - 1])) {
            end = i;
            break;
        }
        if (c == '"' || c == '\'' || c == '\\') {
            return std::nullopt;
        }
    }
    while (end > pos && is_blank_char(line[end - 1])) {
        --end;
    }
    return std::string(line.substr(pos, end - pos));
}

/// One line: nothing for a skipped line, an assignment, or a bad line (`ok` false).
std::optional<Assignment> read_line(std::string_view line, bool& ok)
{
    ok = true;
    std::size_t pos = 0;
    skip_blanks(line, pos);
    if (pos == line.size() || line[pos] == '#') {
        return std::nullopt;
    }
    constexpr std::string_view EXPORT = "export";
    if (line.substr(pos).starts_with(EXPORT) && pos + EXPORT.size() < line.size() &&
        is_blank_char(line[pos + EXPORT.size()])) {
        pos += EXPORT.size();
        skip_blanks(line, pos);
    }
    const std::size_t key_start = pos;
    if (pos == line.size() || !is_key_start(line[pos])) {
        ok = false;
        return std::nullopt;
    }
    while (pos < line.size() && is_key_char(line[pos])) {
        ++pos;
    }
    Assignment assignment;
    assignment.key = std::string(line.substr(key_start, pos - key_start));
    skip_blanks(line, pos);
    if (pos == line.size() || line[pos] != '=') {
        ok = false;
        return std::nullopt;
    }
    ++pos;
    skip_blanks(line, pos);
    std::optional<std::string> value;
    if (pos < line.size() && line[pos] == '\'') {
        value = read_single_quoted(line, pos + 1);
    } else if (pos < line.size() && line[pos] == '"') {
        value = read_double_quoted(line, pos + 1);
    } else {
        value = read_unquoted(line, pos);
    }
    // The environment cannot hold a NUL byte.
    if (!value || value->find('\0') != std::string::npos) {
        ok = false;
        return std::nullopt;
    }
    assignment.value = std::move(*value);
    return assignment;
}

} // namespace

ParsedDotenv parse_dotenv(std::string_view text)
{
    if (text.starts_with(BYTE_ORDER_MARK)) {
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    ParsedDotenv parsed;
    std::size_t number = 0;
    for (std::string_view line : text::split_lines(text)) {
        ++number;
        bool ok = true;
        auto assignment = read_line(line, ok);
        if (!ok) {
            parsed.bad_line = number;
            break;
        }
        if (assignment) {
            parsed.assignments.push_back(std::move(*assignment));
        }
    }
    return parsed;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start)
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(start, error);
    if (error) {
        return std::nullopt;
    }
    for (;;) {
        const auto candidate = folder / ".env";
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
        const auto parent = folder.parent_path();
        if (parent.empty() || parent == folder) {
            return std::nullopt;
        }
        folder = parent;
    }
}

void apply_assignments(const std::vector<Assignment>& assignments)
{
    for (const auto& assignment : assignments) {
        const char* current = std::getenv(assignment.key.c_str());
        if (current != nullptr && text::is_valid_utf8(current)) {
            continue;
        }
        ::setenv(assignment.key.c_str(), assignment.value.c_str(), 1);
    }
}

void load_dotenv()
{
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error) {
        return;
    }
    const auto path = find_dotenv(here);
    if (!path) {
        return;
    }
    const auto content = read_whole_file(*path);
    if (!content) {
        return;
    }
    apply_assignments(parse_dotenv(*content).assignments);
}

} // namespace vorna::dotenv
