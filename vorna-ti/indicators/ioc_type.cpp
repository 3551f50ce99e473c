/*
 * Maps a stored kind word back to its IocType by comparing it with ioc_type_word of each kind in
 * turn; the match is exact and case-sensitive.
 */
#include "indicators/ioc_type.h"

namespace vorna::indicators {

std::optional<IocType> ioc_type_from_word(std::string_view word)
{
    for (const IocType type : {IocType::Domain, IocType::Ip, IocType::Url, IocType::Md5, IocType::Sha1, IocType::Sha256,
                               IocType::Email, IocType::Cve}) {
        if (ioc_type_word(type) == word) {
            return type;
        }
    }
    return std::nullopt;
}

} // namespace vorna::indicators
