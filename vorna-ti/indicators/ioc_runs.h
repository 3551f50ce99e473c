#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "store/connection.h"

/// The `ioc-add` and `ioc-import` runs: indicators given by the user attached to one item.
/// Their report lines go to standard error; nothing goes to standard output.
namespace vorna::indicators {

/// `ioc-add VALUE [TYPE] [ITEM_ID]`: stores for the item the indicators of VALUE read as
/// indicator text, or, with a TYPE, exactly the refanged VALUE under that kind when it is
/// valid for it (else the reason and "No valid IOC found in input." on standard error).
/// Without an item id: a usage error with its notice. Store errors are returned.
Status run_ioc_add(store::StoreConnection& connection, const std::string& value, const std::optional<std::string>& type,
                   std::optional<std::int64_t> item_id);

/// `ioc-import FILE [ITEM_ID]`: parses the UTF-8 file and stores its indicators for the item.
/// Without an item id: a usage error with its notice (the file is not opened). Read and store
/// errors are returned.
Status run_ioc_import(store::StoreConnection& connection, const std::string& file, std::optional<std::int64_t> item_id);

} // namespace vorna::indicators
