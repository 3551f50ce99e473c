// A TAXII server's answers as taxii-ingest reads them: the bounded JSON reader, the
// collection list and its choice, an objects page read entry by entry and staged on its way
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
    // The pull's own path into a private temporary store (an empty path): each STIX object of
    // the page staged as it is read, then all moved into the store.
    if (auto staging = StixObjectStaging::open("")) {
        (void)read_objects_page("http://u:p@taxii.example/objects/", text, [&](nlohmann::json& entry) {
            if (is_stix_object(entry)) {
                (void)staging->stage(entry);
            }
            return true;
        });
        (void)staging->move_into_store();
    }
    std::size_t entries = 0;
    (void)read_objects_page("http://u:p@taxii.example/objects/", text, [&](nlohmann::json&) {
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
