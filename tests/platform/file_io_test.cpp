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

#include "support/temp_dir.h"

namespace vorna {
namespace {

/// A sparse file of `size` bytes: no disk is used for its zeros.
std::filesystem::path sparse_file(const testing::TempDir& dir, const std::string& name, std::size_t size)
{
    const auto path = dir / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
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
    const auto big = sparse_file(dir, "big.yaml", MAX_WHOLE_FILE_BYTES + 1);
    auto read = read_whole_file(big);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().failure, ReadFailure::TooLarge);
    EXPECT_EQ(read.error().message, big.string() + limit_text);
    auto text = read_utf8_file(big);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, big.string() + limit_text);

    // A device has no size to check first: the read itself stops past the limit.
    const int endless = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(endless, 0);
    auto device = read_whole_open_file(endless, "/dev/zero");
    ::close(endless);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().failure, ReadFailure::TooLarge);
    EXPECT_EQ(device.error().message, "/dev/zero" + limit_text);

    auto at_limit = read_whole_file(sparse_file(dir, "full.yaml", MAX_WHOLE_FILE_BYTES));
    ASSERT_TRUE(at_limit) << at_limit.error().message;
    EXPECT_EQ(at_limit->size(), MAX_WHOLE_FILE_BYTES);

    auto missing = read_whole_file(dir / "missing.yaml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure, ReadFailure::CannotOpen);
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
        auto read = read_whole_utf8_file(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().failure, c.failure);
        EXPECT_EQ(read.error().message, c.reason);
        auto text = read_utf8_file(c.path);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, "cannot read " + c.path.string() + ": " + c.reason);
    }
    EXPECT_TRUE(read_whole_file(latin1));
}

/// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// Caps the size of any file this process writes, as a full disk would, until it ends.
class FileSizeCap {
public:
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
        FileSizeCap cap(4096);
        auto file = AtomicFile::create(path);
        ASSERT_TRUE(file) << file.error().error().message;
        auto written = file->write(std::string(200'000, 'x'));
        auto committed = written ? file->commit() : written;
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().error().message, "cannot write " + path.string() + ": File too large");
    }
    EXPECT_EQ(testing::read_file(path), "old,content\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"export.csv"});

    // Given up before the commit: the same.
    {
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

    ASSERT_TRUE(replace_file(link, "new\n"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testing::read_file(target), "new\n");
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.csv", "real.csv"}));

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

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(replace_file(fifo, "a,b\n"));
    std::string got(16, '\0');
    const ssize_t count = ::read(reader, got.data(), got.size());
    ::close(reader);
    ASSERT_GE(count, 0);
    got.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(got, "a,b\n");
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
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

} // namespace
} // namespace vorna
