/*
 * Runs the console program's "update-techniques" for one item and turns the result into display
 * lines. run_cli_techniques resolves the program and the store, waits for the child, then reads
 * the item's techniques back from the store. When the store gives none, it scans the child's
 * stdout for technique ids instead. When that also finds none, it returns the single
 * NO_TECHNIQUES_LINE. The output scan tries every byte offset of each trimmed line with
 * technique_id_end. Its digit and word-boundary tests run on decoded code points, so digits and
 * letters of any script count. Store failures are only logged and give an empty list, which sends
 * the caller on to the output fallback.
 */
#include "core/mitretech.h"

#include <unicode/uchar.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "core/cli_runner.h"
#include "platform/console.h"
#include "platform/unicode_text.h"
#include "store/connection.h"

namespace vorna::ui {

namespace {

// The parameter is bound to the item id, and ordering by id keeps the lines in the same order on
// every read.
constexpr const char* TECHNIQUES_QUERY =
    "SELECT technique_id, technique_name FROM item_techniques WHERE item_id = ?1 ORDER BY technique_id";
// Four digits follow the "T", as in "T1059"; the sub-technique form adds a dot and three more, as
// in "T1059.001".
constexpr std::size_t ID_DIGITS = 4;
constexpr std::size_t SUB_ID_DIGITS = 3;
// The joiners count as word characters, so an id followed directly by one has no boundary and is
// not matched.
constexpr char32_t ZERO_WIDTH_NON_JOINER = 0x200C;
constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;

// This tests the ICU general category Nd, so decimal digits of other scripts pass as well as ASCII
// 0 to 9.
bool is_decimal_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

/// A character of Unicode words: letters, marks, decimal digits, connector punctuation and
/// the two joiners.
bool is_word_char(char32_t c)
{
    if (text::is_alphabetic(c) || c == ZERO_WIDTH_NON_JOINER || c == ZERO_WIDTH_JOINER) {
        return true;
    }
    // Marks and connector punctuation such as "_" are word characters, so "T1059_x" has no
    // boundary after its digits.
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_CONNECTOR_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

/// The offset after `count` decimal digits from `pos`, or nothing.
std::optional<std::size_t> skip_digits(std::string_view line, std::size_t pos, std::size_t count)
{
    // Each step decodes one code point and advances by its UTF-8 length, so a multi-byte digit
    // moves pos by several bytes. Running out of text or meeting a non-digit gives nothing; for
    // example, "T10" asked for four digits fails.
    for (std::size_t i = 0; i < count; ++i) {
        if (pos >= line.size()) {
            return std::nullopt;
        }
        const auto decoded = text::decode_at(line, pos);
        if (!is_decimal_digit(decoded.code_point)) {
            return std::nullopt;
        }
        pos += decoded.length;
    }
    return pos;
}

/// True when a word boundary follows the digit that ends at `pos`.
bool boundary_after_digit(std::string_view line, std::size_t pos)
{
    // The end of the line also counts as a boundary.
    return pos >= line.size() || !is_word_char(text::decode_at(line, pos).code_point);
}

/// The end of a technique id starting at `pos`, the sub-technique form tried first.
std::optional<std::size_t> technique_id_end(std::string_view line, std::size_t pos)
{
    if (line[pos] != 'T') {
        return std::nullopt;
    }
    const auto short_end = skip_digits(line, pos + 1, ID_DIGITS);
    if (!short_end) {
        return std::nullopt;
    }
    // For example, "T1059.001 x" matches the long form. "T1059.0x" fails the long form and falls
    // back to "T1059", because '.' is not a word character.
    if (*short_end < line.size() && line[*short_end] == '.') {
        const auto long_end = skip_digits(line, *short_end + 1, SUB_ID_DIGITS);
        if (long_end && boundary_after_digit(line, *long_end)) {
            return long_end;
        }
    }
    // "T10590" fails here, because the fifth digit is a word character and no boundary follows the
    // fourth.
    if (boundary_after_digit(line, *short_end)) {
        return short_end;
    }
    return std::nullopt;
}

// Opens its own connection on each call. Each failure is logged with a "mitre:" prefix and returns
// whatever lines were gathered up to that point.
std::vector<std::string> techniques_from_store(const std::filesystem::path& store_path, std::int64_t item_id)
{
    std::vector<std::string> lines;
    auto connection = store::StoreConnection::open(store_path.string());
    if (!connection) {
        console::err_raw(
            fmt::format("mitre: could not open DB '{}': {}\n", store_path.string(), connection.error().message));
        return lines;
    }
    // Holding the statement in an optional lets a prepare error be caught and logged apart from a
    // step error.
    std::optional<SQLite::Statement> query;
    try {
        query.emplace(connection->db(), TECHNIQUES_QUERY);
    } catch (const std::exception& exception) {
        console::err_raw(fmt::format("mitre: DB prepare failed: {}\n", store::store_error(exception).message));
        return lines;
    }
    try {
        query->bind(1, static_cast<std::int64_t>(item_id));
        while (query->executeStep()) {
            const auto id = query->getColumn(0);
            const auto name = query->getColumn(1);
            // A row whose id or name is NULL or not text is skipped, not treated as an error.
            if (!id.isText() || !name.isText()) {
                continue;
            }
            lines.push_back(technique_line(output_text(id.getString()), output_text(name.getString())));
        }
    } catch (const std::exception& exception) {
        console::err_raw(fmt::format("mitre: DB query_map error: {}\n", store::store_error(exception).message));
    }
    return lines;
}

} // namespace

std::string technique_line(std::string_view id, std::string_view name)
{
    if (text::is_blank(name)) {
        return std::string(id);
    }
    return fmt::format("{} {}", id, name);
}

std::optional<std::string> technique_from_output_line(std::string_view line)
{
    for (std::size_t pos = 0; pos < line.size(); ++pos) {
        const auto end = technique_id_end(line, pos);
        if (!end) {
            continue;
        }
        const auto rest = text::trim(line.substr(*end));
        const auto id = line.substr(pos, *end - pos);
        return rest.empty() ? std::string(id) : fmt::format("{} {}", id, rest);
    }
    return std::nullopt;
}

std::vector<std::string> techniques_from_output(std::string_view output)
{
    std::vector<std::string> lines;
    for (const auto raw : text::split_lines(output)) {
        const auto line = text::trim(raw);
        if (line.empty()) {
            continue;
        }
        if (auto technique = technique_from_output_line(line)) {
            lines.push_back(std::move(*technique));
        }
    }
    return lines;
}

// Only a missing program, an unresolved store path, a failed spawn or a failed exit give a
// failure. The steps after that never fail.
TechniquesResult run_cli_techniques(std::int64_t item_id, const std::string& db_path)
{
    auto program = resolve_cli_path();
    if (!program) {
        return fail(program.error());
    }
    auto store_path = resolve_db_path(db_path);
    if (!store_path) {
        return fail(
            restated(fmt::format("Failed to resolve DB path: {}", store_path.error().message), store_path.error()));
    }
    // The child is given VORNA_TI_DB, so it works on the same store that is read afterwards.
    auto finished =
        child_process::run(child_run_spec(*program, *store_path, {"update-techniques", std::to_string(item_id)},
                                          {{"VORNA_TI_DB", store_path->string()}}));
    if (!finished) {
        return fail(fmt::format("Failed to spawn '{}': {}", program->string(), finished.error().message));
    }
    const auto& outcome = *finished;
    if (!outcome.status.success()) {
        return fail(fmt::format("update-techniques failed ({}).\n--- stdout ---\n{}\n--- stderr ---\n{}",
                                child_process::status_text(outcome.status), output_text(outcome.out),
                                output_text(outcome.err)));
    }
    // The store is tried first. The output scan runs only when the store yields no lines,
    // including when it could not be opened.
    auto lines = techniques_from_store(*store_path, item_id);
    if (!lines.empty()) {
        return lines;
    }
    lines = techniques_from_output(output_text(outcome.out));
    if (!lines.empty()) {
        return lines;
    }
    return std::vector<std::string>{std::string(NO_TECHNIQUES_LINE)};
}

} // namespace vorna::ui
