#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ioc_scan/article_scan.h"
#include "platform/error.h"
#include "platform/time.h"
#include "store/config_files.h"
#include "store/connection.h"
#include "web/feed_entry.h"

namespace vorna::store {

/// The metadata key of a feed item: the host of `feed_url` (else of the entry's first link),
/// ASCII lower-cased, with one leading "www." removed; empty when neither gives a host.
std::string feed_item_host_key(std::string_view feed_url, const FeedEntry& entry);

/// The metadata of `host_key` in `meta`, retried once with the key's last two labels when
/// the key is absent and has at least two points; null when neither is present.
const SourceMeta* find_feed_item_meta(const SourceMetaMap& meta, std::string_view host_key);

/// What the indicators of a feed item are judged and read from, besides the text stored for it.
struct PageIndicators {
    /// What the article's own part of its page shows, in scan order: every address and hash
    /// in it (in a list, a table, a preformatted block) is the item's too.
    std::span<const ioc_scan::ArticleHit> page_hits;
    /// Whether a value of the stored text is none of the article's: its page shows it only in
    /// the site's parts (menus, sidebars, footers, comments) or holds it only in its code. None:
    /// every value of the text is the article's.
    std::function<bool(std::string_view value)> off_article;
    /// The indicators of the article text passed beside this, judged already as
    /// `article_ioc_rows` judges them by `page_hits` and `off_article`; none: judged there.
    const std::vector<ioc_scan::ArticleHit>* text_rows = nullptr;
};

/// Stores one feed entry under the link `entry_link` gives (an entry without one stores
/// nothing and succeeds), with `feed_url` as its source URL less any user name and password
/// written in it. A new item gets its source metadata and its article indicators in
/// one transaction; a known item keeps the earlier publication time and has a stored text
/// below 400 characters replaced by a non-blank `article_text` (with that text's
/// indicators). Where the indicators of the article's text are read, those of `page` are
/// too. Texts and page are read before the item's transaction, which waits for this
/// process's turn to write (`Transaction::begin_in_turn`) and looks the link up again inside
/// it: an item another connection stored under the link meanwhile is that same item, known.
/// Gives the store's error unchanged; a row of the item's that the store refuses rolls back
/// the whole transaction, so the item is stored with all its indicators or not at all.
Status upsert_feed_item(StoreConnection& connection, std::string_view source_label, std::string_view feed_url,
                        const FeedEntry& entry, const SourceMetaMap& meta, Instant run_time,
                        const std::string& article_text, const PageIndicators& page = {});

} // namespace vorna::store
