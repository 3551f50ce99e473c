/*
 * Seals and opens small secrets with libsodium's secret box under a per-user key kept in a file.
 * protect and unprotect both start the library once through sodium_ready; load_key then finds the
 * folder through user_key_folder and reads the key file. Only protect lets load_key create the
 * folder and the file when the file is absent. The key lives in a Key that wipes itself and each
 * descriptor in a Descriptor that closes itself, so every early return releases both. A protected
 * value is the magic text, a version byte, a random nonce and the sealed bytes.
 */
#include "platform/key_protection.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/base64.h"
#include "platform/unicode_text.h"

namespace vorna::key_protection {

namespace {

constexpr std::string_view PRODUCT_FOLDER = "vorna-ti";
constexpr std::string_view KEY_FILE_NAME = "secrets.key";
constexpr std::string_view KEY_TEMP_PATTERN = "secrets.key.XXXXXX";
constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
// The magic text plus one version byte: 4 + 1 = 5 bytes.
constexpr std::size_t HEADER_SIZE = MAGIC.size() + 1;
constexpr std::size_t KEY_SIZE = crypto_secretbox_KEYBYTES;
constexpr std::size_t NONCE_SIZE = crypto_secretbox_NONCEBYTES;
constexpr std::size_t MAC_SIZE = crypto_secretbox_MACBYTES;
// Room for the account record's strings; a record that needs more makes getpwuid_r fail, and the
// lookup then gives nothing.
constexpr std::size_t PASSWD_BUFFER_SIZE = 16384;
/// What a protected value written out as text may be broken up by: blanks and line ends.
constexpr std::string_view SPELLING_BLANKS = " \t\r\n\v\f";

/// The per-user key, wiped when it goes out of scope.
class Key {
public:
    Key() = default;
    ~Key() { sodium_memzero(m_bytes.data(), m_bytes.size()); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    unsigned char* data() { return m_bytes.data(); }
    [[nodiscard]] const unsigned char* data() const { return m_bytes.data(); }

private:
    // Starts zeroed. The destructor wipes it with sodium_memzero, which is not dropped as a dead
    // store, and copying is deleted so the bytes exist in one place only.
    std::array<unsigned char, KEY_SIZE> m_bytes{};
};

/// Closes a file descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Gives up ownership so the destructor no longer closes the descriptor; the caller must close
    // it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

Status sodium_ready()
{
    // A function-local static, so sodium_init runs once on the first call from any thread and its
    // result is kept; it gives -1 only on failure.
    static const int initialised = sodium_init();
    if (initialised < 0) {
        return fail("the cryptography library could not be initialised");
    }
    return {};
}

std::string os_error(int code) { return std::strerror(code); }

std::optional<std::string> home_folder()
{
    // A set, non-empty HOME wins; otherwise the account database entry for the real user ID is
    // used.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    passwd entry{};
    passwd* found = nullptr;
    std::string buffer(PASSWD_BUFFER_SIZE, '\0');
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

/// Creates every missing folder of `folder` with mode 0700; existing folders are left as
/// they are.
Status make_private_folders(const std::filesystem::path& folder)
{
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // Walks the path one component at a time, so "/a/b" tries "/", "/a" and then "/a/b".
        // EEXIST is expected for folders already there, and their modes are not changed.
        if (::mkdir(partial.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) {
            return fail(fmt::format("cannot create folder {}: {}", partial.string(), os_error(errno)));
        }
    }
    struct stat info {};
    // The last component may already exist as a non-folder, which mkdir also reports as EEXIST.
    // stat follows links, so a link to a folder passes.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail(fmt::format("{} is not a folder", folder.string()));
    }
    return {};
}

/// Reads the key file; `missing` is set when it does not exist.
Status read_key_file(const std::filesystem::path& path, Key& key, bool& missing)
{
    missing = false;
    // O_NOFOLLOW makes the open fail when the key file itself is a symbolic link.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        // Only ENOENT marks the file missing; any other open error is reported without a key being
        // created.
        if (errno == ENOENT) {
            missing = true;
        }
        return fail(fmt::format("cannot open key file {}: {}", path.string(), os_error(errno)));
    }
    struct stat info {};
    // The file must be a regular file of exactly KEY_SIZE bytes; a short or padded file is refused
    // rather than read as a key.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(KEY_SIZE)) {
        return fail(fmt::format("key file {} is not a key", path.string()));
    }
    std::size_t done = 0;
    // read may return fewer bytes than asked or be interrupted. EINTR retries, while an early end
    // of file (0) or any other error fails.
    while (done < KEY_SIZE) {
        const ssize_t got = ::read(file.get(), key.data() + done, KEY_SIZE - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return fail(fmt::format("cannot read key file {}", path.string()));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

Status write_all(int fd, const unsigned char* data, std::size_t size)
{
    std::size_t done = 0;
    // Loops over short writes and retries on EINTR; a write of zero bytes counts as failure.
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return fail(os_error(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

/// Creates the key file without a window in which another process could see it half
/// written: the key goes into a private temporary file that is then linked into place. When
/// another process got there first, its key stays and is used.
Status create_key_file(const std::filesystem::path& folder, const std::filesystem::path& path)
{
    // mkstemp replaces the trailing XXXXXX in place, which is why the pattern sits in a mutable
    // string. The file it creates is open to its owner only.
    std::string temp_path = (folder / KEY_TEMP_PATTERN).string();
    Descriptor temp(::mkstemp(temp_path.data()));
    if (temp.get() < 0) {
        return fail(fmt::format("cannot create key file in {}: {}", folder.string(), os_error(errno)));
    }
    Key fresh;
    randombytes_buf(fresh.data(), KEY_SIZE);
    Status written = write_all(temp.get(), fresh.data(), KEY_SIZE);
    // Mode 0600 is set explicitly, and the bytes are flushed to disk before the file becomes
    // visible under its final name.
    if (written && (::fchmod(temp.get(), S_IRUSR | S_IWUSR) != 0 || ::fsync(temp.get()) != 0)) {
        written = fail(os_error(errno));
    }
    ::close(temp.release());
    // link never replaces an existing name. If another process created the key file meanwhile,
    // EEXIST is accepted and that key is the one read back.
    if (written && ::link(temp_path.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        written = fail(os_error(errno));
    }
    ::unlink(temp_path.c_str());
    // The temporary name has been unlinked by now whatever happened, so success leaves only the
    // linked key file and failure leaves no file behind.
    if (!written) {
        return fail(fmt::format("cannot create key file {}: {}", path.string(), written.error().message));
    }
    return {};
}

Status load_key(Key& key, bool create)
{
    auto folder = user_key_folder();
    if (!folder) {
        return fail(folder.error());
    }
    const auto path = *folder / KEY_FILE_NAME;
    bool missing = false;
    auto loaded = read_key_file(path, key, missing);
    // Returns at once on success, on any error other than a missing file, or when creation is not
    // allowed.
    if (loaded || !missing || !create) {
        return loaded;
    }
    if (auto made = make_private_folders(*folder); !made) {
        return made;
    }
    if (auto created = create_key_file(*folder, path); !created) {
        return created;
    }
    // Reads back whatever file is now in place, which is another process's key if it won the race
    // in create_key_file.
    return read_key_file(path, key, missing);
}

} // namespace

Result<std::filesystem::path> user_key_folder()
{
    // A relative XDG_CONFIG_HOME is ignored, just like an unset or empty one.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return std::filesystem::path(config) / PRODUCT_FOLDER;
    }
    if (auto home = home_folder()) {
        return std::filesystem::path(*home) / ".config" / PRODUCT_FOLDER;
    }
    return fail("the user's home folder is not known");
}

Result<std::string> protect(std::string_view plain)
{
    if (auto ready = sodium_ready(); !ready) {
        return fail(ready.error());
    }
    Key key;
    if (auto loaded = load_key(key, true); !loaded) {
        return fail(loaded.error());
    }
    // The layout is magic, version, nonce, then MAC and ciphertext together; for example, a
    // 10-byte secret gives 5 + 24 + 16 + 10 = 55 bytes.
    std::string out(HEADER_SIZE + NONCE_SIZE + MAC_SIZE + plain.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(bytes, MAGIC.data(), MAGIC.size());
    bytes[MAGIC.size()] = FORMAT_VERSION;
    unsigned char* nonce = bytes + HEADER_SIZE;
    // A fresh random nonce on each call, so sealing the same text twice gives different bytes.
    randombytes_buf(nonce, NONCE_SIZE);
    // crypto_secretbox_easy writes the MAC and the ciphertext right after the nonce, filling the
    // rest of out exactly.
    if (crypto_secretbox_easy(nonce + NONCE_SIZE, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                              nonce, key.data()) != 0) {
        return fail("sealing failed");
    }
    return out;
}

bool has_protection_header(std::string_view bytes) { return bytes.substr(0, MAGIC.size()) == MAGIC; }

bool spells_foreign_protected_value(std::string_view text)
{
    // Blanks are dropped first so that wrapped or grouped text compares as one unbroken run.
    std::string compact;
    compact.reserve(text.size());
    for (const char c : text) {
        if (SPELLING_BLANKS.find(c) == std::string_view::npos) {
            compact.push_back(c);
        }
    }
    // Built once as 40 lowercase hex digits, two per byte. The comparison ignores ASCII case, so
    // upper-case hex matches too.
    static const std::string header_hex = [] {
        std::string hex;
        for (const char byte : FOREIGN_HEADER) {
            hex += fmt::format("{:02x}", static_cast<unsigned char>(byte));
        }
        return hex;
    }();
    if (text::equals_ignore_ascii_case(std::string_view(compact).substr(0, header_hex.size()), header_hex)) {
        return true;
    }
    // The 20 header bytes encode to 27 characters and one '='. The prefix drops the '=' and the
    // character before it, leaving 26 characters shared by every value that begins with the
    // header, padded or not.
    static const std::string header_base64 = base64_encode(FOREIGN_HEADER);
    // The last Base64 character of the header also carries bits of what follows it.
    const std::string_view base64_prefix = std::string_view(header_base64).substr(0, header_base64.find('=') - 1);
    return compact.starts_with(base64_prefix);
}

Result<std::string> unprotect(std::string_view bytes)
{
    // The size test guarantees a nonce and at least a MAC. An empty secret (5 + 24 + 16 = 45
    // bytes) is the shortest value accepted, so sealed_size - MAC_SIZE below cannot underflow.
    if (!has_protection_header(bytes) || bytes.size() < HEADER_SIZE + NONCE_SIZE + MAC_SIZE) {
        return fail("not a protected value");
    }
    if (static_cast<unsigned char>(bytes[MAGIC.size()]) != FORMAT_VERSION) {
        return fail("unknown protected value version");
    }
    if (auto ready = sodium_ready(); !ready) {
        return fail(ready.error());
    }
    Key key;
    // Passing false keeps a missing key file an error here instead of creating a fresh key that
    // could open nothing.
    if (auto loaded = load_key(key, false); !loaded) {
        return fail(loaded.error());
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(bytes.data()) + HEADER_SIZE;
    const std::size_t sealed_size = bytes.size() - HEADER_SIZE - NONCE_SIZE;
    std::string plain(sealed_size - MAC_SIZE, '\0');
    // The MAC is checked before any plain text is written; a wrong key, a changed byte or a
    // truncated value all fail here.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + NONCE_SIZE, sealed_size,
                                   nonce, key.data()) != 0) {
        return fail("the value does not open with this user's key");
    }
    return plain;
}

} // namespace vorna::key_protection
