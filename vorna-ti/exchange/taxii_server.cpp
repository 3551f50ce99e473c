#include "exchange/taxii.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

// The connection loop below overrides the library's private Server::process_and_close_socket and
// reads its svr_sock_, both as cpp-httplib 0.11 has them. A newer version may rename them, or
// change what listen_internal does around them (how it accepts, hands sockets to the task queue
// and stops): review those three against its source before widening the range that
// cmake/dependencies.cmake accepts.
static_assert(std::string_view(CPPHTTPLIB_VERSION).substr(0, 5) == "0.11.",
              "review TaxiiHttpServer's override of process_and_close_socket and its use of svr_sock_ "
              "against this cpp-httplib version's Server::listen_internal");

#include "exchange/head_framing.h"
#include "platform/console.h"
#include "platform/dotenv.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"

namespace vorna::exchange {

namespace {

constexpr std::string_view KEY_VARIABLE = "VORNA_TAXII_API_KEY";
constexpr std::string_view DB_PATH_VARIABLE = "VORNA_TI_DB";
constexpr std::string_view NO_DB_PATH_MESSAGE = "VORNA_TI_DB not set and no --db-path given";
constexpr std::string_view INVALID_BIND_MESSAGE = "invalid --bind";
constexpr std::string_view INVALID_KEY_OPTION_MESSAGE = "invalid --api-key";
constexpr std::string_view INVALID_KEY_VARIABLE_MESSAGE = "invalid VORNA_TAXII_API_KEY";
constexpr std::string_view BLANK_KEY_REASON = "the key is only white space, which no client can send as a bearer token";
constexpr std::string_view EMPTY_KEY_REASON = "the key is empty, which no client can send as a bearer token";
constexpr std::string_view KEY_BYTE_REASON =
    "the key holds the byte 0x{:02X}, and the server refuses every Authorization "
    "value that holds a byte other than printable ASCII or a tab";
constexpr std::string_view KEY_LENGTH_REASON =
    "the key is {} bytes long, longer than the {} bytes that a client's line \"Authorization: Bearer KEY\" can carry";
constexpr std::string_view KEY_PERCENT_REASON =
    "the key holds a percent escape (a percent sign followed by two hex digits, or by u and four), which the server "
    "decodes in every Authorization value, so the key as written never matches";
constexpr std::string_view CANNOT_LISTEN_MESSAGE = "cannot listen on {}";
constexpr std::string_view BANNER = "Vorna TAXII listening on http://{}";

constexpr std::string_view OPEN_SERVER_WARNING =
    "[!] No TAXII API key is set: the server answers every client without a key";

constexpr std::size_t MAX_REQUEST_BODY_BYTES = 64 * 1024;

/// What precedes the key in the field line that carries it, as clients send it, and what ends
/// that line.
constexpr std::string_view KEY_LINE_PREFIX = "Authorization: Bearer ";
constexpr std::size_t LINE_END_BYTES = 2;
/// The longest key a client can send: the library reads no field line of more than
/// CPPHTTPLIB_HEADER_MAX_LENGTH bytes, its CR LF included.
constexpr std::size_t MAX_KEY_BYTES = CPPHTTPLIB_HEADER_MAX_LENGTH - KEY_LINE_PREFIX.size() - LINE_END_BYTES;
// The head bound leaves room for the longest request line and field line that the library
// reads, and for more fields: the field line bounds the key, not the head.
static_assert(MAX_HEAD_BYTES >= CPPHTTPLIB_REQUEST_URI_MAX_LENGTH + 2 * CPPHTTPLIB_HEADER_MAX_LENGTH,
              "a request head must be able to carry the longest key beside a long request line");

constexpr std::string_view HTTP_1_0 = "HTTP/1.0";
constexpr std::string_view HTTP_1_1 = "HTTP/1.1";

constexpr int BAD_REQUEST_STATUS = 400;
constexpr int HEAD_TOO_LARGE_STATUS = 431;

constexpr std::string_view STOPPED_ACCEPTING_MESSAGE = "the TAXII server stopped accepting connections";
constexpr std::string_view ENDED_LINE = "[!] TAXII server ended: ";
constexpr std::string_view ENDED_BY_SIGNAL_LINE = "[!] TAXII server ended by signal ";
constexpr std::string_view CONNECTION_FAILED_LINE = "[!] TAXII connection ended by a failure: {}";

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

/// What a worker's connection is doing, as the accepting thread sees it when every worker is
/// taken. Only `Waiting` and `Reading` connections may be shut to make room; `Closing` and
/// `Closed` are the shutting thread's own.
enum class Phase : std::uint64_t {
    Vacant,   ///< no connection
    Handling, ///< a whole request is being answered
    Waiting,  ///< kept alive, waiting for the first byte of its next request
    Reading,  ///< reading a request, or waiting for the first byte of a new connection
    Closing,  ///< being shut to make room
    Closed,   ///< shut to make room; its worker ends it
};

/// A request that has sent nothing for this long is stalled, and so is one begun this long ago.
constexpr auto STALLED_SILENCE = std::chrono::seconds(1);
constexpr auto STALLED_REQUEST_AGE = std::chrono::seconds(3);
/// For a new connection whose whole request head has arrived, a request still incomplete after
/// this short time is no better than an idle connection.
constexpr auto PARTIAL_REQUEST_AGE = std::chrono::milliseconds(250);
/// How long the refusing thread looks for the whole head of a new connection's request, while
/// few connections wait for it; with more, it only looks at what has arrived.
constexpr auto WHOLE_HEAD_WAIT = std::chrono::milliseconds(10);
constexpr std::size_t WHOLE_HEAD_WAIT_QUEUE = 8;
constexpr auto HEAD_PEEK_INTERVAL = std::chrono::milliseconds(1);

/// The time of the connection slots, in nanoseconds: the coarse monotonic clock, which a few
/// milliseconds of resolution serve and which costs less to read on every request.
std::int64_t now_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// The connection of one worker. The worker changes its phase without a lock; the accepting
/// thread claims a waiting or stalled connection by compare-and-swap on the same word, which
/// also counts every change, so a connection that has moved on since it was looked at is never
/// taken for the one that was.
class ConnectionSlot {
public:
    /// A new connection on `socket`, reading from now.
    void open(int socket)
    {
        m_socket.store(socket, std::memory_order_relaxed);
        m_end_after_answer = false;
        stamp();
        m_word.store(word_of(Phase::Reading, count_of(m_word.load(std::memory_order_relaxed)) + 1),
                     std::memory_order_release);
    }

    /// Moves the connection to `next` (from now, for a wait or a read); false when it was shut
    /// to make room, after which the socket is the worker's alone again.
    bool move_to(Phase next)
    {
        if (next == Phase::Waiting || next == Phase::Reading) {
            stamp();
        }
        auto current = m_word.load(std::memory_order_acquire);
        for (;;) {
            if (phase_of(current) == Phase::Closing || phase_of(current) == Phase::Closed) {
                while (phase_of(m_word.load(std::memory_order_acquire)) != Phase::Closed) {
                    std::this_thread::yield();
                }
                return false;
            }
            if (m_word.compare_exchange_weak(current, word_of(next, count_of(current) + 1), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
                return true;
            }
        }
    }

    /// Whether the router has taken the current request; a request answered by the library
    /// alone (one it could not read) never reaches it.
    [[nodiscard]] bool handling() const { return phase_of(m_word.load(std::memory_order_acquire)) == Phase::Handling; }

    /// Whether the connection from `peer_port` waits for bytes of a request: kept alive
    /// between two, or reading one. The time its wait or request began is set before it is
    /// seen so.
    [[nodiscard]] bool awaiting_bytes_from(int peer_port) const
    {
        const auto phase = phase_of(m_word.load(std::memory_order_acquire));
        if (phase != Phase::Waiting && phase != Phase::Reading) {
            return false;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_socket.load(std::memory_order_relaxed), reinterpret_cast<sockaddr*>(&address), &length) !=
            0) {
            return false;
        }
        if (address.ss_family == AF_INET) {
            return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port) == peer_port;
        }
        return address.ss_family == AF_INET6 &&
               ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port) == peer_port;
    }

    /// Notes that a byte of the request arrived.
    void note_byte() { m_last_byte.store(now_ns(), std::memory_order_relaxed); }

    /// Marks the current request as the connection's last: its answer says close, and the
    /// bytes after its head are not read as another request.
    void end_after_answer() { m_end_after_answer = true; }

    /// Whether the current request ends the connection; clears the mark for the next one.
    bool take_end_after_answer() { return std::exchange(m_end_after_answer, false); }

    /// The verdict on the current request's head, as far as it has been read.
    [[nodiscard]] HeadFraming& head() { return m_head; }

    /// When a connection that may be shut began its wait or request, if it may be shut now.
    [[nodiscard]] std::optional<std::pair<std::uint64_t, std::int64_t>> shuttable(std::int64_t now,
                                                                                  Clock::duration stalled_age) const
    {
        const auto word = m_word.load(std::memory_order_acquire);
        const auto since = m_since.load(std::memory_order_relaxed);
        const auto phase = phase_of(word);
        const bool stalled = phase == Phase::Reading &&
                             (now - m_last_byte.load(std::memory_order_relaxed) > nanoseconds(STALLED_SILENCE) ||
                              now - since > nanoseconds(stalled_age));
        if (phase == Phase::Waiting || stalled) {
            return std::make_pair(word, since);
        }
        return std::nullopt;
    }

    /// Shuts the connection when it is still as `word` saw it, which wakes its worker to end
    /// it; false when it has moved on.
    bool shut(std::uint64_t word)
    {
        auto expected = word;
        if (!m_word.compare_exchange_strong(expected, word_of(Phase::Closing, count_of(word) + 1),
                                            std::memory_order_acq_rel)) {
            return false;
        }
        ::shutdown(m_socket.load(std::memory_order_relaxed), SHUT_RDWR);
        m_word.store(word_of(Phase::Closed, count_of(word) + 2), std::memory_order_release);
        return true;
    }

private:
    static constexpr unsigned PHASE_BITS = 8;
    static std::uint64_t word_of(Phase phase, std::uint64_t count)
    {
        return (count << PHASE_BITS) | static_cast<std::uint64_t>(phase);
    }
    static Phase phase_of(std::uint64_t word) { return static_cast<Phase>(word & ((1U << PHASE_BITS) - 1)); }
    static std::uint64_t count_of(std::uint64_t word) { return word >> PHASE_BITS; }
    static std::int64_t nanoseconds(Clock::duration span)
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    }

    void stamp()
    {
        const auto now = now_ns();
        m_since.store(now, std::memory_order_relaxed);
        m_last_byte.store(now, std::memory_order_relaxed);
    }

    std::atomic<std::uint64_t> m_word{0};
    std::atomic<int> m_socket{-1};
    std::atomic<std::int64_t> m_since{0};
    std::atomic<std::int64_t> m_last_byte{0};
    // Only the worker that owns the connection reads and writes these.
    bool m_end_after_answer = false;
    HeadFraming m_head;
};

/// The slot of the worker running on this thread; none on the thread that refuses connections.
thread_local ConnectionSlot* t_slot = nullptr;

/// The status that refuses the head of `request` read on this thread, or none when it may be
/// answered: 431 when it is too large; 400 when it breaks HTTP's grammar, frames the request
/// in a way that readers of HTTP may take apart differently (more than one Content-Length,
/// transfer codings that do not end in chunked or on an HTTP/1.0 request), or is an HTTP/1.1
/// request without a Host.
std::optional<int> head_refusal(const httplib::Request& request);

/// Takes an expectation of 100 Continue from the request before the library answers it: kept
/// only for an HTTP/1.1 request whose head the router will not refuse. An HTTP/1.0 client need
/// not know the interim answer, and a head refused gets its final answer at once.
void judge_expectation(httplib::Request& request)
{
    if (request.version != HTTP_1_1 || head_refusal(request)) {
        request.headers.erase("Expect");
    }
}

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

/// What the workers and the task queue share: one slot per worker, and whether every worker is
/// taken. When a new connection finds every worker taken, the connection that has waited
/// longest between requests, or whose request has stalled longest, is shut to make room.
class ServerLoad {
public:
    [[nodiscard]] ConnectionSlot& slot(std::size_t worker) { return m_slots.at(worker); }

    /// Shuts the waiting or stalled connection that began its wait or request first; false when
    /// there is none. A request is stalled when nothing came for a second or it began longer
    /// than `stalled_age` ago. Called with the task queue's lock held.
    bool shut_oldest_waiting(Clock::duration stalled_age)
    {
        for (std::size_t attempt = 0; attempt < WORKER_COUNT; ++attempt) {
            const auto now = now_ns();
            ConnectionSlot* oldest = nullptr;
            std::pair<std::uint64_t, std::int64_t> oldest_seen{};
            for (auto& slot : m_slots) {
                const auto seen = slot.shuttable(now, stalled_age);
                if (seen && (oldest == nullptr || seen->second < oldest_seen.second)) {
                    oldest = &slot;
                    oldest_seen = *seen;
                }
            }
            if (oldest == nullptr) {
                return false;
            }
            // A connection that went on to a request meanwhile is no longer a candidate: look again.
            if (oldest->shut(oldest_seen.first)) {
                return true;
            }
        }
        return false;
    }

    /// Whether a worker holds the connection from `peer_port`, waiting for bytes of a request.
    [[nodiscard]] bool awaiting_bytes_from(int peer_port) const
    {
        return std::any_of(m_slots.begin(), m_slots.end(),
                           [peer_port](const ConnectionSlot& slot) { return slot.awaiting_bytes_from(peer_port); });
    }

    [[nodiscard]] bool full() const { return m_full.load(std::memory_order_relaxed); }
    void set_full(bool full) { m_full.store(full, std::memory_order_relaxed); }

    /// Connections waiting to be refused behind the one being refused now.
    [[nodiscard]] std::size_t refusals_waiting() const { return m_refusals_waiting.load(std::memory_order_relaxed); }
    void set_refusals_waiting(std::size_t count) { m_refusals_waiting.store(count, std::memory_order_relaxed); }

    /// Set by the task queue while it runs: gives `job` (a new connection whose whole request
    /// head has arrived) a worker, shutting a connection that waits between requests or whose
    /// request is still partial after a short time; false when there is none.
    std::function<bool(std::function<void()>)> make_room;

private:
    std::array<ConnectionSlot, WORKER_COUNT> m_slots;
    std::atomic<std::size_t> m_refusals_waiting{0};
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
        // Past the byte that got a head refused the library finds the input at its end: it
        // answers the head as one it cannot read, and nothing more of it is read or kept.
        if (t_slot != nullptr && t_slot->head().refused()) {
            return 0;
        }
        if (!has_buffered()) {
            if (Clock::now() >= m_deadline) {
                return -1;
            }
            // Mostly the bytes are there already (the connection loop waited for them): take
            // them without asking the system first.
            ssize_t got = receive(MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!is_readable()) {
                    return -1;
                }
                got = receive(0);
            }
            if (got <= 0) {
                return got;
            }
            if (t_slot != nullptr) {
                t_slot->note_byte();
            }
            m_offset = 0;
            m_size = static_cast<std::size_t>(got);
        }
        const std::size_t taken = std::min(size, m_size - m_offset);
        std::memcpy(ptr, m_buffer.data() + m_offset, taken);
        if (t_slot != nullptr) {
            t_slot->head().take(std::string_view(ptr, taken));
        }
        m_offset += taken;
        return static_cast<ssize_t>(taken);
    }

    /// Sends what the socket takes at once; only when it takes nothing does it wait for room,
    /// as long as one write may wait.
    ssize_t write(const char* ptr, size_t size) override
    {
        for (;;) {
            const ssize_t sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                return sent;
            }
            if (errno == EINTR) {
                continue;
            }
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !is_writable()) {
                return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { endpoint(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endpoint(true, ip, port); }
    socket_t socket() const override { return m_socket; }

private:
    ssize_t receive(int flags)
    {
        ssize_t got = 0;
        do {
            got = ::recv(m_socket, m_buffer.data(), m_buffer.size(), flags);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    /// An address of the connection and its port, looked up once per connection.
    struct Endpoint {
        std::string ip;
        int port = 0;
    };

    void endpoint(bool local, std::string& ip, int& port) const
    {
        auto& known = local ? m_local : m_remote;
        if (!known) {
            known = look_up_endpoint(local);
        }
        if (known) {
            ip = known->ip;
            port = known->port;
        }
    }

    [[nodiscard]] std::optional<Endpoint> look_up_endpoint(bool local) const
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if ((local ? ::getsockname(m_socket, raw, &length) : ::getpeername(m_socket, raw, &length)) != 0) {
            return std::nullopt;
        }
        Endpoint found;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
            found.port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
            found.port = ntohs(v6->sin6_port);
        }
        found.ip = text.data();
        return found;
    }

    int m_socket;
    mutable std::optional<Endpoint> m_local;
    mutable std::optional<Endpoint> m_remote;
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
        if (t_slot == nullptr) {
            // A client that sent its whole request head at once is not kept out by connections
            // that have sent part of one for longer than a short time.
            const auto wait =
                m_load->refusals_waiting() < WHOLE_HEAD_WAIT_QUEUE ? WHOLE_HEAD_WAIT : std::chrono::milliseconds(0);
            if (has_whole_head(socket, wait) && m_load->make_room &&
                m_load->make_room([this, socket] { process_and_close_socket(socket); })) {
                return true;
            }
            [[maybe_unused]] const auto sent =
                ::send(socket, BUSY_ANSWER.data(), BUSY_ANSWER.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            int yes = 1;
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            t_slot->open(socket);
            // A failure on one connection ends that connection, never the worker or the server.
            try {
                served = serve_connection(*t_slot, socket);
            } catch (const std::exception& error) {
                console::err_line(text::escape_controls(fmt::format(CONNECTION_FAILED_LINE, error.what())));
            } catch (...) {
                console::err_line(fmt::format(CONNECTION_FAILED_LINE, "unknown failure"));
            }
            // After this the slot's socket is no longer shut by another thread: it can be closed.
            t_slot->move_to(Phase::Vacant);
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        return served;
    }

    bool serve_connection(ConnectionSlot& slot, int socket)
    {
        DeadlineStream stream(socket);
        bool served = false;
        for (std::size_t left = KEEP_ALIVE_MAX_REQUESTS; left > 0; --left) {
            // A new connection is reading from the start; a kept-alive one waits between
            // requests, and either may be shut to make room (the router marks a whole request).
            const bool kept_alive = left < KEEP_ALIVE_MAX_REQUESTS;
            if (kept_alive && !stream.has_buffered()) {
                if (!slot.move_to(Phase::Waiting) || !wait_for_first_byte(socket)) {
                    break;
                }
            }
            if (kept_alive && !slot.move_to(Phase::Reading)) {
                break;
            }
            if (!kept_alive && !wait_for_first_byte(socket)) {
                break;
            }
            stream.start_request();
            slot.head().start();
            bool closed = false;
            served = process_request(stream, left == 1, closed, judge_expectation);
            // After a request that the router never saw, or one whose body nothing read, the
            // bytes that follow cannot be told from a new request: its answer said close (see
            // build_taxii_router), and so it is.
            if (!served || closed || !slot.handling() || slot.take_end_after_answer()) {
                break;
            }
        }
        return served;
    }

    /// Whether the whole head of a request has arrived on `socket` within `wait`, left unread.
    static bool has_whole_head(int socket, std::chrono::milliseconds wait)
    {
        std::array<char, READ_BUFFER_BYTES> peeked{};
        const auto until = Clock::now() + wait;
        for (;;) {
            const auto got = ::recv(socket, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
            if (got > 0 && std::string_view(peeked.data(), static_cast<std::size_t>(got)).find("\r\n\r\n") !=
                               std::string_view::npos) {
                return true;
            }
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
                Clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(HEAD_PEEK_INTERVAL);
        }
    }

    /// Waits for the first byte of the next request while the server runs, the wait short while
    /// every worker is taken.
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
/// the place of the connection that has waited longest between requests or stalled longest in
/// one, or, when there is none, is handed to one thread that refuses it at once, so slow
/// clients never queue the others.
class BoundedTaskQueue final : public httplib::TaskQueue {
public:
    BoundedTaskQueue(std::size_t workers, std::shared_ptr<ServerLoad> load)
        : m_workers(std::min(workers, WORKER_COUNT)), m_load(std::move(load))
    {
        m_load->make_room = [this](std::function<void()> job) { return take_with_room(std::move(job)); };
        try {
            for (std::size_t i = 0; i < m_workers; ++i) {
                m_threads.emplace_back([this, i] { work(m_jobs, &m_load->slot(i)); });
            }
            m_threads.emplace_back([this] { work(m_refused, nullptr); });
        } catch (...) {
            // Threads already started must be joined before the error leaves, or it ends the process.
            shutdown();
            throw;
        }
    }

    void enqueue(std::function<void()> job) override
    {
        bool refused = false;
        {
            std::lock_guard lock(m_mutex);
            // A displaced idle connection frees its worker at once, and that worker takes this job.
            refused = m_jobs.size() + m_busy >= m_workers && !m_load->shut_oldest_waiting(STALLED_REQUEST_AGE);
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
        // Only the refusing thread calls it, and that has ended.
        m_load->make_room = nullptr;
    }

private:
    /// Queues `job` when a worker is free or one can be freed for a new connection with a whole
    /// request; false otherwise.
    bool take_with_room(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping ||
                (m_jobs.size() + m_busy >= m_workers && !m_load->shut_oldest_waiting(PARTIAL_REQUEST_AGE))) {
                return false;
            }
            m_jobs.push_back(std::move(job));
            note_load();
        }
        m_worker_ready.notify_one();
        return true;
    }

    /// Called with the lock held.
    void note_load() { m_load->set_full(m_jobs.size() + m_busy >= m_workers); }

    void work(std::deque<std::function<void()>>& jobs, ConnectionSlot* slot)
    {
        t_slot = slot;
        const bool refusing = slot == nullptr;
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
                if (refusing) {
                    m_load->set_refusals_waiting(jobs.size());
                } else {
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

/// Makes the library's answer to `request` say "Connection: close". The library chooses
/// between close and keep-alive after the handlers, from the request it passes them: its own
/// object, in which only that header is set.
void answer_with_close(const httplib::Request& request)
{
    auto& last = const_cast<httplib::Request&>(request);
    last.headers.erase("Connection");
    last.headers.emplace("Connection", "close");
}

std::optional<int> head_refusal(const httplib::Request& request)
{
    if (t_slot == nullptr) {
        return std::nullopt;
    }
    const auto& head = t_slot->head();
    if (head.verdict() == HeadVerdict::TooLarge) {
        return HEAD_TOO_LARGE_STATUS;
    }
    // An HTTP/1.1 request names its host; an HTTP/1.0 one cannot frame a body by transfer
    // codings, and one that tries leaves where it ends unknown.
    if (head.verdict() == HeadVerdict::Malformed || request.get_header_value_count("Content-Length") > 1 ||
        (request.version == HTTP_1_1 && !head.has_host()) || (request.version == HTTP_1_0 && head.transfer_coded())) {
        return BAD_REQUEST_STATUS;
    }
    return std::nullopt;
}

/// Whether `request` carries a body. The router answers from the head alone and reads none.
bool carries_body(const httplib::Request& request)
{
    return (t_slot != nullptr && t_slot->head().transfer_coded()) || request.has_header("Transfer-Encoding") ||
           (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

/// Installs the routes: one handler ahead of the library's own routing answers every request,
/// so paths are matched as sent and nothing of the library's pattern matching runs.
void build_taxii_router(TaxiiServerState state, httplib::Server& server)
{
    server.set_pre_routing_handler(
        [state = std::move(state)](const httplib::Request& request, httplib::Response& response) {
            const auto refusal = head_refusal(request);
            const bool in_doubt = refusal.has_value();
            // The request is whole: its connection is no longer one that may be shut to make room.
            if (t_slot != nullptr) {
                t_slot->move_to(Phase::Handling);
                if (carries_body(request) || in_doubt) {
                    answer_with_close(request);
                    t_slot->end_after_answer();
                }
            }
            // Where the request ends is in doubt, or its head is too large, so nothing after
            // its head is read: it is answered once, as one the server cannot read.
            if (in_doubt) {
                response.status = *refusal;
                return httplib::Server::HandlerResponse::Handled;
            }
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
    // The library answers a request line or header block it cannot read (400, or 414 for a
    // target too long) without the router and would then read on after it as if a new
    // request began there. Such an answer closes the connection instead. A head cut short at
    // its bound is one the library could not read; its answer says why.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& request, httplib::Response& response) {
            if (t_slot != nullptr && !t_slot->handling()) {
                answer_with_close(request);
                if (response.status == BAD_REQUEST_STATUS && t_slot->head().verdict() == HeadVerdict::TooLarge) {
                    response.status = HEAD_TOO_LARGE_STATUS;
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }));
}

} // namespace

std::optional<std::string> taxii_api_key_from_env(const std::optional<std::string>& given)
{
    if (given) {
        return given;
    }
    // Taken as the bytes it holds: a key that is not UTF-8 is still a key, which the settings
    // refuse, and never leaves the server open.
    const char* key = std::getenv(std::string(KEY_VARIABLE).c_str());
    if (key == nullptr || *key == '\0') {
        return std::nullopt;
    }
    return std::string(key);
}

namespace {

/// Why no client can send `key` so that the key check passes it, when none can.
std::optional<std::string> unsendable_key_reason(std::string_view key)
{
    for (const char byte : key) {
        if (!authorization_byte_allowed(static_cast<unsigned char>(byte))) {
            return fmt::format(KEY_BYTE_REASON, static_cast<unsigned char>(byte));
        }
    }
    if (key.size() > MAX_KEY_BYTES) {
        return fmt::format(KEY_LENGTH_REASON, key.size(), MAX_KEY_BYTES);
    }
    // The library decodes percent escapes in every field value before the key check sees it.
    if (httplib::detail::decode_url(std::string(key), false) != key) {
        return std::string(KEY_PERCENT_REASON);
    }
    return std::nullopt;
}

} // namespace

Result<TaxiiServerState> resolve_taxii_settings(const cli::TaxiiServeArgs& args)
{
    auto key = taxii_api_key_from_env(args.api_key);
    // Header values reach the key check without their surrounding white space, and a client
    // sends one blank after the scheme word: a key with white space at an end would turn every
    // client away, and one of nothing else, or none at all, cannot be sent.
    const auto invalid_key = args.api_key ? INVALID_KEY_OPTION_MESSAGE : INVALID_KEY_VARIABLE_MESSAGE;
    if (key && text::is_blank(*key)) {
        return fail(Error(std::string(invalid_key), {std::string(key->empty() ? EMPTY_KEY_REASON : BLANK_KEY_REASON)}));
    }
    if (key) {
        key = std::string(text::trim(*key));
        if (auto reason = unsendable_key_reason(*key)) {
            return fail(Error(std::string(invalid_key), {std::move(*reason)}));
        }
    }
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

namespace {

/// Writes `parts` to standard error with plain writes, as a signal handler may.
void write_error(std::initializer_list<std::string_view> parts)
{
    for (const auto part : parts) {
        std::size_t done = 0;
        while (done < part.size()) {
            const auto wrote = ::write(STDERR_FILENO, part.data() + done, part.size() - done);
            if (wrote <= 0 && errno != EINTR) {
                return;
            }
            done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
        }
    }
}

extern "C" void report_fatal_signal(int signal_number)
{
    const char* name = ::sigabbrev_np(signal_number);
    write_error({ENDED_BY_SIGNAL_LINE, "SIG", name != nullptr ? name : "?", "\n"});
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

[[noreturn]] void report_termination()
{
    std::string reason = "a failure outside any request";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "an unknown exception";
        }
    }
    write_error({ENDED_LINE, text::escape_controls(reason), "\n"});
    std::_Exit(INTERNAL_FAULT_STATUS);
}

/// Makes every way the serving process can end say why on standard error, and gives it room
/// for its connections: a peer that closes early never ends it through SIGPIPE, a fault or an
/// abort is named before the process dies of it, and the descriptor limit is raised to the
/// most the system allows.
void guard_server_process()
{
    ::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(report_termination);
    struct sigaction fatal {};
    fatal.sa_handler = report_fatal_signal;
    fatal.sa_flags = SA_RESETHAND;
    sigemptyset(&fatal.sa_mask);
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        ::sigaction(signal_number, &fatal, nullptr);
    }
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

} // namespace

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

bool TaxiiServer::awaits_bytes_from(int peer_port) const
{
    return static_cast<const TaxiiHttpServer&>(*m_server).load()->awaiting_bytes_from(peer_port);
}

Status TaxiiServer::serve()
{
    m_serving = true;
    if (m_stop_requested) {
        m_serving = false;
        return {};
    }
    errno = 0;
    const bool ended_cleanly = m_server->listen_after_bind();
    // The library ends its accepting loop on an error of accept() other than a full table of
    // descriptors, and leaves that error in errno.
    const int code = errno;
    m_serving = false;
    if (!ended_cleanly && !m_stop_requested) {
        std::vector<std::string> causes;
        if (code != 0) {
            causes.push_back(std::system_category().message(code));
        }
        return fail(Error(std::string(STOPPED_ACCEPTING_MESSAGE), std::move(causes)));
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
    guard_server_process();
    bound_store_readers_memory();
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
