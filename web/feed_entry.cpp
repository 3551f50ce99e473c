#include "web/feed_entry.h"

#include <string_view>

namespace vorna {

namespace {

constexpr std::string_view ALTERNATE_REL = "alternate";
constexpr std::string_view HTTP_PREFIX = "http://";
constexpr std::string_view HTTPS_PREFIX = "https://";

bool is_web_url_id(std::string_view id)
{
    return (id.size() > HTTP_PREFIX.size() && id.substr(0, HTTP_PREFIX.size()) == HTTP_PREFIX) ||
           (id.size() > HTTPS_PREFIX.size() && id.substr(0, HTTPS_PREFIX.size()) == HTTPS_PREFIX);
}

} // namespace

std::optional<std::string> entry_link(const FeedEntry& entry)
{
    for (const auto& link : entry.links) {
        if (link.rel && *link.rel == ALTERNATE_REL) {
            if (!link.href.empty()) {
                return link.href;
            }
            // Only the first "alternate" link counts, even when its href is empty.
            break;
        }
    }
    // This may be the same empty alternate link found above, in which case the id is tried next.
    if (!entry.links.empty() && !entry.links.front().href.empty()) {
        return entry.links.front().href;
    }
    if (is_web_url_id(entry.id)) {
        return entry.id;
    }
    return std::nullopt;
}

} // namespace vorna
