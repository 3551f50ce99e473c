#pragma once

#include <string_view>
#include <vector>

#include "exchange/csv_query.h"

/// The clauses that the CSV exports of items and indicators share.
namespace vorna::exchange {

/// Leaves out the items marked as junk (the items read without an alias).
inline constexpr std::string_view ITEMS_NOT_JUNK = "AND is_junk=0 ";

/// Newest items first, at most ?1 rows.
inline constexpr std::string_view ITEMS_NEWEST_FIRST =
    "ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC LIMIT ?1";

/// Leaves out the indicators of items marked as junk (the items read as `it`).
inline constexpr std::string_view IOCS_NOT_JUNK = "AND it.is_junk=0 ";

/// Indicators of the newest items first, at most ?1 rows.
inline constexpr std::string_view IOCS_NEWEST_FIRST =
    "ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC LIMIT ?1";

/// Type and value of an indicator never hold NULL; the item columns may.
inline constexpr int IOC_REQUIRED_COLUMNS = 2;

/// The columns of both indicator files: the type word and the confidence label are the
/// program's; the value and the item's texts and publication time came from outside.
inline const std::vector<CsvColumn> IOC_CSV_COLUMNS = {
    {"type", ColumnText::Program},       {"value", ColumnText::Outside},        {"source", ColumnText::Outside},
    {"title", ColumnText::Outside},      {"published_at", ColumnText::Outside}, {"country", ColumnText::Outside},
    {"confidence", ColumnText::Program},
};

} // namespace vorna::exchange
