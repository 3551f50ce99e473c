#include "exchange/taxii.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "platform/console.h"
#include "platform/dotenv.h"

namespace vorna::exchange {

namespace {

constexpr std::string_view KEY_VARIABLE = "VORNA_TAXII_API_KEY";
constexpr std::string_view DB_PATH_VARIABLE = "VORNA_TI_DB";
constexpr std::string_view NO_DB_PATH_MESSAGE = "VORNA_TI_DB not set and no --db-path given";
constexpr std::string_view INVALID_BIND_MESSAGE = "invalid --bind";
constexpr std::string_view CANNOT_LISTEN_MESSAGE = "cannot listen on {}";
constexpr std::string_view BANNER = "Vorna TAXII listening on http://{}";

constexpr std::string_view OPEN_SERVER_WARNING =
    "[!] No TAXII API key is set: the server answers every client without a key";

constexpr std::size_t MAX_REQUEST_BODY_BYTES = 64 * 1024;

tl::unexpected<Error> invalid_bind(std::string reason)
{
    return fail(Error(std::string(INVALID_BIND_MESSAGE), {std::move(reason)}));
}

void write_response(const TaxiiResponse& answer, httplib::Response& response)
{
    response.status = answer.status;
    if (answer.allow) {
        response.set_header("Allow", *answer.allow);
    }
    if (answer.body) {
        response.set_content(*answer.body, std::string(TAXII_CONTENT_TYPE));
    }
}

// ---- The connection loop --------------------------------------------------------------------

/// Connections served at once; more are refused with 503 rather than queued behind slow ones,
/// unless one of them is idle and can be closed to make room.
constexpr std::size_t WORKER_COUNT = TAXII_MAX_CONNECTIONS;
/// The whole request line and header block must arrive within this time, however it trickles.
constexpr auto REQUEST_READ_DEADLINE = std::chrono::seconds(5);
constexpr auto READ_TIMEOUT = std::chrono::seconds(5);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(5);
constexpr auto KEEP_ALIVE_TIMEOUT = std::chrono::seconds(5);
/// How long a connection may wait for the first byte of a request while every worker is taken.
constexpr auto FULL_FIRST_BYTE_WAIT = std::chrono::seconds(1);
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 10'000;
constexpr auto STOP_POLL_INTERVAL = std::chrono::milliseconds(100);
constexpr std::size_t READ_BUFFER_BYTES = 4096;
constexpr std::string_view BUSY_ANSWER =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

using Clock = std::chrono::steady_clock;

/// Set on the thread that refuses connections beyond the worker count.
thread_local bool t_refuse_connection = false;

/// Waits until `socket` is ready for `events` or `timeout` has passed; true when ready.
bool wait_for(int socket, short events, std::chrono::milliseconds timeout)
{
    pollfd entry{socket, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
}

/// What the workers and the task queue share: the kept-alive connections that wait for the first
/// byte of their next request, in the order they began waiting, and whether every worker is
/// taken. When a new connection finds every worker taken,
/// the connection that has been idle longest is closed to make room for it.
class ServerLoad {
public:
    /// Notes `socket` as idle from now; the ticket ends the wait.
    std::uint64_t enter_idle(int socket)
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t ticket = m_next_ticket++;
        m_idle.emplace(ticket, socket);
        return ticket;
    }

    /// Ends an idle wait; false when the connection was closed to make room meanwhile.
    bool leave_idle(std::uint64_t ticket)
    {
        std::lock_guard lock(m_mutex);
        return m_idle.erase(ticket) == 1;
    }

    /// Shuts the connection that has been idle longest, which wakes its worker to close it;
    /// false when no connection is idle. Done under the lock, so the socket is still open.
    bool close_oldest_idle()
    {
        std::lock_guard lock(m_mutex);
        if (m_idle.empty()) {
            return false;
        }
        const auto oldest = m_idle.begin();
        ::shutdown(oldest->second, SHUT_RDWR);
        m_idle.erase(oldest);
        return true;
    }

    [[nodiscard]] bool full() const { return m_full; }
    void set_full(bool full) { m_full = full; }

private:
    std::mutex m_mutex;
    std::map<std::uint64_t, int> m_idle; ///< tickets rise with time, so the first is the oldest
    std::uint64_t m_next_ticket = 0;
    std::atomic<bool> m_full{false};
};

/// The stream of one connection: reads are bounded by a per-read timeout and by a deadline for
/// the whole request, so a client that trickles bytes cannot hold a worker for long.
class DeadlineStream final : public httplib::Stream {
public:
    explicit DeadlineStream(int socket) : m_socket(socket), m_buffer(READ_BUFFER_BYTES) {}

    void start_request() { m_deadline = Clock::now() + REQUEST_READ_DEADLINE; }
    [[nodiscard]] bool has_buffered() const { return m_offset < m_size; }

    bool is_readable() const override
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        return wait_for(m_socket, POLLIN, std::min<std::chrono::milliseconds>(left, READ_TIMEOUT));
    }

    bool is_writable() const override { return wait_for(m_socket, POLLOUT, WRITE_TIMEOUT); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!has_buffered()) {
            if (!is_readable()) {
                return -1;
            }
            ssize_t got = 0;
            do {
                got = ::recv(m_socket, m_buffer.data(), m_buffer.size(), 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                return got;
            }
            m_offset = 0;
            m_size = static_cast<std::size_t>(got);
        }
        const std::size_t taken = std::min(size, m_size - m_offset);
        std::memcpy(ptr, m_buffer.data() + m_offset, taken);
        m_offset += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) {
            return -1;
        }
        ssize_t sent = 0;
        do {
            sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { endpoint(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endpoint(true, ip, port); }
    socket_t socket() const override { return m_socket; }

private:
    void endpoint(bool local, std::string& ip, int& port) const
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if ((local ? ::getsockname(m_socket, raw, &length) : ::getpeername(m_socket, raw, &length)) != 0) {
            return;
        }
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
            port = ntohs(v6->sin6_port);
        }
        ip = text.data();
    }

    int m_socket;
    std::vector<char> m_buffer;
    std::size_t m_offset = 0;
    std::size_t m_size = 0;
    Clock::time_point m_deadline = Clock::now();
};

/// The library's server with a connection loop of our own: TCP_NODELAY on every connection, a
/// deadline for reading each request, idle connections that make room for new ones, and a
/// plain 503 for connections beyond the workers when none is idle.
class TaxiiHttpServer final : public httplib::Server {
public:
    TaxiiHttpServer() : m_load(std::make_shared<ServerLoad>()) {}

    [[nodiscard]] const std::shared_ptr<ServerLoad>& load() const { return m_load; }

    /// The library listens with a backlog of five: a burst of connections while the accepting
    /// thread waits for a processor would have its handshakes dropped and retried a second later.
    void widen_backlog()
    {
        if (svr_sock_ != INVALID_SOCKET) {
            ::listen(svr_sock_, SOMAXCONN);
        }
    }

private:
    bool process_and_close_socket(socket_t socket) override
    {
        bool served = false;
        if (t_refuse_connection) {
            [[maybe_unused]] const auto sent =
                ::send(socket, BUSY_ANSWER.data(), BUSY_ANSWER.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            int yes = 1;
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            served = serve_connection(socket);
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        return served;
    }

    bool serve_connection(int socket)
    {
        DeadlineStream stream(socket);
        bool served = false;
        for (std::size_t left = KEEP_ALIVE_MAX_REQUESTS; left > 0; --left) {
            // Only a kept-alive connection between requests may be displaced: a new one is
            // about to send its first request, and the short wait while full bounds it.
            const bool kept_alive = left < KEEP_ALIVE_MAX_REQUESTS;
            if (!stream.has_buffered() && !wait_for_next_request(socket, kept_alive)) {
                break;
            }
            stream.start_request();
            bool closed = false;
            served = process_request(stream, left == 1, closed, nullptr);
            if (!served || closed) {
                break;
            }
        }
        return served;
    }

    /// Waits for the first byte of the next request while the server runs, the wait short while
    /// every worker is taken; a `displaceable` connection waits as one that a new one may close.
    bool wait_for_next_request(int socket, bool displaceable) const
    {
        if (!displaceable) {
            return wait_for_first_byte(socket);
        }
        const auto ticket = m_load->enter_idle(socket);
        const bool ready = wait_for_first_byte(socket);
        // A connection closed to make room ends here even when a request has just arrived on it.
        const bool kept = m_load->leave_idle(ticket);
        return ready && kept;
    }

    bool wait_for_first_byte(int socket) const
    {
        const auto since = Clock::now();
        bool ready = false;
        while (!ready && svr_sock_ != INVALID_SOCKET) {
            const auto wait = m_load->full() ? std::chrono::duration_cast<Clock::duration>(FULL_FIRST_BYTE_WAIT)
                                             : std::chrono::duration_cast<Clock::duration>(KEEP_ALIVE_TIMEOUT);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(since + wait - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            ready = wait_for(socket, POLLIN, std::min<std::chrono::milliseconds>(left, STOP_POLL_INTERVAL));
        }
        return ready;
    }

    std::shared_ptr<ServerLoad> m_load;
};

/// A fixed set of workers, one connection each. A connection that finds them all busy takes
/// the place of the connection idle longest, or, when none is idle, is handed to one thread
/// that refuses it at once, so slow clients never queue the others.
class BoundedTaskQueue final : public httplib::TaskQueue {
public:
    BoundedTaskQueue(std::size_t workers, std::shared_ptr<ServerLoad> load)
        : m_workers(workers), m_load(std::move(load))
    {
        for (std::size_t i = 0; i < workers; ++i) {
            m_threads.emplace_back([this] { work(m_jobs, false); });
        }
        m_threads.emplace_back([this] { work(m_refused, true); });
    }

    void enqueue(std::function<void()> job) override
    {
        bool refused = false;
        {
            std::lock_guard lock(m_mutex);
            // A displaced idle connection frees its worker at once, and that worker takes this job.
            refused = m_jobs.size() + m_busy >= m_workers && !m_load->close_oldest_idle();
            (refused ? m_refused : m_jobs).push_back(std::move(job));
            note_load();
        }
        // One waiter per job: waking every worker for each connection stalls the accepting thread.
        (refused ? m_refuser_ready : m_worker_ready).notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_worker_ready.notify_all();
        m_refuser_ready.notify_all();
        for (auto& thread : m_threads) {
            thread.join();
        }
        m_threads.clear();
    }

private:
    /// Called with the lock held.
    void note_load() { m_load->set_full(m_jobs.size() + m_busy >= m_workers); }

    void work(std::deque<std::function<void()>>& jobs, bool refusing)
    {
        t_refuse_connection = refusing;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                (refusing ? m_refuser_ready : m_worker_ready).wait(lock, [&] { return !jobs.empty() || m_stopping; });
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
                if (!refusing) {
                    ++m_busy;
                    note_load();
                }
            }
            job();
            if (!refusing) {
                std::lock_guard lock(m_mutex);
                --m_busy;
                note_load();
            }
        }
    }

    std::size_t m_workers;
    std::shared_ptr<ServerLoad> m_load;
    std::mutex m_mutex;
    std::condition_variable m_worker_ready;
    std::condition_variable m_refuser_ready;
    std::deque<std::function<void()>> m_jobs;
    std::deque<std::function<void()>> m_refused;
    std::size_t m_busy = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

/// The first value of a header when the request has exactly one of that name.
std::optional<std::string> single_header(const httplib::Request& request, const char* name)
{
    if (request.get_header_value_count(name) != 1) {
        return std::nullopt;
    }
    return request.get_header_value(name);
}

/// Installs the routes: one handler ahead of the library's own routing answers every request,
/// so paths are matched as sent and nothing of the library's pattern matching runs.
void build_taxii_router(TaxiiServerState state, httplib::Server& server)
{
    server.set_pre_routing_handler(
        [state = std::move(state)](const httplib::Request& request, httplib::Response& response) {
            try {
                std::optional<std::string> authorization;
                if (request.has_header("Authorization")) {
                    authorization = request.get_header_value("Authorization");
                }
                const RequestOrigin origin{single_header(request, "Host"), single_header(request, "X-Forwarded-Proto")};
                write_response(answer_taxii_request(state, request.method, request.target, authorization, origin),
                               response);
            } catch (const std::exception&) {
                response = httplib::Response();
                response.status = 500;
            }
            return httplib::Server::HandlerResponse::Handled;
        });
}

} // namespace

std::optional<std::string> taxii_api_key_from_env(const std::optional<std::string>& given)
{
    if (given) {
        return given;
    }
    return dotenv::utf8_variable(KEY_VARIABLE);
}

Result<TaxiiServerState> resolve_taxii_settings(const cli::TaxiiServeArgs& args)
{
    const auto key = taxii_api_key_from_env(args.api_key);
    std::optional<std::string> db_path = args.db_path;
    if (!db_path) {
        db_path = dotenv::utf8_variable(DB_PATH_VARIABLE);
    }
    if (!db_path) {
        return fail(std::string(NO_DB_PATH_MESSAGE));
    }
    TaxiiServerState state;
    state.db_path = std::make_shared<const std::string>(std::move(*db_path));
    if (key) {
        state.api_key = std::make_shared<const std::string>(*key);
    }
    state.base_url = std::make_shared<const std::string>("http://" + args.bind);
    state.readers = make_store_readers(*state.db_path);
    return state;
}

Result<BindAddress> parse_bind_address(std::string_view text)
{
    BindAddress address;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return invalid_bind("expected [IPv6 address]:port");
        }
        const std::string host(text.substr(1, close - 1));
        in6_addr parsed{};
        if (inet_pton(AF_INET6, host.c_str(), &parsed) != 1) {
            return invalid_bind("invalid IPv6 address");
        }
        std::array<char, INET6_ADDRSTRLEN> canonical{};
        if (inet_ntop(AF_INET6, &parsed, canonical.data(), canonical.size()) == nullptr) {
            return invalid_bind("invalid IPv6 address");
        }
        address.host = canonical.data();
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return invalid_bind("expected an IP address and a port");
        }
        const std::string host(text.substr(0, colon));
        in_addr parsed{};
        if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
            return invalid_bind("invalid IP address syntax");
        }
        std::array<char, INET_ADDRSTRLEN> canonical{};
        if (inet_ntop(AF_INET, &parsed, canonical.data(), canonical.size()) == nullptr) {
            return invalid_bind("invalid IP address syntax");
        }
        address.host = canonical.data();
        port_text = text.substr(colon + 1);
    }
    const auto port = parse_port(port_text);
    if (!port) {
        return invalid_bind("invalid port");
    }
    address.port = *port;
    const bool is_v6 = address.host.find(':') != std::string::npos;
    address.canonical =
        is_v6 ? fmt::format("[{}]:{}", address.host, address.port) : fmt::format("{}:{}", address.host, address.port);
    return address;
}

// ---- The listener ---------------------------------------------------------------------------

Result<std::unique_ptr<TaxiiServer>> TaxiiServer::bind(TaxiiServerState state, const BindAddress& address)
{
    std::unique_ptr<TaxiiServer> server(new TaxiiServer());
    auto http = std::make_unique<TaxiiHttpServer>();
    http->new_task_queue = [load = http->load()] { return new BoundedTaskQueue(WORKER_COUNT, load); };
    server->m_server = std::move(http);
    server->m_server->set_tcp_nodelay(true);
    server->m_server->set_read_timeout(READ_TIMEOUT);
    server->m_server->set_write_timeout(WRITE_TIMEOUT);
    server->m_server->set_keep_alive_timeout(KEEP_ALIVE_TIMEOUT.count());
    server->m_server->set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
    // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, with which a second
    // server binds a port that is already taken and silently shares it.
    server->m_server->set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // No route takes a request body; larger ones are refused before they are read whole.
    server->m_server->set_payload_max_length(MAX_REQUEST_BODY_BYTES);
    build_taxii_router(std::move(state), *server->m_server);

    errno = 0;
    int port = -1;
    if (address.port == 0) {
        port = server->m_server->bind_to_any_port(address.host);
    } else if (server->m_server->bind_to_port(address.host, address.port)) {
        port = address.port;
    }
    if (port < 0) {
        const int code = errno;
        std::vector<std::string> causes;
        if (code != 0) {
            causes.push_back(std::system_category().message(code));
        }
        return fail(Error(fmt::format(CANNOT_LISTEN_MESSAGE, address.canonical), std::move(causes)));
    }
    server->m_port = port;
    static_cast<TaxiiHttpServer&>(*server->m_server).widen_backlog();
    return server;
}

TaxiiServer::~TaxiiServer() { stop(); }

Status TaxiiServer::serve()
{
    m_serving = true;
    if (m_stop_requested) {
        m_serving = false;
        return {};
    }
    const bool ended_cleanly = m_server->listen_after_bind();
    m_serving = false;
    if (!ended_cleanly && !m_stop_requested) {
        return fail("the TAXII server stopped accepting connections");
    }
    return {};
}

void TaxiiServer::stop()
{
    m_stop_requested = true;
    // A serve() that has begun but not yet started listening would miss a stop made now.
    while (m_serving && !m_server->is_running()) {
        std::this_thread::yield();
    }
    m_server->stop();
}

Status serve_taxii(const cli::TaxiiServeArgs& args)
{
    auto state = resolve_taxii_settings(args);
    if (!state) {
        return fail(state.error());
    }
    auto address = parse_bind_address(args.bind);
    if (!address) {
        return fail(address.error());
    }
    const bool open = !state->api_key;
    auto server = TaxiiServer::bind(std::move(*state), *address);
    if (!server) {
        return fail(server.error());
    }
    // Only a bound listener is announced: a user who reads the banner can reach the server.
    console::out_line(fmt::format(BANNER, address->canonical));
    if (open) {
        console::err_line(OPEN_SERVER_WARNING);
    }
    return (*server)->serve();
}

} // namespace vorna::exchange
