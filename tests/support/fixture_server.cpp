// GCC 12 reports a false "may be used uninitialized" inside <regex> when optimising with the
// sanitizers on; the state must be set before the standard headers are read. Clang has no
// such warning and would reject the unknown name.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "support/fixture_server.h"

#include <cstdlib>
#include <stdexcept>

#include <sys/socket.h>

#include "platform/unicode_text.h"

namespace vorna::testing {

namespace {

/// The host of a Host header value or an authority: no port, no brackets, lower case.
std::string host_without_port(std::string_view authority)
{
    // A bracketed IPv6 literal keeps what lies between the brackets, so "[::1]:8080" gives "::1"
    // (close is 4, so the length is 3); with no closing bracket, everything after "[" is kept.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        const auto length = close == std::string_view::npos ? std::string_view::npos : close - 1;
        return text::ascii_lower(authority.substr(1, length));
    }
    // Otherwise the host is whatever comes before the first colon; with no colon, find gives npos
    // and the whole authority is kept, so "Example.org:80" and "example.org" both give
    // "example.org".
    return text::ascii_lower(authority.substr(0, authority.find(':')));
}

/// Splits an absolute-form target path ("http://host:80/x") into host and origin-form path.
bool split_absolute(std::string_view target, std::string& host, std::string& path)
{
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || target.substr(0, 1) == "/") {
        return false;
    }
    const std::string_view rest = target.substr(scheme_end + 3);
    const auto slash = rest.find('/');
    host = host_without_port(rest.substr(0, slash));
    path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    return true;
}

} // namespace

std::optional<std::string> ReceivedRequest::header(const std::string& name) const
{
    const auto found = headers.find(name); // httplib::Headers compares names case-insensitively
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

FixtureServer::FixtureServer(Scheme scheme) : m_scheme(scheme)
{
    // The https server loads its certificate and key from the fixtures folder; a server that
    // cannot use them is reported by is_valid below.
    if (scheme == Scheme::https) {
        const std::string cert = cert_file();
        const std::string key = (fixtures_dir() / "tls" / "localhost-key.pem").string();
        m_server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    if (!m_server->is_valid()) {
        throw std::runtime_error("fixture server: cannot set up the server");
    }
    // The library's default also sets SO_REUSEPORT, which lets two servers share a port.
    m_server->set_socket_options([](socket_t sock) {
        int yes = 1;
        // Only SO_REUSEADDR is set on the listening socket; this lambda replaces the library's
        // default options.
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // One request per connection: an idle kept-alive connection would hold the server's
    // shutdown until the keep-alive timeout ends.
    m_server->set_keep_alive_max_count(1);
    // The same handler is registered for every method and every path, so all routing happens in
    // dispatch and every request is recorded, even one that no route matches.
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) { dispatch(request, response); };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Options(".*", handler);
    // The system picks a free port here; a result that is not positive means the bind failed.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("fixture server: cannot bind 127.0.0.1");
    }
    // The accept loop runs on its own thread, and the constructor spins until is_running is true,
    // so the server is already serving when the constructor returns.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) {
        std::this_thread::yield();
    }
}

FixtureServer::~FixtureServer()
{
    // stop makes listen_after_bind return on the server thread, so the join can finish; that
    // thread has to end before the members it uses, such as m_routes, are destroyed.
    m_server->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string FixtureServer::base_url() const
{
    return std::string(m_scheme == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string FixtureServer::url(std::string_view path) const { return base_url() + std::string(path); }

std::string FixtureServer::url_for_host(std::string_view host, std::string_view path) const
{
    return std::string(m_scheme == Scheme::https ? "https" : "http") + "://" + std::string(host) + ":" + std::to_string(m_port) +
           std::string(path);
}

void FixtureServer::on(std::string method, const std::string& path_pattern, Handler handler, std::string host)
{
    // Routes can be added while the server thread is dispatching, so m_routes only changes under
    // the same mutex that dispatch holds while it searches the list.
    const std::lock_guard lock(m_mutex);
    // The host is lowered so it compares equal to received.host, which host_without_port also
    // lowers; the pattern is compiled once here, and a malformed one throws std::regex_error from
    // this call.
    m_routes.push_back(Route{std::move(method), text::ascii_lower(host), std::regex(path_pattern), std::move(handler)});
}

void FixtureServer::get(const std::string& path_pattern, Handler handler, std::string host)
{
    on("GET", path_pattern, std::move(handler), std::move(host));
}

void FixtureServer::post(const std::string& path_pattern, Handler handler, std::string host)
{
    on("POST", path_pattern, std::move(handler), std::move(host));
}

// Each regex metacharacter in the literal path gets a backslash in front, so "/feed.xml" becomes
// "/feed\.xml" and matches only itself.
void FixtureServer::serve(const std::string& path, std::string body, std::string content_type, int status, std::string host)
{
    get(
        std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"),
        [body = std::move(body), content_type = std::move(content_type), status](const httplib::Request&, httplib::Response& res) {
            // The body and content type were captured by value, so every request to this path gets
            // the same answer.
            res.status = status;
            res.set_content(body, content_type.c_str());
        },
        std::move(host));
}

// The path is escaped in the same way as in serve; the answer carries only a status and a Location
// header, with no body.
void FixtureServer::redirect(const std::string& path, std::string location, int status, std::string host)
{
    get(
        std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"),
        [location = std::move(location), status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", location);
        },
        std::move(host));
}

std::vector<ReceivedRequest> FixtureServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    // A copy is returned under the lock, so the caller can read it while the server thread keeps
    // appending.
    return m_requests;
}

std::vector<ReceivedRequest> FixtureServer::requests_for(std::string_view path) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<ReceivedRequest> out;
    for (const auto& request : m_requests) {
        if (request.path == path) {
            out.push_back(request);
        }
    }
    return out;
}

std::string FixtureServer::cert_file() { return (fixtures_dir() / "tls" / "localhost-cert.pem").string(); }

void FixtureServer::dispatch(const httplib::Request& request, httplib::Response& response)
{
    ReceivedRequest received;
    received.method = request.method;
    received.target = request.target;
    received.params = request.params;
    received.headers = request.headers;
    received.body = request.body;
    received.host = host_without_port(request.get_header_value("Host"));
    std::string absolute_host;
    std::string path;
    // For an absolute-form target, the path becomes origin form; the target's host is used only
    // when the Host header gave none.
    if (split_absolute(request.path, absolute_host, path)) {
        if (received.host.empty()) {
            received.host = absolute_host;
        }
    } else {
        path = request.path;
    }
    received.path = path;

    Handler handler;
    // The copy carries the origin-form path, so route patterns and handlers see "/x" rather than
    // the full URL, and its matches can be filled in below.
    httplib::Request local = request;
    local.path = path;
    {
        const std::lock_guard lock(m_mutex);
        // The request is recorded before any route is chosen, so one that ends in 404 still shows
        // up in requests().
        m_requests.push_back(received);
        const Route* chosen = nullptr;
        std::smatch chosen_match;
        // Host-specific routes are tried in the first pass and routes for any host in the second,
        // so a host route wins even over a general one added later; once chosen is set, the inner
        // loop stops in both passes.
        for (const bool host_specific : {true, false}) {
            // Walking the routes in reverse makes the most recently added matching route win.
            for (auto route = m_routes.rbegin(); route != m_routes.rend() && chosen == nullptr; ++route) {
                // HEAD requests are answered by GET routes.
                const bool method_matches = route->method == request.method || (route->method == "GET" && request.method == "HEAD");
                if ((!route->host.empty()) != host_specific || !method_matches) {
                    continue;
                }
                // For example, a route for "localhost" is skipped for a request whose Host is
                // 127.0.0.1.
                if (host_specific && route->host != received.host) {
                    continue;
                }
                std::smatch match;
                if (std::regex_match(local.path, match, route->pattern)) {
                    chosen = &*route;
                    chosen_match = match;
                }
            }
        }
        if (chosen != nullptr) {
            // The handler is copied out so that it runs after the lock is released; a handler that
            // waits, such as a HeldAnswer, then holds up neither other requests nor calls to on().
            handler = chosen->handler;
            // The captures point into local.path, which is the string that was matched, so they
            // stay valid while the handler runs.
            local.matches = chosen_match;
        }
    }
    if (!handler) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }
    handler(local, response);
}

FixtureServer::Handler HeldAnswer::handler(std::string body, std::string content_type, std::chrono::seconds bound) const
{
    return [state = m_state, body = std::move(body), content_type = std::move(content_type),
            bound](const httplib::Request&, httplib::Response& response) {
        // The predicate covers both a spurious wakeup and a release() that came before this wait;
        // once bound has passed, the request is answered anyway.
        std::unique_lock lock(state->mutex);
        state->released.wait_for(lock, bound, [&] { return state->done; });
        response.set_content(body, content_type);
    };
}

void HeldAnswer::release() const
{
    {
        // done is set under the mutex, so a handler checking the predicate cannot miss it between
        // its check and its wait.
        const std::lock_guard lock(m_state->mutex);
        m_state->done = true;
    }
    m_state->released.notify_all();
}

std::filesystem::path fixtures_dir()
{
    // A non-empty $VORNA_FIXTURES wins; an empty value counts as unset.
    if (const char* env = std::getenv("VORNA_FIXTURES"); env != nullptr && *env != '\0') {
        return env;
    }
    // __FILE__ is this source's path, so going up two levels from tests/support and adding
    // "fixtures" gives tests/fixtures.
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
}

} // namespace vorna::testing

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
