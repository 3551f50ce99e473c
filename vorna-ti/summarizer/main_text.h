#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "web/html.h"

/// Page-to-text extraction used by collection for pages without a usable article container.
namespace vorna::summarizer {

/// The main text of an HTML page: the prose blocks of its main container, separated by one
/// empty line ("\n\n"); the empty text when nothing qualifies. Never fails.
std::string extract_main_text(std::string_view html);

/// Tells an element the main text passes over.
using PassedOver = std::function<bool(const html::Element&)>;

/// The same for a page already parsed (so a caller parses it once). `passed_over`, when given,
/// tells the article elements that are no candidate for the main container.
std::string extract_main_text(const html::Document& document, const PassedOver& passed_over = {});

/// The element whose blocks make the main text of a page: the first of its article elements
/// that `passed_over` does not pass over, main, role=main and common content elements, else its
/// body; none for a document without one.
std::optional<html::Element> main_text_root(const html::Document& document, const PassedOver& passed_over = {});

/// The comparison key of a text: trimmed, fully lower-cased, its words joined by one blank.
std::string normalize_for_compare(std::string_view text);

} // namespace vorna::summarizer
