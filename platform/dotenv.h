#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The `.env` loader: environment values kept in a file beside the user's work.
///
/// Grammar, one assignment per line of the decoded text (lines end at "\n"; a "\r" before
/// it is dropped):
///   - a blank line, or one whose first non-blank character is "#", is skipped;
///   - an assignment is an optional "export" and blanks, a key, optional blanks, "=",
///     optional blanks and a value; a key is a letter or "_" followed by letters, digits,
///     "_" or "."  (ASCII);
///   - a value in single quotes is taken literally up to the next single quote;
///   - a value in double quotes takes the escapes \\ \" \' \n \r \t \$ and ends at the next
///     unescaped double quote; any other escape is an error;
///   - after a closing quote only blanks and an optional "#" comment may follow;
///   - an unquoted value runs to the end of the line or to a "#" that follows a blank, and
///     loses its trailing blanks; it may not contain quotes or a backslash;
///   - quoted values do not span lines, and "$NAME" is not expanded.
/// Any other line is bad: reading stops there and the assignments before it stand.
namespace vorna::dotenv {

struct Assignment {
    std::string key;
    std::string value;

    bool operator==(const Assignment&) const = default;
};

/// The assignments of a `.env` text in file order, and the 1-based number of the first bad
/// line when reading stopped at one.
struct ParsedDotenv {
    std::vector<Assignment> assignments;
    std::optional<std::size_t> bad_line;
};

/// Reads a `.env` text by the grammar above.
ParsedDotenv parse_dotenv(std::string_view text);

/// Called for each `.env` passed over, with its path and the reason.
using SkipReport = std::function<void(const std::filesystem::path& path, std::string_view reason)>;

/// Why a `.env` with these properties must not be read: it, or the link that names it,
/// belongs to a user other than `current_user` and root, or its group or others may write
/// it. Nothing when it may be read.
std::optional<std::string> distrust_reason(unsigned owner, unsigned mode, std::optional<unsigned> link_owner,
                                           unsigned current_user);

/// The first file named ".env" in `start` or one of its parents, nearest first, passing
/// over (and reporting to `skipped`) each one that `distrust_reason` refuses.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start, const SkipReport& skipped = {});

/// The value of the environment variable `name`, exactly as set, when it is set and valid
/// UTF-8 (a value that is not counts as unset, as for `apply_assignments`).
std::optional<std::string> utf8_variable(std::string_view name);

/// Sets each variable that is not set yet, or whose value is not valid UTF-8; variables
/// already set keep their values.
void apply_assignments(const std::vector<Assignment>& assignments);

/// Finds `.env` from the working folder upward and applies what it reads, decoded as every
/// text file the user writes (`decode_text_file`). A missing or unreadable file is not an
/// error and prints nothing; a bad line is no error either, but is named on "[!] {path}:{line}
/// does not parse; it and the lines after it are ignored"; a file that is not UTF-8, one
/// passed over as untrusted, or one larger than files read whole may be, is named on a "[!] "
/// line on standard error and not applied.
void load_dotenv();

} // namespace vorna::dotenv
