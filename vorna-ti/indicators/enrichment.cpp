#include "indicators/enrichment.h"

#include <fmt/format.h>

namespace vorna::indicators {

std::string LookupError::text() const
{
    switch (m_kind) {
    case Kind::Skipped:
        return "skipped";
    case Kind::Http:
        return fmt::format("http error: {}", m_detail);
    case Kind::BadStatus:
        return fmt::format("bad http status: {}", m_detail);
    case Kind::Json:
        return fmt::format("json decode error: {}", m_detail);
    case Kind::Other:
        break;
    }
    return fmt::format("other error: {}", m_detail);
}

void keep_earliest_first_seen(EnrichmentData& data)
{
    if (!data.urlhaus_first_seen) {
        return;
    }
    // std::string compares byte-wise (char_traits<char> compares as unsigned char), and a
    // proper prefix is the smaller.
    if (!data.first_seen || *data.urlhaus_first_seen < *data.first_seen) {
        data.first_seen = data.urlhaus_first_seen;
    }
}

} // namespace vorna::indicators
