// secrets.json, read strictly, the text written back for what it holds, and the check of
// each stored key for another system's protected form.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "platform/key_protection.h"
#include "store/secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto cfg = vorna::store::parse_secret_cfg(fuzz_text(data, size));
    if (cfg) {
        (void)vorna::store::format_secret_cfg(*cfg);
        for (const auto& key : {cfg->vt_api_key, cfg->urlhaus_api_key}) {
            if (key) {
                (void)vorna::key_protection::spells_foreign_protected_value(*key);
            }
        }
    }
    return 0;
}
