/*
 * Maps each indicator kind to the lower-case word stored for it; a value outside the eight named
 * kinds falls past the switch and gets an empty view.
 */
#include "ioc_scan/ioc_type.h"

namespace vorna::ioc_scan {

std::string_view ioc_type_word(IocType type)
{
    switch (type) {
    case IocType::Domain:
        return "domain";
    case IocType::Ip:
        return "ip";
    case IocType::Url:
        return "url";
    case IocType::Md5:
        return "md5";
    case IocType::Sha1:
        return "sha1";
    case IocType::Sha256:
        return "sha256";
    case IocType::Email:
        return "email";
    case IocType::Cve:
        return "cve";
    }
    return "";
}

} // namespace vorna::ioc_scan
