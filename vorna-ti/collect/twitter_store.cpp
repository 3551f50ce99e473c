#include "collect/twitter_store.h"

#include <exception>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "collect/feed_run.h"
#include "store/article_iocs.h"
#include "store/sites.h"

namespace vorna::collect {

namespace {

const std::string FIND_TWEET_SQL = "SELECT id FROM items WHERE item_url=?1";
const std::string INSERT_TWEET_SQL =
    "INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at, is_junk, country, "
    "confidence)\n"
    "             VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8,?9)";
constexpr std::string_view TWEET_CONFIDENCE = "Medium";

/// True when a row holds the item URL. A failing check counts as no row: the insert that
/// follows is refused by the unique index if the post is there after all.
bool tweet_stored(store::StoreConnection& connection, const std::string& item_url)
{
    try {
        auto& lookup = connection.cached(FIND_TWEET_SQL);
        lookup.bind(1, item_url);
        const bool found = lookup.executeStep();
        lookup.reset();
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

/// True when the post's row was written; false when the unique index refused it because
/// another task or program stored the post meanwhile.
Result<bool> insert_tweet(store::StoreConnection& connection, std::string_view label, const std::string& item_url,
                          const TweetRecord& tweet, std::string_view first_seen)
{
    try {
        auto& insert = connection.cached(INSERT_TWEET_SQL);
        insert.bind(1, std::string(label));
        insert.bind(2, std::string(sites::X_WEB_ROOT));
        insert.bind(3, item_url);
        insert.bind(4, tweet_title(tweet.text));
        insert.bind(5, tweet.author_id);
        insert.bind(6, tweet.created_at);
        insert.bind(7, std::string(first_seen));
        insert.bind(8, std::string());
        insert.bind(9, std::string(TWEET_CONFIDENCE));
        insert.exec();
        insert.reset();
        return true;
    } catch (const SQLite::Exception& exception) {
        if (exception.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE) {
            return false;
        }
        return fail(store::store_error(exception));
    }
}

} // namespace

std::string tweet_item_url(std::string_view id)
{
    std::string url(sites::X_WEB_ROOT);
    url += "/i/web/status/";
    url += id;
    return url;
}

std::string tweet_title(std::string_view text)
{
    const auto line_feed = text.find('\n');
    if (line_feed == std::string_view::npos) {
        return std::string(text);
    }
    std::string_view title = text.substr(0, line_feed);
    if (!title.empty() && title.back() == '\r') {
        title.remove_suffix(1);
    }
    return std::string(title);
}

Result<TweetOutcome> store_tweet(store::StoreConnection& connection, std::string_view label, const TweetRecord& tweet,
                                 std::string_view first_seen)
{
    if (tweet.id.empty() || tweet.text.empty()) {
        return TweetOutcome::NoIdOrText;
    }
    return store::guarded([&]() -> Result<TweetOutcome> {
        const std::string item_url = tweet_item_url(tweet.id);
        if (tweet_stored(connection, item_url)) {
            return TweetOutcome::AlreadyStored;
        }
        auto transaction = store::Transaction::begin_in_turn(connection);
        if (!transaction) {
            return fail(transaction.error());
        }
        const auto inserted = insert_tweet(connection, label, item_url, tweet, first_seen);
        if (!inserted) {
            return fail(inserted.error());
        }
        if (!*inserted) {
            // Nothing was written: the transaction rolls back on the way out.
            return TweetOutcome::AlreadyStored;
        }
        // A refused indicator row ends the post as its own refused row does: the transaction
        // rolls back on the way out and nothing of the post is kept.
        if (auto iocs = store::extract_article_iocs(connection, connection.last_insert_rowid(), tweet.text, first_seen);
            !iocs) {
            return fail(iocs.error());
        }
        // A failed commit rolls back inside `commit`.
        if (auto committed = transaction->commit(); !committed) {
            return fail(committed.error());
        }
        return TweetOutcome::Stored;
    });
}

StoredTweets store_tweets(store::StoreConnection& connection, std::string_view label,
                          const std::vector<TweetRecord>& tweets, std::string_view first_seen)
{
    StoredTweets result;
    for (const auto& tweet : tweets) {
        const auto outcome = store_tweet(connection, label, tweet, first_seen);
        if (!outcome) {
            ++result.not_stored;
            add_cause(result.causes, outcome.error().message);
        } else if (*outcome == TweetOutcome::Stored) {
            ++result.stored;
        }
    }
    return result;
}

std::optional<std::string> not_stored_line(const StoredTweets& tweets)
{
    if (tweets.not_stored == 0) {
        return std::nullopt;
    }
    return not_stored_part(tweets.not_stored, "tweet", "tweets", tweets.causes);
}

} // namespace vorna::collect
