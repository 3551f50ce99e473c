#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "collect/request_gate.h"
#include "web/http_client.h"

namespace vorna::collect {

/// The page text of one article (possibly empty), or nothing when the entry is to be skipped.
using ArticleFetch = std::optional<std::string>;

/// The wait after a 429 on the direct path: the Retry-After seconds, else 1.2 seconds, at
/// most 60 seconds.
std::chrono::milliseconds direct_retry_wait(const std::optional<std::string>& retry_after);

/// Fetches the article page of `link`. Pages of the gated site go through the polite GET
/// and are skipped when it fails; others are one GET, repeated once after a 429, giving
/// empty text when they fail. Every failure writes its "[!] " line on standard error.
ArticleFetch fetch_article(const std::string& link, const http::Client& client);

/// `fetch_article` with the GET supplied by the caller (the gated path included).
ArticleFetch fetch_article_with(const std::string& link, const GetFunction& get);

} // namespace vorna::collect
