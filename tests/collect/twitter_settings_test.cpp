// Reading twitter.yaml and choosing the bearer token.

#include "collect/twitter_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture_server.h"
#include "support/temp_dir.h"

namespace vorna::collect {
namespace {

using Strings = std::vector<std::string>;

// Each key is read only when its scalar has the right type; a value of another type, or null,
// leaves the field empty instead of failing. Strings come from plain non-numeric, quoted or !!str
// scalars; booleans from true or false in any case, while yes and no stay strings; max_results
// takes decimal, 0x or 0o integers from 0 to 255. Custom tags are looked through, and only
// top-level keys of a mapping document count.
TEST(TwitterSettings, ValuesAreReadByType)
{
    struct Case {
        const char* name;
        std::string yaml;
        std::optional<std::string> bearer;
        std::optional<std::string> lang;
        std::optional<std::uint8_t> max_results;
        std::optional<bool> exclude_retweets;
        std::optional<bool> exclude_replies;
    };
    const Case cases[] = {
        {"all given", "bearer: tok\nlang: de\nmax_results: 10\nexclude_retweets: false\nexclude_replies: true\n", "tok",
         "de", 10, false, true},
        {"nothing given", "hashtags: [a]\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty bearer string counts", "bearer: \"\"\n", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"null values are absent", "bearer:\nlang: ~\nmax_results: null\nexclude_replies:\n", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"numbers are no strings", "bearer: 12345\nlang: 1\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"quoted numbers are strings", "bearer: '12345'\nlang: \"1\"\n", "12345", "1", std::nullopt, std::nullopt,
         std::nullopt},
        {"booleans are no strings", "lang: true\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"yes and no are strings, not booleans", "lang: no\nexclude_replies: no\nexclude_retweets: yes\n", std::nullopt,
         "no", std::nullopt, std::nullopt, std::nullopt},
        {"capitalised booleans", "exclude_replies: False\nexclude_retweets: TRUE\n", std::nullopt, std::nullopt,
         std::nullopt, true, false},
        {"quoted boolean is a string", "exclude_replies: 'false'\n", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"negative page size falls back", "max_results: -5\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"fractional page size falls back", "max_results: 12.5\n", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"exponent page size falls back", "max_results: 1e2\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"quoted page size is no integer", "max_results: '20'\n", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"zero page size", "max_results: 0\n", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt},
        {"largest page size", "max_results: 255\n", std::nullopt, std::nullopt, 255, std::nullopt, std::nullopt},
        {"signed and hexadecimal page sizes", "max_results: +0x1F\n", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"hexadecimal page size", "max_results: 0x1F\n", std::nullopt, std::nullopt, 31, std::nullopt, std::nullopt},
        {"octal page size", "max_results: 0o17\n", std::nullopt, std::nullopt, 15, std::nullopt, std::nullopt},
        {"explicit string tag", "bearer: !!str 12345\nlang: !!str true\n", "12345", "true", std::nullopt, std::nullopt,
         std::nullopt},
        {"explicit int tag", "max_results: !!int \"20\"\n", std::nullopt, std::nullopt, 20, std::nullopt, std::nullopt},
        {"custom tags are looked through", "bearer: !secret tok\nmax_results: !n 7\nexclude_replies: !b false\n", "tok",
         std::nullopt, 7, std::nullopt, false},
        {"lists are no strings", "bearer: [a]\nlang: {x: 1}\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"nested keys are not top-level", "settings:\n  bearer: tok\n", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"empty file", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"comments only", "# nothing\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a list document", "- bearer\n- tok\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a scalar document", "bearer\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"quoted key", "\"bearer\": tok\n", "tok", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // Every case parses; the fields are compared one by one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = parse_twitter_settings(c.yaml);
        ASSERT_TRUE(settings) << settings.error().message;
        EXPECT_EQ(settings->bearer, c.bearer);
        EXPECT_EQ(settings->lang, c.lang);
        EXPECT_EQ(settings->max_results, c.max_results);
        EXPECT_EQ(settings->exclude_retweets, c.exclude_retweets);
        EXPECT_EQ(settings->exclude_replies, c.exclude_replies);
    }
}

// Lists keep only their string items, in order, with duplicates, case and inner spaces as written;
// numbers, nested lists, mappings, booleans and nulls are dropped, while the quoted "123" stays.
// The custom tag on users is looked through.
TEST(TwitterSettings, ListsKeepStringItemsAsWritten)
{
    const auto settings = parse_twitter_settings(R"(
hashtags:
  - apt
  - "#ransomware"
  - 123
  - ' spaced '
  - [nested]
  - true
  - null
  - "123"
accounts: [alice, alice, {x: 1}]
users: !people
  - bob
  - Bob
  - '@bob'
)");
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->hashtags, (Strings{"apt", "#ransomware", " spaced ", "123"}));
    EXPECT_EQ(settings->accounts, (Strings{"alice", "alice"}));
    EXPECT_EQ(settings->users, (Strings{"bob", "Bob", "@bob"}));

    // A plain value, a null, a mapping or an empty list all leave the lists empty without an
    // error.
    for (const std::string yaml : {"hashtags: apt\n", "hashtags:\n", "hashtags: {a: 1}\n", "accounts: []\n"}) {
        SCOPED_TRACE(yaml);
        const auto other = parse_twitter_settings(yaml);
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->hashtags.empty());
        EXPECT_TRUE(other->accounts.empty());
    }
}

// Syntax errors name a line, a repeated key is named, and a max_results above 255, even one beyond
// 64 bits, reports the range 0 to 255.
TEST(TwitterSettings, BrokenFilesAreErrors)
{
    struct Case {
        const char* name;
        std::string yaml;
        std::string message_part;
    };
    const Case cases[] = {
        {"syntax error", "hashtags: [apt\n", "line"},
        {"bad indentation", "a: b\n c: d\n  - e\n", "line"},
        {"repeated key", "bearer: a\nbearer: b\n", "duplicate key `bearer`"},
        {"page size above 8 bits", "max_results: 256\n", "max_results 256 in twitter.yaml is out of range (0 to 255)"},
        {"page size beyond 64 bits", "max_results: 99999999999999999999999\n", "out of range (0 to 255)"},
        {"two documents", "a: 1\n---\nb: 2\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = parse_twitter_settings(c.yaml);
        ASSERT_FALSE(settings);
        EXPECT_NE(settings.error().message.find(c.message_part), std::string::npos) << settings.error().message;
    }
}

// read_twitter_settings names the path and the system error text, with no causes attached.
TEST(TwitterSettings, FileReadFailuresNameTheFile)
{
    testing::TempDir dir;
    const auto absent = (dir / "absent.yaml").string();
    const auto missing = read_twitter_settings(absent);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "cannot read " + absent + ": No such file or directory");
    EXPECT_TRUE(missing.error().causes.empty());

    const auto folder = read_twitter_settings(dir.path().string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "cannot read " + dir.path().string() + ": Is a directory");

    // The byte 0xE9 alone is no valid UTF-8, so reading fails.
    const auto latin1_path = dir.write("latin1.yaml", "bearer: caf\xe9\n").string();
    const auto latin1 = read_twitter_settings(latin1_path);
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().message, "cannot read " + latin1_path + ": stream did not contain valid UTF-8");

    // A leading UTF-8 byte order mark is skipped, and the file reads normally.
    const auto good = read_twitter_settings(dir.write("twitter.yaml", "\xEF\xBB\xBFusers: [a]\n").string());
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(good->users, Strings{"a"});
}

// pick_bearer_option takes the command-line value if present, else the file's; bearer_from_env
// falls back to TWITTER_BEARER. Presence, not content, decides, so an empty string at any level
// wins over the later sources, and an environment value that is not UTF-8 gives no token.
TEST(TwitterBearer, CommandLineThenFileThenEnvironment)
{
    struct Case {
        const char* name;
        std::optional<std::string> cli;
        std::optional<std::string> file;
        std::optional<std::string> env;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"command line wins", "cli", "file", "env", "cli"},
        {"empty command line value counts", "", "file", "env", ""},
        {"file next", std::nullopt, "file", "env", "file"},
        {"empty file value counts", std::nullopt, "", "env", ""},
        {"environment last", std::nullopt, std::nullopt, "env", "env"},
        {"empty environment value counts", std::nullopt, std::nullopt, "", ""},
        {"none at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"environment that is no UTF-8", std::nullopt, std::nullopt, "tok\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets TWITTER_BEARER through its own ScopedEnv, from the case's value.
        testing::ScopedEnv env;
        env.set("TWITTER_BEARER", c.env);
        TwitterSettings settings;
        settings.bearer = c.file;
        EXPECT_EQ(bearer_from_env(pick_bearer_option(c.cli, settings)), c.expected);
    }
}

// build_tweet_queries puts hashtags first, then accounts, each in file order, keeping duplicates.
// A hashtag gets "#" prepended as written, so "#c" becomes "##c"; an account becomes a from: query
// labelled "@d"; the language is appended as " lang:en". Empty settings give no queries.
TEST(TweetQueries, HashtagsThenAccountsInFileOrder)
{
    TwitterSettings settings;
    settings.hashtags = {"a", "b", "#c"};
    settings.accounts = {"d", "d"};
    const auto queries = build_tweet_queries(settings, "en");
    ASSERT_EQ(queries.size(), 5u);
    const std::pair<std::string, std::string> expected[] = {
        {"twitter:#a", "#a lang:en"},     {"twitter:#b", "#b lang:en"},   {"twitter:##c", "##c lang:en"},
        {"twitter:@d", "from:d lang:en"}, {"twitter:@d", "from:d lang:en"},
    };
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(queries[i].label, expected[i].first);
        EXPECT_EQ(queries[i].query, expected[i].second);
    }
    EXPECT_TRUE(build_tweet_queries(TwitterSettings{}, "en").empty());
}

} // namespace
} // namespace vorna::collect
