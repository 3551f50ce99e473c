#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "collect/request_gate.h"
#include "web/http_client.h"
#include "web/url.h"

/// The security vendor's research pages: host tests, the accelerated-mobile (AMP) variants
/// and the replacement of weak extracted text by the page's summary section or lead.
namespace vorna::collect {

/// True when the URL's host is a name (not an address) ending with the vendor's domain
/// (a plain suffix test: no dot is required in front of it).
bool is_vendor_host(const Link& url);

/// True when `host` is the vendor's research host or a subdomain of it.
bool is_vendor_research_host(std::string_view host);

/// The first AMP variant of the URL ("/amp/", "?amp", "?output=amp" after the URL without
/// its trailing slashes) that answers 2xx with an AMP page or a body above 5000 bytes.
/// Failures are skipped silently.
std::optional<std::string> fetch_amp_page_with(const GetFunction& get, const Link& url);

/// The text to store for an article on the research host: a weak text (blank, or script
/// code) is replaced by a summary section or lead of the AMP page or the page; a strong one
/// only by a summary section. Other hosts get `text` back unchanged, without a request.
std::string improve_vendor_research_text(const http::Client& client, const Link& url, std::string_view page,
                                         std::string text);
std::string improve_vendor_research_text_with(const GetFunction& get, const Link& url, std::string_view page,
                                              std::string text);

/// The text `improve_vendor_research_text_with` gives, and the AMP page it was taken from.
struct ResearchText {
    std::string text;
    /// The AMP page when the text is its section or lead; none when the text is the page's or
    /// the one passed in.
    std::optional<std::string> amp_page;
};

/// As `improve_vendor_research_text_with`, telling which page the text comes from.
ResearchText improve_vendor_research_with(const GetFunction& get, const Link& url, std::string_view page,
                                          std::string text);

} // namespace vorna::collect
