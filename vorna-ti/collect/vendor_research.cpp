/*
 * Chooses the text kept for an article on the vendor's research host. improve_vendor_research_with
 * first tests the host. It counts the extracted text as weak when it is blank or looks like script
 * code. It then tries summary sections and lead text from the AMP variants fetched by
 * fetch_amp_page_with and from the page already fetched, in an order set by that weakness. The two
 * text-only entry points drop which page the text came from, and the client form wraps client.get
 * in a GetFunction so both forms share one path.
 */
#include "collect/vendor_research.h"

#include <array>

#include "collect/lead_text.h"
#include "platform/unicode_text.h"
#include "store/sites.h"
#include "summarizer/sections.h"

namespace vorna::collect {

namespace {

constexpr std::array<std::string_view, 3> AMP_SUFFIXES = {"/amp/", "?amp", "?output=amp"};
constexpr std::size_t AMP_ACCEPT_ABOVE_BYTES = 5000;

bool is_amp_body(std::string_view body)
{
    // Any 2xx body longer than 5000 bytes is accepted even without AMP markers; a 6000-byte plain
    // page counts as AMP.
    return body.find("<html amp") != std::string_view::npos || body.find("<amp-") != std::string_view::npos ||
           body.size() > AMP_ACCEPT_ABOVE_BYTES;
}

GetFunction client_get(const http::Client& client)
{
    // The getter captures the client by reference, so it must not outlive the client it was made
    // from.
    return [&client](const std::string& url) { return client.get(url); };
}

} // namespace

bool is_vendor_host(const Link& url) { return url.host_is_domain && url.host.ends_with(sites::VENDOR_DOMAIN); }

bool is_vendor_research_host(std::string_view host)
{
    if (host == sites::VENDOR_RESEARCH_HOST) {
        return true;
    }
    // A subdomain needs a dot right before the research host: "a." followed by the host passes,
    // "a" glued to the host does not.
    return host.size() > sites::VENDOR_RESEARCH_HOST.size() && host.ends_with(sites::VENDOR_RESEARCH_HOST) &&
           host[host.size() - sites::VENDOR_RESEARCH_HOST.size() - 1] == '.';
}

std::optional<std::string> fetch_amp_page_with(const GetFunction& get, const Link& url)
{
    std::string_view base = url.text;
    // Trailing slashes are stripped so the "/amp/" suffix does not produce a double slash;
    // "…/post//" becomes "…/post/amp/".
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    for (const auto suffix : AMP_SUFFIXES) {
        auto response = get(std::string(base) + std::string(suffix));
        // Transport failures and non-2xx answers just move on to the next suffix; the first
        // accepted body ends the loop.
        if (!response || response->status < 200 || response->status > 299) {
            continue;
        }
        if (is_amp_body(response->body)) {
            return std::move(response->body);
        }
    }
    return std::nullopt;
}

std::string improve_vendor_research_text(const http::Client& client, const Link& url, std::string_view page,
                                         std::string text)
{
    return improve_vendor_research_text_with(client_get(client), url, page, std::move(text));
}

std::string improve_vendor_research_text_with(const GetFunction& get, const Link& url, std::string_view page,
                                              std::string text)
{
    return improve_vendor_research_with(get, url, page, std::move(text)).text;
}

ResearchText improve_vendor_research_with(const GetFunction& get, const Link& url, std::string_view page,
                                          std::string text)
{
    // Other hosts, and links without a host name, get their text back with no request made.
    if (url.host.empty() || !is_vendor_research_host(url.host)) {
        return {std::move(text), std::nullopt};
    }
    // Weak text: the AMP page's section, then its lead, then the page's section and lead, and
    // finally the text as passed in.
    const bool weak = text::is_blank(text) || looks_like_script(text);
    if (weak) {
        if (auto amp = fetch_amp_page_with(get, url)) {
            if (auto section = summarizer::extract_section_from_html(*amp)) {
                return {std::move(*section), std::move(amp)};
            }
            if (auto lead = extract_lead_text(*amp); !lead.empty()) {
                return {std::move(lead), std::move(amp)};
            }
        }
        if (auto section = summarizer::extract_section_from_html(page)) {
            return {std::move(*section), std::nullopt};
        }
        if (auto lead = extract_lead_text(page); !lead.empty()) {
            return {std::move(lead), std::nullopt};
        }
        return {std::move(text), std::nullopt};
    }
    // Strong text is replaced only by a summary section, first the page's own and then the AMP
    // page's; a lead never replaces it.
    if (auto section = summarizer::extract_section_from_html(page)) {
        return {std::move(*section), std::nullopt};
    }
    if (auto amp = fetch_amp_page_with(get, url)) {
        if (auto section = summarizer::extract_section_from_html(*amp)) {
            return {std::move(*section), std::move(amp)};
        }
    }
    return {std::move(text), std::nullopt};
}

} // namespace vorna::collect
