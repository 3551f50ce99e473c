/*
 * Reads a JSON Feed document into a ParsedFeed. parse_json_feed decodes the bytes as UTF-8,
 * refuses text nested deeper than MAX_JSON_DEPTH before nlohmann::json parses it, and requires an
 * object whose "version" names JSON Feed. Each object in "items" then becomes a FeedEntry through
 * read_json_item, and entries without authors take the feed's own. Links are made absolute against
 * the URL the document was fetched from.
 */
#include "web/feed_parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "web/charset.h"
#include "web/feed_formats.h"
#include "web/url.h"

namespace vorna {

namespace {

constexpr std::string_view JSON_FEED_VERSION_MARK = "jsonfeed.org/version/";

// Enforced by json_depth on the raw text, before the text reaches Json::parse.
constexpr std::size_t MAX_JSON_DEPTH = 512;

// ---- JSON Feed ------------------------------------------------------------------------------

using Json = nlohmann::json;

/// The nesting depth of JSON text, strings skipped.
std::size_t json_depth(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so in "a\"b" the inner quote does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    // The maximum reached, not the final depth: "[[1],[2]]" gives 2.
    return deepest;
}

std::optional<std::string> json_string(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::vector<FeedPerson> json_people(const Json& object)
{
    std::vector<FeedPerson> people;
    const auto add = [&](const Json& person) {
        if (person.is_object()) {
            // Names are trimmed, and blank ones are dropped.
            if (auto name = json_string(person, "name"); name && !trim(*name).empty()) {
                people.push_back(FeedPerson{std::string(trim(*name))});
            }
        }
    };
    // An "authors" array wins; "author" is read only when "authors" is missing or is not an array.
    if (const auto authors = object.find("authors"); authors != object.end() && authors->is_array()) {
        for (const auto& person : *authors) {
            add(person);
        }
    } else if (const auto author = object.find("author"); author != object.end()) {
        add(*author);
    }
    return people;
}

/// A link of the feed made absolute against the feed's own URL; as written when it cannot be.
std::string json_link(std::string_view document_url, std::string_view href)
{
    return resolve_link(document_url, href).value_or(std::string(href));
}

FeedEntry read_json_item(const Json& item, std::string_view document_url)
{
    FeedEntry entry;
    // A string id is trimmed, and a numeric id is kept as its JSON text (42 gives "42"). Any other
    // type leaves the id empty.
    if (const auto id = item.find("id"); id != item.end()) {
        if (id->is_string()) {
            entry.id = std::string(trim(id->get<std::string>()));
        } else if (id->is_number()) {
            entry.id = id->dump();
        }
    }
    entry.title = json_string(item, "title");
    if (auto url = json_string(item, "url"); url && !trim(*url).empty()) {
        entry.links.push_back(FeedLink{json_link(document_url, trim(*url)), std::nullopt});
    }
    if (auto external = json_string(item, "external_url"); external && !trim(*external).empty()) {
        // The "related" relation means entry_link, finding no "alternate" link, takes the first
        // link: "url" when present, else this one.
        entry.links.push_back(FeedLink{json_link(document_url, trim(*external)), std::string("related")});
    }
    entry.authors = json_people(item);
    if (auto published = json_string(item, "date_published")) {
        entry.published = parse_feed_date(*published);
    }
    if (auto modified = json_string(item, "date_modified")) {
        entry.updated = parse_feed_date(*modified);
    }
    entry.summary = json_string(item, "summary");
    entry.content = json_string(item, "content_html");
    // "content_html" is preferred, and "content_text" is read only when it is absent or not a
    // string.
    if (!entry.content) {
        entry.content = json_string(item, "content_text");
    }
    return entry;
}

} // namespace

Result<ParsedFeed> parse_json_feed(std::string_view bytes, std::string_view document_url)
{
    const std::string text = decode_to_utf8(bytes, "utf-8");
    if (json_depth(text) > MAX_JSON_DEPTH) {
        return fail(fmt::format("JSON nesting is deeper than {} levels", MAX_JSON_DEPTH));
    }
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        return fail(std::string(error.what()));
    }
    if (!document.is_object()) {
        return fail("document is not a feed (JSON that is no object)");
    }
    const auto version = json_string(document, "version");
    if (!version || version->find(JSON_FEED_VERSION_MARK) == std::string::npos) {
        return fail("document is not a feed (JSON without a JSON Feed version)");
    }
    ParsedFeed feed;
    feed.title = json_string(document, "title");
    // Read once and copied into every entry that names no author of its own.
    const std::vector<FeedPerson> feed_authors = json_people(document);
    if (const auto items = document.find("items"); items != document.end() && items->is_array()) {
        for (const auto& item : *items) {
            // Items that are not objects are skipped, not treated as errors.
            if (!item.is_object()) {
                continue;
            }
            FeedEntry entry = read_json_item(item, document_url);
            if (entry.authors.empty()) {
                entry.authors = feed_authors;
            }
            feed.entries.push_back(std::move(entry));
        }
    }
    return feed;
}

} // namespace vorna
