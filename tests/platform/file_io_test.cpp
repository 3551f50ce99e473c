/*
 * Tests the file helpers: read_whole_file and read_whole_open_file read raw bytes up to a size
 * limit, read_whole_text_file and read_text_file also decode them through decode_text_file, and
 * AtomicFile and replace_file write content so that a failure leaves the old file as it was. Each
 * read error carries a ReadFailure kind and a message. read_text_file prefixes "cannot read
 * <path>: " to the reason, except for the too-large message, which already names the file. Writes
 * are checked by listing the folder afterwards for leftovers.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/unicode_text.h"
#include "support/temp_dir.h"

namespace vorna {
namespace {

/// A sparse file of `size` bytes: no disk is used for its zeros.
std::filesystem::path sparse_file(const testing::TempDir& dir, const std::string& name, std::size_t size)
{
    const auto path = dir / name;
    // gtest's ASSERT macros return from the function and so compile only in void functions, so
    // failures here are recorded with EXPECT and the path is returned anyway.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // ftruncate extends the empty file with a hole that reads back as zeros.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
}

TEST(ReadWholeFile, RefusesFilesOverTheLimitNamingThem)
{
    testing::TempDir dir;
    const std::string limit_text = " is larger than 64 MiB, the limit for a file read whole";
    struct Case {
        const char* name;
        std::filesystem::path path;
    };
    // A file one byte over the limit is refused, with a message naming the file and the limit.
    const auto big = sparse_file(dir, "big.yaml", MAX_WHOLE_FILE_BYTES + 1);
    auto read = read_whole_file(big);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().failure, ReadFailure::TooLarge);
    EXPECT_EQ(read.error().message, big.string() + limit_text);
    auto text = read_text_file(big);
    ASSERT_FALSE(text);
    // read_text_file keeps this message as it is, without the "cannot read" prefix, because the
    // message already names the file.
    EXPECT_EQ(text.error().message, big.string() + limit_text);

    // A device has no size to check first: the read itself stops past the limit.
    const int endless = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(endless, 0);
    auto device = read_whole_open_file(endless, "/dev/zero");
    ::close(endless);
    ASSERT_FALSE(device);
    // read_whole_open_file takes the descriptor as given, so /dev/zero ends in TooLarge here,
    // while read_whole_text_file refuses the same path as NotRegular.
    EXPECT_EQ(device.error().failure, ReadFailure::TooLarge);
    EXPECT_EQ(device.error().message, "/dev/zero" + limit_text);

    // A file of exactly MAX_WHOLE_FILE_BYTES is still accepted, so the limit is inclusive.
    auto at_limit = read_whole_file(sparse_file(dir, "full.yaml", MAX_WHOLE_FILE_BYTES));
    ASSERT_TRUE(at_limit) << at_limit.error().message;
    EXPECT_EQ(at_limit->size(), MAX_WHOLE_FILE_BYTES);

    auto missing = read_whole_file(dir / "missing.yaml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure, ReadFailure::CannotOpen);
    // This is the bare OS message, and only read_text_file adds the path to it.
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(ReadWholeFile, RefusesWhatIsNoRegularFileAndErrorsNameTheFile)
{
    testing::TempDir dir;
    const auto fifo = dir / "feeds.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.yaml");
    const auto latin1 = dir.write("latin1.txt", "caf\xe9\n");
    struct Case {
        std::filesystem::path path;
        ReadFailure failure;
        std::string reason;
    };
    // A pipe nobody writes would hold the read for ever; /dev/zero would never end.
    const Case cases[] = {
        {dir / "missing.yaml", ReadFailure::CannotOpen, "No such file or directory"},
        {fifo, ReadFailure::NotRegular, "not a regular file"},
        {"/dev/zero", ReadFailure::NotRegular, "not a regular file"},
        {dir / "folder.yaml", ReadFailure::NotRegular, "Is a directory"},
        {latin1, ReadFailure::NotUtf8, "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto read = read_whole_text_file(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().failure, c.failure);
        EXPECT_EQ(read.error().message, c.reason);
        // Allowing marked UTF-16 changes nothing here: the Latin-1 file has no UTF-16 mark, and
        // the other files fail before any decoding.
        auto whole_text = read_whole_text_file(c.path, TextEncodings::Utf8OrMarkedUtf16);
        ASSERT_FALSE(whole_text);
        EXPECT_EQ(whole_text.error().failure, c.failure);
        auto text = read_text_file(c.path);
        ASSERT_FALSE(text);
        // read_text_file wraps the same reason with the path.
        EXPECT_EQ(text.error().message, "cannot read " + c.path.string() + ": " + c.reason);
    }
    // The byte reader does not decode, so the Latin-1 file that failed above reads without error.
    EXPECT_TRUE(read_whole_file(latin1));
}

TEST(ReadTextFile, ReadsPastTheByteOrderMarkAndTakesUtf16OnlyWhereAsked)
{
    const std::string utf8 = "UTF-8";
    const std::string utf16 = "UTF-16";
    const std::string mark(text::UTF8_BYTE_ORDER_MARK);
    struct Case {
        const char* name;
        std::string bytes;
        TextEncodings encodings;
        std::string expected; ///< the text, or the encoding it is not valid in
        // When valid is false, expected holds just the encoding name that ends the error message.
        bool valid;
    };
    // "a" then U+00FC and U+1F600, in each of the encodings.
    const std::string text = "a\xC3\xBC\xF0\x9F\x98\x80\n";
    const std::string le = std::string("a\0\xFC\0=\xD8\0\xDE\n\0", 10);
    const std::string be = std::string("\0a\0\xFC\xD8=\xDE\0\0\n", 10);
    const auto both = TextEncodings::Utf8OrMarkedUtf16;
    // Only the first UTF-8 mark is removed, UTF-16 needs both its mark and Utf8OrMarkedUtf16, and
    // a mark alone decodes to empty text. An odd trailing byte or an unpaired surrogate makes
    // UTF-16 invalid.
    const Case cases[] = {
        {"UTF-8 as it is", text, TextEncodings::Utf8, text, true},
        {"UTF-8 mark", mark + text, TextEncodings::Utf8, text, true},
        {"UTF-8 mark where UTF-16 is taken too", mark + text, both, text, true},
        {"only the leading mark goes", mark + mark + "a", TextEncodings::Utf8, mark + "a", true},
        {"a mark alone", mark, TextEncodings::Utf8, "", true},
        {"Latin-1", "caf\xe9", both, utf8, false},
        {"UTF-16 little-endian with its mark", "\xFF\xFE" + le, both, text, true},
        {"UTF-16 big-endian with its mark", "\xFE\xFF" + be, both, text, true},
        {"UTF-16 where only UTF-8 is taken", "\xFF\xFE" + le, TextEncodings::Utf8, utf8, false},
        {"UTF-16 mark alone", "\xFF\xFE", both, "", true},
        {"UTF-16 with an odd byte", std::string("\xFF\xFE\x61\0\x62", 5), both, utf16, false},
        {"UTF-16 high surrogate at the end", std::string("\xFF\xFE\x61\0\x3D\xD8", 6), both, utf16, false},
        {"UTF-16 high surrogate before a letter", std::string("\xFF\xFE\x3D\xD8\x61\0", 6), both, utf16, false},
        {"UTF-16 low surrogate alone", std::string("\xFF\xFE\x00\xDE", 4), both, utf16, false},
        // Without its mark UTF-16 is no UTF-16 here: its zero bytes pass as UTF-8, for the
        // reader of the text to refuse.
        {"UTF-16 without its mark", le.substr(0, 2), both, le.substr(0, 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_text_file(c.bytes, c.encodings);
        if (c.valid) {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(*decoded, c.expected);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), "stream did not contain valid " + c.expected);
        }
    }

    // The readers of text files decode; the reader of bytes keeps them as they are.
    testing::TempDir dir;
    const auto marked = dir.write("marked.txt", mark + "198.51.100.204\n");
    EXPECT_EQ(read_whole_text_file(marked).value(), "198.51.100.204\n");
    EXPECT_EQ(read_text_file(marked).value(), "198.51.100.204\n");
    EXPECT_EQ(read_whole_file(marked).value(), mark + "198.51.100.204\n");
    // These are bytes behind a big-endian UTF-16 mark that do not decode. They give the same
    // failure kind as bad UTF-8, though the message names UTF-16.
    const auto broken = dir.write("broken.yaml", std::string("\xFE\xFF\xDC\x00", 4));
    auto read = read_whole_text_file(broken, both);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().failure, ReadFailure::NotUtf8);
    EXPECT_EQ(read_text_file(broken, both).error().message,
              "cannot read " + broken.string() + ": stream did not contain valid UTF-16");
}

/// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator yields entries in no set order, so the names are sorted before
    // comparison.
    std::sort(names.begin(), names.end());
    return names;
}

/// Caps the size of any file this process writes, as a full disk would, until it ends.
class FileSizeCap {
public:
    // Saves the current limit for the destructor, then sets only the soft limit. SIGXFSZ is
    // ignored first because its default action ends the process when a write passes the limit.
    // With the signal ignored, the write fails with EFBIG instead, reported as "File too large".
    explicit FileSizeCap(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = m_saved;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_old_handler);
    }
    // Not copyable, because a copy would restore the saved limit and handler a second time.
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit m_saved{};
    void (*m_old_handler)(int) = nullptr;
};

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTrace)
{
    testing::TempDir dir;
    const auto path = dir.write("export.csv", "old,content\n");
    {
        // 4096 bytes is far below the 200000 bytes written next, so the write or the commit must
        // fail.
        FileSizeCap cap(4096);
        auto file = AtomicFile::create(path);
        ASSERT_TRUE(file) << file.error().error().message;
        auto written = file->write(std::string(200'000, 'x'));
        // A failed write skips the commit and passes its own error on, so committed holds
        // whichever step failed first.
        auto committed = written ? file->commit() : written;
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().error().message, "cannot write " + path.string() + ": File too large");
    }
    EXPECT_EQ(testing::read_file(path), "old,content\n");
    // Nothing besides the original file is left in the folder.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"export.csv"});

    // Given up before the commit: the same.
    {
        // The object is dropped without a commit at the end of this scope, which must discard the
        // half-written content.
        auto file = AtomicFile::create(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("half"));
    }
    EXPECT_EQ(testing::read_file(path), "old,content\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"export.csv"});
}

TEST(AtomicFile, ReplacesWholeKeepingModeAndLinks)
{
    testing::TempDir dir;
    const auto target = dir.write("real.csv", "old\n");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto link = dir / "link.csv";
    std::filesystem::create_symlink(target, link);

    // Writing through the link replaces the target's content, and the target keeps mode 0600 while
    // the link stays a link.
    ASSERT_TRUE(replace_file(link, "new\n"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testing::read_file(target), "new\n");
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.csv", "real.csv"}));

    // A new file takes the mode given as the third argument, here 0600.
    ASSERT_TRUE(replace_file(dir / "secret.json", "{}", 0600));
    EXPECT_EQ(std::filesystem::status(dir / "secret.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A device is written as it is.
    EXPECT_TRUE(replace_file("/dev/null", "gone"));
}

TEST(AtomicFile, APipeIsWrittenOnlyWhenSomeoneReadsIt)
{
    testing::TempDir dir;
    const auto fifo = dir / "out.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody reads: refused at once instead of waiting for a reader.
    auto refused = replace_file(fifo, "a,b\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cannot write " + fifo.string() + ": a named pipe that no process reads");

    // O_NONBLOCK lets the read end open without waiting for a writer, and an open read end is what
    // lets replace_file go ahead.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(replace_file(fifo, "a,b\n"));
    // A 16-byte buffer, cut back to the count actually read, compares exactly what came through
    // the pipe.
    std::string got(16, '\0');
    const ssize_t count = ::read(reader, got.data(), got.size());
    ::close(reader);
    ASSERT_GE(count, 0);
    got.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(got, "a,b\n");
    // Writing into the pipe leaves no other file in the folder.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.csv"});
}

TEST(AtomicFile, ErrorsNameTheFile)
{
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "taken");
    struct Case {
        std::filesystem::path path;
        const char* reason;
    };
    // There are three ways to fail: a missing parent folder, a directory at the path, and
    // /dev/full, which refuses every write for lack of space.
    const Case cases[] = {
        {dir / "missing" / "out.csv", "No such file or directory"},
        {dir / "taken", "Is a directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto replaced = replace_file(c.path, "data");
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().message, "cannot write " + c.path.string() + ": " + c.reason);
    }
    // The failed writes leave nothing but the folder made above.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

} // namespace
} // namespace vorna
