/*
 * Tests the secrets file, which holds two API keys and a version in a fixed JSON layout. The tests
 * cover its place and format, a strict parser, a loader that never fails, and keys stored only in
 * protected Base64 form. They also check that environment variables come first, that keys typed in
 * by hand are protected on their first read, and that values which do not open are left as they
 * are. The fixture points XDG_CONFIG_HOME and HOME into a temporary folder and clears both key
 * variables for each test, then TearDown puts back the saved values. opened() reverses the stored
 * form by Base64-decoding it and then calling unprotect_secret.
 */
#include "store/secrets.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/base64.h"
#include "platform/key_protection.h"
#include "platform/unicode_text.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace vorna::store {
namespace {

// Sixty-four hex digits: a typed key that is also valid Base64.
constexpr const char* HEX_KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Each byte becomes two lower-case hex digits; the cast to unsigned char keeps bytes above 0x7f
// from sign-extending. For example, the bytes 0x01 and 0xd0 give "01d0".
std::string hex_of(std::string_view bytes)
{
    std::string hex;
    for (const char byte : bytes) {
        hex += fmt::format("{:02x}", static_cast<unsigned char>(byte));
    }
    return hex;
}

/// `text` in groups of `size` characters with `separator` between them.
std::string grouped(std::string_view text, std::size_t size, std::string_view separator)
{
    std::string out;
    // The separator goes before every group but the first, and the last group may be short:
    // grouped("abcdef", 4, " ") gives "abcd ef".
    for (std::size_t at = 0; at < text.size(); at += size) {
        out += (at == 0 ? "" : std::string(separator)) + std::string(text.substr(at, size));
    }
    return out;
}

/// A config folder and a per-user key folder inside a temporary folder, and a clean
/// environment for the two key variables.
class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each variable is saved as its value, or as nullopt when it is unset, so TearDown can
        // either restore it or unset it again.
        for (const char* name : {"XDG_CONFIG_HOME", "HOME", "VT_API_KEY", "URLHAUS_AUTH_KEY"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
        }
        ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::unsetenv("VT_API_KEY");
        ::unsetenv("URLHAUS_AUTH_KEY");
    }

    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    [[nodiscard]] std::filesystem::path config() const { return dir / "program" / "config"; }
    [[nodiscard]] std::filesystem::path file() const { return config() / "secrets.json"; }
    [[nodiscard]] std::string content() const { return testing::read_file(file()); }
    void write(const std::string& text) const { dir.write("program/config/secrets.json", text); }

    /// The plain key inside a stored protected value.
    static std::string opened(const std::string& stored)
    {
        const auto bytes = base64_decode(stored);
        EXPECT_TRUE(bytes.has_value()) << stored;
        // A value that does not open yields "<does not open>", so the comparison fails with
        // readable text instead of throwing.
        return unprotect_secret(bytes.value_or("")).value_or("<does not open>");
    }

    testing::TempDir dir;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(SecretsTest, FileFormatAndPlace)
{
    EXPECT_EQ(secrets_file_path(config()), config() / "secrets.json");
    EXPECT_EQ(default_config_folder().filename(), "config");
    // The fields are written with two-space indent in the order vt, urlhaus, ver, with null for an
    // absent key.
    EXPECT_EQ(format_secret_cfg(SecretCfg{"QUJD", std::nullopt, 1}),
              "{\n  \"vt_api_key\": \"QUJD\",\n  \"urlhaus_api_key\": null,\n  \"ver\": 1\n}");

    std::filesystem::create_directories(config());
    ASSERT_TRUE(save_secrets(SecretCfg{std::nullopt, "QUJD", 7}, config()));
    EXPECT_EQ(content(), "{\n  \"vt_api_key\": null,\n  \"urlhaus_api_key\": \"QUJD\",\n  \"ver\": 7\n}");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The file is readable and writable by its owner only. The folder then holds just this file,
    // so the save leaves no other file behind.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config()), std::filesystem::directory_iterator()), 1);

    // Saving into a missing folder fails and must not create that folder.
    EXPECT_FALSE(save_secrets(SecretCfg{}, dir / "absent-folder")) << "saving does not create the folder";
    EXPECT_FALSE(std::filesystem::exists(dir / "absent-folder"));
}

TEST_F(SecretsTest, ReaderIsStrict)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<SecretCfg> record; // nothing: an error
    };
    // A case with a record must parse to exactly that record; a case without one must fail. The
    // array form is positional with exactly three elements, and ver must be a whole number from 0
    // to 4294967295. A repeated key is rejected even when it is unknown, but repeats inside
    // nested, skipped values are not. A byte-order mark, comments, trailing text and invalid UTF-8
    // are all rejected.
    const Case cases[] = {
        {"as written", "{\n  \"vt_api_key\": \"QQ==\",\n  \"urlhaus_api_key\": null,\n  \"ver\": 1\n}",
         SecretCfg{"QQ==", std::nullopt, 1}},
        {"absent keys and an extra key", " {\"ver\": 4, \"extra\": [1, {\"x\": 2}]}\r\n\t",
         SecretCfg{std::nullopt, std::nullopt, 4}},
        {"the array form", "[\"a\", null, 2]", SecretCfg{"a", std::nullopt, 2}},
        {"the largest version", "{\"ver\": 4294967295}", SecretCfg{std::nullopt, std::nullopt, 4294967295u}},
        {"repeated keys in a skipped value are fine", "{\"ver\": 1, \"x\": [{\"a\": 1}, {\"a\": 2}]}",
         SecretCfg{std::nullopt, std::nullopt, 1}},
        {"no ver", "{\"vt_api_key\": \"a\"}", std::nullopt},
        {"a repeated key", "{\"vt_api_key\": \"a\", \"vt_api_key\": \"b\", \"ver\": 1}", std::nullopt},
        {"a repeated unknown key", "{\"x\": 1, \"x\": 2, \"ver\": 1}", std::nullopt},
        {"a byte-order mark", "\xEF\xBB\xBF{\"ver\": 1}", std::nullopt},
        {"trailing text", "{\"ver\": 1} x", std::nullopt},
        {"invalid UTF-8 in a string", "{\"vt_api_key\": \"\xff\", \"ver\": 1}", std::nullopt},
        {"a short array", "[null, null]", std::nullopt},
        {"a long array", "[null, null, 1, 2]", std::nullopt},
        {"a number", "1", std::nullopt},
        {"a negative version", "{\"ver\": -1}", std::nullopt},
        {"a version above 32 bits", "{\"ver\": 4294967296}", std::nullopt},
        {"a fractional version", "{\"ver\": 1.5}", std::nullopt},
        {"a number as key", "{\"vt_api_key\": 5, \"ver\": 1}", std::nullopt},
        {"comments", "{\"ver\": 1 /* no */}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_secret_cfg(c.bytes);
        if (c.record) {
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_EQ(*parsed, *c.record);
        } else {
            EXPECT_FALSE(parsed);
        }
    }
    // The error messages name the expected shape: a SecretCfg struct with three elements.
    const auto short_array = parse_secret_cfg("[null]");
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().message.find("struct SecretCfg with 3 elements"), std::string::npos);
    const auto wrong_kind = parse_secret_cfg("\"text\"");
    ASSERT_FALSE(wrong_kind);
    EXPECT_NE(wrong_kind.error().message.find("expected struct SecretCfg"), std::string::npos);
    // The first repeated key is the error, also where the text breaks after it.
    for (const std::string bytes :
         {"{\"x\": 1, \"x\": 2, \"ver\": 1, \"ver\": 2}", "{\"x\": 1, \"x\": 2, \"ver\": !"}) {
        SCOPED_TRACE(bytes);
        const auto repeated = parse_secret_cfg(bytes);
        ASSERT_FALSE(repeated);
        EXPECT_EQ(repeated.error().message, "duplicate field `x`");
    }
}

TEST_F(SecretsTest, LoadNeverFails)
{
    // With no file, load gives no keys and ver 1, and it creates the folder.
    EXPECT_EQ(load_secrets(config()), (SecretCfg{std::nullopt, std::nullopt, 1}));
    EXPECT_TRUE(std::filesystem::is_directory(config())) << "a read creates the folder";
    write("\xEF\xBB\xBF{\"vt_api_key\": \"a\", \"ver\": 1}");
    // A file that does not parse, here because of the byte-order mark, loads as no keys with ver 0
    // instead of failing.
    EXPECT_EQ(load_secrets(config()), (SecretCfg{std::nullopt, std::nullopt, 0}));
    write("{\"vt_api_key\": \"a\", \"ver\": 3}");
    EXPECT_EQ(load_secrets(config()), (SecretCfg{"a", std::nullopt, 3}));
}

TEST_F(SecretsTest, StoreAndReadRoundTrip)
{
    // Storing a key into a new file writes it in protected form, with the other key absent and ver
    // 1.
    ASSERT_TRUE(store_virus_total_key("vt-secret", config()));
    const auto first = load_secrets(config());
    ASSERT_TRUE(first.vt_api_key);
    EXPECT_EQ(first.urlhaus_api_key, std::nullopt);
    EXPECT_EQ(first.ver, 1u);
    // The plain key must never appear in the file.
    EXPECT_EQ(content().find("vt-secret"), std::string::npos) << "the file never holds the plain key";
    EXPECT_EQ(opened(*first.vt_api_key), "vt-secret");

    ASSERT_TRUE(store_urlhaus_key("uh-secret", config()));
    const auto second = load_secrets(config());
    EXPECT_EQ(second.vt_api_key, first.vt_api_key) << "storing one key keeps the other";
    EXPECT_EQ(read_virus_total_key(config()), "vt-secret");
    EXPECT_EQ(read_urlhaus_key(config()), "uh-secret");
    // The file stays byte-for-byte what formatting the loaded record gives, so the read rewrote
    // nothing.
    EXPECT_EQ(content(), format_secret_cfg(second)) << "reading a protected key writes nothing";
}

TEST_F(SecretsTest, EnvironmentComesFirst)
{
    ::setenv("VT_API_KEY", "  env-key ", 1);
    ::setenv("URLHAUS_AUTH_KEY", " \t ", 1);
    // The non-blank variable is trimmed and stored in protected form; the blank one stores
    // nothing.
    store_env_api_keys(config());
    const auto cfg = load_secrets(config());
    ASSERT_TRUE(cfg.vt_api_key);
    EXPECT_EQ(opened(*cfg.vt_api_key), "env-key") << "the file receives the trimmed key";
    EXPECT_EQ(cfg.urlhaus_api_key, std::nullopt) << "a blank variable stores nothing";
    EXPECT_EQ(content(), format_secret_cfg(SecretCfg{cfg.vt_api_key, std::nullopt, 1}));

    // A read returns the variable as it is, untrimmed. A variable that is not valid text is
    // skipped, and the read falls back to the file.
    EXPECT_EQ(read_virus_total_key(config()), "  env-key ") << "the variable is given untrimmed";
    EXPECT_EQ(read_urlhaus_key(config()), std::nullopt) << "a blank variable falls back to the file";
    ::setenv("VT_API_KEY", "\xff\xfe", 1);
    EXPECT_EQ(read_virus_total_key(config()), "env-key") << "invalid text falls back to the file";
}

TEST_F(SecretsTest, AKeyTypedByHandIsProtectedOnFirstRead)
{
    struct Case {
        const char* name;
        std::string typed;
    };
    // None of these is a protected form, so the first read returns the typed text and rewrites the
    // file with it protected, leaving the other key as written. The last three resemble only part
    // of the foreign header and must not be taken for it.
    const Case cases[] = {
        {"a hex key, which is valid Base64", HEX_KEY},
        {"Base64 without padding", "YQ"},
        {"a key with blanks", " my key "},
        {"Base64 of the other system's version number alone", "AQAAAA=="},
        {"hex of the other system's version number alone", "01000000d08c9ddf"},
        {"Base64 groups that do not spell the other system's header", "AQAA ANCM nd8B FdER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("{\n  \"vt_api_key\": \"" + c.typed + "\",\n  \"urlhaus_api_key\": \"kept\",\n  \"ver\": 1\n}");
        EXPECT_EQ(read_virus_total_key(config()), c.typed);
        const auto cfg = load_secrets(config());
        ASSERT_TRUE(cfg.vt_api_key);
        EXPECT_NE(*cfg.vt_api_key, c.typed);
        EXPECT_EQ(opened(*cfg.vt_api_key), c.typed);
        EXPECT_EQ(cfg.urlhaus_api_key, "kept");
        EXPECT_EQ(read_virus_total_key(config()), c.typed) << "the second read opens the protected form";
    }
}

TEST_F(SecretsTest, AProtectedValueThatDoesNotOpenIsAbsent)
{
    // The key is protected with the key file under the current XDG_CONFIG_HOME; changing the
    // folder or removing that file means the value no longer opens.
    ASSERT_TRUE(store_virus_total_key("mine", config()));
    const std::string mine = content();

    // Another user (another key folder): the value carries the header but does not open.
    ::setenv("XDG_CONFIG_HOME", (dir / "other-user").c_str(), 1);
    EXPECT_EQ(read_virus_total_key(config()), std::nullopt);
    EXPECT_EQ(content(), mine) << "the file is left untouched";

    // The same after the key file was lost.
    ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    // Removing the per-user key file has the same effect as a different user: the value reads as
    // absent and the file is kept.
    std::filesystem::remove(*key_protection::user_key_folder() / "secrets.key");
    EXPECT_EQ(read_virus_total_key(config()), std::nullopt);
    EXPECT_EQ(content(), mine);
}

TEST_F(SecretsTest, AValueProtectedByAnotherSystemIsAbsentAndTheFileStaysAsItIs)
{
    // A Windows data-protection blob: its header, its master key version, then the rest.
    const std::string blob = base64_encode(std::string(key_protection::FOREIGN_HEADER) +
                                           std::string("\x01\x00\x00\x00", 4) + std::string(146, '\x5a'));
    // These two assertions pin the Base64 and hex spellings of the header, so every case below
    // really carries it.
    ASSERT_TRUE(blob.starts_with("AQAAANCMnd8BFdERjHoAwE/Cl+s"));
    const std::string hex = hex_of(*base64_decode(blob));
    ASSERT_TRUE(hex.starts_with("01000000d08c9ddf0115d1118c7a00c04fc297eb"));
    // Each spelling must be recognised as foreign, whether Base64 broken by line feeds or blanks
    // or missing its padding, or hex in either case, grouped, or the header alone. Each must then
    // read as absent for both keys, and the file must stay byte-for-byte as written.
    const struct Case {
        const char* name;
        std::string stored;
    } cases[] = {
        {"as written there", blob},
        {"with a line break in its Base64", blob.substr(0, 64) + "\r\n" + blob.substr(64)},
        {"with a trailing line feed", blob + "\n"},
        {"without its padding", blob.substr(0, blob.find('='))},
        {"in groups split by blanks", grouped(blob, 4, " ")},
        {"in groups split by blanks and line breaks", grouped(blob, 8, " \n\t")},
        {"as hex, as the other system's own tools write it", hex},
        {"as upper-case hex", text::ascii_upper(hex)},
        {"as hex in groups with a line break", grouped(hex, 8, " ") + "\r\n"},
        {"as a hex header alone", hex.substr(0, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(key_protection::spells_foreign_protected_value(c.stored));
        const std::string text = format_secret_cfg(SecretCfg{c.stored, c.stored, 1});
        write(text);
        EXPECT_EQ(read_virus_total_key(config()), std::nullopt);
        EXPECT_EQ(read_urlhaus_key(config()), std::nullopt);
        EXPECT_EQ(content(), text);
    }
}

TEST_F(SecretsTest, AnUnreadableFileIsKeptBesideTheNewOne)
{
    // The fixed clock sets the time in the name of the kept copy; a second copy in the same second
    // gets a "-2" suffix, so the first copy is not overwritten.
    const testing::FixedClock clock("2024-05-01T10:20:30.250+00:00");
    struct Case {
        const char* name;
        std::string content;
        const char* kept_as;
    };
    const Case cases[] = {
        {"truncated", "{\n  \"vt_api_key\": \"QUJD\",\n  \"urlhaus_api_key\": nu",
         "secrets.json.unreadable-20240501T102030Z"},
        {"wrong types, at the same second", "{\"vt_api_key\": \"QUJD\", \"ver\": \"1\"}",
         "secrets.json.unreadable-20240501T102030Z-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.content);
        // A read gives no key and moves nothing; only a store sets the unreadable file aside.
        EXPECT_EQ(read_virus_total_key(config()), std::nullopt);
        EXPECT_EQ(content(), c.content) << "reading leaves it as it is";

        ::testing::internal::CaptureStderr();
        // Storing moves the unreadable file aside, says so once on stderr, and writes a new file
        // that keeps nothing from the old one.
        ASSERT_TRUE(store_urlhaus_key("uh", config()));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[secrets] " + file().string() + " could not be read; it is kept beside as " + c.kept_as + "\n");
        EXPECT_EQ(testing::read_file(config() / c.kept_as), c.content);
        const auto cfg = load_secrets(config());
        // The new file carries ver 0, the same as a load of an unreadable file.
        EXPECT_EQ(cfg.ver, 0u);
        EXPECT_EQ(cfg.vt_api_key, std::nullopt);
        EXPECT_EQ(opened(cfg.urlhaus_api_key.value_or("")), "uh");
    }
    EXPECT_EQ(testing::read_file(config() / cases[0].kept_as), cases[0].content) << "an earlier copy stays";

    // A readable or missing file is no such case: nothing is moved or said.
    ::testing::internal::CaptureStderr();
    // The first store finds a readable file and the second finds none; neither prints anything.
    // The folder then holds secrets.json and the two kept copies, three entries in all.
    ASSERT_TRUE(store_virus_total_key("vt", config()));
    std::filesystem::remove(file());
    ASSERT_TRUE(store_virus_total_key("vt", config()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config()), std::filesystem::directory_iterator()), 3);
}

TEST_F(SecretsTest, AnUnreadableFileStaysInPlaceWhenNoKeyCanBeStored)
{
    // Protection fails, so nothing is written: no key folder can be made.
    write("not json");
    // A plain file where the key folder would go makes protection fail. The store returns false
    // before it touches secrets.json, so no copy is kept and the folder holds only that file.
    dir.write("blocked", "a file where the key folder would be");
    ::setenv("XDG_CONFIG_HOME", (dir / "blocked").c_str(), 1);
    EXPECT_FALSE(store_virus_total_key("vt", config()));
    EXPECT_EQ(content(), "not json");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config()), std::filesystem::directory_iterator()), 1);
}

} // namespace
} // namespace vorna::store
