/*
 * Serves a small TAXII collection on a FixtureServer: a discovery document, a list holding
 * collection "c1", and that collection's objects endpoint, which pages through the given objects.
 * TaxiiPaging selects endless fresh pages, an endless a/b token loop, or the normal mode, where a
 * request without "next" begins a new walk whose token then resumes it. The walk state lives in a
 * Walks shared with the handler, so it lasts as long as the route does. before_page runs on each
 * request with its running count.
 */
#include "support/taxii_site.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace vorna::testing {

namespace {

/// The walks begun on a server and how far each went, as the reference server keeps them.
struct Walks {
    std::mutex mutex;
    // Maps each next token to the index of the first object not yet handed out on that walk.
    std::map<std::string, std::size_t> position;
    std::size_t begun = 0;
    std::size_t fresh = 0;
    // This counter is atomic because it is incremented before the mutex is taken.
    std::atomic<std::size_t> requests = 0;
};

std::string envelope(const std::vector<std::string>& objects, bool more, const std::string& next)
{
    std::string text = "{\"objects\":[";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        text += (i == 0 ? "" : ",") + objects[i];
    }
    // For example, two objects with more false give {"objects":[a,b],"more":false}.
    text += more ? "],\"more\":true,\"next\":\"" + next + "\"}" : "],\"more\":false}";
    return text;
}

} // namespace

void serve_taxii_collection(FixtureServer& server, std::vector<std::string> objects, TaxiiPaging paging,
                            std::size_t page_size, BeforePage before_page)
{
    server.serve("/taxii2/", R"({"title":"Fixture TAXII","api_roots":["/taxii2/api/"]})", TAXII_MEDIA_TYPE);
    server.serve("/taxii2/api/collections/", R"({"collections":[{"id":"c1","title":"Paged"}]})", TAXII_MEDIA_TYPE);
    auto walks = std::make_shared<Walks>();
    server.get("/taxii2/api/collections/c1/objects/", [walks, objects = std::move(objects), paging, page_size,
                                                       before_page =
                                                           std::move(before_page)](const httplib::Request& request,
                                                                                   httplib::Response& response) {
        if (before_page) {
            // The hook runs outside the mutex, so a hook that waits does not stop other requests
            // from being answered.
            before_page(++walks->requests);
        }
        const bool has_next = request.has_param("next");
        std::lock_guard lock(walks->mutex);
        // Each page holds page_size newly numbered indicators and the next token "same", so a
        // client never reaches an end.
        if (paging == TaxiiPaging::fresh_forever) {
            std::vector<std::string> page;
            for (std::size_t i = 0; i < page_size; ++i) {
                page.push_back(
                    fmt::format(R"({{"type":"indicator","id":"indicator--{}","modified":"2024"}})", walks->fresh++));
            }
            response.set_content(envelope(page, true, "same"), TAXII_MEDIA_TYPE);
            return;
        }
        if (paging == TaxiiPaging::alternating_forever) {
            const std::vector<std::string> page(objects.begin(), objects.begin() + std::min(page_size, objects.size()));
            // No next, or "b", gives next "a", and "a" gives "b", so the same first page repeats
            // endlessly.
            const bool first = !has_next || request.get_param_value("next") == "b";
            response.set_content(envelope(page, true, first ? "a" : "b"), TAXII_MEDIA_TYPE);
            return;
        }
        // A follow-up page requested without limit is answered with 500.
        if (has_next && !request.has_param("limit")) {
            response.status = 500;
            response.set_content(R"({"title":"ProcessingError","http_status":"500"})", TAXII_MEDIA_TYPE);
            return;
        }
        std::string token;
        if (has_next) {
            token = request.get_param_value("next");
            if (walks->position.count(token) == 0) {
                response.status = 400;
                response.set_content(R"({"title":"unknown next","http_status":"400"})", TAXII_MEDIA_TYPE);
                return;
            }
        } else {
            // Each first request starts a new walk, "walk-1", "walk-2" and so on, at position 0.
            token = fmt::format("walk-{}", ++walks->begun);
            walks->position[token] = 0;
        }
        std::size_t size = page_size;
        if (request.has_param("limit")) {
            // limit can only lower the page size, never raise it.
            size = std::min(size, static_cast<std::size_t>(std::stoul(request.get_param_value("limit"))));
        }
        std::size_t& at = walks->position[token];
        const std::size_t end = std::min(objects.size(), at + size);
        const std::vector<std::string> page(objects.begin() + static_cast<std::ptrdiff_t>(at),
                                            objects.begin() + static_cast<std::ptrdiff_t>(end));
        // The walk moves forward and the same token is handed back as next; for example, 5 objects
        // with a page size of 2 give 0–2, 2–4, then 4–5 with more false.
        at = end;
        response.set_content(envelope(page, end < objects.size(), token), TAXII_MEDIA_TYPE);
    });
}

} // namespace vorna::testing
