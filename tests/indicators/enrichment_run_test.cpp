// The enrich-iocs run: its key check, the merge of answers, the rows it writes and its
// pacing, with scripted providers and with loopback stand-ins for both services.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "indicators/enrichment_run.h"
#include "indicators/urlhaus.h"
#include "indicators/virus_total.h"
#include "item_rows.h"
#include "platform/time.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"
#include "web/http_client.h"

namespace vorna::testing {
namespace {

using indicators::EnrichmentData;
using indicators::EnrichmentRow;
using indicators::LookupError;
using indicators::LookupOutcome;
using indicators::ProviderList;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* RUN_VT_KEY = "vt-run-key-0001";
constexpr const char* RUN_URLHAUS_KEY = "uh-run-key-0002";

using Tags = std::vector<std::string>;

// Builds an answer that carries only the VT score and hit count and leaves every other field
// unset, so the merge and row cases compare just these two. Passing std::nullopt for either one
// leaves that field empty, which the "only a score" case relies on.
EnrichmentData vt_answer(std::optional<std::int32_t> score, std::optional<std::int32_t> hits)
{
    EnrichmentData data;
    data.vt_score = score;
    data.vt_hits = hits;
    return data;
}

/// A provider that answers from a script and records what it was asked.
class ScriptedProvider final : public indicators::EnrichmentProvider {
public:
    using Script = std::function<LookupOutcome(std::string_view value, std::string_view type)>;
    // The script decides each answer. The provider itself only records what it is asked.
    explicit ScriptedProvider(Script script) : m_script(std::move(script)) {}

    // The question is recorded as "type value" before the script runs, so it is counted even when
    // the script throws or blocks. The lock is released before the script is called, so a script
    // that waits on another provider never holds the recorder's lock while it waits.
    LookupOutcome lookup(std::string_view value, std::string_view type) const override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_asked.push_back(std::string(type) + " " + std::string(value));
        }
        return m_script(value, type);
    }

    // Returns a copy taken under the lock, so a caller can read it while lookups are still being
    // recorded.
    std::vector<std::string> asked() const
    {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    Script m_script;
    // Mutable because lookup is a const override but must still append to m_asked under this
    // mutex.
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_asked;
};

// ---- Pure parts -------------------------------------------------------------------------

TEST(EnrichmentMerge, AnswersMergeInProviderOrder)
{
    // A full URLHaus-style answer with a date, a count, tags and a reference. Several cases place
    // it at a later position.
    EnrichmentData urlhaus_hit;
    urlhaus_hit.urlhaus_first_seen = "2024-03-02";
    urlhaus_hit.url_count = 12;
    urlhaus_hit.urlhaus_tags = Tags{"elf", "mirai"};
    urlhaus_hit.urlhaus_reference = "ref";

    // A position-0 answer with VT values plus URLHaus fields. Its own urlhaus_first_seen must lose
    // to the later provider's date, while its status and first_seen are kept.
    EnrichmentData first_provider_urlhaus_fields = vt_answer(10, 2);
    first_provider_urlhaus_fields.urlhaus_status = "online";
    first_provider_urlhaus_fields.urlhaus_first_seen = "ignored at position 0";
    first_provider_urlhaus_fields.first_seen = "2023-12-31";

    // A later-position answer whose VT 99/99 must be dropped. Its first_seen must land in
    // urlhaus_first_seen when no earlier later-position answer gave a date.
    EnrichmentData second_with_vt = vt_answer(99, 99);
    second_with_vt.first_seen = "2022-01-01";
    second_with_vt.urlhaus_status = "offline";

    // Builds an expected EnrichmentData from a lambda, so each case names only the fields it
    // expects to be set.
    const auto expect = [](auto fill) {
        EnrichmentData data;
        fill(data);
        return data;
    };
    // Each case lists outcomes in provider order, the merged data expected from them and the
    // failure lines expected, one per failed position.
    const struct Case {
        const char* name;
        std::vector<LookupOutcome> outcomes;
        EnrichmentData merged;
        std::vector<std::string> failures;
    } cases[] = {
        {"vt and urlhaus", {vt_answer(20, 4), urlhaus_hit},
         expect([&](EnrichmentData& d) {
             // The URLHaus fields come whole from position 1, and VT 20/4 from position 0 is laid
             // on top.
             d = urlhaus_hit;
             d.vt_score = 20;
             d.vt_hits = 4;
         }),
         {}},
        {"both skipped", {LookupError::skipped(), LookupError::skipped()}, EnrichmentData{}, {}},
        {"failures are reported with their position",
         {LookupError::http("VT 401 Unauthorized http://vt/api/v3/domains/x.example"), LookupError::json("bad")},
         EnrichmentData{},
         {"Enrich failed for (domain x.example), src#0: http error: VT 401 Unauthorized http://vt/api/v3/domains/x.example",
          "Enrich failed for (domain x.example), src#1: json decode error: bad"}},
        {"bad status and other", {LookupError::other("o"), LookupError::bad_status("b")}, EnrichmentData{},
         {"Enrich failed for (domain x.example), src#0: other error: o",
          "Enrich failed for (domain x.example), src#1: bad http status: b"}},
        {"position 0 gives urlhaus fields too but not the urlhaus date",
         {first_provider_urlhaus_fields, urlhaus_hit},
         expect([&](EnrichmentData& d) {
             // Traced: VT 10/2, first_seen and status "online" come from position 0. The date,
             // count, tags and reference come from urlhaus_hit at position 1, whose date replaces
             // the one position 0 carried.
             d.vt_score = 10;
             d.vt_hits = 2;
             d.first_seen = "2023-12-31";
             d.urlhaus_status = "online";
             d.urlhaus_first_seen = "2024-03-02";
             d.url_count = 12;
             d.urlhaus_tags = Tags{"elf", "mirai"};
             d.urlhaus_reference = "ref";
         }),
         {}},
        {"later positions never give vt values; their first_seen stands in for the urlhaus date",
         {LookupError::skipped(), second_with_vt},
         expect([](EnrichmentData& d) {
             // Position 0 is skipped and gives nothing. Position 1 gives its status, and its
             // first_seen becomes the URLHaus date, but its VT 99/99 is not taken.
             d.urlhaus_first_seen = "2022-01-01";
             d.urlhaus_status = "offline";
         }),
         {}},
        {"the first later answer with a date wins it",
         {EnrichmentData{}, urlhaus_hit, second_with_vt},
         expect([&](EnrichmentData& d) {
             // Position 1 gives the date first, so position 2's first_seen is not used. The
             // status, which urlhaus_hit lacks, still comes from position 2.
             d = urlhaus_hit;
             d.urlhaus_status = "offline";
         }),
         {}},
        {"an empty vt answer clears nothing it did not set", {EnrichmentData{}, urlhaus_hit}, urlhaus_hit, {}},
    };
    // Every case merges for the same indicator, domain x.example. That is why each failure line
    // names it together with the src# position of the failing provider and a prefix for the error
    // kind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = indicators::merge_answers("x.example", "domain", c.outcomes);
        EXPECT_EQ(merged.data, c.merged);
        EXPECT_EQ(merged.failures, c.failures);
    }
}

// A row is produced only when the merged data has a VT value or a date. URLHaus fields without a
// date give no row at all.
TEST(EnrichmentRowOf, WrittenOnlyWithVtValuesOrADate)
{
    // Builds merged input from a lambda, as in the merge test.
    const auto data = [](auto fill) {
        EnrichmentData d;
        fill(d);
        return d;
    };
    // Builds an expected row wrapped in an optional, so it compares directly against
    // enrichment_row's result.
    const auto row = [](auto fill) {
        EnrichmentRow r;
        fill(r);
        return std::optional<EnrichmentRow>(r);
    };
    const struct Case {
        const char* name;
        EnrichmentData merged;
        std::optional<EnrichmentRow> expected;
    } cases[] = {
        {"nothing", EnrichmentData{}, std::nullopt},
        {"urlhaus hit without a date is not stored",
         data([](EnrichmentData& d) {
             // Status, tags, reference and count are all set, but with no date and no VT value the
             // expected result is no row.
             d.urlhaus_status = "online";
             d.urlhaus_tags = Tags{"exe"};
             d.urlhaus_reference = "r";
             d.url_count = 3;
         }),
         std::nullopt},
        {"vt zeros are stored", vt_answer(0, 0), row([](EnrichmentRow& r) {
             // Zero is a value: an optional holding 0 still makes a row, unlike an empty optional.
             r.vt_score = 0;
             r.vt_hits = 0;
         })},
        {"only a score", vt_answer(5, std::nullopt), row([](EnrichmentRow& r) { r.vt_score = 5; })},
        {"urlhaus date becomes first_seen with the hit and tags",
         data([](EnrichmentData& d) {
             // The URLHaus date is copied into first_seen and sets urlhaus_hit to 1. The tags are
             // joined with a bare comma and no space.
             d.urlhaus_first_seen = "2024-04-10 08:00:00 UTC";
             d.urlhaus_tags = Tags{"exe", "AgentTesla"};
         }),
         row([](EnrichmentRow& r) {
             r.first_seen = "2024-04-10 08:00:00 UTC";
             r.urlhaus_hit = 1;
             r.urlhaus_tags = "exe,AgentTesla";
         })},
        {"empty tag list is the empty text",
         data([](EnrichmentData& d) {
             // An empty tag list is written as empty text, which the row helper shows as nothing
             // between two bars rather than "-".
             d.urlhaus_first_seen = "2024";
             d.urlhaus_tags = Tags{};
         }),
         row([](EnrichmentRow& r) {
             r.first_seen = "2024";
             r.urlhaus_hit = 1;
             r.urlhaus_tags = "";
         })},
        {"earliest of the two dates",
         data([](EnrichmentData& d) {
             // With both dates present, the row keeps the earlier one, and urlhaus_hit is still
             // set to 1.
             d.first_seen = "2024-06-01";
             d.urlhaus_first_seen = "2024-05-01";
         }),
         row([](EnrichmentRow& r) {
             r.first_seen = "2024-05-01";
             r.urlhaus_hit = 1;
         })},
        {"first_seen alone sets no hit", data([](EnrichmentData& d) { d.first_seen = "2024"; }),
         row([](EnrichmentRow& r) { r.first_seen = "2024"; })},
        {"a count alone sets the hit on a vt row",
         data([](EnrichmentData& d) {
             // A URLHaus count that is present, even when it is 0, sets urlhaus_hit once the VT
             // hits make a row. The tags stay unset.
             d.vt_hits = 1;
             d.url_count = 0;
         }),
         row([](EnrichmentRow& r) {
             r.vt_hits = 1;
             r.urlhaus_hit = 1;
         })},
    };
    // enrichment_row returns std::optional<EnrichmentRow>, so the no-row cases compare against
    // std::nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(indicators::enrichment_row(c.merged), c.expected);
    }
}

// ---- The run ----------------------------------------------------------------------------

class EnrichRun : public ::testing::Test {
protected:
    // Clears proxies so requests reach the loopback servers directly. Moves XDG_CONFIG_HOME and
    // HOME into the temporary folder and sets VT_API_KEY so the key check opens by default.
    // Removes the URLHaus variables so no outside value leaks in. The sleeper records every pause
    // the run asks for, under the fixture's lock.
    void SetUp() override
    {
        env.clear_proxies();
        env.set("XDG_CONFIG_HOME", (config_dir.path() / "xdg").string());
        env.set("HOME", (config_dir.path() / "home").string());
        env.set("VT_API_KEY", RUN_VT_KEY);
        env.set("URLHAUS_API_KEY", std::nullopt);
        env.set("URLHAUS_AUTH_KEY", std::nullopt);
        env.set("URLHAUS_BASE", std::nullopt);
        set_sleeper_for_tests([this](std::chrono::nanoseconds pause) {
            const std::lock_guard lock(m_mutex);
            m_pauses.push_back(pause);
        });
    }

    // An empty function removes the recording sleeper after each test.
    void TearDown() override { set_sleeper_for_tests({}); }

    // Inserts an item for the URL and returns its id. iocs rows refer to that id, and later
    // inserts count as newer rows.
    std::int64_t item(const std::string& url) { return insert_item(store.connection(), ItemFields{.url = url}); }

    // Writes an iocs row directly, bypassing extraction, so a test controls the exact type, value
    // and insertion order.
    void ioc(std::int64_t item_id, const std::string& type, const std::string& value)
    {
        SQLite::Statement insert(store.connection().db(), "INSERT INTO iocs(item_id, type, value) VALUES (?1, ?2, ?3)");
        insert.bind(1, item_id);
        insert.bind(2, type);
        insert.bind(3, value);
        insert.exec();
    }

    // Returns a copy under the lock that the sleeper also takes.
    std::vector<std::chrono::nanoseconds> pauses()
    {
        const std::lock_guard lock(m_mutex);
        return m_pauses;
    }

    /// Runs with captured output; gives the status and fills `out` and `err`.
    Status run(const std::function<ProviderList()>& make)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Stdout and stderr are captured around the whole run, so progress and failure lines land
        // in err and the skip notice lands in out.
        auto status = indicators::run_enrich_iocs(store.connection(), make, config());
        err = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        return status;
    }

    /// One row of ioc_enrichment as "vt_score|vt_hits|first_seen|urlhaus_hit|urlhaus_tags",
    /// NULL shown as "-"; "absent" when there is no row.
    std::string row(const std::string& ioc, const std::string& type)
    {
        // The last three columns are joined without separators, so "---" means all three are NULL.
        SQLite::Statement query(store.connection().db(),
                                "SELECT IFNULL(vt_score,'-') || '|' || IFNULL(vt_hits,'-') || '|' || IFNULL(first_seen,'-') "
                                "|| '|' || IFNULL(urlhaus_hit,'-') || '|' || IFNULL(urlhaus_tags,'-') || '|' || "
                                "IFNULL(anyrun_tags,'-') || IFNULL(hybrid_tags,'-') || IFNULL(last_seen,'-') "
                                "FROM ioc_enrichment WHERE ioc = ?1 AND ioc_type = ?2");
        query.bind(1, ioc);
        query.bind(2, type);
        // Having no matching row is reported as "absent" rather than an empty string, so it cannot
        // be mistaken for a row of empty values.
        if (!query.executeStep()) {
            return "absent";
        }
        return query.getColumn(0).getString();
    }

    /// The secrets file's folder of the run.
    std::filesystem::path config() const { return config_dir.path() / "config"; }

    // Holds the xdg, home and config folders used by SetUp and config().
    TempDir config_dir;
    ScopedEnv env;
    // Gives the run a database with the iocs and ioc_enrichment tables. Some tests drop or alter
    // these tables on purpose.
    TempStore store;
    std::string out;
    std::string err;

private:
    // Guards m_pauses, which the sleeper writes and pauses() reads.
    std::mutex m_mutex;
    std::vector<std::chrono::nanoseconds> m_pauses;
};

// The gate opens when any one source holds a non-blank key, after trimming; the three environment
// variables and the two stored keys are all sources. Blank text, Unicode spaces and text that is
// not valid Unicode all count as no key.
TEST_F(EnrichRun, KeyCheckOpensForAKeyFromAnySourceOfEitherProvider)
{
    const struct Case {
        const char* name;
        std::optional<std::string> vt;
        std::optional<std::string> urlhaus_auth;
        std::optional<std::string> urlhaus_api;
        const char* stored_vt;
        const char* stored_urlhaus;
        bool open;
    } cases[] = {
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, false},
        {"blanks only", " \t", "  ", "", nullptr, nullptr, false},
        {"not unicode", "\xFF\xFE", "\xFF", std::nullopt, nullptr, nullptr, false},
        {"unicode blanks", "\xE2\x80\x83", "\xC2\xA0", "\xC2\xA0", nullptr, nullptr, false},
        {"vt key", "k", std::nullopt, std::nullopt, nullptr, nullptr, true},
        {"urlhaus auth key", std::nullopt, "k", std::nullopt, nullptr, nullptr, true},
        {"urlhaus api key still accepted", std::nullopt, std::nullopt, "  k  ", nullptr, nullptr, true},
        {"vt key only in the secrets file", std::nullopt, std::nullopt, std::nullopt, "stored-vt", nullptr, true},
        {"urlhaus key only in the secrets file", " ", std::nullopt, std::nullopt, nullptr, "stored-uh", true},
        {"blank stored key", std::nullopt, std::nullopt, std::nullopt, "  ", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreating the config folder keeps a key stored by an earlier case from opening the gate
        // in a later one.
        std::filesystem::remove_all(config());
        std::filesystem::create_directories(config());
        if (c.stored_vt != nullptr) {
            ASSERT_TRUE(store::store_virus_total_key(c.stored_vt, config()));
        }
        if (c.stored_urlhaus != nullptr) {
            ASSERT_TRUE(store::store_urlhaus_key(c.stored_urlhaus, config()));
        }
        // All three variables are set on every case, and std::nullopt removes a variable, so no
        // value carries over between cases.
        env.set("VT_API_KEY", c.vt);
        env.set("URLHAUS_AUTH_KEY", c.urlhaus_auth);
        env.set("URLHAUS_API_KEY", c.urlhaus_api);
        EXPECT_EQ(indicators::enrichment_keys_configured(config()), c.open);
    }
}

TEST_F(EnrichRun, ClosedGatePrintsTheSkipLineAndTouchesNothing)
{
    // With VT_API_KEY removed and the URLHaus variables cleared in SetUp, every source is empty.
    env.set("VT_API_KEY", std::nullopt);
    // With both tables dropped, any query against the store would fail the run. A passing status
    // therefore shows the closed gate never touched the store.
    ASSERT_TRUE(store.connection().exec("DROP TABLE ioc_enrichment; DROP TABLE iocs;"));
    bool built = false;
    const auto status = run([&] {
        built = true;
        return ProviderList{};
    });
    // A closed gate is a success, not an error.
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(out, "No VT or URLHaus API keys configured; skipping IOC enrichment.\n");
    EXPECT_EQ(err, "");
    // The provider factory is never called, so no provider is built when there is no key.
    EXPECT_FALSE(built);
    EXPECT_TRUE(pauses().empty());
}

TEST_F(EnrichRun, EmptyStoreNeedsNoLookupAndNoPause)
{
    // The same provider appears twice in the list. With no iocs rows it must still be asked
    // nothing.
    auto provider = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(EnrichmentData{}); });
    ASSERT_TRUE(run([&] { return ProviderList{provider, provider}; }));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(provider->asked().empty());
    EXPECT_TRUE(pauses().empty());
}

TEST_F(EnrichRun, SeventyNewestRowsOneAfterAnotherWithAPauseBetweenAndItsPlaceShown)
{
    // 75 rows on one item. Only the 70 newest are looked up.
    const auto id = item("https://example.test/a");
    for (int i = 1; i <= 75; ++i) {
        ioc(id, "ip", "198.51.100." + std::to_string(i));
    }
    // Every VT answer is skipped and every URLHaus answer is empty, so enrichment_row yields no
    // row. The test then checks only the order of lookups and the pacing.
    auto vt = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(LookupError::skipped()); });
    auto urlhaus = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(EnrichmentData{}); });
    ASSERT_TRUE(run([&] { return ProviderList{vt, urlhaus}; }));

    const auto asked = vt->asked();
    // The newest row comes first. The 75th inserted value is asked first and the 6th is asked
    // last, so the five oldest are never asked.
    ASSERT_EQ(asked.size(), 70u);
    EXPECT_EQ(asked.front(), "ip 198.51.100.75");
    EXPECT_EQ(asked.back(), "ip 198.51.100.6");
    // Both providers see the same indicators in the same order.
    EXPECT_EQ(urlhaus->asked(), asked);
    // Between two indicators, never after the last.
    const auto waited = pauses();
    // 70 indicators have 69 gaps between them, so there are 69 pauses.
    ASSERT_EQ(waited.size(), 69u);
    for (const auto pause : waited) {
        EXPECT_EQ(pause, std::chrono::seconds(16));
    }
    // No lookup produced a VT value or a date, so nothing was written.
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM ioc_enrichment"), 0);
    EXPECT_EQ(out, "");
    // A slow run (16 s an indicator) says how far it has come before each indicator.
    std::string places;
    for (int i = 1; i <= 70; ++i) {
        // Worked: i = 1 gives 76 - 1 = 75, the newest value. i = 70 gives 6.
        places += "[" + std::to_string(i) + "/70] ip 198.51.100." + std::to_string(76 - i) + "\n";
    }
    EXPECT_EQ(err, places);
}

// Both providers of one indicator are started without waiting for each other. The row then
// combines VT 5/1 from the first provider with the date from the second.
TEST_F(EnrichRun, LookupsOfOneIndicatorRunAtTheSameTime)
{
    ioc(item("https://example.test/a"), "domain", "bad.example");
    std::mutex mutex;
    std::condition_variable changed;
    bool second_started = false;
    bool first_saw_second = false;
    auto first = std::make_shared<ScriptedProvider>([&](auto, auto) {
        std::unique_lock lock(mutex);
        // A bound, not a timing assertion: without it a sequential run would hang here.
        first_saw_second = changed.wait_for(lock, std::chrono::seconds(30), [&] { return second_started; });
        return LookupOutcome(vt_answer(5, 1));
    });
    auto second = std::make_shared<ScriptedProvider>([&](auto, auto) {
        {
            const std::lock_guard lock(mutex);
            second_started = true;
        }
        // Notifies after releasing the lock, so the waiting provider can take it at once.
        changed.notify_all();
        EnrichmentData data;
        data.urlhaus_first_seen = "2024-01-01";
        return LookupOutcome(data);
    });
    ASSERT_TRUE(run([&] { return ProviderList{first, second}; }));
    EXPECT_TRUE(first_saw_second);
    // The second provider's URLHaus date becomes first_seen and sets urlhaus_hit. Its answer has
    // no tags, so urlhaus_tags stays NULL.
    EXPECT_EQ(row("bad.example", "domain"), "5|1|2024-01-01|1|-|---");
}

TEST_F(EnrichRun, ThrowingProviderIsAFailureLine)
{
    ioc(item("https://example.test/a"), "ip", "203.0.113.9");
    // The exception at position 1 is reported as an "other error" carrying the exception's
    // message. It does not end the run.
    auto thrower = std::make_shared<ScriptedProvider>([](auto, auto) -> LookupOutcome { throw std::runtime_error("boom"); });
    auto vt = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(vt_answer(0, 0)); });
    ASSERT_TRUE(run([&] { return ProviderList{vt, thrower}; }));
    EXPECT_EQ(err, "[1/1] ip 203.0.113.9\nEnrich failed for (ip 203.0.113.9), src#1: other error: boom\n");
    // The VT 0/0 answer from position 0 is still written despite the failure at position 1.
    EXPECT_EQ(row("203.0.113.9", "ip"), "0|0|-|-|-|---");
}

// Indicators are grouped by the exact (type, value) pair. Each pair is asked once, placed by its
// newest row, and the text comparison is case-sensitive.
TEST_F(EnrichRun, EachDistinctIndicatorIsAskedOnceInTheOrderOfItsNewestRow)
{
    struct Case {
        const char* name;
        // Each entry is (type, value). Later entries become newer rows.
        std::vector<std::pair<std::string, std::string>> rows; ///< (type, value), oldest first
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"one value in six rows: one lookup, no pause",
         {{"ip", "203.0.113.9"},
          {"ip", "203.0.113.9"},
          {"ip", "203.0.113.9"},
          {"ip", "203.0.113.9"},
          {"ip", "203.0.113.9"},
          {"ip", "203.0.113.9"}},
         {"ip 203.0.113.9"}},
        {"repeats among others keep the place of the newest row",
         {{"ip", "203.0.113.1"},
          {"domain", "a.example"},
          {"ip", "203.0.113.2"},
          {"ip", "203.0.113.1"},
          {"domain", "a.example"},
          {"ip", "203.0.113.1"}},
         {"ip 203.0.113.1", "domain a.example", "ip 203.0.113.2"}},
        {"the same text of another type is another indicator",
         {{"domain", "bad.example"}, {"host", "bad.example"}, {"domain", "bad.example"}},
         {"domain bad.example", "host bad.example"}},
        {"values differing in case are different values",
         {{"md5", "44D88612FEA8A8F36DE82E1278ABB02F"}, {"md5", "44d88612fea8a8f36de82e1278abb02f"}},
         {"md5 44d88612fea8a8f36de82e1278abb02f", "md5 44D88612FEA8A8F36DE82E1278ABB02F"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied per case, so each case starts from its own rows.
        ASSERT_TRUE(store.connection().exec("DELETE FROM iocs; DELETE FROM ioc_enrichment;"));
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            // Each row gets its own item, with a URL made unique by the case name and index.
            ioc(item("https://example.test/" + std::string(c.name) + std::to_string(i)), c.rows[i].first,
                c.rows[i].second);
        }
        // Pauses accumulate across cases in the fixture, so only the increase is compared.
        const auto before = pauses().size();
        auto vt = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(vt_answer(10, 2)); });
        auto urlhaus = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(EnrichmentData{}); });
        ASSERT_TRUE(run([&] { return ProviderList{vt, urlhaus}; }));
        EXPECT_EQ(vt->asked(), c.asked);
        EXPECT_EQ(urlhaus->asked(), c.asked);
        // One pause between each pair of indicators: n indicators give n - 1 pauses, and one
        // indicator gives none.
        EXPECT_EQ(pauses().size() - before, c.asked.size() - 1);
        // VT answers 10/2 every time, so each asked indicator gets exactly one row.
        EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM ioc_enrichment"), static_cast<std::int64_t>(c.asked.size()));
        // The progress counts what is asked.
        std::string places;
        for (std::size_t n = 1; n <= c.asked.size(); ++n) {
            places += "[" + std::to_string(n) + "/" + std::to_string(c.asked.size()) + "] " + c.asked[n - 1] + "\n";
        }
        EXPECT_EQ(err, places);
    }
}

TEST_F(EnrichRun, LaterRunsKeepStoredValuesThatNoAnswerReplaces)
{
    // untouched.example is inserted after kept.example, so it is newer and asked first.
    const auto id = item("https://example.test/a");
    ioc(id, "domain", "kept.example");
    ioc(id, "domain", "untouched.example");
    // Both stored rows carry an old enriched_at, so the test can see which of them the run
    // rewrites.
    ASSERT_TRUE(store.connection().exec(
        "INSERT INTO ioc_enrichment(ioc, ioc_type, vt_score, vt_hits, first_seen, urlhaus_hit, urlhaus_tags, enriched_at) "
        "VALUES ('kept.example', 'domain', 40, 8, '2020-01-01', NULL, 'old', '2000-01-01 00:00:00'),"
        "       ('untouched.example', 'domain', 15, 3, NULL, 1, NULL, '2000-01-01 00:00:00')"));
    // VT fails on every indicator, so its stored values can only survive, never be replaced.
    auto vt = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(LookupError::http("VT 500")); });
    auto urlhaus = std::make_shared<ScriptedProvider>([](std::string_view value, auto) {
        EnrichmentData data;
        if (value == "kept.example") {
            data.urlhaus_first_seen = "2024-06-01";
        }
        return LookupOutcome(data);
    });
    ASSERT_TRUE(run([&] { return ProviderList{vt, urlhaus}; }));
    // kept.example: the stored VT 40/8 and tags survive. The new URLHaus date replaces the stored
    // first_seen, although the stored one is earlier, and urlhaus_hit becomes 1.
    EXPECT_EQ(row("kept.example", "domain"), "40|8|2024-06-01|1|old|---");
    // untouched.example's merged answer yields no row, so its stored row is left exactly as it
    // was, enriched_at included.
    EXPECT_EQ(row("untouched.example", "domain"), "15|3|-|1|-|---");
    EXPECT_NE(store.text("SELECT enriched_at FROM ioc_enrichment WHERE ioc='kept.example'"), "2000-01-01 00:00:00");
    EXPECT_EQ(store.text("SELECT enriched_at FROM ioc_enrichment WHERE ioc='untouched.example'"), "2000-01-01 00:00:00");
    EXPECT_EQ(err, "[1/2] domain untouched.example\n"
                   "Enrich failed for (domain untouched.example), src#0: http error: VT 500\n"
                   "[2/2] domain kept.example\n"
                   "Enrich failed for (domain kept.example), src#0: http error: VT 500\n");
}

TEST_F(EnrichRun, StoreFailuresEndTheRunAndKeepEarlierRows)
{
    // Three ips on one item, inserted .1, .2, .3, so .3 is the newest.
    const auto id = item("https://example.test/a");
    ioc(id, "ip", "203.0.113.1");
    ioc(id, "ip", "203.0.113.2");
    ioc(id, "ip", "203.0.113.3");
    // The trigger makes only the insert for .2 fail, with a known message.
    ASSERT_TRUE(store.connection().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON ioc_enrichment WHEN NEW.ioc = '203.0.113.2' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"));
    auto vt = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(vt_answer(5, 1)); });
    const auto status = run([&] { return ProviderList{vt}; });
    // A failed write ends the run with an error that carries the database message.
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message, HasSubstr("refused by test"));
    // .3 was written before the failure and stays. .1 is never reached, so it has no row.
    EXPECT_EQ(row("203.0.113.3", "ip"), "5|1|-|-|-|---");
    EXPECT_EQ(row("203.0.113.1", "ip"), "absent");
    // The provider is asked about .3 and .2 only. The run stops after .2's write fails.
    EXPECT_EQ(vt->asked(), (std::vector<std::string>{"ip 203.0.113.3", "ip 203.0.113.2"}));
}

TEST_F(EnrichRun, RowsThatAreNotTextEndTheRunBeforeAnyLookup)
{
    const auto id = item("https://example.test/a");
    ioc(id, "ip", "203.0.113.1");
    // The value is inserted as a blob, as the later typeof check confirms. Reading the rows fails
    // on it before any lookup starts.
    ASSERT_TRUE(store.connection().exec(
        "INSERT INTO iocs(item_id, type, value) VALUES (" + std::to_string(id) + ", 'md5', X'00FF')"));
    auto vt = std::make_shared<ScriptedProvider>([](auto, auto) { return LookupOutcome(vt_answer(5, 1)); });
    const auto status = run([&] { return ProviderList{vt}; });
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message, HasSubstr("value"));
    EXPECT_TRUE(vt->asked().empty());

    // With the blob removed but the enrichment table dropped, the run must fail on the missing
    // table, again before asking anything.
    ASSERT_TRUE(store.connection().exec("DROP TABLE ioc_enrichment"));
    ASSERT_TRUE(store.connection().exec("DELETE FROM iocs WHERE typeof(value) = 'blob'"));
    const auto missing_table = run([&] { return ProviderList{vt}; });
    ASSERT_FALSE(missing_table);
    EXPECT_THAT(missing_table.error().message, HasSubstr("ioc_enrichment"));
    EXPECT_TRUE(vt->asked().empty());
}

// The run fails only when at least one lookup failed and no provider answered. A skip counts as
// neither a failure nor an answer, while an empty answer counts as answered.
TEST_F(EnrichRun, ARunWhoseEveryLookupFailedEndsWithAnError)
{
    const auto failed = [](auto, auto) { return LookupOutcome(LookupError::http("no route")); };
    // Skips add nothing to the failure count, as the "failed and skipped" case shows: two failures
    // from the VT side alone.
    const auto skipped = [](auto, auto) { return LookupOutcome(LookupError::skipped()); };
    const auto empty_answer = [](auto, auto) { return LookupOutcome(EnrichmentData{}); };
    const struct Case {
        const char* name;
        ScriptedProvider::Script vt;
        ScriptedProvider::Script urlhaus;
        const char* error; ///< nullptr: the run succeeds
    } cases[] = {
        {"every lookup failed", failed, failed, "every enrichment lookup failed (4 failed, none answered)"},
        {"failed and skipped", failed, skipped, "every enrichment lookup failed (2 failed, none answered)"},
        {"one provider answers", failed, empty_answer, nullptr},
        {"every lookup skipped", skipped, skipped, nullptr},
    };
    // Two indicators across two providers give four lookups per run.
    const auto id = item("https://example.test/a");
    ioc(id, "ip", "203.0.113.1");
    ioc(id, "domain", "bad.example");
    // The rows are never reset, so each case asks both indicators again with fresh providers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto vt = std::make_shared<ScriptedProvider>(c.vt);
        auto urlhaus = std::make_shared<ScriptedProvider>(c.urlhaus);
        const auto status = run([&] { return ProviderList{vt, urlhaus}; });
        if (c.error == nullptr) {
            EXPECT_TRUE(status) << status.error().message;
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().message, c.error);
        }
        // Every indicator was still asked, with the pause between the two.
        EXPECT_EQ(vt->asked().size(), 2u);
    }
    // One pause per run, between the two indicators, across the four cases.
    EXPECT_EQ(pauses().size(), 4u);
}

/// The whole run against loopback stand-ins for both services.
class EnrichRunServices : public EnrichRun {
protected:
    // Builds the two real providers against the loopback servers. The VT provider takes its key
    // and base URL; the URLHaus provider also takes an HTTP client created here. A failure to
    // create the client is thrown from inside the run's factory.
    ProviderList providers() const
    {
        auto client = http::Client::create({});
        if (!client) {
            throw std::runtime_error(client.error().message);
        }
        return ProviderList{
            std::make_shared<indicators::VirusTotalProvider>(RUN_VT_KEY, vt.base_url()),
            std::make_shared<indicators::UrlhausProvider>(RUN_URLHAUS_KEY, urlhaus.base_url(), *client)};
    }

    // Serves VT paths and records each request, which the test reads back to check the order of
    // lookups.
    FixtureServer vt;
    // Answers the URLHaus POST endpoints and records each request.
    FixtureServer urlhaus;
};

TEST_F(EnrichRunServices, WritesMergedRowsAndReportsFailures)
{
    const auto id = item("https://example.test/a");
    ioc(id, "ip", "203.0.113.7");
    ioc(id, "domain", "bad.example");
    ioc(id, "url", "http://bad.example/dropper.exe");
    ioc(id, "md5", "44d88612fea8a8f36de82e1278abb02f");
    ioc(id, "sha1", "3395856ce81f2b7382dee72602f798b642f14140");
    ioc(id, "cve", "CVE-2024-0001");

    // Only the ip and the sha1 get a 200 reply from VT. The domain gets a 401 and the md5 a 404.
    const auto stats = R"({"data":{"attributes":{"last_analysis_stats":{"malicious":3,"suspicious":1}}}})";
    vt.serve("/api/v3/ip_addresses/203.0.113.7", stats, "application/json");
    vt.serve("/api/v3/domains/bad.example", R"({"error":{"code":"WrongCredentialsError"}})", "application/json", 401);
    vt.serve("/api/v3/files/44d88612fea8a8f36de82e1278abb02f", "{}", "application/json", 404);
    vt.serve("/api/v3/files/3395856ce81f2b7382dee72602f798b642f14140",
             R"({"data":{"attributes":{"last_analysis_stats":{"harmless":1}}}})", "application/json");
    const auto fixture = [](const std::string& name) { return read_file(fixtures_dir() / "enrichment" / name); };
    // Only the host bad.example gets the fixture answer; any other host is answered with
    // no_results.
    urlhaus.post("/v1/host/", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("host") == "bad.example") {
            res.set_content(fixture("urlhaus_host.json"), "application/json");
        } else {
            res.set_content(R"({"query_status":"no_results"})", "application/json");
        }
    });
    // This answer has a status and tags but no date, so on its own it cannot produce a row.
    urlhaus.post("/v1/url/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"query_status":"ok","url_status":"online","tags":["exe"],"urlhaus_reference":"r"})",
                        "application/json");
    });
    urlhaus.post("/v1/payload/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(fixture("urlhaus_payload.json"), "application/json");
    });

    ASSERT_TRUE(run([&] { return providers(); }));

    // The ip's VT values come from the served stats. Its URLHaus no_results adds nothing.
    EXPECT_EQ(row("203.0.113.7", "ip"), "20|4|-|-|-|---");
    // The 401 gives the domain no VT values. Its URLHaus date and tags still make a row with the
    // hit set.
    EXPECT_EQ(row("bad.example", "domain"), "-|-|2024-03-02 10:11:12 UTC|1|elf,mirai|---");
    // The url gets only the dateless URLHaus answer and makes no VT request, so no row is written.
    EXPECT_EQ(row("http://bad.example/dropper.exe", "url"), "absent");
    // The md5's 404 leaves the VT fields NULL. Its date comes from the payload fixture.
    EXPECT_EQ(row("44d88612fea8a8f36de82e1278abb02f", "md5"), "-|-|2024-01-05 12:00:00|1|-|---");
    // Stats holding only harmless give VT 0/0, which still makes a row.
    EXPECT_EQ(row("3395856ce81f2b7382dee72602f798b642f14140", "sha1"), "0|0|-|-|-|---");
    EXPECT_EQ(row("CVE-2024-0001", "cve"), "absent");
    // enriched_at must be exactly 19 characters long.
    EXPECT_EQ(store.text("SELECT enriched_at FROM ioc_enrichment WHERE ioc='bad.example'").size(), 19u);

    EXPECT_EQ(out, "");
    // The expected failure text includes the full request URL, built from the server's own
    // address.
    const std::string vt_401 = "VT 401 Unauthorized " + vt.url("/api/v3/domains/bad.example");
    EXPECT_THAT(err, HasSubstr("Enrich failed for (domain bad.example), src#0: http error: " + vt_401 + "\n"));
    EXPECT_THAT(err, HasSubstr("[vt] ip 203.0.113.7 -> vt_score=Some(20) vt_hits=Some(4)\n"));
    EXPECT_THAT(err, HasSubstr("[urlhaus] domain bad.example -> query_status=ok\n"));
    EXPECT_THAT(err, HasSubstr("[urlhaus] ip 203.0.113.7 -> query_status=no_results\n"));
    // The debug lines and the failure lines must not contain either key.
    EXPECT_THAT(err, Not(HasSubstr(RUN_VT_KEY)));
    EXPECT_THAT(err, Not(HasSubstr(RUN_URLHAUS_KEY)));

    // Newest row first, one indicator at a time, a pause between two.
    std::vector<std::string> vt_paths;
    for (const auto& request : vt.requests()) {
        vt_paths.push_back(request.path);
    }
    // VT is asked newest row first: the sha1 and md5 rows were inserted last. The url and cve make
    // no VT request.
    EXPECT_THAT(vt_paths, ElementsAre("/api/v3/files/3395856ce81f2b7382dee72602f798b642f14140",
                                      "/api/v3/files/44d88612fea8a8f36de82e1278abb02f", "/api/v3/domains/bad.example",
                                      "/api/v3/ip_addresses/203.0.113.7"));
    EXPECT_EQ(urlhaus.requests().size(), 4u);
    // Six indicators give five pauses, so the url and cve still take their turn in the pacing.
    EXPECT_EQ(pauses().size(), 5u);
}

} // namespace
} // namespace vorna::testing
