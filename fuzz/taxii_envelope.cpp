// A TAXII server's answers as taxii-ingest reads them: the bounded JSON reader, the
// collection list and its choice, an objects page read entry by entry, the objects stored
// into a private temporary store, and each object as the server later reads its stored text
// back and writes it out.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "exchange/bounded_json.h"
#include "exchange/taxii.h"
#include "exchange/taxii_ingest.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vorna::exchange;
    const auto text = fuzz_text(data, size);
    (void)stored_row_to_object(text);
    std::size_t entries = 0;
    (void)read_objects_page("http://u:p@taxii.example/objects/", text, [&](nlohmann::json& entry) {
        (void)is_stix_object(entry);
        // Stopping part way must leave the reader as sound as reading to the end.
        return ++entries < 64;
    });
    const auto answer = parse_bounded_json(text);
    if (!answer) {
        return 0;
    }
    if (const auto list = read_collection_list(*answer)) {
        (void)choose_collection(*list, "Indicators");
    }
    // An empty path opens a private temporary store.
    (void)store_stix_objects("", *answer);
    if (answer->is_object() && answer->contains("objects") && (*answer)["objects"].is_array()) {
        TaxiiEnvelope envelope;
        for (const auto& object : (*answer)["objects"]) {
            envelope.objects.push_back(
                stored_row_to_object(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        }
        (void)serialize_taxii_envelope(envelope);
    }
    return 0;
}
