#include "platform/file_io.h"

#include <fcntl.h>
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
    const Case cases[] = {
        {"regular file one byte over", sparse_file(dir, "big.yaml", MAX_WHOLE_FILE_BYTES + 1)},
        // A device has no size to check first: the read itself stops past the limit.
        {"endless device", "/dev/zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_whole_file(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().failure, ReadFailure::TooLarge);
        EXPECT_EQ(read.error().message, c.path.string() + limit_text);
        auto text = read_utf8_file(c.path);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, c.path.string() + limit_text);
    }

    auto at_limit = read_whole_file(sparse_file(dir, "full.yaml", MAX_WHOLE_FILE_BYTES));
    ASSERT_TRUE(at_limit) << at_limit.error().message;
    EXPECT_EQ(at_limit->size(), MAX_WHOLE_FILE_BYTES);

    auto missing = read_whole_file(dir / "missing.yaml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure, ReadFailure::CannotOpen);
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

} // namespace
} // namespace vorna
