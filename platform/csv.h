#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

/// CSV output: comma separated, every record ended by one line feed, a field quoted only when
/// it holds a comma, a double quote, a carriage return or a line feed (inner quotes doubled).
namespace vorna::csv {

/// One field as written in a record.
[[nodiscard]] std::string format_field(std::string_view field);

/// One whole record, its line feed included.
[[nodiscard]] std::string format_record(const std::vector<std::string>& fields);

/// A CSV file being written, buffered. Errors carry the operating system's message.
class Writer {
public:
    /// Creates or truncates the file; its folder must exist (none is created).
    static Result<Writer> create(const std::filesystem::path& path);

    Writer(Writer&&) noexcept = default;
    Writer& operator=(Writer&&) noexcept = default;
    ~Writer() = default;

    /// Writes one record.
    Status write_record(const std::vector<std::string>& fields);

    /// Flushes and closes the file; what was written stays when this is never called.
    Status finish();

private:
    struct Closer {
        void operator()(std::FILE* file) const;
    };
    explicit Writer(std::FILE* file) : m_file(file) {}

    // The buffer outlives the stream that uses it: members end in reverse order.
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<std::FILE, Closer> m_file;
};

} // namespace vorna::csv
