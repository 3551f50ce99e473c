#pragma once

#include "platform/error.h"
#include "store/connection.h"

namespace vorna::store {

/// Ages the collection in one transaction: items older than 3 days become junk, items older
/// than 30 days are deleted together with their indicator, tag and technique rows (their
/// CVE and malware rows follow by themselves). Items that carry artifacts are left alone.
/// Any error rolls the whole run back and is given unchanged.
Status apply_retention(StoreConnection& connection);

/// Drops every table of the store (the schema's eleven and stix_objects) in one transaction
/// and compacts the file. Foreign keys are enforced again afterwards on every path.
Status reset_store(StoreConnection& connection);

} // namespace vorna::store
