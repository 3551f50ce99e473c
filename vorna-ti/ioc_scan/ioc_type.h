#pragma once

#include <string_view>

namespace vorna::ioc_scan {

/// The eight indicator kinds in their index order, which is also their sort order.
enum class IocType { Domain, Ip, Url, Md5, Sha1, Sha256, Email, Cve };

/// The lower-case word stored for a kind in `iocs.type` and `ioc_enrichment.ioc_type`.
std::string_view ioc_type_word(IocType type);

} // namespace vorna::ioc_scan
