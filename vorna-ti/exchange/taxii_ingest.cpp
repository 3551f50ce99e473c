#include "exchange/taxii_ingest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "cli/number.h"
#include "exchange/bounded_json.h"
#include "platform/console.h"
#include "platform/dotenv.h"
#include "platform/stop_signals.h"
#include "platform/terminal_text.h"
#include "store/connection.h"
#include "store/sites.h"
#include "web/json_member.h"
#include "web/url.h"

namespace vorna::exchange {

namespace {

/// A server that does not page sends a whole collection in one answer (the public ATT&CK
/// collection is tens of MiB), so this client takes far larger bodies than the shared one.
constexpr std::size_t MAX_TAXII_BODY_BYTES = std::size_t{256} << 20;

constexpr std::string_view STIX_OBJECTS_TYPE_INDEX_SQL =
    "CREATE INDEX IF NOT EXISTS idx_stix_objects_type ON stix_objects(type)";

/// The staging database: a private temporary file, kept out of memory whatever the build's
/// default, that takes a pull's rows without a lock on the store. Its journal stays in memory
/// and nothing is synced: the file is thrown away with the connection.
constexpr std::string_view ATTACH_STAGING_SQL = "PRAGMA temp_store = FILE; ATTACH DATABASE '' AS staging; "
                                                "PRAGMA staging.journal_mode = MEMORY; "
                                                "PRAGMA staging.synchronous = OFF; "
                                                "CREATE TABLE staging.pulled (id TEXT NOT NULL, type TEXT NOT NULL, "
                                                "raw TEXT NOT NULL)";

constexpr std::string_view STAGE_STIX_OBJECT_SQL = "INSERT INTO staging.pulled (id, type, raw) VALUES (?1, ?2, ?3)";

/// The staged rows after rowid ?1 up to rowid ?2, written in place, so that a row keeps its
/// rowid: the server pages this table by rowid, and a new rowid would show a re-pulled object
/// again to a client walking its pages meanwhile. Rows come in the order staged, so an id met
/// twice in a pull ends as it came last. (The WHERE clause also keeps the upsert clause from
/// being read as a join constraint.)
constexpr std::string_view MOVE_STAGED_SQL =
    "INSERT INTO main.stix_objects (id, type, raw) SELECT id, type, raw FROM staging.pulled "
    "WHERE rowid > ?1 AND rowid <= ?2 ORDER BY rowid "
    "ON CONFLICT(id) DO UPDATE SET type = excluded.type, raw = excluded.raw";

constexpr std::string_view LAST_STAGED_SQL = "SELECT ifnull(max(rowid), 0) FROM staging.pulled";

/// The connection is the pull's own and copies the store's log itself.
constexpr std::string_view MANUAL_LOG_COPY_SQL = "PRAGMA wal_autocheckpoint = 0";

constexpr std::string_view HTTP_FAILURE = "HTTP {} for {}: {}";
constexpr std::string_view JSON_FAILURE = "JSON decode failed for {}: {}\nBody: {}";
constexpr std::string_view BAD_MORE = "invalid objects answer from {}: \"more\" is {}, expected true or false";
constexpr std::string_view READING_STOPPED = "reading stopped";
constexpr std::string_view PULL_STOPPED = "the pull stopped after {} objects in {} pages; nothing was stored";
constexpr std::string_view MOVE_STOPPED =
    "the pull stopped after {} objects in {} pages; {} of them were stored, pull again to complete it";
constexpr std::string_view STOPPED_BY_SIGNAL = "stopped by signal {}";
constexpr std::string_view NO_NEXT = "the server said more objects follow but gave no \"next\" at {}";
constexpr std::string_view NOTHING_NEW =
    "page {} at {} brought no object that this pull had not seen before: the server pages in a loop";
constexpr std::string_view TOO_MANY_OBJECTS =
    "the collection goes on beyond {} objects, more than one pull takes: the server seems never to stop paging";
constexpr std::string_view TOO_MANY_BYTES =
    "the collection's pages go on beyond {} bytes, more than one pull takes: the server seems never to stop paging";
constexpr std::string_view TOO_MANY_PAGES =
    "the collection goes on beyond {} pages, more than one pull takes: the server seems never to stop paging";
constexpr std::string_view TOO_LONG = "the pull went on beyond {} seconds, the longest one pull may take ({} sets it)";
constexpr std::string_view BAD_WHOLE_NUMBER = "{} is not a whole number of {} from 1 to {}";
constexpr std::string_view SKIPPED_LINE =
    "[!] TAXII: skipped {} entries of \"objects\" that are not STIX objects with a text id of at most {} characters";

/// The JSON failure of an answer, as every request of the run reports it.
Error json_failure(const std::string& url, std::string_view reason, std::string_view body)
{
    return Error(
        fmt::format(JSON_FAILURE, http::display_url(url), http::body_excerpt(reason), http::body_excerpt(body)));
}

/// One GET with the TAXII headers, bounded by `timeout` besides the client's timeout (0: the
/// client's only); the body of a 2xx answer.
Result<std::string> fetch_taxii_body(const http::Client& client, const std::string& url,
                                     const std::optional<std::string>& authorization, std::chrono::milliseconds timeout)
{
    http::Request request;
    request.url = url;
    request.headers.emplace_back("Accept", std::string(TAXII_ACCEPT));
    if (authorization) {
        request.headers.emplace_back("Authorization", *authorization);
    }
    request.timeout = timeout;
    auto response = client.send(request);
    if (!response) {
        return fail(response.error());
    }
    if (response->status < 200 || response->status > 299) {
        return fail(fmt::format(HTTP_FAILURE, http::status_line(response->status), http::display_url(url),
                                http::body_excerpt(response->body)));
    }
    return std::move(response->body);
}

/// Thrown through the JSON reader to stop it when an entry's reader says so.
struct StopReading {};

/// The objects (id and "modified") a pull has met, as hashes, so that the set stays small
/// for the largest pull; a collision can only make a page look older than it is.
class SeenObjects {
public:
    /// Whether `object` was not met before in this pull.
    bool insert(const nlohmann::json& object)
    {
        std::string key = json_text_member(object, "id");
        key.push_back('\0');
        key += json_text_member(object, "modified");
        return m_hashes.insert(std::hash<std::string>{}(key)).second;
    }

private:
    std::unordered_set<std::size_t> m_hashes;
};

/// How far a pull got.
struct PullTally {
    std::size_t objects = 0; ///< STIX objects of the pages staged whole, repeats included
    std::size_t skipped = 0; ///< entries that are not STIX objects
    std::size_t pages = 0;   ///< pages read whole
    std::uint64_t bytes = 0;
};

/// What a stop signal (Ctrl+C, SIGTERM) does to a pull, which the signal's watch asks on its
/// own thread. Before the move the store holds nothing of the pull, so the pull ends at once,
/// even in the middle of a request, saying how far it got; during the move it is asked to
/// stop after whole objects, so that it can say how many it stored.
class PullStop {
public:
    /// Notes how far the pull got once a page is staged whole.
    void note_page(const PullTally& tally)
    {
        const std::lock_guard lock(m_mutex);
        m_objects = tally.objects;
        m_pages = tally.pages;
    }

    /// From now a signal asks the move to stop; when `moving` is false again, the pull has
    /// nothing left to stop and a signal only ends the run once it is over.
    void set_moving(bool moving)
    {
        const std::lock_guard lock(m_mutex);
        m_phase = moving ? Phase::Moving : Phase::Done;
    }

    /// Called on the watch's thread for each stop signal.
    void on_signal(int signal_number)
    {
        const std::lock_guard lock(m_mutex);
        if (m_phase == Phase::Moving) {
            // The run ends by the first signal, and says so.
            int none = 0;
            m_signal.compare_exchange_strong(none, signal_number);
            return;
        }
        if (m_phase == Phase::Done) {
            return;
        }
        // The run's thread may wait on the network for long: the report is written here, as
        // the program entry would have written it, and the staging file goes with the process.
        console::err_line(
            format_error_report(stopped_by(signal_number).with_context(fmt::format(PULL_STOPPED, m_objects, m_pages))));
        stop_signals::end_by(signal_number);
    }

    /// Whether the move may go on: the error of the signal that came during it, if any.
    [[nodiscard]] Status go_on() const
    {
        // The handler notes the signal before the watch's thread hands it here: a wait for the
        // store that the note cut short is already the signal's.
        int signal_number = m_signal.load();
        if (signal_number == 0) {
            signal_number = stop_signals::caught();
        }
        if (signal_number == 0) {
            return {};
        }
        return fail(stopped_by(signal_number));
    }

private:
    enum class Phase { Pulling, Moving, Done };

    static Error stopped_by(int signal_number)
    {
        return Error(fmt::format(STOPPED_BY_SIGNAL, stop_signals::name_of(signal_number)));
    }

    std::mutex m_mutex;
    Phase m_phase = Phase::Pulling;
    std::size_t m_objects = 0;
    std::size_t m_pages = 0;
    std::atomic<int> m_signal{0};
};

/// The time bound of one pull, from its first request: the time left for each request, and
/// the error of a pull that ran out of it.
class PullDeadline {
public:
    explicit PullDeadline(const TaxiiPullBounds& bounds)
        : m_clock(bounds.clock ? bounds.clock : [] { return std::chrono::steady_clock::now(); }),
          m_bound(bounds.max_duration),
          m_end(m_clock() + m_bound)
    {}

    /// The time left, at least a millisecond; nothing once the bound has passed.
    [[nodiscard]] std::optional<std::chrono::milliseconds> left() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - m_clock());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        return left;
    }

    /// One GET made by `request` (given the time left) within the time left. When none is
    /// left, or the request failed because the bound passed while it ran (it failed at the end
    /// of the time it was given, which the transfer's own timer may reach a moment before the
    /// bound), the failure is the bound's, saying how far the pull got (`tally`) and that it stored
    /// nothing, and `ran_out` is true from then on.
    template <typename Request>
    auto within(const PullTally& tally, Request&& request) -> decltype(request(std::chrono::milliseconds()))
    {
        const auto time_left = left();
        if (!time_left) {
            return fail(ran_out_error(tally));
        }
        auto answer = request(*time_left);
        if (!answer) {
            if (const auto after = left(); !after || *after <= TIMER_SLACK) {
                return fail(ran_out_error(tally));
            }
        }
        return answer;
    }

    /// Whether a request was refused or cut short by the bound.
    [[nodiscard]] bool ran_out() const { return m_ran_out; }

private:
    /// How much earlier than the bound a transfer's own timer may end it.
    static constexpr std::chrono::milliseconds TIMER_SLACK{50};

    Error ran_out_error(const PullTally& tally)
    {
        m_ran_out = true;
        return Error(fmt::format(TOO_LONG, m_bound.count(), TAXII_PULL_SECONDS_VARIABLE))
            .with_context(fmt::format(PULL_STOPPED, tally.objects, tally.pages));
    }

    std::function<std::chrono::steady_clock::time_point()> m_clock;
    std::chrono::seconds m_bound;
    std::chrono::steady_clock::time_point m_end;
    bool m_ran_out = false;
};

Result<nlohmann::json> fetch_discovery(const http::Client& client, const std::string& server,
                                       const std::optional<std::string>& authorization, PullDeadline& deadline)
{
    return deadline.within(
        {}, [&](std::chrono::milliseconds left) { return fetch_taxii_json(client, server, authorization, left); });
}

Result<CollectionList> fetch_collection_list(const http::Client& client, const std::string& url,
                                             const std::optional<std::string>& authorization, PullDeadline& deadline)
{
    auto answer = deadline.within(
        {}, [&](std::chrono::milliseconds left) { return fetch_taxii_json(client, url, authorization, left); });
    if (!answer) {
        return fail(answer.error());
    }
    return read_collection_list(*answer);
}

struct PulledObjects {
    PullTally tally;
    std::optional<StixObjectStaging> staging;
};

/// Every page of a collection's objects, following "more" and "next" with the same "limit"
/// on every request, each page staged as it is read. A server may keep one "next" for a
/// whole walk, so the token never tells a loop: a page that brings nothing new does.
Result<PulledObjects> pull_collection_objects(const http::Client& client, const std::string& url,
                                              const std::optional<std::string>& authorization,
                                              const std::string& db_path, const TaxiiPullBounds& bounds,
                                              PullDeadline& deadline, PullStop& stop)
{
    PulledObjects pulled;
    PullTally& tally = pulled.tally;
    SeenObjects seen;
    const std::string limit = std::to_string(TAXII_PAGE_LIMIT);
    std::optional<std::string> next;
    // Once a page has been read, an error also says how far the pull got.
    const auto stopped = [&](const Error& error) {
        return tally.pages == 0 ? error : error.with_context(fmt::format(PULL_STOPPED, tally.objects, tally.pages));
    };
    while (true) {
        http::FormFields query{{"limit", limit}};
        if (next) {
            query.emplace_back("next", *next);
        }
        const std::string page_url = url + "?" + http::form_urlencode(query);
        auto body = deadline.within(tally, [&](std::chrono::milliseconds left) {
            return fetch_taxii_body(client, page_url, authorization, left);
        });
        if (!body) {
            return fail(deadline.ran_out() ? body.error() : stopped(body.error()));
        }
        tally.bytes += body->size();
        if (tally.bytes > bounds.max_bytes) {
            return fail(stopped(Error(fmt::format(TOO_MANY_BYTES, bounds.max_bytes))));
        }
        if (!pulled.staging) {
            auto staging = StixObjectStaging::open(db_path);
            if (!staging) {
                return fail(staging.error());
            }
            pulled.staging.emplace(std::move(*staging));
        }
        // Objects count once their page is staged whole: a page cut short by a full
        // temporary folder, say, holds none that will be stored.
        std::size_t page_objects = 0;
        std::size_t fresh = 0;
        std::optional<Error> entry_error;
        auto page = read_objects_page(page_url, *body, [&](nlohmann::json& entry) {
            if (!is_stix_object(entry)) {
                ++tally.skipped;
                return true;
            }
            if (tally.objects + page_objects == bounds.max_objects) {
                entry_error = Error(fmt::format(TOO_MANY_OBJECTS, bounds.max_objects));
                return false;
            }
            ++page_objects;
            if (seen.insert(entry)) {
                ++fresh;
            }
            if (auto staged = pulled.staging->stage(entry); !staged) {
                entry_error = staged.error();
                return false;
            }
            return true;
        });
        if (entry_error) {
            return fail(stopped(*entry_error));
        }
        if (!page) {
            return fail(stopped(page.error()));
        }
        if (auto flushed = pulled.staging->flush(); !flushed) {
            return fail(stopped(flushed.error()));
        }
        tally.objects += page_objects;
        ++tally.pages;
        stop.note_page(tally);
        if (!page->more) {
            return pulled;
        }
        if (page->next.empty()) {
            return fail(stopped(Error(fmt::format(NO_NEXT, http::display_url(page_url)))));
        }
        if (fresh == 0) {
            return fail(stopped(Error(fmt::format(NOTHING_NEW, tally.pages, http::display_url(page_url)))));
        }
        if (tally.pages == bounds.max_pages) {
            return fail(stopped(Error(fmt::format(TOO_MANY_PAGES, bounds.max_pages))));
        }
        next = std::move(page->next);
    }
}

/// The whole number of `unit` from 1 to `max` that `variable` holds; nothing when it is not
/// set or empty. Error: what is wrong with it, naming the variable.
Result<std::optional<std::uint64_t>> whole_number_variable(std::string_view variable, std::string_view unit,
                                                           std::uint64_t max)
{
    const auto value = dotenv::utf8_variable(variable);
    if (!value || value->empty()) {
        return std::optional<std::uint64_t>();
    }
    auto number = cli::read_unsigned(*value, 1, max);
    if (!number) {
        return fail(number.error().with_context(fmt::format(BAD_WHOLE_NUMBER, variable, unit, max)));
    }
    return std::optional<std::uint64_t>(*number);
}

} // namespace

std::string taxii_user_agent() { return fmt::format("VorNA-TI/0.9 (+{})", sites::PRODUCT_CONTACT_ADDRESS); }

Result<nlohmann::json> fetch_taxii_json(const http::Client& client, const std::string& url,
                                        const std::optional<std::string>& authorization,
                                        std::chrono::milliseconds timeout)
{
    auto body = fetch_taxii_body(client, url, authorization, timeout);
    if (!body) {
        return fail(body.error());
    }
    auto json = parse_bounded_json(*body);
    if (!json) {
        return fail(json_failure(url, json.error().message, *body));
    }
    return std::move(*json);
}

bool is_stix_object(const nlohmann::json& entry)
{
    if (!entry.is_object()) {
        return false;
    }
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) {
        return false;
    }
    const auto& text = id->get_ref<const std::string&>();
    return !text.empty() && text.size() <= MAX_STIX_ID_LENGTH;
}

Result<ObjectsPage> read_objects_page(const std::string& url, std::string_view body,
                                      const std::function<bool(nlohmann::json&)>& on_entry)
{
    using Event = nlohmann::json::parse_event_t;
    if (auto depth = check_json_depth(body); !depth) {
        return fail(json_failure(url, depth.error().message, body));
    }
    // Only the entries of "objects" are built, one at a time, and let go once handed over;
    // of the rest only "more" and "next" are kept, so a page costs about its text.
    bool top_is_object = false;
    bool in_objects = false;
    std::string member;
    std::optional<nlohmann::json> more;
    ObjectsPage page;
    const auto callback = [&](int depth, Event event, nlohmann::json& parsed) -> bool {
        if (depth == 0) {
            top_is_object = top_is_object || event == Event::object_start;
            return true;
        }
        if (depth == 1) {
            if (event == Event::key && top_is_object) {
                member = parsed.get<std::string>();
                return true;
            }
            const bool named = top_is_object && event != Event::key;
            if (named && member == "objects" && event == Event::array_start) {
                in_objects = true;
                return true;
            }
            if (event == Event::array_end) {
                in_objects = false;
            }
            if (named && member == "more") {
                if (event == Event::value) {
                    more = parsed;
                } else if (event == Event::object_start || event == Event::array_start) {
                    more = event == Event::object_start ? nlohmann::json::object() : nlohmann::json::array();
                }
            } else if (named && member == "next" && event == Event::value && parsed.is_string()) {
                page.next = parsed.get<std::string>();
            }
            return false;
        }
        if (!in_objects) {
            return false;
        }
        if (depth == 2 && (event == Event::value || event == Event::object_end || event == Event::array_end)) {
            if (!on_entry(parsed)) {
                throw StopReading{};
            }
            return false;
        }
        return true;
    };
    try {
        // What stays of the answer is nothing the callback has not read already.
        [[maybe_unused]] const auto rest = nlohmann::json::parse(body.begin(), body.end(), callback);
    } catch (const StopReading&) {
        return fail(std::string(READING_STOPPED));
    } catch (const nlohmann::json::exception& error) {
        return fail(json_failure(url, error.what(), body));
    }
    if (more) {
        if (!more->is_boolean()) {
            return fail(fmt::format(BAD_MORE, http::display_url(url), more->type_name()));
        }
        page.more = more->get<bool>();
    }
    return page;
}

Result<CollectionList> read_collection_list(const nlohmann::json& answer)
{
    if (!answer.is_object()) {
        return fail(fmt::format("invalid collection list: expected an object, found {}", answer.type_name()));
    }
    const auto collections = answer.find("collections");
    // An API root with no collections leaves the member out.
    if (collections == answer.end()) {
        return CollectionList{};
    }
    if (!collections->is_array()) {
        return fail(
            fmt::format("invalid collection list: \"collections\" is {}, expected an array", collections->type_name()));
    }
    CollectionList list;
    std::size_t index = 0;
    for (const auto& entry : *collections) {
        if (!entry.is_object()) {
            return fail(fmt::format("invalid collection list: collection {} is {}, expected an object", index,
                                    entry.type_name()));
        }
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) {
            return fail(fmt::format("invalid collection list: collection {} has no text member \"id\"", index));
        }
        TaxiiCollection collection;
        collection.id = id->get<std::string>();
        const auto title = entry.find("title");
        if (title != entry.end() && !title->is_null()) {
            if (!title->is_string()) {
                return fail(fmt::format("invalid collection list: collection {} has a \"title\" that is {}, "
                                        "expected a text or null",
                                        index, title->type_name()));
            }
            collection.title = title->get<std::string>();
        }
        list.collections.push_back(std::move(collection));
        ++index;
    }
    return list;
}

std::optional<TaxiiCollection> choose_collection(const CollectionList& list, std::string_view title)
{
    for (const auto& collection : list.collections) {
        if (collection.title && *collection.title == title) {
            return collection;
        }
    }
    if (list.collections.empty()) {
        return std::nullopt;
    }
    return list.collections.front();
}

Result<std::string> collection_objects_url(const std::string& server, const std::string& api_root,
                                           std::string_view collection_id)
{
    auto root = resolve_url_reference(server, api_root);
    if (!root) {
        return fail(root.error());
    }
    std::string url = std::move(*root);
    if (url.empty() || url.back() != '/') {
        url.push_back('/');
    }
    return url + "collections/" + encode_path_segment(collection_id) + "/objects/";
}

struct StixObjectStaging::Connection {
    explicit Connection(store::StoreConnection opened) : store(std::move(opened)) {}
    store::StoreConnection store;
    /// Open from the first row staged after a flush to the next flush.
    std::optional<store::Transaction> staging;
    /// The staged rows in the store: those up to this rowid.
    std::int64_t moved = 0;
};

StixObjectStaging::StixObjectStaging(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}
StixObjectStaging::StixObjectStaging(StixObjectStaging&&) noexcept = default;
StixObjectStaging& StixObjectStaging::operator=(StixObjectStaging&&) noexcept = default;
StixObjectStaging::~StixObjectStaging() = default;

Result<StixObjectStaging> StixObjectStaging::open(const std::string& db_path)
{
    auto opened = store::StoreConnection::open(db_path);
    if (!opened) {
        return fail(opened.error());
    }
    auto connection = std::make_unique<Connection>(std::move(*opened));
    for (const auto sql : {STIX_OBJECTS_TABLE_SQL, STIX_OBJECTS_TYPE_INDEX_SQL, ATTACH_STAGING_SQL}) {
        // The server pages through the indicators of the table by type.
        if (auto done = connection->store.exec(sql); !done) {
            return fail(done.error());
        }
    }
    return StixObjectStaging(std::move(connection));
}

Status StixObjectStaging::stage(const nlohmann::json& object)
{
    if (!m_connection->staging) {
        // Only the staging database is written, so the store stays unlocked.
        auto begun = store::Transaction::begin(m_connection->store);
        if (!begun) {
            return fail(begun.error());
        }
        m_connection->staging.emplace(std::move(*begun));
    }
    return store::guarded([&]() -> Status {
        auto& insert = m_connection->store.cached(std::string(STAGE_STIX_OBJECT_SQL));
        insert.bind(1, json_text_member(object, "id"));
        insert.bind(2, json_text_member(object, "type"));
        insert.bind(3, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        insert.exec();
        return {};
    });
}

Status StixObjectStaging::flush()
{
    if (!m_connection->staging) {
        return {};
    }
    auto committed = m_connection->staging->commit();
    m_connection->staging.reset();
    return committed;
}

Status StixObjectStaging::move_into_store(const store::TransactionPace& pace, const std::function<Status()>& go_on)
{
    if (auto flushed = flush(); !flushed) {
        return flushed;
    }
    auto& connection = *m_connection;
    const auto last = store::guarded([&]() -> Result<std::int64_t> {
        return connection.store.db().execAndGet(std::string(LAST_STAGED_SQL)).getInt64();
    });
    if (!last) {
        return fail(last.error());
    }
    // The log is copied into the store file in the pauses between transactions rather than by
    // each commit: there the copy keeps no writer waiting and fills time the pause would idle
    // away, so the move takes little longer than in one transaction.
    if (auto manual = connection.store.exec(MANUAL_LOG_COPY_SQL); !manual) {
        return manual;
    }
    sqlite3* const handle = connection.store.db().getHandle();
    const auto copy_log = [handle] {
        // Passive: it takes no lock that a writer waits for, and one that finds another
        // connection copying leaves the copy to it.
        (void)sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    };
    // Rows written in the transaction under way; they count as moved once it has committed.
    std::int64_t written = connection.moved;
    const auto step = [&](std::int64_t asked) -> Result<std::int64_t> {
        if (go_on) {
            if (auto going = go_on(); !going) {
                return fail(going.error());
            }
        }
        const std::int64_t end = std::min(*last, written + asked);
        auto& move = connection.store.cached(std::string(MOVE_STAGED_SQL));
        move.bind(1, written);
        move.bind(2, end);
        move.exec();
        const std::int64_t handled = end - written;
        written = end;
        return handled;
    };
    const auto committed = [&] {
        connection.moved = written;
        copy_log();
    };
    if (auto moved = store::run_paced_transactions(connection.store, pace, step, {.between = committed}); !moved) {
        return moved;
    }
    connection.moved = *last;
    copy_log();
    return {};
}

std::size_t StixObjectStaging::moved() const { return static_cast<std::size_t>(m_connection->moved); }

Result<TaxiiPullBounds> taxii_pull_bounds_from_env()
{
    TaxiiPullBounds bounds;
    auto seconds = whole_number_variable(TAXII_PULL_SECONDS_VARIABLE, "seconds", TAXII_PULL_SECONDS_MAX);
    if (!seconds) {
        return fail(seconds.error());
    }
    if (*seconds) {
        bounds.max_duration = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(**seconds));
    }
    auto milliseconds =
        whole_number_variable(TAXII_MOVE_MILLISECONDS_VARIABLE, "milliseconds", TAXII_MOVE_MILLISECONDS_MAX);
    if (!milliseconds) {
        return fail(milliseconds.error());
    }
    if (*milliseconds) {
        bounds.move_pace.target_transaction =
            std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(**milliseconds));
    }
    return bounds;
}

Status ingest_taxii(const cli::TaxiiIngest& values, std::chrono::seconds timeout, const TaxiiPullBounds& bounds)
{
    http::ClientOptions options;
    options.user_agent = taxii_user_agent();
    options.timeout = timeout;
    options.max_body_bytes = MAX_TAXII_BODY_BYTES;
    auto client = http::Client::create(std::move(options));
    if (!client) {
        return fail(client.error());
    }
    std::optional<std::string> authorization;
    if (!values.api_key.empty()) {
        authorization = "Bearer " + values.api_key;
    }

    PullDeadline deadline(bounds);
    PullStop stop;
    const stop_signals::StopSignalWatch watch([&stop](int signal_number) { stop.on_signal(signal_number); });
    auto discovery = fetch_discovery(**client, values.server, authorization, deadline);
    if (!discovery) {
        return fail(discovery.error());
    }
    console::out_line(text::escape_controls(fmt::format("[taxii] connected to {}", http::display_url(values.server))));

    auto root = resolve_url_reference(values.server, values.api_root);
    if (!root) {
        return fail(root.error());
    }
    if (root->empty() || root->back() != '/') {
        root->push_back('/');
    }
    auto list = fetch_collection_list(**client, *root + "collections/", authorization, deadline);
    if (!list) {
        return fail(list.error());
    }
    const auto chosen = choose_collection(*list, values.collection);
    if (!chosen) {
        return fail("no collection found");
    }
    console::out_line(text::escape_controls(fmt::format("[taxii] using collection: {}", chosen->id)));

    auto objects_url = collection_objects_url(values.server, values.api_root, chosen->id);
    if (!objects_url) {
        return fail(objects_url.error());
    }
    auto pulled =
        pull_collection_objects(**client, *objects_url, authorization, values.db_path, bounds, deadline, stop);
    if (!pulled) {
        return fail(pulled.error());
    }
    console::out_line(fmt::format("[taxii] pulled {} objects", pulled->tally.objects));
    if (pulled->tally.skipped > 0) {
        console::err_line(fmt::format(SKIPPED_LINE, pulled->tally.skipped, MAX_STIX_ID_LENGTH));
    }
    stop.set_moving(true);
    auto stored = pulled->staging->move_into_store(bounds.move_pace, [&stop] { return stop.go_on(); });
    stop.set_moving(false);
    if (!stored) {
        const std::size_t moved = pulled->staging->moved();
        const auto& tally = pulled->tally;
        // A wait for the store that a stop signal cut short failed for the signal.
        const auto going = stop.go_on();
        const Error& why = going ? stored.error() : going.error();
        return fail(why.with_context(moved == 0 ? fmt::format(PULL_STOPPED, tally.objects, tally.pages)
                                                : fmt::format(MOVE_STOPPED, tally.objects, tally.pages, moved)));
    }
    console::out_line(text::escape_controls(fmt::format("[taxii] stored into {}", values.db_path)));
    return {};
}

} // namespace vorna::exchange
