#include "web/feed_parser.h"

#include <optional>
#include <string>

#include "platform/unicode_text.h"
#include "web/feed_formats.h"
#include "web/mail_date.h"

namespace vorna {

std::optional<Instant> parse_feed_date(std::string_view text)
{
    const std::string trimmed(trim(text));
    if (trimmed.empty()) {
        return std::nullopt;
    }
    if (auto instant = parse_rfc2822(trimmed)) {
        return instant;
    }
    if (auto instant = parse_rfc3339(trimmed)) {
        return instant;
    }
    // Without a zone: read as UTC.
    if (auto instant = parse_rfc2822(trimmed + " +0000")) {
        return instant;
    }
    if (auto instant = parse_rfc3339(trimmed + "Z")) {
        return instant;
    }
    constexpr std::size_t DATE_ONLY_LENGTH = 10;
    if (trimmed.size() == DATE_ONLY_LENGTH) {
        if (auto instant = parse_rfc3339(trimmed + "T00:00:00Z")) {
            return instant;
        }
    }
    // Forms that feed writers use beside the two standards: a mail date without its time (a
    // day, so midnight UTC), an ISO date-time written with blanks, and asctime (UTC).
    if (auto instant = parse_rfc2822_day(trimmed)) {
        return instant;
    }
    if (auto instant = parse_spaced_date_time(trimmed)) {
        return instant;
    }
    return parse_asctime(trimmed);
}

Result<ParsedFeed> parse_feed(std::string_view bytes, std::string_view document_url)
{
    std::string_view rest = text::skip_byte_order_mark(bytes);
    // Blanks before the XML declaration are a fatal error to the XML reader.
    while (!rest.empty() && is_blank_char(rest.front())) {
        rest.remove_prefix(1);
    }
    if (trim(rest).empty()) {
        return fail("document is empty");
    }
    if (rest.front() == '{' || rest.front() == '[') {
        return parse_json_feed(rest, document_url);
    }
    return parse_xml_feed(rest, document_url);
}

} // namespace vorna
