// Job channels, the frame update's polls and the job starts.
#include "core/jobs.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "programs.h"
#include "scoped_env.h"
#include "support/temp_store.h"

namespace vorna::ui {
namespace {

using testing::FAKE_CLI;

// try_receive reports three states. It gives Empty while the sender lives and nothing is queued.
// It gives Message while a queued message remains, even after the sender is gone. It gives
// Disconnected only once the queue is drained and the sender is destroyed.
TEST(JobChannel, TellsEmptyFromDisconnected)
{
    auto [sender, receiver] = make_channel<JobResult>();
    EXPECT_EQ(receiver.try_receive().state, ReceiveState::Empty);

    EXPECT_TRUE(sender.send(JobResult("done")));
    {
        // Moving the sender into a scoped local and letting that local die destroys the only live
        // sender, which is what the receiver later sees as the end.
        auto gone = std::move(sender);
    }

    auto first = receiver.try_receive();
    EXPECT_EQ(first.state, ReceiveState::Message);
    ASSERT_TRUE(first.message.has_value());
    EXPECT_EQ(*first.message, JobResult("done"));
    // The message sent before the drop is still delivered first; only the read after it reports
    // the disconnection.
    EXPECT_EQ(receiver.try_receive().state, ReceiveState::Disconnected);
}

TEST(JobChannel, ASendToADroppedReceiverIsRefused)
{
    auto [sender, receiver] = make_channel<TechniquesResult>();
    {
        auto gone = std::move(receiver);
    }

    // send returns false once the receiver is gone, so a worker can tell that its result will
    // never be read.
    EXPECT_FALSE(sender.send(TechniquesResult(std::vector<std::string>{"T1566"})));
}

TEST(JobChannel, WaitReturnsOnceAMessageOrTheEndArrives)
{
    auto [sender, receiver] = make_channel<JobResult>();
    // The thread owns the only sender, so either its send or the sender's destruction when the
    // lambda ends releases the wait below.
    std::thread worker([sender = std::move(sender)]() mutable { sender.send(JobResult("late")); });
    receiver.wait();
    worker.join();

    // wait has already returned after the send, so the message is queued and this non-blocking
    // read cannot miss it.
    auto received = receiver.try_receive();
    ASSERT_TRUE(received.message.has_value());
    EXPECT_EQ(*received.message, JobResult("late"));
}

/// A window state over a fresh store, with the job channels under the test's control.
class Polls : public ::testing::Test {
protected:
    // Each call builds a fresh state over the fixture's store path and a second connection to it,
    // with no items and empty about info.
    AppState make_state() { return AppState(store.path(), store.open_another(), {}, {}); }

    vorna::testing::TempStore store;
};

// Each case installs a job of one kind that has already finished. It polls once and expects a
// change, then checks the stored outcome. It also checks that no busy flag or receiver is left,
// and that a second poll finds nothing.
TEST_F(Polls, EachKindStoresItsOutcomeAndBecomesIdle)
{
    enum class Outcome { Success, Failure, Disconnected };
    struct Case {
        std::string name;
        Outcome outcome;
        std::function<void(AppState&, Outcome)> start;
        std::function<bool(AppState&)> poll;
        std::function<void(const AppState&)> check;
    };
    // Installs a finished job of one kind: its channel holds the outcome, or is disconnected.
    const auto job = [](auto& field, bool& busy, Outcome outcome, auto success, auto failure) {
        using Message = std::decay_t<decltype(success)>;
        // The message type is taken from the success value, so success and failure must share one
        // result type. In the Disconnected outcome nothing is sent, and the sender dies at the end
        // of the lambda, leaving the receiver at its end.
        auto [sender, receiver] = make_channel<Message>();
        if (outcome == Outcome::Success) {
            sender.send(success);
        } else if (outcome == Outcome::Failure) {
            sender.send(failure);
        }
        field.emplace(std::move(receiver));
        busy = true;
    };
    // Pointers to members let one helper build the starter for every kind that carries a
    // JobResult. Techniques carry a TechniquesResult and get their own starters below.
    const auto text_job = [&](auto member_rx, auto member_busy) {
        return [=](AppState& state, Outcome outcome) {
            job(state.*member_rx, state.*member_busy, outcome, JobResult("ok text"), JobResult(fail("bad")));
        };
    };
    // Ingest and enrichment report into the status line, with "Ingest failed: " or "Enrich failed:
    // " before the reason. Every lost worker gets its own "... worker disconnected" text, and the
    // techniques one names MITRE.
    const std::vector<Case> cases = {
        {"weekly success", Outcome::Success, text_job(&AppState::weekly_rx, &AppState::weekly_busy), poll_weekly_result,
         [](const AppState& s) {
             EXPECT_EQ(s.weekly_text, "ok text");
             EXPECT_FALSE(s.weekly_error);
         }},
        {"weekly failure", Outcome::Failure, text_job(&AppState::weekly_rx, &AppState::weekly_busy), poll_weekly_result,
         [](const AppState& s) {
             EXPECT_EQ(s.weekly_error, "bad");
             // A weekly failure stores only the error and keeps the text that was shown before.
             EXPECT_EQ(s.weekly_text, "kept");
         }},
        {"weekly lost", Outcome::Disconnected, text_job(&AppState::weekly_rx, &AppState::weekly_busy),
         poll_weekly_result, [](const AppState& s) { EXPECT_EQ(s.weekly_error, "Weekly worker disconnected"); }},
        {"stats success", Outcome::Success, text_job(&AppState::stats_rx, &AppState::stats_busy), poll_stats_result,
         [](const AppState& s) {
             EXPECT_EQ(s.stats_text, "ok text");
             // A statistics success replaces the text but leaves the earlier error as it was.
             EXPECT_EQ(s.stats_error, "old error");
         }},
        {"stats failure", Outcome::Failure, text_job(&AppState::stats_rx, &AppState::stats_busy), poll_stats_result,
         [](const AppState& s) { EXPECT_EQ(s.stats_error, "bad"); }},
        {"stats lost", Outcome::Disconnected, text_job(&AppState::stats_rx, &AppState::stats_busy), poll_stats_result,
         [](const AppState& s) { EXPECT_EQ(s.stats_error, "Stats worker disconnected"); }},
        {"summary success", Outcome::Success, text_job(&AppState::summary_rx, &AppState::summary_busy),
         poll_summary_result, [](const AppState& s) { EXPECT_EQ(s.summary_text, "ok text"); }},
        {"summary lost", Outcome::Disconnected, text_job(&AppState::summary_rx, &AppState::summary_busy),
         poll_summary_result, [](const AppState& s) { EXPECT_EQ(s.summary_error, "Summary worker disconnected"); }},
        {"ingest failure", Outcome::Failure, text_job(&AppState::ingest_rx, &AppState::ingest_busy), poll_ingest_result,
         [](const AppState& s) { EXPECT_EQ(s.status, "Ingest failed: bad"); }},
        {"ingest lost", Outcome::Disconnected, text_job(&AppState::ingest_rx, &AppState::ingest_busy),
         poll_ingest_result, [](const AppState& s) { EXPECT_EQ(s.status, "Ingest worker disconnected"); }},
        {"enrich success", Outcome::Success, text_job(&AppState::enrich_rx, &AppState::enrich_busy), poll_enrich_result,
         [](const AppState& s) { EXPECT_EQ(s.status, "ok text"); }},
        {"enrich failure", Outcome::Failure, text_job(&AppState::enrich_rx, &AppState::enrich_busy), poll_enrich_result,
         [](const AppState& s) { EXPECT_EQ(s.status, "Enrich failed: bad"); }},
        {"enrich lost", Outcome::Disconnected, text_job(&AppState::enrich_rx, &AppState::enrich_busy),
         poll_enrich_result, [](const AppState& s) { EXPECT_EQ(s.status, "Enrich worker disconnected"); }},
        {"techniques success", Outcome::Success,
         [&](AppState& s, Outcome o) {
             job(s.techniques_rx, s.techniques_busy, o, TechniquesResult(std::vector<std::string>{"T1566 Phishing"}),
                 TechniquesResult(fail("bad")));
         },
         poll_techniques_result,
         [](const AppState& s) {
             EXPECT_EQ(s.techniques, std::vector<std::string>{"T1566 Phishing"});
             EXPECT_FALSE(s.techniques_error);
         }},
        {"techniques failure", Outcome::Failure,
         [&](AppState& s, Outcome o) {
             job(s.techniques_rx, s.techniques_busy, o, TechniquesResult(std::vector<std::string>{}),
                 TechniquesResult(fail("bad")));
         },
         poll_techniques_result,
         [](const AppState& s) {
             // A techniques failure empties the "stale" list rather than keeping it next to the
             // error.
             EXPECT_TRUE(s.techniques.empty());
             EXPECT_EQ(s.techniques_error, "bad");
         }},
        {"techniques lost", Outcome::Disconnected,
         [&](AppState& s, Outcome o) {
             job(s.techniques_rx, s.techniques_busy, o, TechniquesResult(std::vector<std::string>{}),
                 TechniquesResult(fail("bad")));
         },
         poll_techniques_result,
         [](const AppState& s) {
             EXPECT_TRUE(s.techniques.empty());
             EXPECT_EQ(s.techniques_error, "MITRE worker disconnected");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make_state();
        // These prior values let the checks tell which fields a poll overwrites and which it
        // keeps.
        state.weekly_text = "kept";
        state.stats_error = "old error";
        state.techniques = {"stale"};
        c.start(state, c.outcome);

        EXPECT_TRUE(c.poll(state));

        c.check(state);
        EXPECT_FALSE(state.weekly_busy || state.stats_busy || state.summary_busy || state.ingest_busy ||
                     state.enrich_busy || state.techniques_busy);
        // The poll that handled the job dropped its receiver; that is why the repeat poll below
        // returns false.
        EXPECT_FALSE(state.weekly_rx || state.stats_rx || state.summary_rx || state.ingest_rx || state.enrich_rx ||
                     state.techniques_rx);
        EXPECT_FALSE(c.poll(state)) << "a job is handled once";
    }
}

TEST_F(Polls, TheStatusLineIsASuccessExactlyAfterAJobSucceeded)
{
    struct Case {
        std::string name;
        bool ingest;
        JobResult outcome;
        bool success;
    };
    const std::vector<Case> cases = {
        {"ingest", true, JobResult(" \u2714 Ingest completed"), true},
        {"enrichment", false, JobResult("Enrichment completed"), true},
        {"ingest failure", true, JobResult(fail("x")), false},
        {"enrichment failure", false, JobResult(fail("x")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make_state();
        // Starting from the opposite value makes the check fail unless the poll writes the flag
        // itself: true after either success, false after either failure.
        state.status_success = !c.success;
        auto [sender, receiver] = make_channel<JobResult>();
        sender.send(c.outcome);
        (c.ingest ? state.ingest_rx : state.enrich_rx).emplace(std::move(receiver));

        EXPECT_TRUE(c.ingest ? poll_ingest_result(state) : poll_enrich_result(state));

        EXPECT_EQ(state.status_success, c.success) << *state.status;
    }
}

TEST_F(Polls, AFailureShowsItsReasonInOneLineAndFoldsTheRest)
{
    // An Error pairs a one-line message with a list of causes. The status line shows the prefix
    // and the message, and the first cause goes into status_detail.
    const Error failure(
        "Error: no feed could be fetched and parsed (2 of 2 failed)",
        {"exit code: 1\nstdout: stats\nstderr: Error: no feed could be fetched and parsed (2 of 2 failed)"});
    struct Case {
        std::string name;
        bool ingest;
        JobResult outcome;
        std::string status;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"ingest failure", true, JobResult(tl::unexpected(failure)),
         "Ingest failed: Error: no feed could be fetched and parsed (2 of 2 failed)", failure.causes.front()},
        {"enrichment failure", false, JobResult(tl::unexpected(failure)),
         "Enrich failed: Error: no feed could be fetched and parsed (2 of 2 failed)", failure.causes.front()},
        {"a failure without more to tell", true, JobResult(fail("VORNA_TI_CLI points to missing file: /x")),
         "Ingest failed: VORNA_TI_CLI points to missing file: /x", ""},
        {"a success folds nothing", false, JobResult("Enrichment completed"), "Enrichment completed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = make_state();
        // A failure without causes, and any success, must replace this leftover detail with an
        // empty one.
        state.status_detail = "left from before";
        auto [sender, receiver] = make_channel<JobResult>();
        sender.send(c.outcome);
        (c.ingest ? state.ingest_rx : state.enrich_rx).emplace(std::move(receiver));

        EXPECT_TRUE(c.ingest ? poll_ingest_result(state) : poll_enrich_result(state));

        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.status_detail, c.detail);
    }
}

TEST_F(Polls, ARunningJobChangesNothing)
{
    auto state = make_state();
    auto [sender, receiver] = make_channel<JobResult>();
    // The sender is still alive and nothing has been sent, which is how a running job looks to a
    // poll.
    state.stats_rx.emplace(std::move(receiver));
    state.stats_busy = true;

    // An empty channel returns false and leaves both the busy flag and the receiver in place, to
    // be polled again in a later frame.
    EXPECT_FALSE(poll_stats_result(state));

    EXPECT_TRUE(state.stats_busy);
    EXPECT_TRUE(state.stats_rx.has_value());
}

TEST_F(Polls, ASuccessfulIngestReloadsTheItemsAndShowsItsText)
{
    store.connection().exec("INSERT INTO items(id, source, source_url, item_url, published_at) "
                            "VALUES (1, 's', 's', 'u1', '2025-01-01T00:00:00Z')");
    // The state is built with no items even though the store already holds a row, so the one row
    // after the poll can only come from the reload after a successful ingest.
    auto state = make_state();
    state.status = "old status";
    auto [sender, receiver] = make_channel<JobResult>();
    sender.send(JobResult(" \u2714 Ingest completed"));
    state.ingest_rx.emplace(std::move(receiver));
    state.ingest_busy = true;

    EXPECT_TRUE(poll_ingest_result(state));

    EXPECT_EQ(state.items.size(), 1U);
    EXPECT_EQ(state.status, " \u2714 Ingest completed");
}

TEST_F(Polls, AnIngestWhoseReloadFailsStillShowsItsTextAndKeepsTheRows)
{
    auto state = make_state();
    state.items = {ItemListRow{9, "kept", "u9", std::nullopt, "s", "2025-01-01T00:00:00Z"}};
    // Renaming the table makes the reload's query fail. The poll still shows the job's text and
    // keeps the previous rows instead of clearing them.
    store.connection().exec("ALTER TABLE items RENAME TO items_gone");
    auto [sender, receiver] = make_channel<JobResult>();
    sender.send(JobResult("Ingest completed"));
    state.ingest_rx.emplace(std::move(receiver));
    state.ingest_busy = true;

    poll_ingest_result(state);

    EXPECT_EQ(state.status, "Ingest completed");
    ASSERT_EQ(state.items.size(), 1U);
    EXPECT_EQ(state.items[0].id, 9);
}

TEST_F(Polls, TheEnrichmentOutcomeWinsTheStatusLineInTheSameFrame)
{
    auto state = make_state();
    auto [ingest_sender, ingest_receiver] = make_channel<JobResult>();
    auto [enrich_sender, enrich_receiver] = make_channel<JobResult>();
    ingest_sender.send(JobResult(fail("x")));
    enrich_sender.send(JobResult("Enrichment completed"));
    state.ingest_rx.emplace(std::move(ingest_receiver));
    state.enrich_rx.emplace(std::move(enrich_receiver));

    // Ingest is polled first and enrichment second, so the later write to the status line is what
    // remains, even over an ingest failure.
    poll_ingest_result(state);
    poll_enrich_result(state);

    EXPECT_EQ(state.status, "Enrichment completed");
}

/// Job starts whose runners start the stand-in console program.
class JobStarts : public Polls {
protected:
    void SetUp() override
    {
        env.set("VORNA_TI_CLI", FAKE_CLI.string());
        // The jobs work on the store the window shows.
        env.unset("VORNA_TI_DB");
        for (const char* name : {"FAKE_CLI_RECORD", "FAKE_CLI_EXIT", "FAKE_CLI_STDOUT", "FAKE_CLI_STDERR"}) {
            env.unset(name);
        }
        // Each of the two items has a summary and one technique; the summary and technique tests
        // below expect to read exactly these back.
        store.connection().exec("INSERT INTO items(id, source, source_url, item_url, summary) VALUES "
                                "(1, 's', 's', 'u1', 'summary of one'), (2, 's', 's', 'u2', 'summary of two');"
                                "INSERT INTO item_techniques VALUES (1, 'T1000', 'First'), (2, 'T2000', 'Second')");
    }

    /// Waits for the job of `field` to finish, then runs the frame update's poll.
    template <typename T>
    static void finish(std::optional<Receiver<T>>& field, const std::function<bool()>& poll)
    {
        ASSERT_TRUE(field.has_value());
        // wait returns only after a message is queued or the sender is gone, so the poll that
        // follows must report a change.
        field->wait();
        EXPECT_TRUE(poll());
    }

    testing::ScopedEnv env;
};

TEST_F(JobStarts, AStatisticsJobRunsWithTheWindowsChoicesAndIsGuarded)
{
    env.set("FAKE_CLI_STDOUT", "the report");
    auto state = make_state();

    // The first click opens the window and starts a job.
    click_show_stats(state);
    EXPECT_TRUE(state.stats_open);
    EXPECT_TRUE(state.stats_busy);
    state.stats_text = "typed meanwhile";
    state.stats_days = 30;
    // The job from the first click is still busy, so this click empties the window's text but
    // starts no second job; that job's report fills the window afterwards.
    click_show_stats(state);
    EXPECT_TRUE(state.stats_text.empty()) << "the window is emptied even when no job starts";

    finish(state.stats_rx, [&] { return poll_stats_result(state); });
    EXPECT_EQ(state.stats_text, "the report");
    EXPECT_FALSE(state.stats_busy);
}

TEST_F(JobStarts, AJobThatEndsWakesTheWindowWithItsOutcomeWaiting)
{
    auto state = make_state();
    std::promise<void> woken;
    // The job calls wake_ui when it ends. The promise lets the test block until then, and the poll
    // right after must find the outcome, so the result is sent before the wake.
    state.wake_ui = [&woken] { woken.set_value(); };

    click_weekly_report(state);
    woken.get_future().wait();

    EXPECT_TRUE(poll_weekly_result(state)) << "the outcome is there when the window wakes";
    EXPECT_FALSE(state.weekly_busy);
}

TEST_F(JobStarts, AWeeklyJobFillsTheWeeklyWindow)
{
    auto state = make_state();

    click_weekly_report(state);
    EXPECT_TRUE(state.weekly_open);
    finish(state.weekly_rx, [&] { return poll_weekly_result(state); });

    // rfind with position 0 checks only that the text begins with the heading.
    EXPECT_EQ(state.weekly_text.rfind("# Weekly Report (UTC) \u2014 ", 0), 0U) << state.weekly_text;
}

TEST_F(JobStarts, IngestAndEnrichmentStartOnlyWhenIdle)
{
    auto state = make_state();
    state.ingest_busy = true;
    state.enrich_busy = true;

    // With both busy flags already set, click_ingest returns false and neither click installs a
    // receiver.
    EXPECT_FALSE(click_ingest(state));
    click_enrich(state);

    EXPECT_FALSE(state.ingest_rx.has_value());
    EXPECT_FALSE(state.enrich_rx.has_value());
}

TEST_F(JobStarts, OnlyTheNewestTechniquesJobIsShown)
{
    auto state = make_state();

    start_techniques_job(state, 1);
    // The first job has answered but its answer is not taken yet when the second starts.
    state.techniques_rx->wait();
    // The second start replaces the receiver and the item. The first job's answer for item 1 is
    // dropped, and only item 2's stored technique is shown as code and name.
    start_techniques_job(state, 2);

    EXPECT_EQ(state.techniques_item, 2);
    EXPECT_TRUE(state.techniques_open);
    finish(state.techniques_rx, [&] { return poll_techniques_result(state); });
    EXPECT_EQ(state.techniques, std::vector<std::string>{"T2000 Second"});
}

TEST_F(JobStarts, ASummaryForAnotherItemReplacesTheRunningJob)
{
    auto state = make_state();

    click_view_summary(state, 1);
    state.summary_rx->wait();
    // The second click replaces the running job's receiver and item, so item 1's answer, though
    // already sent, is never shown.
    click_view_summary(state, 2);

    EXPECT_EQ(state.summary_item, 2);
    finish(state.summary_rx, [&] { return poll_summary_result(state); });
    EXPECT_EQ(state.summary_text, "summary of two");
}

TEST_F(JobStarts, RegenerateWithoutAnItemOnlyEmptiesTheWindow)
{
    auto state = make_state();
    state.summary_text = "old";
    state.summary_error = "old error";

    // With no summary_item chosen, regenerating only clears the text and the error; no job starts
    // and no receiver is installed.
    click_regenerate_summary(state);

    EXPECT_TRUE(state.summary_text.empty());
    EXPECT_FALSE(state.summary_error);
    EXPECT_FALSE(state.summary_busy);
    EXPECT_FALSE(state.summary_rx.has_value());
}

} // namespace
} // namespace vorna::ui
