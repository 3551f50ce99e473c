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

/// Form fields (name, value) in the order given.
using FormFields = std::vector<std::pair<std::string, std::string>>;

/// Settings of one shared client.
struct ClientOptions {
    std::string user_agent;
    std::chrono::seconds timeout{30};             ///< whole-request timeout, redirects included; 0 means none
    std::size_t max_body_bytes = 32u << 20;       ///< bodies above this (after decompression) fail with a clear error
    int max_redirects = 10;
    std::string ca_file;                          ///< extra CA bundle (tests); empty: the system's
};

/// One request. On a redirect to another origin than the first request's (another scheme,
/// host or port) the secret headers are dropped for the rest of the request: those named in
/// `secret_headers`, and every header whose name holds "auth", "key", "token", "secret",
/// "cookie" or "password" (all compared case-insensitively).
struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::vector<std::string> secret_headers;
    /// This request's own bound, redirects included, besides the client's timeout (the
    /// shorter one holds); 0 means only the client's.
    std::chrono::milliseconds timeout{0};
};

/// One final response (after redirects).
struct Response {
    long status = 0;
    std::string url;          ///< the final URL after redirects
    Headers headers;          ///< the final response's headers, names as sent
    std::string body;         ///< the body as text: decoded to UTF-8 from the Content-Type charset
                              ///< (UTF-8 when none), ill-formed bytes replaced by U+FFFD
    std::string raw_body;     ///< the body bytes as received, content coding (gzip, br) removed;
                              ///< parsers that read declared encodings themselves (XML) take these
    std::string content_type;

    /// The first header of that name (case-insensitive), or nothing.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

/// The standard reason phrase of a status ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);

/// The status as its number, a blank and its reason phrase: "404 Not Found".
std::string status_line(long status);

/// The error for a response whose status is 400 to 599, e.g.
/// "HTTP status client error (404 Not Found) for url (https://example.com/feed)".
Error status_error(const Response& response);

/// The URL as every message of the program shows it: a user name or password in it is
/// replaced by "***", never shown ("http://***@host/hook"); other text is given unchanged.
std::string display_url(std::string_view text);

/// The most bytes of a peer's body that an error text shows.
inline constexpr std::size_t BODY_EXCERPT_LIMIT = 300;

/// What an error text shows of a peer's body: the body itself when it has at most
/// BODY_EXCERPT_LIMIT bytes, else its first bytes up to that limit (cut before a character
/// that would not fit) and "... [body cut: {shown} of {size} bytes shown]".
std::string body_excerpt(std::string_view body);

/// Fields in application/x-www-form-urlencoded form: "a=1&b=x+y" (blank as "+", bytes other
/// than ASCII letters, digits and "*-._" percent-encoded). Also serves for query strings.
std::string form_urlencode(const FormFields& fields);

/// The shared HTTP client: product user agent, whole-request timeout, gzip and Brotli,
/// redirects (http and https only, each hop checked), proxies from the environment,
/// connection reuse between threads, TLS verification on. Thread-safe; share it through
/// std::shared_ptr.
class Client {
public:
    /// Fails when libcurl cannot be set up or `ca_file` names no readable file.
    static Result<std::shared_ptr<Client>> create(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Sends a request. Transport failures (invalid URL or header, refused scheme, connection,
    /// TLS, timeout, too many redirects, body cap) are errors; any HTTP status is a response.
    /// Error texts: "error sending request for url ({url}): {reason}" and, for redirects and
    /// bodies, "error following redirect for url ({url}): ..." and "error reading response body
    /// for url ({url}): ...".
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
