/*
 * Tests the .env support: parse_dotenv turns text into ordered pairs and names the first bad line,
 * find_dotenv climbs from a folder to the nearest .env it may read, distrust_reason judges owner
 * and mode bits, and apply_assignments fills the environment without overriding what is already
 * set. The parser and the ownership check run from case tables, and the search runs over a real
 * temporary folder tree.
 */
#include "platform/dotenv.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vorna::dotenv {
namespace {

using Assignments = std::vector<Assignment>;

TEST(ParseDotenv, ReadsAssignmentsByTheGrammar)
{
    struct Case {
        std::string name;
        std::string text;
        // Holds only what was read before the first bad line, since reading stops there.
        Assignments expected;
        // Counted from 1: in "A=1\nJUSTAKEY\nB=2" the second line is reported as 2, and nullopt
        // means every line was read.
        std::optional<std::size_t> bad_line;
    };
    const Case cases[] = {
        {"empty", "", {}, std::nullopt},
        {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}, std::nullopt},
        {"crlf and no final break", "A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}, std::nullopt},
        {"blank and comment lines", "\n   \n# note\n  # indented\nA=1\n", {{"A", "1"}}, std::nullopt},
        {"blanks around the equals sign", "  A  =  1  ", {{"A", "1"}}, std::nullopt},
        {"export prefix", "export A=1\nexport\tB=2", {{"A", "1"}, {"B", "2"}}, std::nullopt},
        {"key named export", "export=1", {{"export", "1"}}, std::nullopt},
        {"empty value", "A=\nB=   \n", {{"A", ""}, {"B", ""}}, std::nullopt},
        {"comment after an unquoted value", "A=1 # one\nB=x#y", {{"A", "1"}, {"B", "x#y"}}, std::nullopt},
        {"single quotes are literal", R"(A='a "b" \n $C # d')", {{"A", R"(a "b" \n $C # d)"}}, std::nullopt},
        {"double-quote escapes", R"(A="x\"y\\z\n\t\$")", {{"A", "x\"y\\z\n\t$"}}, std::nullopt},
        {"comment after a closing quote", "A=\"1 # kept\"   # dropped", {{"A", "1 # kept"}}, std::nullopt},
        {"equals sign inside the value",
         "URL=https://a.example/?q=1&r=2",
         {{"URL", "https://a.example/?q=1&r=2"}},
         std::nullopt},
        {"dotted and underscored keys", "_A.b_1=v", {{"_A.b_1", "v"}}, std::nullopt},
        {"no expansion", "A=$HOME/x", {{"A", "$HOME/x"}}, std::nullopt},
        {"non-ASCII value", "A=café", {{"A", "café"}}, std::nullopt},
        // Reading stops at the first bad line; what came before stands.
        {"line without equals sign", "A=1\nJUSTAKEY\nB=2", {{"A", "1"}}, 2},
        {"key starting with a digit", "1A=1", {}, 1},
        {"key with a hyphen", "A-B=1", {}, 1},
        {"unterminated double quote", "A=1\nB=\"open\nC=3", {{"A", "1"}}, 2},
        {"unterminated single quote", "B='open", {}, 1},
        {"text after a closing quote", "A=\"x\" y", {}, 1},
        {"unknown escape", R"(A="\q")", {}, 1},
        {"quote inside an unquoted value", "A=it's", {}, 1},
        {"backslash in an unquoted value", R"(A=C:\x)", {}, 1},
        {"escaped NUL cannot be set", "A=\"x\\0\"", {}, 1},
        {"space inside the key", "A B=1", {}, 1},
    };
    for (const auto& c : cases) {
        // All cases share one test, so each failure carries its case name.
        SCOPED_TRACE(c.name);
        const auto parsed = parse_dotenv(c.text);
        EXPECT_EQ(parsed.assignments, c.expected);
        EXPECT_EQ(parsed.bad_line, c.bad_line);
    }
}

TEST(ParseDotenv, HostileInputEndsQuickly)
{
    // A value of 1 << 20 = 1048576 bytes must come back whole, neither cut nor refused.
    const std::string long_line = "A=" + std::string(1 << 20, 'x');
    EXPECT_EQ(parse_dotenv(long_line).assignments.front().value.size(), std::size_t{1} << 20);
    // A quote followed only by backslashes never closes, because each backslash escapes the next,
    // so the parse must end with a bad line.
    const std::string many_quotes = "A=\"" + std::string(1 << 20, '\\');
    EXPECT_TRUE(parse_dotenv(many_quotes).bad_line.has_value());
    // The explicit length 7 keeps the NUL byte inside the string, and a NUL in the text must give
    // a bad line.
    EXPECT_TRUE(parse_dotenv(std::string("A=1\0B=2", 7)).bad_line.has_value());
}

TEST(FindDotenv, TakesTheNearestFileUpward)
{
    testing::TempDir dir;
    const auto deep = dir.path() / "a" / "b" / "c";
    std::filesystem::create_directories(deep);
    // The nearer .env is a directory, so the search must climb past it to a/.env.
    std::filesystem::create_directories(dir.path() / "a" / "b" / ".env");  // a folder is no .env file
    dir.write("a/.env", "A=1\n");
    EXPECT_EQ(find_dotenv(deep), dir.path() / "a" / ".env");
    dir.write("a/b/c/.env", "A=2\n");
    EXPECT_EQ(find_dotenv(deep), deep / ".env");
}

TEST(DistrustReason, OnlyFilesOfTheUserOrRootThatNoOneElseMayWrite)
{
    // ME is passed to distrust_reason as the current user, and OTHER differs both from it and from
    // root's 0.
    constexpr unsigned ME = 1000;
    constexpr unsigned OTHER = 1001;
    constexpr const char* NOT_OWNED = "owned by neither you nor root";
    constexpr const char* WRITABLE = "writable by group or others";
    struct Case {
        const char* name;
        unsigned owner;
        // This is a full st_mode: 0100000 marks a regular file and the last three digits are the
        // owner, group and other bits, so 0100644 is writable only by its owner.
        unsigned mode;
        // Owner of the symbolic link the file was reached through, or nullopt when there is none.
        std::optional<unsigned> link_owner;
        const char* reason;  // nullptr: may be read
    };
    // Where both rules fail, the ownership reason is the one expected, as the last case shows.
    const Case cases[] = {
        {"mine, private", ME, 0100600, std::nullopt, nullptr},
        {"mine, readable by all", ME, 0100644, std::nullopt, nullptr},
        {"root's", 0, 0100644, std::nullopt, nullptr},
        {"mine through my link", ME, 0100600, ME, nullptr},
        {"mine through root's link", ME, 0100600, 0, nullptr},
        {"another user's", OTHER, 0100644, std::nullopt, NOT_OWNED},
        {"mine through another user's link", ME, 0100600, OTHER, NOT_OWNED},
        {"group may write", ME, 0100664, std::nullopt, WRITABLE},
        {"others may write", ME, 0100602, std::nullopt, WRITABLE},
        {"anyone may write", 0, 0100666, std::nullopt, WRITABLE},
        {"another user's that anyone may write", OTHER, 0100666, std::nullopt, NOT_OWNED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reason = distrust_reason(c.owner, c.mode, c.link_owner, ME);
        if (c.reason == nullptr) {
            // The message is built only when the expectation fails, which is when reason holds a
            // string, so the dereference never meets an empty optional.
            EXPECT_FALSE(reason) << *reason;
        } else {
            EXPECT_EQ(reason, std::optional<std::string>(c.reason));
        }
    }
}

TEST(FindDotenv, PassesOverFilesOthersControl)
{
    testing::TempDir dir;
    const auto deep = dir.path() / "a" / "b" / "c";
    std::filesystem::create_directories(deep);
    const auto trusted = dir.write("a/.env", "A=1\n");
    std::filesystem::permissions(trusted, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto planted = dir.write("a/b/.env", "URLHAUS_BASE=http://127.0.0.1:9/\n");
    // perms::all makes a/b/.env mode 0777, writable by group and others, so the search must skip
    // it, report it and go on upward.
    std::filesystem::permissions(planted, std::filesystem::perms::all);

    std::vector<std::string> skipped;
    // Collects each skip as "path: reason" so the whole list can be compared at once.
    const auto report = [&](const std::filesystem::path& path, std::string_view reason) {
        skipped.push_back(path.string() + ": " + std::string(reason));
    };
    EXPECT_EQ(find_dotenv(deep, report), trusted);
    EXPECT_EQ(skipped, std::vector<std::string>{planted.string() + ": writable by group or others"});

    // A link planted by someone else is refused even when its target is the user's own.
    if (::geteuid() == 0) {
        // This block runs only under euid 0, since only root may give a link another owner, and
        // the 0777 file is removed to make room for the link.
        std::filesystem::remove(planted);
        // The link points at a/.env, which passes on its own, so only the link's owner can cause
        // the refusal.
        std::filesystem::create_symlink(trusted, planted);
        constexpr uid_t NOBODY = 65534;
        // lchown changes the owner of the link itself, not of its target.
        ASSERT_EQ(::lchown(planted.c_str(), NOBODY, NOBODY), 0);
        skipped.clear();
        EXPECT_EQ(find_dotenv(deep, report), trusted);
        EXPECT_EQ(skipped, std::vector<std::string>{planted.string() + ": owned by neither you nor root"});
    }
}

TEST(ApplyAssignments, VariablesAlreadySetKeepTheirValues)
{
    ::setenv("VORNA_DOTENV_TEST_SET", "outer", 1);
    ::unsetenv("VORNA_DOTENV_TEST_UNSET");
    ::setenv("VORNA_DOTENV_TEST_BROKEN", "\xff\xfe", 1);
    // The second UNSET pair comes after the first has set the variable, and the expected value
    // shows that the earlier one stands.
    apply_assignments({{"VORNA_DOTENV_TEST_SET", "inner"},
                       {"VORNA_DOTENV_TEST_UNSET", "inner"},
                       {"VORNA_DOTENV_TEST_BROKEN", "mended"},
                       {"VORNA_DOTENV_TEST_UNSET", "second"}});
    EXPECT_STREQ(std::getenv("VORNA_DOTENV_TEST_SET"), "outer");
    EXPECT_STREQ(std::getenv("VORNA_DOTENV_TEST_UNSET"), "inner");
    // A set variable whose value is not valid UTF-8 is overwritten as if it were unset.
    EXPECT_STREQ(std::getenv("VORNA_DOTENV_TEST_BROKEN"), "mended");
    ::unsetenv("VORNA_DOTENV_TEST_SET");
    ::unsetenv("VORNA_DOTENV_TEST_UNSET");
    ::unsetenv("VORNA_DOTENV_TEST_BROKEN");
}

} // namespace
} // namespace vorna::dotenv
