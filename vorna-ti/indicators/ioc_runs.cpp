/*
 * Carries out ioc-add and ioc-import. Each run checks its usage, confirms the item is stored,
 * parses the indicator text, inserts it through insert_iocs and reports the count on standard
 * error. The usage checks take no connection.
 */
#include "indicators/ioc_runs.h"

#include <fmt/format.h>

#include "indicators/ioc_insert.h"
#include "indicators/ioc_lines.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/terminal_text.h"
#include "store/items.h"

namespace vorna::indicators {

namespace {

constexpr std::string_view ADD_NEEDS_ITEM = "ITEM_ID is required for ioc-add";
constexpr std::string_view IMPORT_NEEDS_ITEM = "ITEM_ID is required for ioc-import";
constexpr std::string_view ADD_NOTHING_VALID = "No valid IOC found in input.";
// "{}" is filled with the file name by fmt::format.
constexpr std::string_view IMPORT_NOTHING_VALID = "No valid IOCs found in file {}";
constexpr std::string_view ADD_DONE = "Inserted {} IOC(s) for item_id={}";
constexpr std::string_view IMPORT_DONE = "Inserted {} IOC(s) from {} for item_id={}";

/// The item the indicators are to be attached to must be stored: the store would refuse them
/// with a bare foreign-key failure that does not say which value is wrong.
Status check_item(store::StoreConnection& connection, std::int64_t item_id)
{
    // An error means the query failed and false means no such item; the two give different
    // messages.
    auto found = store::item_exists(connection, item_id);
    if (!found) {
        return fail(found.error());
    }
    if (!*found) {
        return fail(store::missing_item_error(item_id));
    }
    return {};
}

} // namespace

Status check_ioc_add_usage(const std::optional<std::string>& type, std::optional<std::int64_t> item_id)
{
    if (!item_id) {
        return fail(usage_error(std::string(ADD_NEEDS_ITEM)));
    }
    if (type) {
        // Only the kind word is checked here; the value is validated later in run_ioc_add, after
        // the item check.
        if (auto known = ioc_type_of_word(*type); !known) {
            return fail(usage_error(known.error().message));
        }
    }
    return {};
}

Status check_ioc_import_usage(std::optional<std::int64_t> item_id)
{
    if (!item_id) {
        return fail(usage_error(std::string(IMPORT_NEEDS_ITEM)));
    }
    return {};
}

Status run_ioc_add(store::StoreConnection& connection, const std::string& value, const std::optional<std::string>& type,
                   std::optional<std::int64_t> item_id)
{
    // Checked again so that a direct call fails the same way; the *item_id below depends on it.
    if (auto usage = check_ioc_add_usage(type, item_id); !usage) {
        return usage;
    }
    // The item is checked before parsing, so a missing item is reported even when the value is
    // invalid too.
    if (auto item = check_item(connection, *item_id); !item) {
        return item;
    }
    std::vector<ParsedIoc> iocs;
    if (type) {
        // A given kind takes the value as it stands: it is never read as an indicator line.
        auto typed = parse_typed_ioc(value, *type);
        if (!typed) {
            // The reason quotes the user's value, so its control characters are escaped; the run
            // then fails with ADD_NOTHING_VALID because the list stays empty.
            console::err_line(text::escape_controls(typed.error().message));
        } else {
            iocs.push_back(std::move(*typed));
        }
    } else {
        // Without a kind, VALUE is read as indicator text, so it may hold several lines, each
        // parsed on its own.
        iocs = parse_ioc_list(value);
    }
    if (iocs.empty()) {
        return fail(std::string(ADD_NOTHING_VALID));
    }
    auto inserted = insert_iocs(connection, *item_id, iocs);
    if (!inserted) {
        return fail(inserted.error());
    }
    console::err_line(fmt::format(ADD_DONE, *inserted, *item_id));
    return {};
}

Status run_ioc_import(store::StoreConnection& connection, const std::string& file, std::optional<std::int64_t> item_id)
{
    if (auto usage = check_ioc_import_usage(item_id); !usage) {
        return usage;
    }
    if (auto item = check_item(connection, *item_id); !item) {
        return item;
    }
    auto text = read_text_file(file);
    if (!text) {
        return fail(text.error());
    }
    // Invalid lines are dropped without a message; only a file with no valid line is an error.
    const auto iocs = parse_ioc_list(*text);
    if (iocs.empty()) {
        return fail(fmt::format(IMPORT_NOTHING_VALID, file));
    }
    auto inserted = insert_iocs(connection, *item_id, iocs);
    if (!inserted) {
        return fail(inserted.error());
    }
    // The file name is user text, so the whole line is escaped; ADD_DONE holds only numbers and is
    // printed as it is.
    console::err_line(text::escape_controls(fmt::format(IMPORT_DONE, *inserted, file, *item_id)));
    return {};
}

} // namespace vorna::indicators
