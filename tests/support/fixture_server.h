#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/scoped_env.h"

namespace vorna::testing {

/// One request as the fixture server received it.
struct ReceivedRequest {
    std::string method;
    std::string host;        ///< the Host header without its port, lower-cased
    std::string path;        ///< the path in origin form, also for absolute-form (proxy) requests
    std::string target;      ///< the request target as sent ("http://news.example/x" through a proxy)
    httplib::Params params;  ///< query parameters
    httplib::Headers headers;
    std::string body;

    /// The first value of a header (case-insensitive), or nothing.
    [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
};

/// A cpp-httplib server on 127.0.0.1 at a port the system picks, listening from the
/// constructor until the destructor. Handlers can be added at any time, before or while
/// requests arrive. It also answers absolute-form requests, so a program run with
/// `http_proxy` set to `base_url()` reaches the handlers registered for named hosts.
class FixtureServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    enum class Scheme { http, https };

    /// Starts listening; throws std::runtime_error when the server cannot bind or start.
    /// An https server uses the test-only self-signed pair in tests/fixtures/tls (names
    /// "localhost" and 127.0.0.1); clients trust it through `cert_file()`.
    explicit FixtureServer(Scheme scheme = Scheme::http);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    /// "http://127.0.0.1:{port}" (or https).
    [[nodiscard]] std::string base_url() const;
    /// base_url() followed by `path` ("/feed.xml").
    [[nodiscard]] std::string url(std::string_view path) const;
    /// The same server under another host name: "http://{host}:{port}{path}" ("localhost").
    [[nodiscard]] std::string url_for_host(std::string_view host, std::string_view path) const;

    /// Adds a handler for `method` and a path pattern (std::regex, whole path; captures in
    /// req.matches). A non-empty `host` limits it to requests for that host (port ignored).
    /// Host-specific handlers win over the others; among equals the latest added wins.
    /// Unmatched requests get 404 with the body "not found".
    void on(std::string method, const std::string& path_pattern, Handler handler, std::string host = {});
    void get(const std::string& path_pattern, Handler handler, std::string host = {});
    void post(const std::string& path_pattern, Handler handler, std::string host = {});

    /// GET `path` answers `status` with `body` and `content_type`.
    void serve(const std::string& path, std::string body, std::string content_type = "text/plain", int status = 200,
               std::string host = {});
    /// GET `path` answers `status` with the header Location: `location`.
    void redirect(const std::string& path, std::string location, int status = 302, std::string host = {});

    /// Every request received so far, in arrival order.
    [[nodiscard]] std::vector<ReceivedRequest> requests() const;
    /// The requests received for `path` (origin form).
    [[nodiscard]] std::vector<ReceivedRequest> requests_for(std::string_view path) const;

    /// The certificate of https fixture servers, as a CA file for clients.
    static std::string cert_file();

private:
    struct Route {
        std::string method;
        std::string host;
        std::regex pattern;
        Handler handler;
    };

    void dispatch(const httplib::Request& request, httplib::Response& response);

    Scheme m_scheme;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Route> m_routes;
    std::vector<ReceivedRequest> m_requests;
};

/// Holds each request it handles until `release()` or until `bound` has passed, then answers
/// `body`: a server that stays silent while a client must give up first. The state is shared
/// with the handler, so a request still held when the test ends touches nothing freed.
class HeldAnswer {
public:
    FixtureServer::Handler handler(std::string body, std::string content_type, std::chrono::seconds bound) const;
    void release() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

/// The folder of test fixtures: $VORNA_FIXTURES, else tests/fixtures of the source tree.
std::filesystem::path fixtures_dir();

} // namespace vorna::testing
