#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "store/connection.h"

/// The `ioc-add` and `ioc-import` runs: indicators given by the user attached to one item.
/// Their report lines go to standard error; nothing goes to standard output.
namespace vorna::indicators {

/// The usage errors of `ioc-add`, found before anything is opened: no item id, or a TYPE that
/// names no kind.
Status check_ioc_add_usage(const std::optional<std::string>& type, std::optional<std::int64_t> item_id);

/// The usage error of `ioc-import` without an item id.
Status check_ioc_import_usage(std::optional<std::int64_t> item_id);

/// `ioc-add VALUE [TYPE] [ITEM_ID]`: stores for the item the indicators of VALUE read as
/// indicator text, or, with a TYPE, exactly the refanged VALUE under that kind when it is
/// valid for it (else the reason on standard error and the error "No valid IOC found in
/// input."). The usage errors above; "no item with id {id}" when the item is not stored.
/// Store errors are returned.
Status run_ioc_add(store::StoreConnection& connection, const std::string& value, const std::optional<std::string>& type,
                   std::optional<std::int64_t> item_id);

/// `ioc-import FILE [ITEM_ID]`: parses the UTF-8 file and stores its indicators for the item.
/// Without an item id: a usage error with its notice (the file is not opened); "no item with
/// id {id}" when the item is not stored; "No valid IOCs found in file {}" when no line is
/// valid. Read and store errors are returned.
Status run_ioc_import(store::StoreConnection& connection, const std::string& file, std::optional<std::int64_t> item_id);

} // namespace vorna::indicators
