/*
 * Tests the indicator exports: a CSV of every stored indicator joined with its enrichment, and a
 * STIX 2.1 bundle of the enriched indicators. The fixture freezes the clock and creates two items
 * in a temporary store. Its helpers fill the iocs and ioc_enrichment tables, and export_bundle
 * runs the bundle export, splits its printed line and parses the written file. Each test fills the
 * tables, exports, and compares the file text or the parsed JSON with exact expected values.
 * TearDown clears the fixed clock so it cannot leak into later tests.
 */
#include "indicators/ioc_export.h"

#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "indicators/item_rows.h"
#include "platform/regex.h"
#include "platform/time.h"
#include "support/stix_rules.h"
#include "support/temp_store.h"

namespace vorna::indicators {
namespace {

using vorna::testing::insert_item;
using vorna::testing::read_file;
using vorna::testing::TempStore;

class IocExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed time has microseconds; the bundle test checks that no object carries it
        // rounded to milliseconds, which shows that export times come from the store.
        set_clock_for_tests([] { return *parse_rfc3339("2025-02-03T04:05:06.789123Z"); });
        // Two items let the same indicator value appear under different items, which gives
        // separate CSV rows and separate STIX objects with distinct ids.
        item = insert_item(store.connection(), {.url = "https://a.test/1"});
        other_item = insert_item(store.connection(), {.url = "https://a.test/2"});
    }
    // An empty function hands the clock back to its normal source.
    void TearDown() override { set_clock_for_tests({}); }

    // Without first_seen, parameter 4 is bound with no value, so first_seen_at is stored as NULL.
    void add_ioc(std::int64_t item_id, const std::string& type, const std::string& value,
                 const std::optional<std::string>& first_seen = std::nullopt)
    {
        SQLite::Statement insert(store.connection().db(),
                                 "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, item_id);
        insert.bind(2, type);
        insert.bind(3, value);
        if (first_seen) {
            insert.bind(4, *first_seen);
        } else {
            insert.bind(4);
        }
        insert.exec();
    }

    // Enrichment is keyed by value and type, not by item, so one row enriches every iocs row with
    // that pair. anyrun_tags is always 'a,b', whose comma forces quoting in the CSV.
    void enrich(const std::string& type, const std::string& value, std::optional<long long> hits,
                std::optional<long long> score = std::nullopt, const std::optional<std::string>& first_seen = std::nullopt)
    {
        SQLite::Statement insert(store.connection().db(),
                                 "INSERT INTO ioc_enrichment(ioc, ioc_type, vt_hits, vt_score, first_seen, anyrun_tags) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, 'a,b')");
        insert.bind(1, value);
        insert.bind(2, type);
        // Values are bound as 64-bit so tests can store hits and scores beyond 32 bits and make
        // the export's read fail.
        hits ? insert.bind(3, static_cast<std::int64_t>(*hits)) : insert.bind(3);
        score ? insert.bind(4, static_cast<std::int64_t>(*score)) : insert.bind(4);
        first_seen ? insert.bind(5, *first_seen) : insert.bind(5);
        insert.exec();
    }

    nlohmann::json export_bundle()
    {
        const auto path = (store.dir() / "exports" / "iocs_stix.json").string();
        ::testing::internal::CaptureStdout();
        auto status = export_stix_bundle(store.connection(), path);
        m_printed = ::testing::internal::GetCapturedStdout();
        // The printed line must begin with this prefix; what follows the opening parenthesis is
        // kept in m_held, for example "6 indicators)\n".
        const std::string line_start = "[+] Exported STIX 2.1 bundle: " + path + " (";
        EXPECT_TRUE(m_printed.starts_with(line_start)) << m_printed;
        // std::min keeps substr from throwing out_of_range when the printed line is shorter than
        // the prefix; the EXPECT above has already reported the mismatch.
        m_held = m_printed.substr(std::min(line_start.size(), m_printed.size()));
        // error() is only read when the status holds a failure.
        EXPECT_TRUE(status) << (status ? "" : status.error().message);
        m_bundle_text = read_file(path);
        // parse throws on malformed text, which fails the calling test.
        return nlohmann::json::parse(m_bundle_text);
    }

    TempStore store;
    std::int64_t item = 0;
    std::int64_t other_item = 0;
    std::string m_bundle_text;
    std::string m_printed; ///< the line the last export printed
    std::string m_held;    ///< what it says the bundle holds, after the opening parenthesis
};

// An empty store still gives the header line.
TEST_F(IocExport, CsvOfEveryIndicator)
{
    const auto path = (store.dir() / "iocs.csv").string();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(export_ioc_csv(store.connection(), path));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[+] Exported IOC CSV: " + path + "\n");
    // Columns are type, value, vt_score, vt_hits, anyrun_tags, hybrid_tags, first_seen and
    // last_seen.
    EXPECT_EQ(read_file(path), "type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\n");

    add_ioc(item, "ip", "1.2.3.4", "2025-01-01T00:00:00+00:00");
    add_ioc(item, "url", "http://x.test/a,b\"c");
    add_ioc(item, "domain", "b.example");
    add_ioc(item, "domain", "B.example");
    add_ioc(other_item, "domain", "b.example");
    add_ioc(item, "cve", "CVE-2024-0001");
    enrich("domain", "b.example", 4, 12, "2024-12-01 10:00:00");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(export_ioc_csv(store.connection(), path));
    ::testing::internal::GetCapturedStdout();
    // Rows come out sorted by type, then by value with upper case first. Enrichment joins on the
    // exact value, so B.example gets none. b.example appears once per item, both with score 12 and
    // hits 4. The URL is quoted and its inner quote doubled. Times pass through unchanged.
    EXPECT_EQ(read_file(path), "type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\n"
                               "cve,CVE-2024-0001,,,,,,\n"
                               "domain,B.example,,,,,,\n"
                               "domain,b.example,12,4,\"a,b\",,2024-12-01 10:00:00,\n"
                               "domain,b.example,12,4,\"a,b\",,2024-12-01 10:00:00,\n"
                               "ip,1.2.3.4,,,,,2025-01-01T00:00:00+00:00,\n"
                               "url,\"http://x.test/a,b\"\"c\",,,,,,\n");
}

// A text field starting with -, =, + or @ gets a leading apostrophe so spreadsheets read it as
// text. Numeric columns keep their values, so -3 stays as it is.
TEST_F(IocExport, CsvKeepsOutsideTextInertAndTheProgramsNumbersAsTheyAre)
{
    add_ioc(item, "email", "-x@evil.example");
    enrich("email", "-x@evil.example", 4, -3, "+2024-12-01");
    // The update is needed because enrich fixes anyrun_tags and cannot set hybrid_tags or
    // last_seen.
    ASSERT_TRUE(store.connection().exec(
        "UPDATE ioc_enrichment SET anyrun_tags = '=cmd|x', hybrid_tags = '@t', last_seen = '-1 day'"));
    const auto path = (store.dir() / "iocs.csv").string();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(export_ioc_csv(store.connection(), path));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(path), "type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\n"
                               "email,'-x@evil.example,-3,4,'=cmd|x,'@t,'+2024-12-01,'-1 day\n");
}

TEST_F(IocExport, CsvFailures)
{
    const auto no_folder = (store.dir() / "exports" / "iocs.csv").string();
    // The CSV export does not create missing folders; its error message joins the path and the
    // system error text.
    auto missing = export_ioc_csv(store.connection(), no_folder);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "cannot write " + no_folder + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(no_folder));

    add_ioc(item, "ip", "1.2.3.4");
    // 5,000,000,000 hits does not fit in 32 bits, and the tests expect the export to fail reading
    // this row.
    enrich("ip", "1.2.3.4", 5'000'000'000LL);
    // A row that cannot be read: nothing of the export is kept, an earlier file stays.
    const auto path = (store.dir() / "iocs.csv").string();
    auto failed = export_ioc_csv(store.connection(), path);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        std::ofstream(path) << "earlier\n";
    }
    ASSERT_FALSE(export_ioc_csv(store.connection(), path));
    // A failed export leaves an existing file at the path unchanged.
    EXPECT_EQ(read_file(path), "earlier\n");
}

TEST(StixEscape, BackslashesThenApostrophes)
{
    // Backslashes are escaped before apostrophes: in the second case the input has one backslash
    // and one apostrophe, and the output has two backslashes followed by an escaped apostrophe.
    EXPECT_EQ(escape_stix_string(R"(a'b\c)"), R"(a\'b\\c)");
    EXPECT_EQ(escape_stix_string(R"(\')"), R"(\\\')");
    // Hash values are lowercased, and sha256 maps to the 'SHA-256' hash key.
    EXPECT_EQ(stix_pattern("sha256", "AB'C"), R"([file:hashes.'SHA-256' = 'ab\'c'])");
    EXPECT_EQ(stix_pattern("ip", "::1"), "[ipv6-addr:value = '::1']");
    EXPECT_EQ(stix_pattern("ip", "10.0.0.1"), "[ipv4-addr:value = '10.0.0.1']");
    EXPECT_EQ(stix_pattern("cve", "CVE-2021-44228"), "[vulnerability:name = 'CVE-2021-44228']");
    // A type with no pattern gives nullopt.
    EXPECT_EQ(stix_pattern("hostname", "x"), std::nullopt);
}

TEST_F(IocExport, StixBundleIsValidStix21)
{
    const std::string upper_hash(64, 'A');
    add_ioc(item, "sha256", upper_hash, "2024-03-05T10:20:30+02:00");
    add_ioc(item, "url", R"(http://x.test/it's\here)", "2024-03-05 10:20:30");
    add_ioc(item, "ip", "2001:db8::1", "yesterday");
    add_ioc(item, "domain", "evil.example");
    add_ioc(item, "hostname", "skipped.example");
    add_ioc(item, "email", "flagged-twice@example.com");
    add_ioc(other_item, "email", "flagged-twice@example.com");
    add_ioc(item, "ip", "10.0.0.2");
    enrich("sha256", upper_hash, 20, 85);
    enrich("url", R"(http://x.test/it's\here)", 10);
    enrich("ip", "2001:db8::1", 5);
    enrich("domain", "evil.example", 3);
    enrich("hostname", "skipped.example", 30);
    enrich("email", "flagged-twice@example.com", 4);
    enrich("ip", "10.0.0.2", 2);

    const auto bundle = export_bundle();
    EXPECT_EQ(bundle["type"], "bundle");
    // The shared STIX rules from support/stix_rules.h check the parsed bundle; an empty list means
    // no rule failed.
    EXPECT_EQ(vorna::testing::stix_bundle_problems(bundle), std::vector<std::string>{});

    const auto& objects = bundle["objects"];
    ASSERT_EQ(objects.size(), 6u);
    std::set<std::string> ids;
    for (const auto& object : objects) {
        ids.insert(object["id"].get<std::string>());
        // Times come from the store, never from the clock of the export.
        for (const char* stamp : {"created", "modified", "valid_from"}) {
            EXPECT_NE(object[stamp], "2025-02-03T04:05:06.789Z") << stamp;
        }
        // valid_from always equals created.
        EXPECT_EQ(object["created"], object["valid_from"]);
    }
    // The two email objects share a pattern but differ in item, so their ids still differ.
    EXPECT_EQ(ids.size(), objects.size());

    // The hostname has no pattern and is left out of the count.
    EXPECT_EQ(m_held, "6 indicators)\n");

    // A second export gives the same objects: same ids, same times.
    EXPECT_EQ(export_bundle()["objects"], objects);

    // Newest iocs row first.
    EXPECT_EQ(objects[0]["name"], "IOC email: flagged-twice@example.com");
    // Objects 0 and 1 are the same email, flagged once from each item.
    EXPECT_EQ(objects[0]["pattern"], objects[1]["pattern"]);
    // Checked confidences: 4 hits give 30, 5 give 60, 10 give 80, and 20 hits with score 85 give
    // 100.
    EXPECT_EQ(objects[0]["confidence"], 30);
    EXPECT_EQ(objects[0]["description"], "VT hits: 4");
    EXPECT_EQ(objects[0]["labels"], nlohmann::json({"phishing"}));

    const auto& domain = objects[2];
    EXPECT_EQ(domain["pattern"], "[domain-name:value = 'evil.example']");
    EXPECT_EQ(domain["labels"], nlohmann::json({"malicious-activity", "c2"}));
    // The domain has no first_seen in either table, so the member is omitted.
    EXPECT_FALSE(domain.contains("first_seen"));

    const auto& ipv6 = objects[3];
    EXPECT_EQ(ipv6["pattern"], "[ipv6-addr:value = '2001:db8::1']");
    EXPECT_EQ(ipv6["confidence"], 60);
    // The stored time "yesterday" cannot be read, so the object has no first_seen.
    EXPECT_FALSE(ipv6.contains("first_seen"));

    const auto& url = objects[4];
    EXPECT_EQ(url["pattern"], R"([url:value = 'http://x.test/it\'s\\here'])");
    EXPECT_EQ(url["confidence"], 80);
    // A time without an offset, written with a space, is read as UTC.
    EXPECT_EQ(url["first_seen"], "2024-03-05T10:20:30.000Z");
    EXPECT_EQ(url["created"], "2024-03-05T10:20:30.000Z");

    const auto& hash = objects[5];
    EXPECT_EQ(hash["pattern"], "[file:hashes.'SHA-256' = '" + std::string(64, 'a') + "']");
    EXPECT_EQ(hash["name"], "IOC sha256: " + upper_hash);
    EXPECT_EQ(hash["confidence"], 100);
    EXPECT_EQ(hash["description"], "VT score: 85 | VT hits: 20");
    // The +02:00 offset is converted to UTC: 10:20:30 becomes 08:20:30.
    EXPECT_EQ(hash["first_seen"], "2024-03-05T08:20:30.000Z");
    EXPECT_EQ(hash["created"], "2024-03-05T08:20:30.000Z");

    std::vector<std::string> members;
    // ordered_json keeps the member order of the file, so the list below checks what was written,
    // not how it was parsed.
    const auto ordered = nlohmann::ordered_json::parse(m_bundle_text);
    for (const auto& [key, value] : ordered["objects"][5].items()) {
        members.push_back(key);
    }
    // Members are written in alphabetical order.
    EXPECT_EQ(members, (std::vector<std::string>{"confidence", "created", "description", "first_seen", "id", "labels",
                                                 "modified", "name", "pattern", "pattern_type", "spec_version", "type",
                                                 "valid_from"}));
    // The file is indented by two spaces per level.
    EXPECT_NE(m_bundle_text.find("\n  \"objects\": [\n    {\n      \"confidence\": "), std::string::npos);
    // The file ends without a newline.
    EXPECT_NE(m_bundle_text.back(), '\n');
}

TEST(StixIndicator, OneRowGivesOneObjectWhateverTheWriter)
{
    // Rows are built in memory, without the store, to test the single-object functions directly.
    const auto row = [](std::string type, std::string value) {
        StixIndicatorRow r;
        r.item_id = 42;
        r.type = std::move(type);
        r.value = std::move(value);
        r.vt_hits = 7;
        return r;
    };
    std::vector<StixIndicatorRow> rows = {
        row("url", "http://x.example/\"quoted\"\\back\tslash\x01\x1f\x7f/caf\xC3\xA9"),
        row("domain", "evil.example"),
        row("ip", "2001:db8::1"),
        row("sha1", std::string(40, 'F')),
        row("cve", "CVE-2024-1"),
        row("email", "o'brien@x.example"),
    };
    rows[0].vt_score = 55;
    // The fraction and the offset give a created time of 08:20:30.500Z.
    rows[0].first_seen_at = "2024-03-05T10:20:30.5+02:00";
    rows[0].enriched_at = "2024-04-01 00:00:00";
    // An unreadable enrichment first_seen drops first_seen, and created falls back to ingested_at.
    rows[1].enrichment_first_seen = "not a time";
    rows[1].ingested_at = "2023-12-31 23:59:59";
    // The enrichment predates first sight, so modified takes the first_seen_at time.
    rows[2].enriched_at = "2020-01-01 00:00:00";  // before first sight: modified stays at created
    rows[2].first_seen_at = "2021-01-01T00:00:00Z";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        const auto object = stix_indicator(r);
        const auto text = stix_indicator_text(r);
        ASSERT_TRUE(object && text);
        // The text form must equal nlohmann's compact dump of the object, byte for byte.
        EXPECT_EQ(*text, object->dump());
        EXPECT_EQ(vorna::testing::stix_indicator_problems(nlohmann::json::parse(*text)), std::vector<std::string>{});
        // The id belongs to the row: the same row, the same id; another item, another id.
        auto elsewhere = r;
        elsewhere.item_id = 43;
        EXPECT_EQ((*stix_indicator(r))["id"], (*object)["id"]);
        EXPECT_NE((*stix_indicator(elsewhere))["id"], (*object)["id"]);
    }
    const auto first = nlohmann::json::parse(*stix_indicator_text(rows[0]));
    EXPECT_EQ(first["created"], "2024-03-05T08:20:30.500Z");
    EXPECT_EQ(first["modified"], "2024-04-01T00:00:00.000Z");
    EXPECT_EQ(nlohmann::json::parse(*stix_indicator_text(rows[1]))["created"], "2023-12-31T23:59:59.000Z");
    EXPECT_FALSE(nlohmann::json::parse(*stix_indicator_text(rows[1])).contains("first_seen"));
    EXPECT_EQ(nlohmann::json::parse(*stix_indicator_text(rows[2]))["modified"], "2021-01-01T00:00:00.000Z");
    // Without any readable time the object still has fixed times.
    EXPECT_EQ(nlohmann::json::parse(*stix_indicator_text(rows[3]))["created"], "1970-01-01T00:00:00.000Z");
    // The hostname has no pattern, so neither form is produced.
    EXPECT_FALSE(stix_indicator(row("hostname", "x")).has_value());
    EXPECT_FALSE(stix_indicator_text(row("hostname", "x")).has_value());
}

TEST_F(IocExport, StixWithoutIndicatorsHasNoObjectList)
{
    add_ioc(item, "ip", "10.0.0.2");
    enrich("ip", "10.0.0.2", 2);
    const auto bundle = export_bundle();
    // A bundle with no indicators has exactly two members and no objects list.
    EXPECT_FALSE(bundle.contains("objects"));
    EXPECT_EQ(bundle.size(), 2u);
    // An empty bundle says why it is empty.
    EXPECT_EQ(m_held, "0 indicators: none has more than 2 VirusTotal hits)\n");

    add_ioc(item, "ip", "10.0.0.3");
    // Three hits passes the threshold of more than 2; the printed count is then singular.
    enrich("ip", "10.0.0.3", 3);
    EXPECT_EQ(export_bundle()["objects"].size(), 1u);
    EXPECT_EQ(m_held, "1 indicator)\n");
}

TEST_F(IocExport, StixTakesTheSeventyNewest)
{
    // 80 domains, each with 3 hits, exceed the limit.
    for (int i = 0; i < 80; ++i) {
        const std::string value = "host" + std::to_string(i) + ".example";
        add_ioc(item, "domain", value);
        enrich("domain", value, 3);
    }
    const auto bundle = export_bundle();
    ASSERT_EQ(bundle["objects"].size(), 70u);
    EXPECT_EQ(m_held, "70 indicators)\n");
    EXPECT_EQ(bundle["objects"][0]["name"], "IOC domain: host79.example");
    // Newest rows come first, so host79 down to host10 are kept and host0 to host9 are dropped.
    EXPECT_EQ(bundle["objects"][69]["name"], "IOC domain: host10.example");
}

TEST_F(IocExport, StixReadFailureWritesNothing)
{
    add_ioc(item, "ip", "10.0.0.3");
    // A score of 9,000,000,000 makes the read fail, so the export fails before any file appears at
    // the path.
    enrich("ip", "10.0.0.3", 3, 9'000'000'000LL);
    const auto path = (store.dir() / "out" / "bundle.json").string();
    EXPECT_FALSE(export_stix_bundle(store.connection(), path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace vorna::indicators
