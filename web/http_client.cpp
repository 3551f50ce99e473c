/*
 * Sends HTTP and HTTPS requests through libcurl and follows redirects itself, one transfer per
 * hop. `Client::create` initializes libcurl once per process and builds a share handle, guarded by
 * one mutex per data kind, so all transfers of a client reuse connections, DNS results and TLS
 * sessions. `Client::send` validates the method and headers, parses the URL with libcurl's URL
 * API, and then loops: `perform` runs one hop with the body capped and the remaining deadline
 * applied. A redirect is resolved against the current URL, checked for scheme, stripped of secret
 * headers once it first leaves the original origin, and possibly turned into a GET. The final body
 * is decoded to UTF-8 using the charset parameter of Content-Type.
 */
#include "web/http_client.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/unicode_text.h"
#include "web/charset.h"
#include "web/curl_url.h"
#include "web/url.h"

namespace vorna::http {

namespace {

// Header names that count as secret even when the caller does not list them.
constexpr std::array<std::string_view, 6> SECRET_NAME_PARTS = {"auth", "key", "token", "secret", "cookie", "password"};
// The symbols besides letters and digits that `is_token` accepts in a method or header name.
constexpr std::string_view TOKEN_SYMBOLS = "!#$%&'*+-.^_`|~";
// Given to libcurl for both the first request and redirects, so no other protocol can be reached
// even by a URL that passes parsing.
constexpr std::string_view ALLOWED_PROTOCOLS = "http,https";
constexpr std::string_view REDACTED_USER = "***";

// Free libcurl handles with the matching cleanup call when a `unique_ptr` goes out of scope,
// including on early error returns.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Strips spaces and tabs at the front, and also CR and LF at the back, since header callback lines
// end in CRLF. For example, "  text/html\r\n" becomes "text/html".
std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Empty text is not a token, so an empty method or header name is rejected. "GET" passes, while
// "GE T" or "Na:me" fail.
bool is_token(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && TOKEN_SYMBOLS.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool is_valid_header_value(std::string_view value)
{
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
    // stop before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The caller's names must match whole, ignoring case. The built-in parts match anywhere in the
// lower-cased name, so "Authorization", "X-Api-Key" and "Set-Cookie" all count as secret.
bool is_secret_header(std::string_view name, const std::vector<std::string>& listed)
{
    for (const auto& secret : listed) {
        if (text::equals_ignore_ascii_case(name, secret)) {
            return true;
        }
    }
    const std::string lower = text::ascii_lower(name);
    for (const std::string_view part : SECRET_NAME_PARTS) {
        if (lower.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::once_flag g_init_flag;
CURLcode g_init_code = CURLE_OK;

CURLcode global_init()
{
    // The first caller's result is stored, so a failed global init is reported to every later
    // `create` as well.
    std::call_once(g_init_flag, [] { g_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return g_init_code;
}

using curlu::Origin;

/// A URL parsed by libcurl's URL parser, so that the checks and the transfer read it alike.
struct ParsedUrl {
    // Owned. `perform` hands it to the transfer, so the transfer reads the same parsed URL that
    // the scheme and origin checks saw.
    curlu::Handle handle;
    // libcurl's normalized form of the URL, used in error messages and as the fallback effective
    // URL.
    std::string text;
    Origin origin;
};

/// Completes a parsed handle: its text, lower-cased scheme and host, and its port.
Result<ParsedUrl> describe(curlu::Handle handle)
{
    ParsedUrl parsed;
    // Text and origin are read before the handle is moved into the result.
    parsed.text = curlu::part(handle.get(), CURLUPART_URL);
    parsed.origin = curlu::origin_of(handle.get());
    parsed.handle = std::move(handle);
    return parsed;
}

Result<ParsedUrl> parse_url(const std::string& text)
{
    curlu::Handle handle(curl_url());
    if (!handle) {
        return fail("out of memory");
    }
    // Accepts any scheme, so that `send` can report a disallowed scheme by name instead of as a
    // generic parse error.
    const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        return fail(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
    }
    return describe(std::move(handle));
}

/// `location` read against the URL it was received from (relative references resolve).
Result<ParsedUrl> resolve_location(const ParsedUrl& base, const std::string& location)
{
    // Starting from a copy of the base lets a relative Location resolve against it: with base path
    // "/x/y", the location "../z" gives "/z" on the same host.
    curlu::Handle handle(curl_url_dup(base.handle.get()));
    if (!handle) {
        return fail("out of memory");
    }
    // URL-encoding fixes characters such as spaces that servers send raw in Location.
    const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
    if (rc != CURLUE_OK) {
        return fail(fmt::format("invalid redirect location: {}", curl_url_strerror(rc)));
    }
    return describe(std::move(handle));
}

bool is_allowed_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

} // namespace

std::string display_url(std::string_view text)
{
    std::string whole(text);
    const curlu::Handle handle = curlu::parse_with_userinfo(whole);
    if (!handle) {
        return whole;
    }
    const std::string user(REDACTED_USER);
    curl_url_set(handle.get(), CURLUPART_USER, user.c_str(), 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    return curlu::part(handle.get(), CURLUPART_URL);
}

std::string body_excerpt(std::string_view body)
{
    if (body.size() <= BODY_EXCERPT_LIMIT) {
        return std::string(body);
    }
    std::size_t cut = BODY_EXCERPT_LIMIT;
    // Backs up over UTF-8 continuation bytes (10xxxxxx) so the excerpt ends on a whole character.
    // If the byte at the limit is the second byte of a two-byte character, cut moves back one and
    // that character is left out. `body[cut]` is in range because the body is longer than the
    // limit.
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return fmt::format("{}... [body cut: {} of {} bytes shown]", body.substr(0, cut), cut, body.size());
}

namespace {

Error send_error(const std::string& url, std::string_view reason)
{
    // The URL goes through `display_url`, so credentials in it never reach the message.
    return Error(fmt::format("error sending request for url ({}): {}", display_url(url), reason));
}

Error redirect_error(const std::string& url, std::string_view reason)
{
    return Error(fmt::format("error following redirect for url ({}): {}", display_url(url), reason));
}

/// What the callbacks of one transfer fill.
struct Sink {
    std::size_t cap = 0;
    // The callbacks run inside libcurl, so they cannot throw. They set these flags and return 0 to
    // abort, and `perform` turns the flags into errors.
    bool over_cap = false;
    bool out_of_memory = false;
    std::string body;
    Headers headers;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t length = size * count;
    // Compared as remaining room, which cannot overflow the way `size + length` could. The body
    // never exceeds cap, so the subtraction does not wrap. With cap 10, 8 bytes held and a 3-byte
    // chunk, 3 > 2 marks the response over the cap.
    if (length > sink->cap - sink->body.size()) {
        sink->over_cap = true;
        return 0;
    }
    try {
        sink->body.append(data, length);
    } catch (const std::bad_alloc&) {
        sink->out_of_memory = true;
        return 0;
    }
    return length;
}

// Collects "Name: value" pairs in arrival order and keeps duplicates. Lines without a colon, such
// as the blank line ending the block, are skipped.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    try {
        if (line.substr(0, 5) == "HTTP/") {
            // A new status line: interim (1xx) responses leave their headers behind.
            sink->headers.clear();
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // A folded continuation line joins the previous value with one space. One that arrives
            // before any header is dropped.
            if (!sink->headers.empty()) {
                sink->headers.back().second += ' ';
                sink->headers.back().second += trim_blanks(line);
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            sink->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
        }
    } catch (const std::bad_alloc&) {
        sink->out_of_memory = true;
        return 0;
    }
    return length;
}

// Returns the charset parameter's value with surrounding quotes removed, or an empty string if
// there is none. For `text/html; Charset="utf-8"`, the first parameter matches ignoring case and
// gives utf-8.
std::string charset_of(std::string_view content_type)
{
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim_blanks(rest.substr(0, next));
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos &&
            text::equals_ignore_ascii_case(trim_blanks(param.substr(0, equals)), "charset")) {
            std::string_view value = trim_blanks(param.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
        // `next` counts from the start of `rest`, so the absolute position of the following ';' is
        // `pos + 1 + next`.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return {};
}

// 300, 304 and 305 are not followed and come back as final responses.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

void remove_header(Headers& headers, std::string_view name)
{
    // Removes every header of that name, ignoring case.
    std::erase_if(headers, [&](const Header& header) { return text::equals_ignore_ascii_case(header.first, name); });
}

} // namespace

struct Client::Shared {
    CURLSH* share = nullptr;
    // One mutex per kind of shared data. `lock` ignores the access mode, so shared and exclusive
    // requests both take the mutex outright.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() = default;
    // Its address is libcurl's user data for the lock callbacks, so it must not be copied or
    // moved. The client holds it through a `unique_ptr`, which keeps that address fixed.
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared()
    {
        if (share != nullptr) {
            curl_share_cleanup(share);
        }
    }

    static void lock(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/, void* user)
    {
        static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL* /*handle*/, curl_lock_data data, void* user)
    {
        static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
    }
};

namespace {

/// The state of one request as it moves from hop to hop.
struct Hop {
    std::string method;
    ParsedUrl url;
    Headers headers;
    std::optional<std::string> body;
};

struct HopResult {
    long status = 0;
    Headers headers;
    std::string body;
    std::string content_type;
    std::string effective_url;
};

using Clock = std::chrono::steady_clock;

// Runs one hop with a fresh easy handle and no redirect following, and returns the status,
// headers, body, content type and effective URL. The share handle lets consecutive hops and
// requests reuse connections.
Result<HopResult> perform(CURLSH* share, const ClientOptions& options, const Hop& hop, std::optional<Clock::time_point> deadline)
{
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        return fail(send_error(hop.url.text, "cannot create a transfer handle"));
    }
    CURL* h = easy.get();
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    Sink sink;
    sink.cap = options.max_body_bytes;

    HeaderList header_list;
    bool has_expect = false;
    for (const auto& [name, value] : hop.headers) {
        // libcurl reads "Name:" as "remove the header"; "Name;" sends it with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
        if (appended == nullptr) {
            return fail(send_error(hop.url.text, "out of memory"));
        }
        // `curl_slist_append` returns the list head, which is often the same pointer already held.
        // Calling `reset` without the release would free the list that is still in use.
        header_list.release();
        header_list.reset(appended);
        has_expect = has_expect || text::equals_ignore_ascii_case(name, "Expect");
    }
    if (!has_expect) {
        // No "Expect: 100-continue" pause before large bodies.
        curl_slist* appended = curl_slist_append(header_list.get(), "Expect:");
        if (appended == nullptr) {
            return fail(send_error(hop.url.text, "out of memory"));
        }
        header_list.release();
        header_list.reset(appended);
    }

    const std::string protocols(ALLOWED_PROTOCOLS);
    curl_easy_setopt(h, CURLOPT_CURLU, hop.url.handle.get());
    // Keeps libcurl from using signals for timeouts, which matters when transfers run on several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
    // `send` follows redirects itself, so it can check each target's scheme, count hops and drop
    // secret headers.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    // An empty string offers every encoding libcurl supports and has it decode the body before
    // `write_body` sees it.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    // Lets libcurl refuse an announced Content-Length over the limit before reading. `write_body`
    // enforces the cap when no length is announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    if (deadline) {
        // What remains of the whole request's deadline. If a 30 s deadline has 400 ms left when
        // this hop starts, the hop gets 400 ms, and a hop with nothing left fails without sending.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) {
            return fail(send_error(hop.url.text, "operation timed out"));
        }
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }

    // HEAD sends no body and reads none, and a GET without a body stays a GET. Every other case is
    // sent as POST with the body, and any method other than POST replaces the verb while keeping
    // that body.
    if (hop.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "GET" && !hop.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        static const std::string EMPTY_BODY;
        const std::string& body = hop.body ? *hop.body : EMPTY_BODY;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // Set before the copy so libcurl copies exactly this many bytes, embedded NULs included,
        // and not up to the first NUL.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
        if (hop.method != "POST") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }
    }

    const CURLcode rc = curl_easy_perform(h);
    // Checked before `rc`, because aborting from `write_body` also makes the transfer fail, and
    // the limit message is the more useful one.
    if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
        return fail(fmt::format("error reading response body for url ({}): the body exceeds the limit of {} bytes",
                                display_url(hop.url.text), options.max_body_bytes));
    }
    if (sink.out_of_memory) {
        return fail(send_error(hop.url.text, "out of memory"));
    }
    if (rc != CURLE_OK) {
        // libcurl's error buffer holds the specific reason when it filled one. The generic text
        // for the code is the fallback.
        const std::string_view detail = error_buffer[0] != '\0' ? std::string_view(error_buffer.data()) : curl_easy_strerror(rc);
        return fail(send_error(hop.url.text, trim_blanks(detail)));
    }

    HopResult result;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        result.content_type = content_type;
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        result.effective_url = effective;
    } else {
        // The hop's own URL stands in when libcurl reports no effective URL.
        result.effective_url = hop.url.text;
    }
    result.headers = std::move(sink.headers);
    result.body = std::move(sink.body);
    return result;
}

} // namespace

std::optional<std::string> Response::header(std::string_view name) const
{
    // Returns the first header with that name, ignoring case, or nothing.
    for (const auto& [key, value] : headers) {
        if (text::equals_ignore_ascii_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view reason_phrase(long status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Codes outside the table still get a printable phrase.
    default: return "<unknown status code>";
    }
}

std::string status_line(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

Error status_error(const Response& response)
{
    // Empty for codes outside 400–599. The trailing space sits inside kind, so a 404 reads "HTTP
    // status client error (404 Not Found) for url (...)" and a 302 reads "HTTP status (302 Found)
    // ...".
    std::string_view kind;
    if (response.status >= 400 && response.status <= 499) {
        kind = "client error ";
    } else if (response.status >= 500 && response.status <= 599) {
        kind = "server error ";
    }
    return Error(fmt::format("HTTP status {}({}) for url ({})", kind, status_line(response.status), display_url(response.url)));
}

std::string form_urlencode(const FormFields& fields)
{
    // Letters, digits and `*-._` pass unchanged, a space becomes '+', and every other byte goes to
    // `append_percent_encoded`. Pairs keep their order and are joined with '&', so {"name", "a b"}
    // and {"x", "1"} give "name=a+b&x=1".
    const auto encode = [&](std::string& out, std::string_view text) {
        for (const char c : text) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                               c == '-' || c == '.' || c == '_';
            if (plain) {
                out += c;
            } else if (c == ' ') {
                out += '+';
            } else {
                append_percent_encoded(out, c);
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) {
            out += '&';
        }
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

// The share handle stays null here, and `create` fills it in.
Client::Client(ClientOptions options) : m_options(std::move(options)), m_shared(std::make_unique<Shared>()) {}

Client::~Client() = default;

// Must build every client, since it performs libcurl's global init and sets up the share handle
// `send` relies on. A CA file must be an existing regular file, and a negative redirect limit is
// raised to 0. If a later step fails, the partly built client is dropped and `Shared`'s destructor
// releases the share handle.
Result<std::shared_ptr<Client>> Client::create(ClientOptions options)
{
    if (const CURLcode rc = global_init(); rc != CURLE_OK) {
        return fail(fmt::format("cannot initialise the HTTP client: {}", curl_easy_strerror(rc)));
    }
    if (!options.ca_file.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(options.ca_file, ec)) {
            return fail(fmt::format("cannot build the HTTP client: CA file {} not found", options.ca_file));
        }
    }
    if (options.max_redirects < 0) {
        options.max_redirects = 0;
    }
    std::shared_ptr<Client> client(new Client(std::move(options)));
    Shared& shared = *client->m_shared;
    shared.share = curl_share_init();
    if (shared.share == nullptr) {
        return fail("cannot build the HTTP client: cannot create the connection share");
    }
    curl_share_setopt(shared.share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared.share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // Points at the `Shared` owned by this client, which lives as long as the client and its share
    // handle.
    curl_share_setopt(shared.share, CURLSHOPT_USERDATA, &shared);
    // Connection cache, DNS cache, TLS sessions and the public suffix list are shared by every
    // transfer of this client.
    for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_PSL}) {
        if (curl_share_setopt(shared.share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
            return fail("cannot build the HTTP client: cannot share connections");
        }
    }
    return client;
}

Result<Response> Client::send(const Request& request) const
{
    // Validates before any network work, so a bad method, header name, or a value with CR, LF or
    // NUL is never sent.
    if (!is_token(request.method)) {
        return fail(send_error(request.url, "invalid request method"));
    }
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) {
            return fail(send_error(request.url, fmt::format("invalid header name \"{}\"", name)));
        }
        if (!is_valid_header_value(value)) {
            return fail(send_error(request.url, fmt::format("invalid value for header \"{}\"", name)));
        }
    }
    auto first_url = parse_url(request.url);
    if (!first_url) {
        return fail(send_error(request.url, first_url.error().message));
    }
    if (!is_allowed_scheme(first_url->origin.scheme)) {
        return fail(send_error(request.url, fmt::format("URL scheme \"{}\" is not allowed (only http and https)",
                                                        first_url->origin.scheme)));
    }

    // One deadline covers every hop and is measured from here. A client timeout of 30 s and a
    // request timeout of 10 s give 10 s in total, and zero means no limit.
    std::optional<Clock::time_point> deadline;
    const auto start = Clock::now();
    if (m_options.timeout.count() > 0) {
        deadline = start + m_options.timeout;
    }
    if (request.timeout.count() > 0) {
        const auto own = start + request.timeout;
        deadline = deadline ? std::min(*deadline, own) : own;
    }
    // The first URL's origin, compared with every later hop to decide when secret headers leave.
    const Origin origin = first_url->origin;
    Hop hop{request.method, std::move(*first_url), request.headers, request.body};
    bool secrets_dropped = false;

    // `redirects` counts the redirects already followed.
    for (int redirects = 0;; ++redirects) {
        auto result = perform(m_shared->share, m_options, hop, deadline);
        if (!result) {
            return fail(std::move(result.error()));
        }
        const std::optional<std::string> location = [&]() -> std::optional<std::string> {
            for (const auto& [name, value] : result->headers) {
                if (text::equals_ignore_ascii_case(name, "Location")) {
                    return value;
                }
            }
            return std::nullopt;
        }();
        // A redirect status without a usable Location is returned as the final response rather
        // than treated as an error.
        if (!is_redirect(result->status) || !location || location->empty()) {
            Response response;
            response.status = result->status;
            response.url = std::move(result->effective_url);
            response.headers = std::move(result->headers);
            response.content_type = std::move(result->content_type);
            response.raw_body = std::move(result->body);
            // An empty charset is passed through when Content-Type names none, and `raw_body`
            // keeps the undecoded bytes.
            response.body = decode_to_utf8(response.raw_body, charset_of(response.content_type));
            return response;
        }
        // With max_redirects 2, two redirects are followed, and a third redirect response fails
        // here. With 0, the first one fails.
        if (redirects >= m_options.max_redirects) {
            return fail(redirect_error(hop.url.text, fmt::format("too many redirects (more than {})", m_options.max_redirects)));
        }
        auto next = resolve_location(hop.url, *location);
        if (!next) {
            return fail(redirect_error(hop.url.text, next.error().message));
        }
        if (!is_allowed_scheme(next->origin.scheme)) {
            return fail(redirect_error(
                hop.url.text, fmt::format("redirect to a URL whose scheme \"{}\" is not allowed (only http and https)",
                                          next->origin.scheme)));
        }
        // Done once, on the first hop that leaves the original origin. The headers stay dropped
        // even if a later redirect comes back.
        if (!secrets_dropped && next->origin != origin) {
            std::erase_if(hop.headers, [&](const Header& header) { return is_secret_header(header.first, request.secret_headers); });
            secrets_dropped = true;
        }
        // A 303 turns every method except HEAD into GET, while 301 and 302 do so only for POST.
        // 307 and 308 keep the method and body. When the body is dropped, its Content-Type and
        // Content-Length headers go with it.
        const bool to_get = (result->status == 303 && hop.method != "HEAD") ||
                            ((result->status == 301 || result->status == 302) && hop.method == "POST");
        if (to_get) {
            hop.method = "GET";
            hop.body.reset();
            remove_header(hop.headers, "Content-Type");
            remove_header(hop.headers, "Content-Length");
        }
        hop.url = std::move(*next);
    }
}

// A plain GET with no body and no per-request timeout, sent through `send` with its full
// validation and redirect handling.
Result<Response> Client::get(const std::string& url, const Headers& headers) const
{
    Request request;
    request.url = url;
    request.headers = headers;
    return send(request);
}

} // namespace vorna::http
