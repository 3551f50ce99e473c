#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace vorna::http {

/// Header name and value, in the order given.
using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

/// Settings of one shared client.
struct ClientOptions {
    std::string user_agent;
    std::chrono::seconds timeout{30};             ///< whole-request timeout; 0 means none
    std::size_t max_body_bytes = 32u << 20;       ///< bodies above this fail with a clear error
    int max_redirects = 10;
    std::string ca_file;                          ///< extra CA bundle (tests); empty: the system's
};

/// One request. Header names listed in `secret_headers` (compared case-insensitively) are
/// never sent to another host than the first request's on a redirect.
struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::vector<std::string> secret_headers;
};

/// One final response (after redirects).
struct Response {
    long status = 0;
    std::string url;          ///< the final URL after redirects
    Headers headers;          ///< the final response's headers, names as sent
    std::string body;         ///< text bodies decoded to UTF-8 from their declared charset
    std::string content_type;

    /// The first header of that name (case-insensitive), or nothing.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

/// The shared HTTP client: product user agent, whole-request timeout, gzip and Brotli,
/// redirects (http and https only, each hop checked), proxies from the environment,
/// connection reuse between threads, TLS verification on. Thread-safe; share it through
/// std::shared_ptr.
class Client {
public:
    static Result<std::shared_ptr<Client>> create(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Sends a request. Transport failures (refused scheme, connection, timeout, body cap)
    /// are errors; any HTTP status is a response.
    Result<Response> send(const Request& request) const;

    /// GET with extra headers.
    Result<Response> get(const std::string& url, const Headers& headers = {}) const;

    [[nodiscard]] const ClientOptions& options() const { return m_options; }

private:
    explicit Client(ClientOptions options);
    struct Shared;
    ClientOptions m_options;
    std::unique_ptr<Shared> m_shared;
};

} // namespace vorna::http
