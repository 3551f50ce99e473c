// Requests to the TAXII server, answered in-process over a small store made at start-up. The
// input is a request head as text: "METHOD TARGET" on the first line, then "Name: value"
// header lines, of which the first Authorization, Host and X-Forwarded-Proto count. The
// server's key is "fuzz-key".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/taxii.h"
#include "exchange/taxii_ingest.h"
#include "fuzz/fuzz_input.h"
#include "platform/unicode_text.h"
#include "store/connection.h"
#include "store/schema.h"

namespace {

// One item with three indicators, two of them enriched, and one with no first-seen or ingested
// time. Three stored objects: one whose raw text is not JSON and one with no id, so answers must
// cope with odd stored rows.
constexpr std::string_view FIXTURE_ROWS_SQL = R"SQL(
INSERT INTO items(id, source, source_url, item_url) VALUES (1, 's', 'https://feed.example/', 'https://feed.example/a');
INSERT INTO iocs(item_id, type, value, first_seen_at, ingested_at)
  VALUES (1, 'ip', '203.0.113.7', '2024-05-01T00:00:00Z', '2024-05-02T00:00:00Z'),
         (1, 'domain', 'bad.example', NULL, NULL),
         (1, 'sha256', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', NULL, NULL);
INSERT INTO ioc_enrichment(ioc, ioc_type, vt_hits, first_seen, enriched_at)
  VALUES ('203.0.113.7', 'ip', 9, '2024-04-01', CURRENT_TIMESTAMP),
         ('bad.example', 'domain', 3, NULL, CURRENT_TIMESTAMP);
INSERT INTO stix_objects(id, type, raw)
  VALUES ('indicator--1', 'indicator', '{"type":"indicator","id":"indicator--1","pattern":"[ipv4-addr:value = ''198.51.100.1'']"}'),
         ('indicator--2', 'indicator', 'not json'),
         ('malware--1', 'malware', '{"type":"malware"}');
)SQL";

// Set once by make_state and removed at exit by remove_folder.
std::filesystem::path g_folder;

void remove_folder()
{
    // Errors are ignored so that removal at exit never throws.
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

// Builds the store in a fresh mkdtemp folder: schema, STIX table, then fixture rows, in that order
// because the rows need both tables. Any failure aborts, since no input can be answered without
// the store.
vorna::exchange::TaxiiServerState make_state()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vorna-fuzz-taxii-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    g_folder = pattern;
    std::atexit(remove_folder);
    const std::string db_path = (g_folder / "store.db").string();
    auto connection = vorna::store::StoreConnection::open(db_path);
    if (!connection || !connection->exec(vorna::store::SCHEMA_SQL) ||
        !connection->exec(vorna::exchange::STIX_OBJECTS_TABLE_SQL) || !connection->exec(FIXTURE_ROWS_SQL)) {
        std::abort();
    }
    vorna::exchange::TaxiiServerState state;
    state.db_path = std::make_shared<const std::string>(db_path);
    state.api_key = std::make_shared<const std::string>("fuzz-key");
    state.base_url = std::make_shared<const std::string>("http://127.0.0.1:9000");
    return state;
}

// Also drops a trailing CR, so lines ended by CR LF lose it.
std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so the store is built once per process, on the first input.
    static const vorna::exchange::TaxiiServerState state = make_state();
    std::string_view rest = fuzz_text(data, size);
    // Returns the text up to the next LF and moves rest past it. With no LF left, it returns all
    // of rest and empties it. "GET /x\nHost: a" yields "GET /x", then "Host: a".
    const auto next_line = [&rest] {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        return line;
    };
    const auto request_line = trim_blanks(next_line());
    // Without a blank, the whole line is the method and the target is empty.
    const auto blank = request_line.find(' ');
    const auto method = request_line.substr(0, blank);
    const auto target = blank == std::string_view::npos ? std::string_view{} : request_line.substr(blank + 1);
    // The listener passes these headers, their names matched without case.
    std::optional<std::string> authorization;
    vorna::exchange::RequestOrigin origin;
    while (!rest.empty()) {
        const auto line = next_line();
        const auto colon = line.find(':');
        // Lines without a colon carry no header and are skipped.
        if (colon == std::string_view::npos) {
            continue;
        }
        // Names are lowered, so "HOST" and "Host" fill the same slot.
        const auto name = vorna::text::ascii_lower(line.substr(0, colon));
        std::optional<std::string>* slot = nullptr;
        if (name == "authorization") {
            slot = &authorization;
        } else if (name == "host") {
            slot = &origin.host;
        } else if (name == "x-forwarded-proto") {
            slot = &origin.forwarded_proto;
        }
        // Only the first occurrence of each header fills its slot; repeats are ignored.
        if (slot != nullptr && !*slot) {
            *slot = std::string(trim_blanks(line.substr(colon + 1)));
        }
    }
    // A thrown exception ends this input without failing the run.
    try {
        (void)vorna::exchange::answer_taxii_request(state, method, target, authorization, origin);
    } catch (const std::exception&) {
        // The listener answers 500 then.
    }
    return 0;
}
