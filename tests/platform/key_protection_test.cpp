/*
 * Tests protect and unprotect, which seal a value with a 32-byte key kept in a per-user file and
 * open it again. A fixture points XDG_CONFIG_HOME and HOME into a temporary folder and puts the
 * old values back afterwards, so each test makes its own key folder. The tests check the sealed
 * format, the file modes, that an existing key is reused and never rewritten, the failure cases,
 * and a race on first use.
 */
#include "platform/key_protection.h"

#include <latch>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vorna::key_protection {
namespace {

/// Points XDG_CONFIG_HOME and HOME into a temporary folder for one test.
class KeyProtectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        save("XDG_CONFIG_HOME", m_old_xdg);
        save("HOME", m_old_home);
        ::setenv("XDG_CONFIG_HOME", xdg().c_str(), 1);
        ::setenv("HOME", home().c_str(), 1);
    }

    void TearDown() override
    {
        restore("XDG_CONFIG_HOME", m_old_xdg);
        restore("HOME", m_old_home);
    }

    [[nodiscard]] std::filesystem::path xdg() const { return m_dir / "xdg"; }
    [[nodiscard]] std::filesystem::path home() const { return m_dir / "home"; }
    [[nodiscard]] std::filesystem::path key_file() const { return xdg() / "vorna-ti" / "secrets.key"; }

    static unsigned mode_of(const std::filesystem::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    // Protected so that tests can write key files into it directly.
    testing::TempDir m_dir;

private:
    static void save(const char* name, std::optional<std::string>& slot)
    {
        // An unset variable leaves slot empty, and restore then unsets the variable instead of
        // setting it to an empty string.
        if (const char* value = std::getenv(name)) {
            slot = value;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& slot)
    {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> m_old_xdg;
    std::optional<std::string> m_old_home;
};

TEST_F(KeyProtectionTest, RoundTripWithAPrivateKeyFile)
{
    const auto sealed = protect("my api key");
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_TRUE(has_protection_header(*sealed));
    // The sealed bytes start with "VTKP" followed by the format version byte, which
    // has_protection_header recognises.
    EXPECT_EQ(sealed->substr(0, 4), "VTKP");
    EXPECT_EQ(static_cast<unsigned char>((*sealed)[4]), FORMAT_VERSION);
    EXPECT_EQ(sealed->find("my api key"), std::string::npos);
    EXPECT_EQ(unprotect(*sealed).value_or("<failed>"), "my api key");
    EXPECT_NE(*protect("my api key"), *sealed) << "each value has its own nonce";

    // The key file must be 0600 and exactly 32 bytes long, in a folder with mode 0700.
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file().parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

TEST_F(KeyProtectionTest, KeyFolderComesFromHomeWithoutAnAbsoluteXdgPath)
{
    // Unset, empty and relative values all count as missing, so the key folder falls back to
    // HOME/.config/vorna-ti.
    for (const char* xdg_value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        SCOPED_TRACE(xdg_value == nullptr ? "unset" : xdg_value);
        if (xdg_value == nullptr) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", xdg_value, 1);
        }
        EXPECT_EQ(user_key_folder().value_or("<failed>"), home() / ".config" / "vorna-ti");
    }
    ASSERT_TRUE(protect("k"));
    // Creating the fallback folder also makes .config, with mode 0700.
    EXPECT_EQ(mode_of(home() / ".config"), 0700u);
    EXPECT_EQ(mode_of(home() / ".config" / "vorna-ti" / "secrets.key"), 0600u);
}

TEST_F(KeyProtectionTest, AnExistingKeyIsReadAndNeverReplaced)
{
    std::filesystem::create_directories(key_file().parent_path());
    // A key of the right length, 32 bytes, is used as it is.
    const std::string key(32, '\x42');
    m_dir.write("xdg/vorna-ti/secrets.key", key);
    const auto sealed = protect("value");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(testing::read_file(key_file()), key);
    EXPECT_EQ(*unprotect(*sealed), "value");

    // A key file of the wrong length makes both sealing and opening fail, and the file is left
    // untouched instead of being replaced.
    m_dir.write("xdg/vorna-ti/secrets.key", "too short");
    EXPECT_FALSE(protect("value"));
    EXPECT_FALSE(unprotect(*sealed));
    EXPECT_EQ(testing::read_file(key_file()), "too short");
}

TEST_F(KeyProtectionTest, ValuesThatDoNotOpen)
{
    const auto sealed = protect("value");
    ASSERT_TRUE(sealed);

    std::string tampered = *sealed;
    // Flipping the last bit of the sealed bytes must make opening fail.
    tampered.back() = static_cast<char>(tampered.back() ^ 1);
    std::string other_version = *sealed;
    // Byte 4 holds the format version, and a value of 2 must be refused.
    other_version[4] = 2;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"tampered", tampered},
        {"unknown version", other_version},
        {"no header", "plain text key"},
        {"header only", "VTKP\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(unprotect(c.bytes));
    }

    // Another user's value: the same bytes under a different key folder.
    ::setenv("XDG_CONFIG_HOME", (m_dir / "other-user").c_str(), 1);
    // Sealing once under the other folder makes a key there, so the failure below comes from a
    // different key, not from a missing one.
    ASSERT_TRUE(protect("theirs"));
    EXPECT_FALSE(unprotect(*sealed));

    // A lost key file: opening fails and does not make a new key.
    ::setenv("XDG_CONFIG_HOME", xdg().c_str(), 1);
    std::filesystem::remove(key_file());
    // Opening must fail without creating a replacement key when the key file is gone.
    EXPECT_FALSE(unprotect(*sealed));
    EXPECT_FALSE(std::filesystem::exists(key_file()));
}

TEST_F(KeyProtectionTest, ConcurrentFirstUseAgreesOnOneKey)
{
    constexpr int THREADS = 8;
    // The latch holds every thread until all eight arrive, so their first protect calls race to
    // create the key.
    std::latch start(THREADS);
    // Each slot starts as a failure, so a thread that never wrote its result still fails the
    // check.
    std::vector<Result<std::string>> sealed(THREADS, fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            sealed[static_cast<std::size_t>(i)] = protect("value " + std::to_string(i));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < THREADS; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(sealed[static_cast<std::size_t>(i)]) << sealed[static_cast<std::size_t>(i)].error().message;
        // Every value opens with the one key left on disk, so all threads used the same key.
        EXPECT_EQ(unprotect(*sealed[static_cast<std::size_t>(i)]).value_or("<failed>"), "value " + std::to_string(i));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
} // namespace vorna::key_protection
