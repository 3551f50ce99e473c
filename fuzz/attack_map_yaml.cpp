// attack_map.yaml, and its phrase rules matched against a short fixed article.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "indicators/mitre_tech.h"

namespace {

// The sentences end in different marks and include a bracketed piece, so the parsed rules are
// matched across several sentence boundaries.
constexpr std::string_view ARTICLE =
    "The actor sent spearphishing attachments. Victims ran PowerShell scripts. [[ boilerplate ]] "
    "Credentials were dumped from LSASS memory! Data went out over DNS?";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto rules = vorna::indicators::parse_attack_map(fuzz_text(data, size));
    // Only a rule set that parses is matched; a parse error ends the run.
    if (rules) {
        (void)vorna::indicators::match_techniques(*rules, ARTICLE, vorna::indicators::SentenceWindow{});
    }
    return 0;
}
