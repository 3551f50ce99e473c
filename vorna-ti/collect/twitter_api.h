#pragma once

#include <string>
#include <string_view>

#include "web/http_client.h"

/// Small pieces shared by the X/Twitter tasks: where the X API is and how a request to it
/// carries the bearer token.
namespace vorna::collect {

/// The tweet fields that every read of tweets asks for.
inline constexpr std::string_view TWEET_FIELDS = "created_at,author_id,lang";

/// The X API root without a trailing slash: the environment variable named by
/// `sites::X_API_ROOT_VARIABLE` when it is set and not empty, else `sites::X_API_ROOT`.
std::string x_api_root();

/// A GET of `url` with "Authorization: Bearer {token}", the header marked secret so that
/// it never follows a redirect to another host.
http::Request bearer_get(std::string url, std::string_view bearer);

/// `url`, "?" and the fields in form encoding (blank as "+"); `url` alone without fields.
std::string url_with_query(std::string url, const http::FormFields& fields);

} // namespace vorna::collect
