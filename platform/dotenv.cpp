/*
 * Finds a .env file in the current folder or the nearest folder above it. A file is refused when
 * it, or a symbolic link to it, is owned by neither the user nor root, or when group or others can
 * write it. The file is then parsed line by line, and each variable the environment does not
 * already hold as valid UTF-8 is set. Parsing stops at the first bad line; assignments before it
 * still apply and its number goes to standard error. Every message passes through escape_controls
 * before being written.
 */
#include "platform/dotenv.h"

#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/console.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"

namespace vorna::dotenv {

namespace {

constexpr unsigned ROOT_USER = 0;
constexpr std::string_view SKIPPED_LINE = "[!] Ignored {}: {}";
constexpr std::string_view BAD_LINE = "[!] {}:{} does not parse; it and the lines after it are ignored";
constexpr std::string_view NOT_OWNED_REASON = "owned by neither you nor root";
constexpr std::string_view WRITABLE_REASON = "writable by group or others";

/// Why the `.env` at `path` must not be read; nothing when it may. A file that vanished
/// meanwhile is refused too, so that no unchecked file is read.
std::optional<std::string> examine(const std::filesystem::path& path)
{
    // lstat describes the link itself and stat the file it leads to, so both owners can be
    // checked.
    struct stat link {};
    struct stat target {};
    if (::lstat(path.c_str(), &link) != 0 || ::stat(path.c_str(), &target) != 0) {
        return std::string("no longer there");
    }
    const std::optional<unsigned> link_owner =
        S_ISLNK(link.st_mode) ? std::optional<unsigned>(link.st_uid) : std::nullopt;
    return distrust_reason(target.st_uid, target.st_mode, link_owner, ::geteuid());
}

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// Keys start with a letter or underscore and may then hold digits and dots, e.g. app.port_2.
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

// Everything up to the next single quote is taken literally, backslashes included.
std::optional<std::string> read_single_quoted(std::string_view line, std::size_t pos)
{
    const auto close = line.find('\'', pos);
    if (close == std::string_view::npos || !only_comment_follows(line, close + 1)) {
        return std::nullopt;
    }
    return std::string(line.substr(pos, close - pos));
}

// Only the listed escapes decode; any other character after a backslash, or a backslash ending the
// line, makes the line bad. For example, a\tb in double quotes gives a, a tab, b.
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
        // '#' starts a comment only after a blank, so KEY=a#b keeps a#b while KEY=a #b gives a.
        if (c == '#' && i > pos && is_blank_char(line[i - 1])) {
            end = i;
            break;
        }
        // A quote or backslash inside an unquoted value makes the line bad instead of being kept.
        if (c == '"' || c == '\'' || c == '\\') {
            return std::nullopt;
        }
    }
    // Blanks before a comment or at the line's end are trimmed.
    while (end > pos && is_blank_char(line[end - 1])) {
        --end;
    }
    return std::string(line.substr(pos, end - pos));
}

/// One line: nothing for a skipped line, an assignment, or an error for a bad line.
Result<std::optional<Assignment>> read_line(std::string_view line)
{
    std::size_t pos = 0;
    skip_blanks(line, pos);
    if (pos == line.size() || line[pos] == '#') {
        return std::nullopt;
    }
    constexpr std::string_view EXPORT = "export";
    // "export" is a prefix only when a blank follows, so exported=1 keeps the key exported.
    if (line.substr(pos).starts_with(EXPORT) && pos + EXPORT.size() < line.size() &&
        is_blank_char(line[pos + EXPORT.size()])) {
        pos += EXPORT.size();
        skip_blanks(line, pos);
    }
    const std::size_t key_start = pos;
    if (pos == line.size() || !is_key_start(line[pos])) {
        return fail("no variable name");
    }
    while (pos < line.size() && is_key_char(line[pos])) {
        ++pos;
    }
    Assignment assignment;
    assignment.key = std::string(line.substr(key_start, pos - key_start));
    skip_blanks(line, pos);
    if (pos == line.size() || line[pos] != '=') {
        return fail("no '=' after the variable name");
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
        return fail("no value the environment can hold");
    }
    assignment.value = std::move(*value);
    return assignment;
}

} // namespace

ParsedDotenv parse_dotenv(std::string_view text)
{
    ParsedDotenv parsed;
    std::size_t number = 0;
    // Lines are numbered from 1 for the bad-line report.
    for (std::string_view line : text::split_lines(text)) {
        ++number;
        auto assignment = read_line(line);
        if (!assignment) {
            parsed.bad_line = number;
            break;
        }
        if (*assignment) {
            parsed.assignments.push_back(std::move(**assignment));
        }
    }
    return parsed;
}

std::optional<std::string> distrust_reason(unsigned owner, unsigned mode, std::optional<unsigned> link_owner,
                                           unsigned current_user)
{
    const auto trusted_owner = [&](unsigned uid) { return uid == current_user || uid == ROOT_USER; };
    // A link's owner is checked as well, so a trusted file reached through a link someone else
    // owns is refused.
    if (!trusted_owner(owner) || (link_owner && !trusted_owner(*link_owner))) {
        return std::string(NOT_OWNED_REASON);
    }
    // For example, mode 0644 passes, while 0664 and 0646 are refused.
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::string(WRITABLE_REASON);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start, const SkipReport& skipped)
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(start, error);
    if (error) {
        return std::nullopt;
    }
    for (;;) {
        const auto candidate = folder / ".env";
        // is_regular_file follows links, so a link to a regular file is a candidate; an error
        // counts as no file.
        if (std::filesystem::is_regular_file(candidate, error)) {
            const auto reason = examine(candidate);
            if (!reason) {
                return candidate;
            }
            if (skipped) {
                // A refused file is reported and the search goes on upward.
                skipped(candidate, *reason);
            }
        }
        const auto parent = folder.parent_path();
        // At the root the parent is the folder itself, which ends the walk.
        if (parent.empty() || parent == folder) {
            return std::nullopt;
        }
        folder = parent;
    }
}

std::optional<std::string> utf8_variable(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    // A value that is not valid UTF-8 is treated as unset.
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

void apply_assignments(const std::vector<Assignment>& assignments)
{
    for (const auto& assignment : assignments) {
        // A variable already set as valid UTF-8 wins over the file, and a key repeated in the file
        // keeps its first value. Overwriting only happens to a set value that is not valid UTF-8.
        if (utf8_variable(assignment.key)) {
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
    const auto path = find_dotenv(here, [](const std::filesystem::path& skipped, std::string_view reason) {
        console::err_line(text::escape_controls(fmt::format(SKIPPED_LINE, skipped.string(), reason)));
    });
    if (!path) {
        return;
    }
    // The file read is the one opened and checked here, even if the name is swapped meanwhile.
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    struct stat opened {};
    // The opened descriptor is checked again, so the regular-file and trust checks hold for
    // exactly what is read; no link owner is known at this point.
    const bool trusted = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                         !distrust_reason(opened.st_uid, opened.st_mode, std::nullopt, ::geteuid());
    auto content = trusted ? read_whole_open_file(fd, *path)
                           : tl::expected<std::string, FileReadError>(tl::unexpect, FileReadError{});
    ::close(fd);
    if (!content) {
        // Only a file that is too large is reported; other read failures return quietly.
        if (content.error().failure == ReadFailure::TooLarge) {
            console::err_line(
                text::escape_controls(fmt::format(SKIPPED_LINE, path->string(), content.error().message)));
        }
        return;
    }
    // Decoded as every other file the user writes, so that a byte-order mark is read past
    // and bytes that are not UTF-8 are named instead of set as they stand.
    const auto text = decode_text_file(std::move(*content), TextEncodings::Utf8);
    if (!text) {
        console::err_line(text::escape_controls(fmt::format(SKIPPED_LINE, path->string(), text.error())));
        return;
    }
    const auto parsed = parse_dotenv(*text);
    // Assignments before the bad line are applied first, and the bad line is reported afterwards.
    apply_assignments(parsed.assignments);
    // Said aloud: a key below the bad line (a server's access key) would otherwise be
    // missing without a trace.
    if (parsed.bad_line) {
        console::err_line(text::escape_controls(fmt::format(BAD_LINE, path->string(), *parsed.bad_line)));
    }
}

} // namespace vorna::dotenv
