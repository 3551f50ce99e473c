/*
 * Fills in missing or short summaries of stored items inside one transaction. The query picks the
 * newest `limit` items by id that have content and a summary that is NULL or under 40 characters.
 * Each is summarised with its title and content made valid UTF-8, and only results of at least 40
 * bytes are written. guarded turns thrown store errors into a returned error, and a failed commit
 * is returned as an error too.
 */
#include "summarizer/backfill.h"

#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/unicode_text.h"

namespace vorna::summarizer {

namespace {

constexpr const char* SELECT_UNSUMMARISED = "SELECT id, IFNULL(title,''), IFNULL(content,'')\n"
                                            "         FROM items\n"
                                            "         WHERE (summary IS NULL OR length(summary) < 40)\n"
                                            "           AND length(content) > 0\n"
                                            "         ORDER BY id DESC\n"
                                            "         LIMIT ?1";
constexpr const char* UPDATE_SUMMARY = "UPDATE items SET summary = ?1 WHERE id = ?2";

// This counts bytes of the UTF-8 text, while length(summary) in the query counts characters.
constexpr std::size_t MIN_SUMMARY_BYTES = 40;

} // namespace

Result<std::int64_t> backfill_summaries(store::StoreConnection& connection, const SummaryOptions& options,
                                        std::int64_t limit)
{
    return store::guarded([&]() -> Result<std::int64_t> {
        auto transaction = store::Transaction::begin_in_turn(connection);
        if (!transaction) {
            return fail(transaction.error());
        }
        // Declared after the transaction so that, on an error, the statements are finished
        // before the transaction rolls back.
        SQLite::Statement select(connection.db(), SELECT_UNSUMMARISED);
        // In SQLite, a negative LIMIT sets no upper bound, so a negative `limit` selects every
        // eligible item.
        select.bind(1, static_cast<int64_t>(limit));
        SQLite::Statement update(connection.db(), UPDATE_SUMMARY);
        std::int64_t written = 0;
        while (select.executeStep()) {
            const std::int64_t id = select.getColumn(0).getInt64();
            // Stored text is not guaranteed to be well-formed UTF-8; summaries always are.
            const std::string title = text::make_valid_utf8(select.getColumn(1).getString());
            const std::string content = text::make_valid_utf8(select.getColumn(2).getString());
            const std::string summary = summarize(title, content, options);
            // A summary that is too short is not written, so the item stays eligible on the next
            // run.
            if (summary.size() < MIN_SUMMARY_BYTES) {
                continue;
            }
            // Reset and cleared bindings let the one prepared update run again for each row.
            update.reset();
            update.clearBindings();
            update.bind(1, summary);
            update.bind(2, static_cast<int64_t>(id));
            update.exec();
            ++written;
        }
        // Resetting finishes the select before the commit, so no read is left in progress.
        select.reset();
        if (auto committed = transaction->commit("COMMIT"); !committed) {
            return fail(committed.error());
        }
        // The count is of rows updated, not of rows read, since short summaries are skipped.
        return written;
    });
}

} // namespace vorna::summarizer
