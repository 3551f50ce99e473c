/*
 * Tests upsert_feed_item and its helpers against a temporary store. It covers which link an entry
 * is stored under, how the host key and its source metadata are found, and what a new row takes
 * from the entry. It then checks how an item seen again merges its publication time and text, and
 * which indicators are stored and in what order. The last tests show that no failure leaves part
 * of an item behind. Every upsert passes the fixed RUN_TIME as the run instant so stored times can
 * be compared exactly, and stored_row reads the decided columns back by URL.
 */
#include "store/feed_item.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/items.h"
#include "support/temp_store.h"

namespace vorna::store {
namespace {

// The run instant passed to every upsert here. It becomes each new row's first_seen_at and the
// publication time of entries that carry none.
const Instant RUN_TIME = *parse_rfc3339("2024-05-01T10:20:30Z");
// Its host normalises to example.com, so metadata keyed by example.com applies to items from this
// feed.
constexpr const char* FEED_URL = "https://www.Example.com/feed.xml";
constexpr const char* ITEM_URL = "https://example.com/post/1";
// A 64-hex-digit value that the scans report as a sha256 indicator.
constexpr const char* CONTENT_SHA256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// An entry with a single link without relation, a tag id and a title. That link is where it gets
// stored.
FeedEntry entry_for(const std::string& url)
{
    FeedEntry entry;
    entry.id = "tag:example.com,2024:1";
    entry.links = {FeedLink{url, std::nullopt}};
    entry.title = "A title";
    return entry;
}

/// The stored columns of one item that the upsert decides.
struct StoredRow {
    std::string source;
    std::string source_url;
    std::string title;
    std::optional<std::string> author;
    std::string published_at;
    std::string first_seen_at;
    std::optional<std::string> country;
    std::optional<std::string> confidence;
    std::string content;
};

// A NULL column reads as nullopt, any other value as its text.
std::optional<std::string> optional_text(SQLite::Statement& query, int index)
{
    return query.getColumn(index).isNull() ? std::nullopt
                                           : std::optional<std::string>(query.getColumn(index).getString());
}

// Returns nullopt when no item has this URL.
std::optional<StoredRow> stored_row(StoreConnection& connection, const std::string& url)
{
    SQLite::Statement query(connection.db(), "SELECT source, source_url, title, author, published_at, first_seen_at, "
                                             "country, confidence, content FROM items WHERE item_url=?1");
    query.bind(1, url);
    if (!query.executeStep()) {
        return std::nullopt;
    }
    return StoredRow{query.getColumn(0).getString(), query.getColumn(1).getString(), query.getColumn(2).getString(),
                     optional_text(query, 3),        query.getColumn(4).getString(), query.getColumn(5).getString(),
                     optional_text(query, 6),        optional_text(query, 7),        query.getColumn(8).getString()};
}

class FeedItemTest : public ::testing::Test {
protected:
    // Upserts under the source label "Label" with the fixed run time, so rows without a publisher
    // show "Label" as their source.
    Status upsert(const FeedEntry& entry, const std::string& article, const SourceMetaMap& meta = {},
                  std::string_view feed_url = FEED_URL)
    {
        return upsert_feed_item(store.connection(), "Label", feed_url, entry, meta, RUN_TIME, article);
    }

    std::int64_t count(const std::string& sql) { return store.scalar(sql); }

    testing::TempStore store;
};

TEST_F(FeedItemTest, StoresUnderTheLinkThatCollectionFetches)
{
    struct Case {
        const char* name;
        std::vector<FeedLink> links;
        std::string id;
        std::optional<std::string> stored_under;
    };
    // An alternate link beats an earlier link without relation. Without one, the first link is
    // used, and with no links an id that is a URL serves. A tag id is not used, and an alternate
    // with an empty href does not fall back to a later link.
    const Case cases[] = {
        {"a link without relation before an alternate one: the alternate",
         {{"https://example.com/plain", std::nullopt}, {"https://example.com/alt", "alternate"}},
         "",
         "https://example.com/alt"},
        {"self then related: the first",
         {{"https://example.com/self", "self"}, {"https://example.com/rel", "related"}},
         "",
         "https://example.com/self"},
        {"no links and a URL id", {}, "https://example.com/by-id", "https://example.com/by-id"},
        {"no links and a tag id", {}, "tag:example.com,2024:9", std::nullopt},
        {"an empty alternate href and a tag id",
         {{"", "alternate"}, {"https://example.com/later", std::nullopt}},
         "tag:example.com,2024:10",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedEntry entry;
        entry.id = c.id;
        entry.links = c.links;
        const auto before = count("SELECT count(*) FROM items");
        ASSERT_TRUE(upsert(entry, "text"));
        // The upsert still succeeds, but no row is added.
        if (!c.stored_under) {
            EXPECT_EQ(count("SELECT count(*) FROM items"), before);
            continue;
        }
        EXPECT_EQ(entry_link(entry), c.stored_under);
        EXPECT_TRUE(find_item_id_by_url(store.connection(), *c.stored_under).has_value());
    }
}

TEST(FeedItemHostKey, TakesTheFeedHostElseTheFirstLinkHost)
{
    struct Case {
        const char* feed_url;
        std::vector<FeedLink> links;
        const char* key;
    };
    const Case cases[] = {
        {"https://WWW.Example.COM/feed", {}, "example.com"},
        {"https://www.www.example.com/feed", {}, "www.example.com"},
        {"https://wwwexample.com/feed", {}, "wwwexample.com"},
        {"example",
         {{"https://Blog.Example.org/p", "self"}, {"https://other.example/p", "alternate"}},
         "blog.example.org"},
        {"not a url", {}, ""},
        {"", {{"also not a url", std::nullopt}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed_url);
        FeedEntry entry;
        entry.links = c.links;
        EXPECT_EQ(feed_item_host_key(c.feed_url, entry), c.key);
    }
}

TEST(FeedItemMeta, RetriesOnceWithTheLastTwoLabels)
{
    const SourceMetaMap meta{{"example.com", SourceMeta{"Example", std::nullopt, std::nullopt}},
                             {"b.example.net", SourceMeta{"B", std::nullopt, std::nullopt}}};
    struct Case {
        const char* key;
        const char* publisher; // nullptr: no metadata
    };
    // The exact key is tried first, then once its last two labels. "a.b.example.com" finds
    // example.com, but "a.b.example.net" only tries example.net and misses b.example.net. A single
    // label or an empty key finds nothing.
    const Case cases[] = {
        {"example.com", "Example"},
        {"blog.example.com", "Example"},
        {"a.b.example.com", "Example"},
        {"example.org", nullptr},
        {"a.b.example.net", nullptr},
        {"b.example.net", "B"},
        {"com", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const SourceMeta* found = find_feed_item_meta(meta, c.key);
        if (c.publisher == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->publisher.value_or(""), c.publisher);
        }
    }
    EXPECT_EQ(find_feed_item_meta({}, "example.com"), nullptr);
}

TEST_F(FeedItemTest, NewRowsTakeTheirSourceMetadata)
{
    struct Case {
        const char* name;
        std::optional<SourceMeta> meta;
        const char* source;
        const char* country;
        const char* confidence;
    };
    // The publisher, even an empty one, replaces the label as the source. An absent country is
    // stored as an empty string, and confidence goes through the label rules with Medium as the
    // default.
    const Case cases[] = {
        {"no metadata", std::nullopt, "Label", "", "Medium"},
        {"full metadata", SourceMeta{"Example News", "DE", "  HIGH "}, "Example News", "DE", "High"},
        {"lo", SourceMeta{std::nullopt, std::nullopt, "lo"}, "Label", "", "Low"},
        {"other word", SourceMeta{std::nullopt, "US", "medium-ish"}, "Label", "US", "Medium"},
        {"absent confidence", SourceMeta{"P", std::nullopt, std::nullopt}, "P", "", "Medium"},
        {"empty publisher is kept", SourceMeta{"", std::nullopt, "Low"}, "", "", "Low"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceMetaMap meta;
        if (c.meta) {
            meta.emplace("example.com", *c.meta);
        }
        const std::string url = "https://example.com/meta/" + std::to_string(n++);
        ASSERT_TRUE(upsert(entry_for(url), "text", meta));
        const auto row = stored_row(store.connection(), url);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->source, c.source);
        EXPECT_EQ(row->country, c.country);
        EXPECT_EQ(row->confidence, c.confidence);
        EXPECT_EQ(row->source_url, FEED_URL);
    }
}

TEST_F(FeedItemTest, NewRowsTakeTitleAuthorAndTimes)
{
    // The fraction in this time is kept when stored: .250 appears as
    // 2024-04-30T08:00:00.250+00:00.
    const Instant published = *parse_rfc3339("2024-04-30T08:00:00.250Z");
    const Instant updated = *parse_rfc3339("2024-04-29T07:00:00Z");
    struct Case {
        const char* name;
        std::optional<Instant> published;
        std::optional<Instant> updated;
        const char* published_at;
    };
    // The publication time is the published time if there is one, else the updated time, else the
    // run time. Each is written as UTC with a +00:00 offset.
    const Case cases[] = {
        {"published wins", published, updated, "2024-04-30T08:00:00.250+00:00"},
        {"else updated", std::nullopt, updated, "2024-04-29T07:00:00+00:00"},
        {"else the run time", std::nullopt, std::nullopt, "2024-05-01T10:20:30+00:00"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = "https://example.com/time/" + std::to_string(n++);
        FeedEntry entry = entry_for(url);
        entry.published = c.published;
        entry.updated = c.updated;
        ASSERT_TRUE(upsert(entry, "text"));
        const auto row = stored_row(store.connection(), url);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->published_at, c.published_at);
        EXPECT_EQ(row->first_seen_at, "2024-05-01T10:20:30+00:00");
    }

    FeedEntry anonymous = entry_for("https://example.com/anonymous");
    anonymous.title.reset();
    ASSERT_TRUE(upsert(anonymous, "text"));
    EXPECT_EQ(stored_row(store.connection(), "https://example.com/anonymous")->title, "");
    EXPECT_EQ(stored_row(store.connection(), "https://example.com/anonymous")->author, std::nullopt);

    FeedEntry authored = entry_for("https://example.com/authored");
    authored.authors = {FeedPerson{"First"}, FeedPerson{"Second"}};
    ASSERT_TRUE(upsert(authored, "text"));
    EXPECT_EQ(stored_row(store.connection(), "https://example.com/authored")->author, "First");
    // Five rows: three from the loop, the anonymous one and the authored one. All are new, so none
    // is junk, ingested or summarised.
    EXPECT_EQ(count("SELECT count(*) FROM items WHERE is_junk=0 AND ingested_at IS NULL AND summary IS NULL"), 5);
}

TEST_F(FeedItemTest, SeenAgainKeepsTheEarlierPublicationText)
{
    const auto now = *parse_rfc3339("2024-06-01T00:00:00Z");
    // Fixes "now" at 2024-06-01 so the cases can place fresh times before or after it. The clock
    // is reset after the loop.
    set_clock_for_tests([now] { return now; });
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        const char* fresh;
        std::optional<std::string> expected;
    };
    // Both times are parsed and the earlier one is kept. On equal instants the stored text is kept
    // with its own offset. A stored text that does not read as an instant loses to a fresh time
    // before now and wins over one after now, and NULL always takes the fresh time.
    const Case cases[] = {
        {"a later new time keeps the stored text", "2024-04-01T00:00:00+00:00", "2024-04-02T00:00:00Z",
         "2024-04-01T00:00:00+00:00"},
        {"an earlier new time replaces it", "2024-04-02T00:00:00+00:00", "2024-04-01T00:00:00Z",
         "2024-04-01T00:00:00+00:00"},
        {"the same instant keeps the stored text", "2024-04-01T02:00:00+02:00", "2024-04-01T00:00:00Z",
         "2024-04-01T02:00:00+02:00"},
        {"an unreadable stored text loses to a time before now", "sometime last spring", "2024-04-01T00:00:00Z",
         "2024-04-01T00:00:00+00:00"},
        {"an unreadable stored text wins over a time after now", "sometime last spring", "2024-07-01T00:00:00Z",
         "sometime last spring"},
        {"a NULL stored time takes the new one", std::nullopt, "2024-04-01T00:00:00Z", "2024-04-01T00:00:00+00:00"},
        // A stored date beyond what an instant holds reads as unreadable, not as a wrapped date.
        {"a stored year 2300 loses to a time before now", "2300-01-01T00:00:00+00:00", "2024-04-01T00:00:00Z",
         "2024-04-01T00:00:00+00:00"},
        {"a stored year 0001 loses to a time before now", "0001-01-01T00:00:00+00:00", "2024-04-01T00:00:00Z",
         "2024-04-01T00:00:00+00:00"},
        {"a stored year 1600 wins over a time after now", "1600-01-01T00:00:00+00:00", "2024-07-01T00:00:00Z",
         "1600-01-01T00:00:00+00:00"},
        {"a stored year 9999 wins over a time after now", "9999-12-31T23:59:59-05:00", "2024-07-01T00:00:00Z",
         "9999-12-31T23:59:59-05:00"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = "https://example.com/again/" + std::to_string(n++);
        // 500 characters is long enough that the second upsert keeps the content, so only the time
        // merge is exercised.
        ASSERT_TRUE(upsert(entry_for(url), std::string(500, 'x')));
        SQLite::Statement set(store.connection().db(), "UPDATE items SET published_at=?1 WHERE item_url=?2");
        if (c.stored) {
            set.bind(1, *c.stored);
        } else {
            set.bind(1);
        }
        set.bind(2, url);
        set.exec();

        FeedEntry again = entry_for(url);
        again.published = parse_rfc3339(c.fresh);
        ASSERT_TRUE(upsert(again, "new text"));
        EXPECT_EQ(stored_row(store.connection(), url)->published_at, c.expected);
    }
    set_clock_for_tests({});
}

TEST_F(FeedItemTest, SeenAgainReplacesOnlyShortContent)
{
    std::string accented;
    for (int i = 0; i < 399; ++i) {
        accented += "\xC3\xA9";
    }
    struct Case {
        const char* name;
        std::string stored;
        std::string fresh;
        bool replaced;
    };
    // A stored text is replaced only when it is under 400 characters, counted as characters: 399
    // two-byte characters are 798 bytes and still replaced. A fresh text that is blank, including
    // a no-break space, never replaces it.
    const Case cases[] = {
        {"399 characters", std::string(399, 'a'), std::string("new ") + CONTENT_SHA256, true},
        {"399 two-byte characters", accented, std::string("new ") + CONTENT_SHA256, true},
        {"400 characters", std::string(400, 'a'), std::string("new ") + CONTENT_SHA256, false},
        {"a blank new text", "", " \t\n\xC2\xA0", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = "https://example.com/content/" + std::to_string(n++);
        FeedEntry entry = entry_for(url);
        entry.title = "";
        ASSERT_TRUE(upsert(entry, c.stored));
        // The stored 2030 time parses and is later than the run time, so the merge writes the run
        // time. This is why the row's time changes in every case.
        SQLite::Statement set(store.connection().db(), "UPDATE items SET published_at='2030-01-01T00:00:00+00:00' "
                                                       "WHERE item_url=?1");
        set.bind(1, url);
        set.exec();
        ASSERT_TRUE(upsert(entry, c.fresh));
        const auto row = stored_row(store.connection(), url);
        EXPECT_EQ(row->content, c.replaced ? c.fresh : c.stored);
        EXPECT_EQ(row->published_at, "2024-05-01T10:20:30+00:00") << "the time is written either way";
        const auto id = *find_item_id_by_url(store.connection(), url);
        // Indicators are taken from the new text only when it replaces the stored one.
        EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE type='sha256' AND item_id=" + std::to_string(id)),
                  c.replaced ? 1 : 0);
    }
}

TEST_F(FeedItemTest, IndicatorsOfNewItems)
{
    FeedEntry blank_article = entry_for("https://example.com/iocs/1");
    blank_article.title = "Seen at 10.0.0.1";
    blank_article.summary = "and 10.0.0.2";
    blank_article.content = std::string("hash ") + CONTENT_SHA256;
    // The blank article is still stored as content, but indicators are read from the entry's
    // title, summary and content instead.
    ASSERT_TRUE(upsert(blank_article, "   "));
    EXPECT_EQ(stored_row(store.connection(), "https://example.com/iocs/1")->content, "   ");
    EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value IN ('10.0.0.1','10.0.0.2')"), 2);
    EXPECT_EQ(count(std::string("SELECT count(*) FROM iocs WHERE value='") + CONTENT_SHA256 + "'"), 1);

    FeedEntry with_article = entry_for("https://example.com/iocs/2");
    with_article.title = "title 10.9.9.9";
    ASSERT_TRUE(upsert(with_article, "Article names 192.168.1.1/24 twice: 192.168.1.1"));
    EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value='10.9.9.9'"), 0) << "the title is read only without text";
    EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value='192.168.1.1'"), 1);
    // Four rows are present: the two addresses, the hash and 192.168.1.1. The /24 form and the
    // bare address yield one row. All rows carry the run time and no ingest time.
    EXPECT_EQ(
        count("SELECT count(*) FROM iocs WHERE first_seen_at='2024-05-01T10:20:30+00:00' AND ingested_at IS NULL"), 4);

    // Seen again: nothing is duplicated, nothing is lost.
    ASSERT_TRUE(upsert(with_article, "Article names 192.168.1.1/24 twice: 192.168.1.1"));
    EXPECT_EQ(count("SELECT count(*) FROM iocs"), 4);
}

TEST_F(FeedItemTest, IndicatorsOfTheArticlesPageFollowThoseOfItsText)
{
    const auto rows = [&](const std::string& url) {
        SQLite::Statement query(store.connection().db(),
                                "SELECT iocs.value FROM iocs JOIN items ON items.id = iocs.item_id "
                                "WHERE items.item_url = ?1 ORDER BY iocs.id");
        query.bind(1, url);
        std::vector<std::string> values;
        while (query.executeStep()) {
            values.push_back(query.getColumn(0).getString());
        }
        return values;
    };
    // The text's own rows come first, in their usual order; a value only the page's code holds
    // is not taken from the text, and the page adds what the text missed.
    const auto off_article = [](std::string_view value) { return value == "10.0.0.9" || value == "10.0.0.5"; };
    const auto hits = [](std::vector<std::string> values) {
        std::vector<ioc_scan::ArticleHit> out;
        out.reserve(values.size());
        for (auto& value : values) {
            out.push_back({ioc_scan::IocType::Ip, std::move(value)});
        }
        return out;
    };
    const auto shown = hits({"10.0.0.3", "10.0.0.1", "10.0.0.4"});
    const PageIndicators page{shown, off_article};
    const std::string text = std::string("Seen 10.0.0.1, ") + CONTENT_SHA256 + " and 10.0.0.9";
    ASSERT_TRUE(upsert_feed_item(store.connection(), "Label", FEED_URL, entry_for("https://example.com/page/1"), {},
                                 RUN_TIME, text, page));
    EXPECT_EQ(rows("https://example.com/page/1"),
              (std::vector<std::string>{"10.0.0.1", CONTENT_SHA256, "10.0.0.3", "10.0.0.4"}));

    // Without a text, the entry's own texts are read whole: the feed holds no code of the page.
    FeedEntry entry = entry_for("https://example.com/page/2");
    entry.title = "Seen 10.0.0.9";
    ASSERT_TRUE(upsert_feed_item(store.connection(), "Label", FEED_URL, entry, {}, RUN_TIME, " ", page));
    EXPECT_EQ(rows("https://example.com/page/2"),
              (std::vector<std::string>{"10.0.0.9", "10.0.0.3", "10.0.0.1", "10.0.0.4"}));

    // A short stored text replaced by a longer one reads the page as a new item does.
    const auto more = hits({"10.0.0.6"});
    ASSERT_TRUE(upsert_feed_item(store.connection(), "Label", FEED_URL, entry, {}, RUN_TIME,
                                 "Now 10.0.0.9 and 10.0.0.5", PageIndicators{more, off_article}));
    EXPECT_EQ(rows("https://example.com/page/2"),
              (std::vector<std::string>{"10.0.0.9", "10.0.0.3", "10.0.0.1", "10.0.0.4", "10.0.0.6"}));
}

TEST_F(FeedItemTest, TheTextAndPageAreJudgedBeforeTheItemsTransaction)
{
    // Another writer waits only while the item's rows are written: the values of its text and
    // page are judged with no transaction open, on a new item and on a short text replaced.
    std::vector<bool> judged_outside;
    // Records, each time the predicate is called, whether SQLite is in autocommit mode, which
    // means no transaction is open. Returning false keeps every value.
    const PageIndicators page{{}, [&](std::string_view) {
                                  judged_outside.push_back(
                                      sqlite3_get_autocommit(store.connection().db().getHandle()) != 0);
                                  return false;
                              }};
    ASSERT_TRUE(upsert_feed_item(store.connection(), "Label", FEED_URL, entry_for("https://example.com/judged"), {},
                                 RUN_TIME, "Seen 10.0.0.1", page));
    ASSERT_TRUE(upsert_feed_item(store.connection(), "Label", FEED_URL, entry_for("https://example.com/judged"), {},
                                 RUN_TIME, "Now 10.0.0.2", page));
    // One call per upsert, one for each text's single address. The second upsert replaces the
    // short first text, so both addresses are stored.
    EXPECT_EQ(judged_outside, (std::vector<bool>{true, true}));
    EXPECT_EQ(count("SELECT count(*) FROM iocs"), 2);
}

TEST_F(FeedItemTest, AFailureAfterTheInsertLeavesNothing)
{
    auto& c = store.connection();
    // The failure shows only at COMMIT: a deferred foreign-key violation from a trigger.
    ASSERT_TRUE(c.exec("PRAGMA defer_foreign_keys = ON"));
    ASSERT_TRUE(c.exec("CREATE TEMP TRIGGER orphan AFTER INSERT ON items BEGIN "
                       "INSERT INTO iocs(item_id, type, value) VALUES (424242, 'ip', '1.1.1.1'); END"));
    // The trigger's orphan indicator is only checked at COMMIT, so the item and its indicators are
    // rolled back together.
    const auto failed = upsert(entry_for(ITEM_URL), std::string("text ") + CONTENT_SHA256);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "FOREIGN KEY constraint failed");
    ASSERT_EQ(failed.error().causes.size(), 1u);
    EXPECT_EQ(failed.error().causes[0].rfind("Error code 787: ", 0), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM items"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM iocs"), 0);

    // A failing insert: the error unchanged, nothing stored, and the connection is usable.
    ASSERT_TRUE(c.exec("DROP TRIGGER orphan"));
    ASSERT_TRUE(c.exec("PRAGMA defer_foreign_keys = OFF"));
    ASSERT_TRUE(c.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // A trigger aborting the item insert: its message is returned as the error message.
    const auto refused = upsert(entry_for(ITEM_URL), "text");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused");
    ASSERT_TRUE(c.exec("DROP TRIGGER refuse"));
    // Once the trigger is dropped, the same upsert succeeds, so the failed attempts left no state
    // behind.
    ASSERT_TRUE(upsert(entry_for(ITEM_URL), std::string("text ") + CONTENT_SHA256));
    EXPECT_EQ(count("SELECT count(*) FROM items"), 1);

    // A failing content update stores no indicators.
    ASSERT_TRUE(c.exec("UPDATE items SET content='short'"));
    ASSERT_TRUE(c.exec("CREATE TEMP TRIGGER no_update BEFORE UPDATE OF content ON items BEGIN "
                       "SELECT RAISE(ABORT, 'no update'); END"));
    EXPECT_FALSE(upsert(entry_for(ITEM_URL), "now with 8.8.8.8"));
    EXPECT_EQ(count("SELECT count(*) FROM iocs WHERE value='8.8.8.8'"), 0);
}

/// A text of `count` distinct IPv4 addresses, 10.0.0.0 upwards, one a line.
std::string addresses(int count)
{
    // Index i gives 10.0.(i/256).(i%256), so i = 257 yields 10.0.1.1.
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += fmt::format("10.0.{}.{}\n", i / 256, i % 256);
    }
    return text;
}

TEST_F(FeedItemTest, AnIndicatorRowTheStoreRefusesLeavesNoItem)
{
    constexpr int INDICATORS = 201;
    const std::string text = addresses(INDICATORS);
    // The 101st value is refused by the statement alone: the transaction stays open.
    ASSERT_TRUE(
        store.connection().exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON iocs WHEN NEW.value = '10.0.0.100' "
                                "BEGIN SELECT RAISE(ABORT, 'indicator refused'); END"));
    struct Case {
        const char* name;
        std::string stored; ///< the text stored before, if the item is known
    };
    const Case cases[] = {
        {"a new item", ""},
        {"a short stored text replaced", "short"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = "https://example.com/refused/" + std::to_string(n++);
        if (!c.stored.empty()) {
            ASSERT_TRUE(upsert(entry_for(url), c.stored));
        }
        const auto failed = upsert(entry_for(url), text);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "indicator refused");
        // A statement-level abort leaves the transaction open, so the upsert must roll back
        // itself. Autocommit being on again shows it did.
        EXPECT_NE(sqlite3_get_autocommit(store.connection().db().getHandle()), 0) << "the transaction is closed";
        if (c.stored.empty()) {
            EXPECT_FALSE(stored_row(store.connection(), url));
        } else {
            EXPECT_EQ(stored_row(store.connection(), url)->content, c.stored);
        }
        EXPECT_EQ(count("SELECT count(*) FROM iocs"), 0);
    }

    ASSERT_TRUE(store.connection().exec("DROP TRIGGER refuse"));
    // refused/0 was never stored, so it is a new item again. With the trigger gone, all 201
    // indicators are stored.
    ASSERT_TRUE(upsert(entry_for("https://example.com/refused/0"), text));
    EXPECT_EQ(count("SELECT count(*) FROM iocs"), INDICATORS);
}

TEST_F(FeedItemTest, AFullStoreIsNamedAsTheCause)
{
    // A store that cannot grow fails as a full disk does: SQLite rolls the whole transaction
    // back itself, and the error to report is that one, not the commit that finds no transaction.
    auto& c = store.connection();
    // The item's own row fits in the pages the store has; its indicators, shown on its page,
    // do not.
    constexpr int INDICATORS = 2000;
    std::vector<ioc_scan::ArticleHit> shown;
    shown.reserve(INDICATORS);
    for (int i = 0; i < INDICATORS; ++i) {
        shown.push_back({ioc_scan::IocType::Ip, fmt::format("10.0.{}.{}", i / 256, i % 256)});
    }
    const auto upsert_shown = [&] {
        return upsert_feed_item(c, "Label", FEED_URL, entry_for(ITEM_URL), {}, RUN_TIME, "A short text.",
                                PageIndicators{shown, nullptr});
    };
    const auto pages = count("PRAGMA page_count");
    // Limits the file to four pages beyond its current size: the item row fits, but 2000 indicator
    // rows do not.
    ASSERT_TRUE(c.exec(fmt::format("PRAGMA max_page_count = {}", pages + 4)));
    const auto full = upsert_shown();
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "database or disk is full");
    EXPECT_EQ(full.error().code, SQLITE_FULL);
    // No transaction is left open and nothing is stored, and the error reported is the full-store
    // error with its SQLite code.
    EXPECT_NE(sqlite3_get_autocommit(c.db().getHandle()), 0);
    EXPECT_EQ(count("SELECT count(*) FROM items"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM iocs"), 0);

    // Lifts the page limit so the store can grow. The same upsert then stores all 2000 indicators,
    // which shows that the limit alone caused the failure.
    ASSERT_TRUE(c.exec("PRAGMA max_page_count = 1073741823"));
    ASSERT_TRUE(upsert_shown());
    EXPECT_EQ(count("SELECT count(*) FROM iocs"), INDICATORS);
}

} // namespace
} // namespace vorna::store
