/*
 * Formats fields and records as CSV and writes records to a file through a stdio stream with its
 * own 8 KiB buffer. Errors take the system message for errno, or for EIO when errno is unset.
 */
#include "platform/csv.h"

#include <cerrno>
#include <cstring>

namespace vorna::csv {

namespace {

constexpr std::size_t BUFFER_BYTES = 8 * 1024;

tl::unexpected<Error> system_error() { return fail(std::strerror(errno != 0 ? errno : EIO)); }

} // namespace

std::string format_field(std::string_view field)
{
    // Fields without special characters pass unchanged; a field a"b is written as "a""b", with
    // quotes added around it and the inner quote doubled.
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(field);
    }
    std::string out;
    out.reserve(field.size() + 2);
    out += '"';
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

// An empty vector gives a record of just the line feed.
std::string format_record(const std::vector<std::string>& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += format_field(fields[i]);
    }
    out += '\n';
    return out;
}

void Writer::Closer::operator()(std::FILE* file) const { std::fclose(file); }

Result<Writer> Writer::create(const std::filesystem::path& path)
{
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return system_error();
    }
    Writer writer(file);
    writer.m_buffer = std::make_unique<char[]>(BUFFER_BYTES);
    // setvbuf must precede any other use of the stream; the buffer stays owned by m_buffer.
    std::setvbuf(file, writer.m_buffer.get(), _IOFBF, BUFFER_BYTES);
    return writer;
}

Status Writer::write_record(const std::vector<std::string>& fields)
{
    if (!m_file) {
        return fail("the CSV file is closed");
    }
    const std::string record = format_record(fields);
    errno = 0;
    if (std::fwrite(record.data(), 1, record.size(), m_file.get()) != record.size()) {
        return system_error();
    }
    return {};
}

Status Writer::finish()
{
    // After finish, the file is gone: a second finish succeeds doing nothing, and write_record
    // fails.
    if (!m_file) {
        return {};
    }
    errno = 0;
    const bool flushed = std::fflush(m_file.get()) == 0;
    const int flush_errno = errno;
    // release hands the pointer over so the Closer never closes it again; the file is closed even
    // when flushing failed.
    const bool closed = std::fclose(m_file.release()) == 0;
    if (!flushed || !closed) {
        // The flush's errno is restored first, since fclose may have overwritten it.
        errno = flushed ? errno : flush_errno;
        return system_error();
    }
    return {};
}

} // namespace vorna::csv
