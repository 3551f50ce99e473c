/*
 * Builds the pieces of X API requests: the API root taken from the environment or a default, a GET
 * carrying a bearer token, and a URL with a form-encoded query.
 */
#include "collect/twitter_api.h"

#include <cstdlib>

#include <fmt/format.h>

#include "store/sites.h"

namespace vorna::collect {

std::string x_api_root()
{
    const std::string variable(sites::X_API_ROOT_VARIABLE);
    const char* value = std::getenv(variable.c_str());
    std::string root = (value != nullptr && *value != '\0') ? std::string(value) : std::string(sites::X_API_ROOT);
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

http::Request bearer_get(std::string url, std::string_view bearer)
{
    http::Request request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", bearer));
    request.secret_headers.emplace_back("Authorization");
    return request;
}

std::string url_with_query(std::string url, const http::FormFields& fields)
{
    // Without fields no "?" is added, and the URL comes back as given.
    if (fields.empty()) {
        return url;
    }
    url += '?';
    url += http::form_urlencode(fields);
    return url;
}

} // namespace vorna::collect
