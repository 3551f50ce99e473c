#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"

/// CSV output: comma separated, every record ended by one line feed, a field quoted only when
/// it holds a comma, a double quote, a carriage return or a line feed (inner quotes doubled).
namespace vorna::csv {

/// One field as written in a record.
[[nodiscard]] std::string format_field(std::string_view field);

/// Text that came from outside (a feed, a page, a service, a user), made inert for
/// spreadsheets: when it starts with "=", "+", "-", "@", a tab or a carriage return, a
/// leading apostrophe, so that the cell shows the text instead of running it as a formula.
/// Any other text comes back unchanged. Numbers and times the program wrote itself never
/// go through here; quoting is still `format_field`'s.
[[nodiscard]] std::string inert_text(std::string text);

/// One whole record, its line feed included.
[[nodiscard]] std::string format_record(const std::vector<std::string>& fields);

/// A CSV file being written, buffered, in place of any file of that name: it appears (or
/// replaces the old one) only when `finish` succeeds. Errors name the file: "cannot write
/// {path}: {reason}".
class Writer {
public:
    /// Starts the file; its folder must exist (none is created).
    static Result<Writer> create(const std::filesystem::path& path);

    /// Writes one record.
    Status write_record(const std::vector<std::string>& fields);

    /// Puts the file in place; when this is never called, nothing of it is kept.
    Status finish();

private:
    explicit Writer(AtomicFile file) : m_file(std::move(file)) {}

    std::optional<AtomicFile> m_file;
};

} // namespace vorna::csv
