#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/records.h"
#include "platform/error.h"
#include "store/paced_transactions.h"
#include "web/http_client.h"

/// The TAXII 2.1 client of `taxii-ingest`: discovery, the collection list and the objects of
/// one collection page by page, stored whole into the table `stix_objects`.
namespace vorna::exchange {

/// The table the client fills and the server's second collection reads; created only here.
inline constexpr std::string_view STIX_OBJECTS_TABLE_SQL =
    "CREATE TABLE IF NOT EXISTS stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)";

/// One entry of a server's collection list.
struct TaxiiCollection {
    std::string id;
    std::optional<std::string> title;
};

/// A server's collection list, in the server's order.
struct CollectionList {
    std::vector<TaxiiCollection> collections;
};

/// The user agent of the client: "VorNA-TI/0.9 (+{contact address})".
std::string taxii_user_agent();

/// The media type a TAXII 2.1 client asks for in its Accept header.
inline constexpr std::string_view TAXII_ACCEPT = "application/taxii+json;version=2.1";

/// One GET of `url` with "Accept: application/taxii+json;version=2.1" (and "Authorization:
/// {authorization}" when given) read as JSON. Errors:
/// the HTTP client's; "HTTP {status line} for {url}: {body}" for a status outside 2xx;
/// "JSON decode failed for {url}: {reason}\nBody: {body}"; `url` shown without a user name
/// or password. A `timeout` above zero bounds the request besides the client's own timeout.
Result<nlohmann::json> fetch_taxii_json(const http::Client& client, const std::string& url,
                                        const std::optional<std::string>& authorization,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

/// Reads a collection list answer: an object whose "collections" member lists objects with a
/// text "id" and an optional text (or null) "title"; an object without the member is the empty
/// list of an API root that has no collections. Error: what does not fit.
Result<CollectionList> read_collection_list(const nlohmann::json& answer);

/// The first collection titled exactly `title`, else the first one; nothing for an empty list.
std::optional<TaxiiCollection> choose_collection(const CollectionList& list, std::string_view title);

/// The page size every objects request asks for.
inline constexpr std::size_t TAXII_PAGE_LIMIT = 1000;

/// The longest a pull may take unless `VORNA_TAXII_PULL_SECONDS` says otherwise: an hour, far
/// longer than a real collection takes from a slow server.
inline constexpr std::int64_t TAXII_PULL_SECONDS_DEFAULT = 3600;

/// How far one pull goes before the server is taken for one that never stops paging: far
/// above any real collection (the public ATT&CK collection holds tens of thousands of
/// objects in tens of MiB).
struct TaxiiPullBounds {
    std::size_t max_objects = 2'000'000;
    std::uint64_t max_bytes = std::uint64_t{4} << 30; ///< of page bodies, all pages together
    std::size_t max_pages = 100'000;
    /// From the first request to the last page; no request waits beyond it.
    std::chrono::seconds max_duration{TAXII_PULL_SECONDS_DEFAULT};
    /// The clock the duration is measured by; empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock{};
    /// How the move into the store is spread over transactions: other writers of the store
    /// wait about as long as one transaction at most.
    store::TransactionPace move_pace{};
};

/// The environment variable that sets `TaxiiPullBounds::max_duration` in whole seconds.
inline constexpr std::string_view TAXII_PULL_SECONDS_VARIABLE = "VORNA_TAXII_PULL_SECONDS";

/// The longest pull `TAXII_PULL_SECONDS_VARIABLE` may set: a year.
inline constexpr std::uint64_t TAXII_PULL_SECONDS_MAX = 365ULL * 24 * 60 * 60;

/// The environment variable that sets the time one transaction of the move aims at
/// (`TaxiiPullBounds::move_pace`) in whole milliseconds, so that a test can spread a small
/// move over many transactions.
inline constexpr std::string_view TAXII_MOVE_MILLISECONDS_VARIABLE = "VORNA_TAXII_MOVE_MILLISECONDS";

/// The longest transaction `TAXII_MOVE_MILLISECONDS_VARIABLE` may set: a second.
inline constexpr std::uint64_t TAXII_MOVE_MILLISECONDS_MAX = 1000;

/// The pull bounds of a `taxii-ingest` run: the defaults, with the time bound from
/// `TAXII_PULL_SECONDS_VARIABLE` and the move's transaction time from
/// `TAXII_MOVE_MILLISECONDS_VARIABLE` when they are set and not empty. Error: a value that is
/// not a whole number of seconds from 1 to `TAXII_PULL_SECONDS_MAX` (of milliseconds from 1 to
/// `TAXII_MOVE_MILLISECONDS_MAX`), naming the variable.
Result<TaxiiPullBounds> taxii_pull_bounds_from_env();

/// The longest id taken: a STIX type of at most 250 characters, "--" and a UUID.
inline constexpr std::size_t MAX_STIX_ID_LENGTH = 300;

/// Whether an entry of an objects answer is taken as a STIX object: a JSON object whose "id"
/// is a text of 1 to `MAX_STIX_ID_LENGTH` bytes. Other entries are skipped.
bool is_stix_object(const nlohmann::json& entry);

/// What an objects answer says beside its objects.
struct ObjectsPage {
    bool more = false;
    std::string next; ///< the "next" member when it is a text, else empty
};

/// Reads the objects answer `body` fetched from `url`, handing each entry of its "objects"
/// array to `on_entry` as soon as it is read, so that a page is never held whole as JSON;
/// `on_entry` returns false to stop reading. An answer that is not an object, or has no
/// "objects" array, has no entries; "more" absent means false. Errors: "JSON decode failed
/// for {url}: {reason}\nBody: {body}"; "invalid objects answer from {url}: \"more\" is
/// {type}, expected true or false"; "reading stopped" when `on_entry` stopped it.
Result<ObjectsPage> read_objects_page(const std::string& url, std::string_view body,
                                      const std::function<bool(nlohmann::json&)>& on_entry);

/// The URL of a collection's objects: the API root `api_root` resolved against `server` as a
/// URL reference, then "collections/", the id percent-encoded as one path segment, and
/// "objects/". Error: a server or API root that is not a URL.
Result<std::string> collection_objects_url(const std::string& server, const std::string& api_root,
                                           std::string_view collection_id);

/// The objects of one pull on their way into `stix_objects`. They are staged in a private
/// temporary database (a file SQLite makes in its temporary folder, `SQLITE_TMPDIR` or
/// `TMPDIR`, else /var/tmp or /tmp, and unlinks as soon as it is opened, so that nothing of it
/// outlives the process however it ends), while the store stays free for other writers, and
/// then moved into the store in short transactions, between which other writers get their
/// turn.
class StixObjectStaging {
public:
    /// Opens the store at `db_path` (created when missing; an empty path opens a private
    /// temporary store), creates `stix_objects` and its index by type there when missing
    /// (no schema script), and attaches the empty staging database. Errors: the store's.
    static Result<StixObjectStaging> open(const std::string& db_path);

    StixObjectStaging(StixObjectStaging&&) noexcept;
    StixObjectStaging& operator=(StixObjectStaging&&) noexcept;
    StixObjectStaging(const StixObjectStaging&) = delete;
    StixObjectStaging& operator=(const StixObjectStaging&) = delete;
    ~StixObjectStaging();

    /// Stages the row of a STIX object (see `is_stix_object`): its "id", its "type" when that
    /// is a text (else the empty text), and the object as compact JSON with the members of
    /// every object sorted by name. Errors: the store's (a full temporary folder, say).
    Status stage(const nlohmann::json& object);

    /// Writes what was staged since the last call to the staging file, so that no
    /// transaction stays open while the pull waits on the network. Errors: the store's.
    Status flush();

    /// Writes every staged row over the row of its id in `stix_objects`, in the order staged,
    /// in transactions paced by `pace` (a step is one staged row); a row already there keeps
    /// its rowid. `go_on`, when given, is asked before each step, and its error ends the move.
    /// Errors: the store's, or `go_on`'s; the transaction it came in is rolled back, and the
    /// rows of the transactions committed before it stay in the store (see `moved`).
    Status move_into_store(const store::TransactionPace& pace = {}, const std::function<Status()>& go_on = {});

    /// How many staged rows, in the order staged, are in the store.
    [[nodiscard]] std::size_t moved() const;

private:
    struct Connection;
    explicit StixObjectStaging(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> m_connection;
};

/// The `taxii-ingest` run: discovery, collection list, choice, then every page of objects,
/// each staged as it comes (see `StixObjectStaging`) and all moved into the store at the end,
/// with a "[taxii] " line on standard output after each step (URLs shown without their user
/// names and passwords); `timeout` bounds each request (0: none). The first failure is the
/// run's error. One before the move leaves no row of the pull; after the first page, and for
/// a pull that runs out of time, it says how far the pull got (the objects of the pages
/// staged whole) and that nothing was stored. One during the move says how many objects were
/// stored, each whole, before it. A pull beyond `bounds`, or a page that brings no object (id
/// and "modified") not yet seen in the pull while more are said to follow, is a failure.
/// SIGINT or SIGTERM before the move ends the process with the report of how far the pull got
/// and that nothing was stored; during the move it ends the move after whole objects, as a
/// failure "stopped by signal SIGINT", after which the program entry ends the process by it.
Status ingest_taxii(const cli::TaxiiIngest& values, std::chrono::seconds timeout, const TaxiiPullBounds& bounds = {});

} // namespace vorna::exchange
