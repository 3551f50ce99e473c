/*
 * Reads whole files with a size limit and without waiting on pipes or devices, decodes the text
 * files a user wrote into UTF-8, and writes files in place of others. `read_whole_file` opens and
 * checks the file type, then hands the descriptor to `read_whole_open_file`, which reads in chunks
 * and stops one byte past the limit. `read_whole_text_file` passes those bytes to
 * `decode_text_file`, and `read_text_file` turns its failure into a reported `Error`.
 * `AtomicFile::create` picks either a direct descriptor or a temporary file beside the
 * destination; `write` buffers, `commit` flushes and, for a temporary file, syncs and renames it,
 * and `discard` (run by the destructor) closes and removes what was not committed. `replace_file`
 * runs create, write and commit once; `move_unless_taken` moves without overwriting.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/unicode_text.h"

namespace vorna {

namespace {

// Size of the buffer each `read` call fills; content grows by at most this much per loop turn.
constexpr std::size_t READ_CHUNK = 65536;
// Small writes are gathered until the buffer holds this many bytes; `commit` writes whatever
// remains.
constexpr std::size_t WRITE_BUFFER_BYTES = 65536;
// Names tried before `create` gives up with EEXIST.
constexpr int TEMP_NAME_ATTEMPTS = 100;
// Six characters drawn from these 62 give 62^6 (about 5.7e10) possible suffixes.
constexpr std::size_t TEMP_SUFFIX_LENGTH = 6;
constexpr std::string_view TEMP_NAME_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The umask applies to this at open, so a umask of 022 gives 0644.
constexpr mode_t DEFAULT_NEW_FILE_MODE = 0666;
// Masks `st_mode` down to the permission, setuid, setgid and sticky bits, dropping the file-type
// bits before `fchmod`.
constexpr unsigned PERMISSION_BITS = 07777;
constexpr std::string_view INVALID_UTF8_MESSAGE = "stream did not contain valid UTF-8";
constexpr std::string_view INVALID_UTF16_MESSAGE = "stream did not contain valid UTF-16";
constexpr std::string_view UTF16_LE_BYTE_ORDER_MARK = "\xFF\xFE";
constexpr std::string_view UTF16_BE_BYTE_ORDER_MARK = "\xFE\xFF";
constexpr std::string_view NOT_REGULAR_MESSAGE = "not a regular file";
constexpr std::string_view NO_READER_MESSAGE = "a named pipe that no process reads";

} // namespace

Error FileReadError::error() const
{
    // The over-the-limit text already names the file, so it gets no "cannot read" prefix.
    if (failure == ReadFailure::TooLarge) {
        return Error(message);
    }
    return Error(fmt::format("cannot read {}: {}", path.string(), message));
}

tl::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path)
{
    // Without O_NONBLOCK the open of a named pipe waits for a writer before the check below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return tl::unexpected(FileReadError{ReadFailure::CannotOpen, std::strerror(errno), path});
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // errno is saved first, since `close` may change it.
        const int code = errno;
        ::close(fd);
        return tl::unexpected(FileReadError{ReadFailure::CannotRead, std::strerror(code), path});
    }
    // Checked on the open descriptor, so the type is that of the file actually read. Folders get
    // EISDIR's description; pipes, devices and sockets get the fixed text.
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return tl::unexpected(
            FileReadError{ReadFailure::NotRegular,
                          S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : std::string(NOT_REGULAR_MESSAGE), path});
    }
    // The callee never closes the descriptor, so it is closed here after success and failure
    // alike.
    auto content = read_whole_open_file(fd, path);
    ::close(fd);
    return content;
}

tl::expected<std::string, FileReadError> read_whole_open_file(int fd, const std::filesystem::path& name)
{
    // Gives the limit in MiB: 64 MiB of bytes shows as "larger than 64 MiB".
    const auto too_large = [&] {
        return tl::unexpected(FileReadError{ReadFailure::TooLarge,
                                            fmt::format("{} is larger than {} MiB, the limit for a file read whole",
                                                        name.string(), MAX_WHOLE_FILE_BYTES / (1024 * 1024)),
                                            name});
    };
    // A regular file tells its size at once; devices and pipes are measured while reading.
    struct stat status {};
    // A failed `fstat` is not an error here; the read loop below still enforces the limit.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uintmax_t>(status.st_size) > MAX_WHOLE_FILE_BYTES) {
        return too_large();
    }
    std::string content;
    std::string chunk(READ_CHUNK, '\0');
    for (;;) {
        // One byte past the limit is enough to know the file is over it.
        const std::size_t wanted = std::min(chunk.size(), MAX_WHOLE_FILE_BYTES + 1 - content.size());
        const ssize_t got = ::read(fd, chunk.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return tl::unexpected(FileReadError{ReadFailure::CannotRead, std::strerror(errno), name});
        }
        // A read of zero bytes is the end of the file.
        if (got == 0) {
            break;
        }
        content.append(chunk.data(), static_cast<std::size_t>(got));
        // Only reached once the limit plus one byte has arrived.
        if (content.size() > MAX_WHOLE_FILE_BYTES) {
            return too_large();
        }
    }
    return content;
}

tl::expected<std::string, std::string> decode_text_file(std::string bytes, TextEncodings encodings)
{
    // Byte-order marks count only for this setting. Under plain `Utf8`, bytes starting FF FE or FE
    // FF fail the UTF-8 check below, since 0xFE and 0xFF never occur in UTF-8.
    if (encodings == TextEncodings::Utf8OrMarkedUtf16) {
        for (const auto& [mark, order] : {std::pair{UTF16_LE_BYTE_ORDER_MARK, text::ByteOrder::LittleEndian},
                                          std::pair{UTF16_BE_BYTE_ORDER_MARK, text::ByteOrder::BigEndian}}) {
            if (!std::string_view(bytes).starts_with(mark)) {
                continue;
            }
            // Only the bytes after the mark are converted, in the byte order that mark gives.
            auto text = text::utf16_to_utf8(std::string_view(bytes).substr(mark.size()), order);
            if (!text) {
                return tl::unexpected(std::string(INVALID_UTF16_MESSAGE));
            }
            return std::move(*text);
        }
    }
    // A UTF-8 byte-order mark is itself valid UTF-8, so it passes here and is dropped next; only a
    // leading one is removed.
    if (!text::is_valid_utf8(bytes)) {
        return tl::unexpected(std::string(INVALID_UTF8_MESSAGE));
    }
    if (std::string_view(bytes).starts_with(text::UTF8_BYTE_ORDER_MARK)) {
        bytes.erase(0, text::UTF8_BYTE_ORDER_MARK.size());
    }
    return bytes;
}

tl::expected<std::string, FileReadError> read_whole_text_file(const std::filesystem::path& path,
                                                              TextEncodings encodings)
{
    auto content = read_whole_file(path);
    if (!content) {
        return content;
    }
    auto text = decode_text_file(std::move(*content), encodings);
    if (!text) {
        // The decoder's reason is kept as the message, under `NotUtf8`, with the caller's path.
        return tl::unexpected(FileReadError{ReadFailure::NotUtf8, std::move(text.error()), path});
    }
    return std::move(*text);
}

Result<std::string> read_text_file(const std::filesystem::path& path, TextEncodings encodings)
{
    auto content = read_whole_text_file(path, encodings);
    if (!content) {
        // Going through `error()` makes the message name the file.
        return fail(content.error().error());
    }
    return std::move(*content);
}

Error FileWriteError::error() const { return Error(fmt::format("cannot write {}: {}", path.string(), reason)); }

WriteResult<AtomicFile> AtomicFile::create(const std::filesystem::path& path, std::optional<unsigned> mode)
{
    const auto refused = [&](int code) { return tl::unexpected(FileWriteError{path, std::strerror(code)}); };
    std::filesystem::path destination = path;
    struct stat existing {};
    // `stat` follows links, so `existing` describes the file a link names.
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return refused(EISDIR);
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe cannot be renamed over: it is written as it is. Opened without
        // O_NONBLOCK, a named pipe that nobody reads would hold the run for ever.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // POSIX gives ENXIO for a write-only, non-blocking open of a FIFO that no process has open
        // for reading.
        if (fd < 0 && errno == ENXIO && S_ISFIFO(existing.st_mode)) {
            return tl::unexpected(FileWriteError{path, std::string(NO_READER_MESSAGE)});
        }
        if (fd < 0) {
            return refused(errno);
        }
        // Once open, writes wait for the reader as they would on any pipe.
        const int flags = ::fcntl(fd, F_GETFL);
        // Clears O_NONBLOCK so that later writes block instead of failing with EAGAIN.
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int code = errno;
            ::close(fd);
            return refused(code);
        }
        // An empty temporary path marks direct writing; `commit` then only closes the descriptor.
        return AtomicFile(path, {}, fd);
    }
    if (exists) {
        // A link keeps pointing where it did; the file it names is replaced.
        std::error_code error;
        // If the link cannot be resolved, the destination stays the path as named.
        if (auto target = std::filesystem::canonical(path, error); !error) {
            destination = std::move(target);
        }
    }

    // A bare name such as "out.txt" gets its temporary in ".", for example "./out.txt.Ab3xYz", so
    // the rename stays within one folder.
    const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    const std::string base = destination.filename().string();
    // A fixed mode is set below, after the umask has had its say on the open.
    const mode_t open_mode = mode ? S_IRUSR | S_IWUSR : DEFAULT_NEW_FILE_MODE;
    std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        std::string suffix;
        for (std::size_t i = 0; i < TEMP_SUFFIX_LENGTH; ++i) {
            suffix += TEMP_NAME_CHARACTERS[random() % TEMP_NAME_CHARACTERS.size()];
        }
        std::filesystem::path temp_path = folder / (base + "." + suffix);
        // O_EXCL never reuses an existing name; EEXIST just moves on to the next suffix.
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, open_mode);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            const int code = errno;
            // The existing file is then opened and truncated in place, and written directly.
            if (exists && (code == EACCES || code == EPERM || code == EROFS)) {
                // No new file may be made in the folder, but the file itself may be writable.
                const int direct = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
                if (direct >= 0) {
                    return AtomicFile(path, {}, direct);
                }
            }
            return refused(code);
        }
        // From here the object owns the descriptor and the temporary file, so an early return
        // closes and removes both.
        AtomicFile file(path, std::move(temp_path), fd);
        const std::optional<unsigned> wanted =
            mode ? mode : (exists ? std::optional<unsigned>(existing.st_mode & PERMISSION_BITS) : std::nullopt);
        if (wanted && ::fchmod(fd, static_cast<mode_t>(*wanted)) != 0) {
            return tl::unexpected(file.failure(errno));
        }
        // The rename puts the temporary file where the link pointed.
        file.m_rename_to = destination;
        return file;
    }
    // All 100 suffixes were taken.
    return refused(EEXIST);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_temp_path(std::move(other.m_temp_path)),
      m_rename_to(std::move(other.m_rename_to)), m_fd(std::exchange(other.m_fd, -1)), m_buffer(std::move(other.m_buffer))
{
    // Clearing it stops the moved-from object's destructor from removing the file this one now
    // owns.
    other.m_temp_path.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept
{
    if (this != &other) {
        // Drops this object's own uncommitted temporary file before taking the other's.
        discard();
        m_path = std::move(other.m_path);
        m_temp_path = std::move(other.m_temp_path);
        m_rename_to = std::move(other.m_rename_to);
        m_fd = std::exchange(other.m_fd, -1);
        m_buffer = std::move(other.m_buffer);
        other.m_temp_path.clear();
    }
    return *this;
}

AtomicFile::~AtomicFile() { discard(); }

// Both fields are reset, so a second call does nothing; after a committed rename nothing remains
// to remove.
void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp_path.empty()) {
        ::unlink(m_temp_path.c_str());
        m_temp_path.clear();
    }
}

FileWriteError AtomicFile::failure(int code) const { return FileWriteError{m_path, std::strerror(code)}; }

WriteResult<void> AtomicFile::flush_buffer()
{
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        // A short write leaves the rest for the next turn.
        const ssize_t wrote = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns zero bytes is reported as ENOSPC.
        if (wrote <= 0) {
            return tl::unexpected(failure(wrote < 0 ? errno : ENOSPC));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Cleared only once every byte is out; on failure the buffer keeps its content.
    m_buffer.clear();
    return {};
}

WriteResult<void> AtomicFile::write(std::string_view bytes)
{
    if (m_fd < 0) {
        return tl::unexpected(failure(EBADF));
    }
    m_buffer.append(bytes);
    // One large write, say 70000 bytes, is flushed at once; smaller ones accumulate.
    if (m_buffer.size() >= WRITE_BUFFER_BYTES) {
        return flush_buffer();
    }
    return {};
}

WriteResult<void> AtomicFile::commit()
{
    // After a commit the descriptor is -1, so a second commit fails with EBADF.
    if (m_fd < 0) {
        return tl::unexpected(failure(EBADF));
    }
    if (auto flushed = flush_buffer(); !flushed) {
        return flushed;
    }
    if (m_temp_path.empty()) {
        const int closed = ::close(std::exchange(m_fd, -1));
        if (closed != 0) {
            return tl::unexpected(failure(errno));
        }
        return {};
    }
    // The data reaches the disk before the name does, so a crash leaves the old file whole.
    if (::fsync(m_fd) != 0) {
        return tl::unexpected(failure(errno));
    }
    if (::close(std::exchange(m_fd, -1)) != 0) {
        return tl::unexpected(failure(errno));
    }
    // Renames onto the resolved target, so a link at the named path stays a link.
    if (::rename(m_temp_path.c_str(), m_rename_to.c_str()) != 0) {
        return tl::unexpected(failure(errno));
    }
    // Nothing is left for `discard` to remove.
    m_temp_path.clear();
    return {};
}

Status replace_file(const std::filesystem::path& path, std::string_view content, std::optional<unsigned> mode)
{
    // Any early return below ends `file`, which removes its temporary file.
    auto file = AtomicFile::create(path, mode);
    if (!file) {
        return fail(file.error().error());
    }
    if (auto written = file->write(content); !written) {
        return fail(written.error().error());
    }
    if (auto committed = file->commit(); !committed) {
        return fail(committed.error().error());
    }
    return {};
}

Result<bool> move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // RENAME_NOREPLACE makes the rename fail with EEXIST when `to` exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int code = errno;
    // A file system without the no-replace rename: a new hard link is refused where a name
    // is taken, and the old name goes once the new one stands.
    if (code == EINVAL || code == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0) {
                return true;
            }
            // The old name could not be removed, so the new link goes too, leaving one name;
            // `code` keeps the `unlink` error.
            code = errno;
            ::unlink(to.c_str());
        } else {
            code = errno;
        }
    }
    // EEXIST from either route means `to` was taken.
    if (code == EEXIST) {
        return false;
    }
    return fail(fmt::format("cannot move {} to {}: {}", from.string(), to.string(), std::strerror(code)));
}

} // namespace vorna
