#include "store/feed_item.h"

#include <cstdint>
#include <optional>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "platform/unicode_text.h"
#include "store/article_iocs.h"
#include "web/url.h"

namespace vorna::store {

namespace {

const std::string LOOKUP_SQL = "SELECT id, published_at, COALESCE(length(content),0)\n"
                               "             FROM items WHERE item_url=?1";
const std::string UPDATE_WITH_TEXT_SQL = "UPDATE items\n"
                                         "                   SET published_at=?1,\n"
                                         "                       content=?2\n"
                                         "                 WHERE id=?3";
const std::string UPDATE_TIME_SQL = "UPDATE items SET published_at=?1 WHERE id=?2";
const std::string INSERT_SQL = "INSERT INTO items(\n"
                               "            source, source_url, item_url, title, author,\n"
                               "            published_at, first_seen_at, is_junk, country, confidence, content\n"
                               "         )\n"
                               "         VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8,?9,?10)";

constexpr std::int64_t SHORT_CONTENT_LENGTH = 400;
constexpr std::string_view DEFAULT_CONFIDENCE = "Medium";

struct StoredItem {
    std::int64_t id = 0;
    std::optional<std::string> published_at;
    std::int64_t content_length = 0;
};

Result<std::optional<StoredItem>> find_stored_item(StoreConnection& connection, const std::string& item_url)
{
    return guarded([&]() -> Result<std::optional<StoredItem>> {
        auto& lookup = connection.cached(LOOKUP_SQL);
        lookup.bind(1, item_url);
        if (!lookup.executeStep()) {
            return std::optional<StoredItem>();
        }
        StoredItem item;
        item.id = lookup.getColumn(0).getInt64();
        if (!lookup.getColumn(1).isNull()) {
            item.published_at = lookup.getColumn(1).getString();
        }
        item.content_length = lookup.getColumn(2).getInt64();
        // A statement left on a row would keep the transaction that follows from committing.
        lookup.reset();
        return std::optional<StoredItem>(std::move(item));
    });
}

/// The earlier of the stored and the new publication time, each kept as its own text; a
/// text that does not parse counts as the current time.
std::string earlier_publication(const std::optional<std::string>& stored, const std::string& fresh)
{
    if (!stored) {
        return fresh;
    }
    const Instant now = now_utc();
    const Instant stored_instant = parse_rfc3339(*stored).value_or(now);
    const Instant fresh_instant = parse_rfc3339(fresh).value_or(now);
    return stored_instant > fresh_instant ? fresh : *stored;
}

std::string entry_indicator_text(const FeedEntry& entry)
{
    return fmt::format("{}\n{}\n{}", entry.title.value_or(""), entry.summary.value_or(""), entry.content.value_or(""));
}

/// The rows of the item's indicators, built once and only when asked for.
class ItemRows {
public:
    ItemRows(const FeedEntry& entry, std::string_view article_text, const PageIndicators& page)
        : m_entry(entry), m_article_text(article_text), m_page(page)
    {}

    /// The rows of a new item: without an article text they come from the entry's own texts,
    /// which are the feed's and hold nothing of the page's code or of the site around the article.
    const std::vector<ioc_scan::ArticleHit>& for_new_item()
    {
        if (!text::is_blank(m_article_text)) {
            return for_text();
        }
        if (!m_entry_rows) {
            m_entry_rows = article_ioc_rows(entry_indicator_text(m_entry), nullptr, m_page.page_hits);
        }
        return *m_entry_rows;
    }

    /// The rows of the article text.
    const std::vector<ioc_scan::ArticleHit>& for_text()
    {
        if (m_page.text_rows != nullptr) {
            return *m_page.text_rows;
        }
        if (!m_text_rows) {
            m_text_rows = article_ioc_rows(m_article_text, m_page.off_article, m_page.page_hits);
        }
        return *m_text_rows;
    }

private:
    const FeedEntry& m_entry;
    std::string_view m_article_text;
    const PageIndicators& m_page;
    std::optional<std::vector<ioc_scan::ArticleHit>> m_entry_rows;
    std::optional<std::vector<ioc_scan::ArticleHit>> m_text_rows;
};

/// Whether a stored item takes the new article text (and its indicators).
bool takes_text(const StoredItem& item, std::string_view article_text)
{
    return item.content_length < SHORT_CONTENT_LENGTH && !text::is_blank(article_text);
}

/// Writes a known item inside the caller's transaction.
Status refresh_item(StoreConnection& connection, const StoredItem& item, const std::string& published_at,
                    const std::string& article_text, ItemRows& rows, const std::string& run_time_text)
{
    const std::string publication = earlier_publication(item.published_at, published_at);
    if (takes_text(item, article_text)) {
        auto updated = guarded([&]() -> Status {
            auto& update = connection.cached(UPDATE_WITH_TEXT_SQL);
            update.bind(1, publication);
            // The text lives until the statement has run: bound without a copy, as it may be megabytes.
            update.bindNoCopy(2, article_text);
            update.bind(3, static_cast<int64_t>(item.id));
            update.exec();
            return {};
        });
        if (!updated) {
            return updated;
        }
        return store_article_iocs(connection, item.id, rows.for_text(), run_time_text);
    }
    return guarded([&]() -> Status {
        auto& update = connection.cached(UPDATE_TIME_SQL);
        update.bind(1, publication);
        update.bind(2, static_cast<int64_t>(item.id));
        update.exec();
        return {};
    });
}

} // namespace

std::string feed_item_host_key(std::string_view feed_url, const FeedEntry& entry)
{
    auto host = url_host(feed_url);
    if (!host && !entry.links.empty()) {
        host = url_host(entry.links.front().href);
    }
    std::string key = text::ascii_lower(host.value_or(""));
    if (key.size() >= WWW_PREFIX.size() && key.compare(0, WWW_PREFIX.size(), WWW_PREFIX) == 0) {
        key.erase(0, WWW_PREFIX.size());
    }
    return key;
}

const SourceMeta* find_feed_item_meta(const SourceMetaMap& meta, std::string_view host_key)
{
    if (const auto found = meta.find(host_key); found != meta.end()) {
        return &found->second;
    }
    const auto last_point = host_key.rfind('.');
    if (last_point == std::string_view::npos || last_point == 0) {
        return nullptr;
    }
    const auto second_last_point = host_key.rfind('.', last_point - 1);
    if (second_last_point == std::string_view::npos) {
        return nullptr;
    }
    if (const auto found = meta.find(host_key.substr(second_last_point + 1)); found != meta.end()) {
        return &found->second;
    }
    return nullptr;
}

Status upsert_feed_item(StoreConnection& connection, std::string_view source_label, std::string_view feed_url,
                        const FeedEntry& entry, const SourceMetaMap& meta, Instant run_time,
                        const std::string& article_text, const PageIndicators& page)
{
    // The item is stored under the same link that collection fetched, so that the later
    // lookup by that link finds it.
    const auto item_url = entry_link(entry);
    if (!item_url || item_url->empty()) {
        return {};
    }

    const SourceMeta* found_meta = find_feed_item_meta(meta, feed_item_host_key(feed_url, entry));
    const std::string confidence = found_meta != nullptr && found_meta->confidence
                                       ? confidence_label(*found_meta->confidence)
                                       : std::string(DEFAULT_CONFIDENCE);
    const std::string source =
        found_meta != nullptr && found_meta->publisher ? *found_meta->publisher : std::string(source_label);
    const std::string country = found_meta != nullptr && found_meta->country ? *found_meta->country : std::string();
    const auto published = entry.published ? entry.published : entry.updated;
    const std::string published_at = format_rfc3339(published.value_or(run_time));
    const std::string run_time_text = format_rfc3339(run_time);

    // The rows are built before the store is held, for what the item looks like now; the
    // lookup that decides is made again inside the transaction, where another run that stored
    // the same link in between is found.
    ItemRows rows(entry, article_text, page);
    auto seen = find_stored_item(connection, *item_url);
    if (!seen) {
        return fail(seen.error());
    }
    if (!*seen) {
        rows.for_new_item();
    } else if (takes_text(**seen, article_text)) {
        rows.for_text();
    }

    auto transaction = Transaction::begin_in_turn(connection);
    if (!transaction) {
        return fail(transaction.error());
    }
    auto stored = find_stored_item(connection, *item_url);
    if (!stored) {
        return fail(stored.error());
    }
    if (*stored) {
        if (auto refreshed = refresh_item(connection, **stored, published_at, article_text, rows, run_time_text);
            !refreshed) {
            return refreshed;
        }
        return transaction->commit();
    }

    auto inserted = guarded([&]() -> Result<std::int64_t> {
        auto& insert = connection.cached(INSERT_SQL);
        insert.bind(1, source);
        // The feed's credentials stay with its fetch, out of stored data.
        insert.bind(2, without_userinfo(feed_url));
        insert.bind(3, *item_url);
        insert.bind(4, entry.title.value_or(""));
        if (!entry.authors.empty()) {
            insert.bind(5, entry.authors.front().name);
        } else {
            insert.bind(5);
        }
        insert.bind(6, published_at);
        insert.bind(7, run_time_text);
        insert.bind(8, country);
        insert.bind(9, confidence);
        insert.bindNoCopy(10, article_text);
        insert.exec();
        return connection.last_insert_rowid();
    });
    if (!inserted) {
        return fail(inserted.error());
    }
    // A row the store refuses ends the item: the transaction rolls back on the way out.
    if (auto written = store_article_iocs(connection, *inserted, rows.for_new_item(), run_time_text); !written) {
        return written;
    }
    return transaction->commit();
}

} // namespace vorna::store
