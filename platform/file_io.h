#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/error.h"

/// Whole-file reads, and files written in place of others.
///
/// Which reader is for what:
/// - a file a user hands the program (configuration, feed and indicator lists, rule and
///   artifact files, `.env`): `read_text_file` or `read_whole_text_file`, whose one decoder
///   (`decode_text_file`) judges the encoding and drops a byte-order mark, so that one file
///   gives one text wherever it is named;
/// - a file the program writes and reads back itself, or one that is not text (the secrets
///   file, fonts): `read_whole_file`, bytes as they stand.
namespace vorna {

/// The most bytes a file read whole may hold: far beyond any configuration, rule or
/// indicator file, and small enough that a device such as /dev/zero cannot exhaust memory.
inline constexpr std::size_t MAX_WHOLE_FILE_BYTES = std::size_t{64} * 1024 * 1024;

/// Why a whole-file read failed. `NotRegular` is a pipe, device, socket or folder: a read
/// of one may wait for ever or never end. `NotUtf8` only comes from the text readers: bytes
/// that are not text in an encoding the reader takes.
enum class ReadFailure { CannotOpen, CannotRead, TooLarge, NotRegular, NotUtf8 };

struct FileReadError {
    ReadFailure failure;
    /// Why, without the file's name: the operating system's description (e.g. "No such file
    /// or directory"), "not a regular file", "stream did not contain valid UTF-8" (or
    /// "UTF-16"); for a file over the limit a text that names the file and the limit.
    std::string message;
    /// The file as named by the caller.
    std::filesystem::path path = {};

    /// The error as reported, naming the file: "cannot read {path}: {message}"; the text
    /// over the limit already names it and stands alone.
    [[nodiscard]] Error error() const;
};

/// The whole content of a regular file as bytes, at most `MAX_WHOLE_FILE_BYTES` of them.
/// Anything else at the path is refused as `NotRegular` without waiting for it.
tl::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path);

/// The same for a file the caller has opened (and keeps: the descriptor is not closed);
/// `name` is the file's name for the error over the limit.
tl::expected<std::string, FileReadError> read_whole_open_file(int fd, const std::filesystem::path& name);

/// The encodings that a text file the user wrote may be in. Both read past a leading UTF-8
/// byte-order mark, which Windows editors and spreadsheets write; `Utf8OrMarkedUtf16` also
/// takes UTF-16 of either byte order that begins with its byte-order mark (what Windows
/// editors save as "Unicode").
enum class TextEncodings { Utf8, Utf8OrMarkedUtf16 };

/// The bytes of a text file as UTF-8 without a byte-order mark; otherwise why not: "stream
/// did not contain valid UTF-8", or "stream did not contain valid UTF-16" for bytes that
/// begin with a UTF-16 byte-order mark that `encodings` takes.
tl::expected<std::string, std::string> decode_text_file(std::string bytes, TextEncodings encodings);

/// The whole content of a regular file that the user wrote as text, decoded by
/// `decode_text_file`; what that refuses fails as `NotUtf8`.
tl::expected<std::string, FileReadError> read_whole_text_file(const std::filesystem::path& path,
                                                              TextEncodings encodings = TextEncodings::Utf8);

/// The same with the error as reported (`FileReadError::error`), naming the file:
/// "cannot read {path}: No such file or directory", "cannot read {path}: stream did not
/// contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, TextEncodings encodings = TextEncodings::Utf8);

/// Why a file could not be written: the file meant and the operating system's description.
struct FileWriteError {
    std::filesystem::path path;
    std::string reason; ///< e.g. "No such file or directory"

    /// The error as reported: "cannot write {path}: {reason}".
    [[nodiscard]] Error error() const;
};

template <typename T>
using WriteResult = tl::expected<T, FileWriteError>;

/// A file written in place of another. The bytes go to a new temporary file in the same
/// folder, which `commit` flushes to disk and renames over the destination, so that a
/// failure on the way (a full disk among them) leaves the old file, or none, never an empty
/// or partial one; an uncommitted temporary file is removed when the object ends. A
/// destination that is a link is replaced at the file it names; one that is a device or a
/// pipe (such as /dev/stdout) is written directly, and so is an existing file in a folder
/// where no new file may be made; a named pipe that no process reads is refused, since
/// opening it would wait for a reader for ever.
class AtomicFile {
public:
    /// Starts the file. A new file takes `mode` when given; otherwise the mode of the file
    /// it replaces, or 0666 less the umask. The folder must exist (none is created).
    static WriteResult<AtomicFile> create(const std::filesystem::path& path, std::optional<unsigned> mode = std::nullopt);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    /// Appends bytes (buffered).
    WriteResult<void> write(std::string_view bytes);

    /// Writes what is buffered, flushes it to disk and puts the file in place.
    WriteResult<void> commit();

private:
    AtomicFile(std::filesystem::path path, std::filesystem::path temp_path, int fd)
        : m_path(std::move(path)), m_temp_path(std::move(temp_path)), m_fd(fd)
    {
    }
    WriteResult<void> flush_buffer();
    FileWriteError failure(int code) const;
    void discard();

    std::filesystem::path m_path;       ///< the destination as named
    std::filesystem::path m_temp_path;  ///< empty when the destination is written directly
    std::filesystem::path m_rename_to;  ///< where the temporary file goes: the file a link names
    int m_fd = -1;
    std::string m_buffer;
};

/// Writes `content` as a whole in place of `path` through an `AtomicFile` (see there for the
/// mode), so that readers see the old or the new content, never a part. The folder must
/// exist. Errors: "cannot write {path}: {reason}".
Status replace_file(const std::filesystem::path& path, std::string_view content,
                    std::optional<unsigned> mode = std::nullopt);

/// Moves the file (or link, or folder) at `from` to `to` within one file system, never over
/// something already at `to`: true when moved, false when `to` is taken. Errors: "cannot
/// move {from} to {to}: {reason}".
Result<bool> move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace vorna
