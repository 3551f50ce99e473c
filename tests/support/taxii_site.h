#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/fixture_server.h"

namespace vorna::testing {

/// The media type of TAXII 2.1 answers.
inline constexpr const char* TAXII_MEDIA_TYPE = "application/taxii+json;version=2.1";

/// How a TAXII fixture server pages the objects of its collection.
enum class TaxiiPaging {
    /// As the reference server does: at most `page_size` objects a page, one "next" for the
    /// whole walk that a request without "next" begins, and 500 for a "next" without "limit".
    reference,
    /// Never ends: every page has `page_size` objects of fresh ids and the same "next".
    fresh_forever,
    /// Never ends: "next" alternates between two values and every page repeats the first
    /// `page_size` objects.
    alternating_forever,
};

/// Called with the number of each objects request (from 1) before it is answered, while the
/// client waits: a slow server, or a test acting on the store in the middle of a pull.
using BeforePage = std::function<void(std::size_t request)>;

/// Serves, on `server`, discovery at "/taxii2/", the API root "/taxii2/api/" with one
/// collection "c1" titled "Paged", and its `objects` (JSON texts) paged as `paging` says.
/// A client reads it with `--server {server}/taxii2/ --api-root api/`.
void serve_taxii_collection(FixtureServer& server, std::vector<std::string> objects, TaxiiPaging paging,
                            std::size_t page_size = 2, BeforePage before_page = {});

} // namespace vorna::testing
