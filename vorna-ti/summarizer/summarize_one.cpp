/*
 * Chooses how to summarize one stored item from the host of its URL, and runs that summary for a
 * single item id. The host tests all take the lower-cased result of web_host. summarize_item tries
 * them in a fixed order. The news-site and lab-blog cleaners only rewrite the content and let
 * later tests run, while every other matching branch returns at once. run_summarize_one opens the
 * store, loads the item, makes its title and content valid UTF-8, summarizes it and then writes
 * the summary back.
 */
#include "summarizer/summarize_one.h"

#include <array>

#include "platform/console.h"
#include "platform/unicode_text.h"
#include "store/connection.h"
#include "store/items.h"
#include "store/sites.h"
#include "summarizer/publisher_cleaners.h"
#include "summarizer/sections.h"
#include "web/url.h"

namespace vorna::summarizer {

namespace {

// Takeaway-blog content of at most this many bytes is returned whole, without summarizing.
constexpr std::size_t TAKEAWAY_WHOLE_MAX_BYTES = 2000;
// Threat-report text is cut to this many bytes after cleaning, so summarize never sees more.
constexpr std::size_t THREAT_TEXT_MAX_BYTES = 9000;
constexpr std::array<std::string_view, 3> ARTICLE_START_MARKERS = {"<h1", "page-title", "<main"};

bool is_ip_address(std::string_view host)
{
    if (!host.empty() && host.front() == '[') {
        return true;
    }
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool host_equals(const std::optional<std::string>& host, std::string_view expected)
{
    return host && text::equals_ignore_ascii_case(*host, expected);
}

bool host_equals_or_www(const std::optional<std::string>& host, std::string_view expected)
{
    return host_equals(host, expected) || host_equals(host, "www." + std::string(expected));
}

/// The threat-report page from where its article starts: the title, else the first heading,
/// page-title or main-element marker; the whole page when none occurs.
std::string_view narrow_threat_report(std::string_view page, std::string_view title)
{
    // The verbatim, case-sensitive title wins over the markers, which are tried in array order and
    // ignore ASCII case. An empty title is found at offset 0 and keeps the whole page.
    if (const auto at = page.find(title); at != std::string_view::npos) {
        return page.substr(at);
    }
    for (const auto marker : ARTICLE_START_MARKERS) {
        if (const auto at = text::find_ignore_ascii_case(page, marker); at != std::string_view::npos) {
            return page.substr(at);
        }
    }
    return page;
}

} // namespace

std::optional<std::string> web_host(std::string_view url)
{
    auto host = url_host(url);
    if (!host || host->empty() || is_ip_address(*host)) {
        return std::nullopt;
    }
    return text::ascii_lower(*host);
}

bool is_news_site_host(const std::optional<std::string>& host) { return host_equals(host, sites::NEWS_SITE_HOST); }

bool is_lab_blog_host(const std::optional<std::string>& host) { return host_equals(host, sites::LAB_BLOG_HOST); }

bool is_takeaway_blog_host(const std::optional<std::string>& host)
{
    return host_equals(host, sites::VENDOR_RESEARCH_HOST);
}

bool is_threat_report_host(const std::optional<std::string>& host)
{
    if (!host) {
        return false;
    }
    // The host must be longer than the suffix, so a label is required before the dot. For domain
    // "r.io", "a.r.io" matches and "ar.io" does not.
    const std::string suffix = "." + std::string(sites::THREAT_REPORT_DOMAIN);
    return host_equals(host, sites::THREAT_REPORT_DOMAIN) ||
           (host->size() > suffix.size() && host->compare(host->size() - suffix.size(), suffix.size(), suffix) == 0);
}

bool is_vulnerability_blog_host(const std::optional<std::string>& host)
{
    return host_equals(host, sites::VULNERABILITY_BLOG_HOST);
}

bool is_detection_vendor_host(const std::optional<std::string>& host)
{
    return host_equals(host, sites::DETECTION_VENDOR_HOST);
}

bool is_agency_host(const std::optional<std::string>& host) { return host_equals_or_www(host, sites::AGENCY_HOST); }

bool is_vendor_blog_host(const std::optional<std::string>& host)
{
    return host_equals_or_www(host, sites::VENDOR_BLOG_HOST);
}

std::string summarize_item(std::string_view title, std::string_view url, std::string content,
                           const SummaryOptions& options)
{
    const std::optional<std::string> host = web_host(url);
    // These two cleaners replace the content and fall through, so the general summarize call at
    // the end still runs on the result.
    if (is_news_site_host(host)) {
        content = clean_news_article(std::move(content));
    }
    if (is_lab_blog_host(host)) {
        content = extract_lead_paragraph(content);
    }
    if (is_takeaway_blog_host(host)) {
        // Blank content skips the size and takeaway checks and goes straight to summarize.
        if (text::is_blank(content)) {
            return summarize(title, content, options);
        }
        if (content.size() <= TAKEAWAY_WHOLE_MAX_BYTES) {
            return content;
        }
        // The extracted takeaway block is used if there is one; otherwise the whole content is
        // summarized.
        return summary_or_fallback(extract_takeaway_block(content), title, content, options);
    }
    if (is_threat_report_host(host)) {
        const std::string cleaned = clean_threat_report_page(narrow_threat_report(content, title));
        return summarize(title, text::cut_to_bytes(cleaned, THREAT_TEXT_MAX_BYTES), options);
    }
    if (is_vulnerability_blog_host(host)) {
        return summarize(title, clean_vulnerability_blog(content), options);
    }
    if (is_detection_vendor_host(host)) {
        return summarize(title, clean_detection_vendor_blog(content), options);
    }
    if (is_agency_host(host)) {
        // The advisory summary uses only the content; title and options play no part.
        return summarize_advisory(content);
    }
    if (is_vendor_blog_host(host)) {
        return summarize(title, strip_tracker_markup(content), options);
    }
    return summarize(title, content, options);
}

Status run_summarize_one(const std::string& db_path, std::int64_t id)
{
    const SummaryOptions options{8, 5, 1800};
    auto connection = store::StoreConnection::open(db_path);
    if (!connection) {
        return fail(connection.error());
    }
    auto item = store::load_item_text(*connection, id);
    if (!item) {
        return fail(item.error());
    }
    // Stored text is not guaranteed to be well-formed UTF-8; summaries always are.
    const std::string title = text::make_valid_utf8(item->title);
    const std::string summary =
        summarize_item(title, item->item_url, text::make_valid_utf8(item->content), options);
    // The item is written only after the summary has been built, so a store failure returns its
    // error and prints nothing.
    if (auto stored = store::store_item_summary(*connection, summary, id); !stored) {
        return fail(stored.error());
    }
    console::out_line("[summaries] item " + std::to_string(id) + " summarized.");
    return {};
}

} // namespace vorna::summarizer
