#include "web/feed_parser.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "platform/unicode_text.h"
#include "web/charset.h"
#include "web/feed_formats.h"
#include "web/url.h"

namespace vorna {

namespace {

constexpr std::string_view NS_ATOM = "http://www.w3.org/2005/Atom";
constexpr std::string_view NS_ATOM_03 = "http://purl.org/atom/ns#";
constexpr std::string_view NS_RSS_10 = "http://purl.org/rss/1.0/";
constexpr std::string_view NS_RSS_090 = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view NS_RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view NS_CONTENT = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view NS_DC = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view NS_DCTERMS = "http://purl.org/dc/terms/";

// Entities declared in a document's own DTD are expanded while reading text, within limits,
// so that nested declarations cannot blow up into gigabytes.
constexpr std::size_t MAX_ENTITY_BYTES = 1u << 20;
constexpr std::size_t MAX_ENTITY_NODES = 100'000;
constexpr int MAX_ENTITY_DEPTH = 8;
constexpr std::size_t DECLARATION_WINDOW = 256;

constexpr int STRICT_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr int RECOVER_OPTIONS = STRICT_OPTIONS | XML_PARSE_RECOVER;

std::string_view as_view(const xmlChar* text)
{
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// ---- libxml2 plumbing -----------------------------------------------------------------------

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextDeleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct BufferDeleter {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
struct XmlStringDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using DocHandle = std::unique_ptr<xmlDoc, DocDeleter>;

void init_libxml()
{
    static std::once_flag flag;
    std::call_once(flag, [] { xmlInitParser(); });
}

void ignore_generic_error(void* /*context*/, const char* /*message*/, ...) {}

struct XmlAttempt {
    DocHandle doc;
    std::string first_error;
    int first_code = 0; ///< the libxml2 error number of `first_error`
};

/// The first error a parse reported, kept through the context's private pointer.
void remember_error(void* user, xmlErrorPtr error)
{
    auto* context = static_cast<xmlParserCtxtPtr>(user);
    auto* attempt = static_cast<XmlAttempt*>(context->_private);
    if (attempt == nullptr || error == nullptr || !attempt->first_error.empty() || error->level < XML_ERR_ERROR) {
        return;
    }
    std::string* first = &attempt->first_error;
    attempt->first_code = error->code;
    std::string message(
        trim(error->message == nullptr ? std::string_view("XML parse error") : std::string_view(error->message)));
    if (error->line > 0) {
        message += fmt::format(" at line {}", error->line);
    }
    *first = std::move(message);
}

XmlAttempt read_xml(std::string_view bytes, int options)
{
    XmlAttempt attempt;
    std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
    if (!context) {
        attempt.first_error = "out of memory";
        return attempt;
    }
    context->_private = &attempt;
    context->sax->serror = remember_error;
    attempt.doc.reset(
        xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options));
    context->_private = nullptr;
    if (!attempt.doc && attempt.first_error.empty()) {
        attempt.first_error = "XML parse error";
    }
    return attempt;
}

/// True when the bytes can be scanned as ASCII-compatible text (no UTF-16 or UTF-32 form).
bool ascii_compatible(std::string_view bytes)
{
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        return false;
    }
    return bytes.substr(0, 4).find('\0') == std::string_view::npos;
}

/// Where the XML declaration names the encoding: the offset and length of the quoted value.
std::optional<std::pair<std::size_t, std::size_t>> encoding_span(std::string_view bytes)
{
    const std::string_view head = bytes.substr(0, DECLARATION_WINDOW);
    const auto declaration = head.find("<?xml");
    if (declaration == std::string_view::npos) {
        return std::nullopt;
    }
    const auto end = head.find("?>", declaration);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const auto key = head.substr(0, end).find("encoding", declaration);
    if (key == std::string_view::npos) {
        return std::nullopt;
    }
    const auto quote = head.substr(0, end).find_first_of("\"'", key);
    if (quote == std::string_view::npos) {
        return std::nullopt;
    }
    const auto close = head.substr(0, end).find(head[quote], quote + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return std::make_pair(quote + 1, close - quote - 1);
}

/// The encoding named by the XML declaration, lower-cased; empty when none.
std::string declared_encoding(std::string_view bytes)
{
    const auto span = encoding_span(bytes);
    return span ? text::ascii_lower(trim(bytes.substr(span->first, span->second))) : std::string();
}

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

/// Where the internal subset of the document type declaration begins (just after its "["), or
/// nothing when the document has none.
std::optional<std::size_t> internal_subset_start(std::string_view bytes)
{
    const auto doctype = bytes.find("<!DOCTYPE");
    if (doctype == std::string_view::npos) {
        return std::nullopt;
    }
    const auto bracket = bytes.find('[', doctype);
    if (bracket == std::string_view::npos || bracket > bytes.find('>', doctype)) {
        return std::nullopt;
    }
    return bracket + 1;
}

/// Mends the faults real feeds commonly have: a bare "&", HTML entities such as "&nbsp;"
/// without a DTD declaring them, and stray bytes that are not UTF-8 in a UTF-8 document.
/// CDATA sections, comments and processing instructions are copied untouched.
std::string repair_xml(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    const bool internal_subset = internal_subset_start(bytes).has_value();
    const auto copy_through = [&](std::size_t& pos, std::string_view terminator) {
        const auto end = bytes.find(terminator, pos);
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end + terminator.size();
        out.append(bytes.substr(pos, stop - pos));
        pos = stop;
    };
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const char c = bytes[pos];
        if (c == '<') {
            const std::string_view rest = bytes.substr(pos);
            if (rest.substr(0, 9) == "<![CDATA[") {
                copy_through(pos, "]]>");
            } else if (rest.substr(0, 4) == "<!--") {
                copy_through(pos, "-->");
            } else if (rest.substr(0, 2) == "<?") {
                copy_through(pos, "?>");
            } else if (rest.substr(0, 9) == "<!DOCTYPE") {
                copy_through(pos, internal_subset ? "]>" : ">");
            } else {
                out += c;
                ++pos;
            }
            continue;
        }
        if (c != '&') {
            out += c;
            ++pos;
            continue;
        }
        std::size_t end = pos + 1;
        if (end < bytes.size() && bytes[end] == '#') {
            ++end;
            const bool hex = end < bytes.size() && (bytes[end] == 'x' || bytes[end] == 'X');
            if (hex) {
                ++end;
            }
            const std::size_t digits_start = end;
            while (end < bytes.size() && (std::isxdigit(static_cast<unsigned char>(bytes[end])) != 0) &&
                   (hex || (bytes[end] >= '0' && bytes[end] <= '9'))) {
                ++end;
            }
            if (end > digits_start && end < bytes.size() && bytes[end] == ';') {
                out.append(bytes.substr(pos, end + 1 - pos));
                pos = end + 1;
            } else {
                out += "&amp;";
                ++pos;
            }
            continue;
        }
        if (end < bytes.size() && is_name_start(bytes[end])) {
            while (end < bytes.size() && is_name_char(bytes[end])) {
                ++end;
            }
            if (end < bytes.size() && bytes[end] == ';') {
                const std::string name(bytes.substr(pos + 1, end - pos - 1));
                const std::string_view reference = bytes.substr(pos, end + 1 - pos);
                pos = end + 1;
                if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot" ||
                    internal_subset) {
                    out.append(reference);
                } else if (const htmlEntityDesc* entity =
                               htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()))) {
                    out += fmt::format("&#{};", entity->value);
                } else {
                    out += "&amp;";
                    out.append(reference.substr(1));
                }
                continue;
            }
        }
        out += "&amp;";
        ++pos;
    }
    const std::string encoding = declared_encoding(bytes);
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") {
        return decode_to_utf8(out, "utf-8");
    }
    if (encoding.starts_with("utf-16") || encoding.starts_with("utf-32") || encoding.starts_with("ucs")) {
        return out;
    }
    // Other byte encodings are converted here, undecodable bytes replaced, and the document is
    // declared UTF-8: the XML reader gives up at the first byte its converter rejects (such as
    // 0x81 in windows-1252).
    std::string converted = decode_to_utf8(out, encoding);
    if (const auto span = encoding_span(converted)) {
        converted.replace(span->first, span->second, "UTF-8");
    }
    return converted;
}

// ---- entities a document declares -----------------------------------------------------------

/// The entity that stands where the reader left a document's own entities out; its
/// references mark the text they sit in as cut.
constexpr std::string_view LEFT_OUT_ENTITY = "vorna-left-out";

/// One general entity of the internal subset with its replacement text in place.
struct DeclaredEntity {
    std::string name;
    std::size_t value_offset = 0; ///< in the document
    std::size_t value_length = 0;
};

/// The general entities with a literal value that the internal subset declares, in order.
/// Parameter and external entities are not listed; nothing when there is no internal subset.
std::optional<std::vector<DeclaredEntity>> declared_entities(std::string_view bytes)
{
    const auto subset = internal_subset_start(bytes);
    if (!subset) {
        return std::nullopt;
    }
    std::vector<DeclaredEntity> entities;
    std::size_t pos = *subset;
    // A quoted literal from `pos` (at its opening quote): the position after its closing quote.
    const auto skip_literal = [&](std::size_t at) {
        const auto close = bytes.find(bytes[at], at + 1);
        return close == std::string_view::npos ? bytes.size() : close + 1;
    };
    while (pos < bytes.size()) {
        const char c = bytes[pos];
        if (is_blank_char(c)) {
            ++pos;
        } else if (c == ']') {
            break;
        } else if (bytes.substr(pos, 4) == "<!--") {
            const auto end = bytes.find("-->", pos + 4);
            pos = end == std::string_view::npos ? bytes.size() : end + 3;
        } else if (bytes.substr(pos, 8) == "<!ENTITY") {
            std::size_t at = pos + 8;
            while (at < bytes.size() && is_blank_char(bytes[at])) {
                ++at;
            }
            const bool parameter = at < bytes.size() && bytes[at] == '%';
            if (parameter) {
                ++at;
                while (at < bytes.size() && is_blank_char(bytes[at])) {
                    ++at;
                }
            }
            const std::size_t name_start = at;
            while (at < bytes.size() && !is_blank_char(bytes[at]) && bytes[at] != '"' && bytes[at] != '\'' &&
                   bytes[at] != '>') {
                ++at;
            }
            const std::string_view name = bytes.substr(name_start, at - name_start);
            while (at < bytes.size() && is_blank_char(bytes[at])) {
                ++at;
            }
            if (at < bytes.size() && (bytes[at] == '"' || bytes[at] == '\'')) {
                const std::size_t end = skip_literal(at);
                if (!parameter && !name.empty() && end <= bytes.size() && end > at + 1) {
                    entities.push_back(DeclaredEntity{std::string(name), at + 1, end - at - 2});
                }
                at = end;
            }
            // The rest of the declaration (an external identifier, NDATA), quotes respected.
            while (at < bytes.size() && bytes[at] != '>') {
                at = (bytes[at] == '"' || bytes[at] == '\'') ? skip_literal(at) : at + 1;
            }
            pos = at + 1;
        } else if (c == '<') {
            std::size_t at = pos + 1;
            while (at < bytes.size() && bytes[at] != '>') {
                at = (bytes[at] == '"' || bytes[at] == '\'') ? skip_literal(at) : at + 1;
            }
            pos = at + 1;
        } else {
            ++pos;
        }
    }
    return entities;
}

/// The general entity references of an entity value, by name ("&name;"; character
/// references are not listed).
std::vector<std::string_view> entity_references(std::string_view value)
{
    std::vector<std::string_view> names;
    for (std::size_t pos = value.find('&'); pos != std::string_view::npos; pos = value.find('&', pos + 1)) {
        std::size_t end = pos + 1;
        if (end >= value.size() || !is_name_start(value[end])) {
            continue;
        }
        while (end < value.size() && is_name_char(value[end])) {
            ++end;
        }
        if (end < value.size() && value[end] == ';') {
            names.push_back(value.substr(pos + 1, end - pos - 1));
        }
    }
    return names;
}

/// The document with the replacement text of every declared general entity whose expansion
/// would exceed `limit` bytes (or nest too deep, or refer to itself) replaced by a reference
/// to the left-out marker, which the internal subset then declares first. Nothing when the
/// document declares no entities.
std::optional<std::string> defuse_entities(std::string_view bytes, std::size_t limit)
{
    const auto entities = declared_entities(bytes);
    if (!entities || entities->empty()) {
        return std::nullopt;
    }
    std::map<std::string, std::string_view, std::less<>> values;
    for (const auto& entity : *entities) {
        values.emplace(entity.name, bytes.substr(entity.value_offset, entity.value_length));
    }
    // Expanded sizes, counted up to just past the limit; a loop or a chain deeper than the
    // reader follows counts as too big.
    const std::size_t too_big = limit + 1;
    std::map<std::string, std::size_t, std::less<>> sizes;
    std::set<std::string, std::less<>> open;
    std::function<std::size_t(std::string_view, int)> size_of = [&](std::string_view name, int depth) -> std::size_t {
        if (const auto known = sizes.find(name); known != sizes.end()) {
            return known->second;
        }
        const auto value = values.find(name);
        if (value == values.end()) {
            return name.size() + 2;
        }
        if (depth >= MAX_ENTITY_DEPTH || open.contains(name)) {
            return too_big;
        }
        open.emplace(name);
        std::size_t size = value->second.size();
        for (const auto reference : entity_references(value->second)) {
            size = std::min(too_big, size + size_of(reference, depth + 1));
        }
        open.erase(open.find(name));
        sizes.emplace(std::string(name), size);
        return size;
    };
    std::string out;
    out.reserve(bytes.size() + 64);
    std::size_t copied = 0;
    // The entities were read from the internal subset, so there is one.
    const std::size_t subset = *internal_subset_start(bytes);
    out.append(bytes.substr(0, subset));
    out += fmt::format("<!ENTITY {} \"\">", LEFT_OUT_ENTITY);
    copied = subset;
    for (const auto& entity : *entities) {
        if (size_of(entity.name, 0) <= limit) {
            continue;
        }
        out.append(bytes.substr(copied, entity.value_offset - copied));
        out += fmt::format("&{};", LEFT_OUT_ENTITY);
        copied = entity.value_offset + entity.value_length;
    }
    out.append(bytes.substr(copied));
    return out;
}

// ---- reading the tree -------------------------------------------------------------------------

/// Reads text out of the tree, expanding entity references within fixed limits. Past a
/// limit, entity text is left out (the document's plain text is still read) and the text
/// being read counts as cut.
class TextReader {
public:
    explicit TextReader(xmlDoc* doc) : m_doc(doc) {}

    /// Whether text was cut since the last call; starts afresh.
    bool take_cut() { return std::exchange(m_cut, false); }

    /// The text of an element's descendants, entity references resolved.
    std::string text(const xmlNode* element)
    {
        std::string out;
        append_children(element->children, out, 0);
        return out;
    }

    /// The content of an element as markup: its children serialised when it has child
    /// elements (HTML written inline in the feed), else its text.
    std::string markup(const xmlNode* element)
    {
        bool has_elements = false;
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            has_elements = has_elements || child->type == XML_ELEMENT_NODE;
        }
        if (!has_elements) {
            return text(element);
        }
        return serialize_children(element);
    }

    /// The children of an element serialised as XML.
    std::string serialize_children(const xmlNode* element)
    {
        const std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
        if (!buffer) {
            return {};
        }
        for (xmlNode* child = element->children; child != nullptr; child = child->next) {
            xmlNodeDump(buffer.get(), m_doc, child, 0, 0);
        }
        return std::string(as_view(xmlBufferContent(buffer.get())));
    }

private:
    /// Entity text was left out here; once the document's budget is spent, all later entity
    /// text is too.
    void cut(bool budget_spent)
    {
        m_cut = true;
        m_spent = m_spent || budget_spent;
    }

    void append_children(const xmlNode* node, std::string& out, int depth)
    {
        for (; node != nullptr; node = node->next) {
            if (depth > 0 && (m_spent || ++m_entity_nodes > MAX_ENTITY_NODES)) {
                cut(true);
                return;
            }
            switch (node->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                append_counted(out, as_view(node->content), depth);
                break;
            case XML_ELEMENT_NODE:
                append_children(node->children, out, depth);
                break;
            case XML_ENTITY_REF_NODE:
                append_entity(node, out, depth);
                break;
            default:
                break;
            }
        }
    }

    void append_counted(std::string& out, std::string_view piece, int depth)
    {
        if (depth > 0) {
            if (m_spent || m_entity_bytes + piece.size() > MAX_ENTITY_BYTES) {
                cut(true);
                return;
            }
            m_entity_bytes += piece.size();
        }
        out.append(piece);
    }

    void append_entity(const xmlNode* node, std::string& out, int depth)
    {
        const xmlEntity* entity = xmlGetDocEntity(m_doc, node->name);
        if (entity != nullptr && entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            append_counted(out, as_view(entity->content), depth);
            return;
        }
        if (entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
            if (as_view(node->name) == LEFT_OUT_ENTITY) {
                cut(false);
                return;
            }
            if (depth >= MAX_ENTITY_DEPTH) {
                cut(false);
                return;
            }
            if (entity->children != nullptr) {
                append_children(entity->children, out, depth + 1);
            } else {
                append_counted(out, as_view(entity->content), depth + 1);
            }
            return;
        }
        // External entities are never loaded; undeclared names (a DTD that is not read) are
        // taken as HTML entities when they are such, else kept as written.
        if (entity == nullptr) {
            if (const htmlEntityDesc* html = htmlEntityLookup(node->name)) {
                std::string character;
                text::append_utf8(character, html->value);
                append_counted(out, character, depth);
                return;
            }
        }
        append_counted(out, fmt::format("&{};", as_view(node->name)), depth);
    }

    xmlDoc* m_doc;
    std::size_t m_entity_bytes = 0;
    std::size_t m_entity_nodes = 0;
    bool m_spent = false;
    bool m_cut = false;
};

std::string_view local_name(const xmlNode* node) { return as_view(node->name); }
std::string_view namespace_of(const xmlNode* node)
{
    return node->ns == nullptr ? std::string_view() : as_view(node->ns->href);
}

/// True for an element `local` in namespace `ns`, or named "prefix:local" without a namespace
/// (a prefix the document never declared).
bool is_element(const xmlNode* node, std::string_view ns, std::string_view local, std::string_view prefix = {})
{
    if (node->type != XML_ELEMENT_NODE) {
        return false;
    }
    if (local_name(node) == local && namespace_of(node) == ns) {
        return true;
    }
    if (!prefix.empty() && node->ns == nullptr) {
        const std::string_view name = local_name(node);
        return name.size() == prefix.size() + 1 + local.size() && name.substr(0, prefix.size()) == prefix &&
               name[prefix.size()] == ':' && name.substr(prefix.size() + 1) == local;
    }
    return false;
}

/// An RSS element: no namespace, or one of the RSS 0.90 and 1.0 namespaces.
bool is_rss_element(const xmlNode* node, std::string_view local)
{
    if (node->type != XML_ELEMENT_NODE || local_name(node) != local) {
        return false;
    }
    const std::string_view ns = namespace_of(node);
    return ns.empty() || ns == NS_RSS_10 || ns == NS_RSS_090;
}

bool is_atom_element(const xmlNode* node, std::string_view local)
{
    if (node->type != XML_ELEMENT_NODE || local_name(node) != local) {
        return false;
    }
    // A feed written without the Atom namespace is still read as Atom.
    const std::string_view ns = namespace_of(node);
    return ns.empty() || ns == NS_ATOM || ns == NS_ATOM_03;
}

std::optional<std::string> attribute(const xmlNode* node, const char* name, const xmlChar* ns = nullptr)
{
    const std::unique_ptr<xmlChar, XmlStringDeleter> value(
        ns == nullptr ? xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name))
                      : xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), ns));
    if (!value) {
        return std::nullopt;
    }
    return std::string(as_view(value.get()));
}

/// Makes the links of one document absolute: each against the nearest xml:base around it
/// (itself read against the bases further out), else against the URL the document came from.
class LinkResolver {
public:
    explicit LinkResolver(std::string_view document_url) : m_document_url(document_url) {}

    /// `href` as read at `node`, made absolute; as written when it is empty (no link) or no
    /// absolute base is known.
    [[nodiscard]] std::string resolve(const xmlNode* node, std::string href) const
    {
        if (href.empty()) {
            return href;
        }
        auto resolved = resolve_link(base_of(node), href);
        return resolved ? std::move(*resolved) : std::move(href);
    }

private:
    /// The base of `node`'s own attributes and content; empty when no absolute one is known.
    [[nodiscard]] std::string base_of(const xmlNode* node) const
    {
        std::vector<std::string> written;
        for (const xmlNode* at = node; at != nullptr && at->type == XML_ELEMENT_NODE; at = at->parent) {
            if (auto base = attribute(at, "base", XML_XML_NAMESPACE)) {
                written.emplace_back(trim(*base));
            }
        }
        std::string base = m_document_url;
        // Outermost first: each base is read against the ones around it.
        std::reverse(written.begin(), written.end());
        for (const auto& inner : written) {
            base = resolve_link(base, inner).value_or(std::string());
        }
        return base;
    }

    std::string m_document_url;
};

void set_date(std::optional<Instant>& field, const std::string& text)
{
    if (!field) {
        field = parse_feed_date(text);
    }
}

// ---- RSS ------------------------------------------------------------------------------------

/// True for a guid that says it is no link ("isPermaLink" false).
bool guid_is_no_link(const xmlNode* guid)
{
    const auto permalink = attribute(guid, "isPermaLink");
    return permalink && text::ascii_lower(trim(*permalink)) == "false";
}

FeedEntry read_rss_item(const xmlNode* item, TextReader& reader, const LinkResolver& links)
{
    (void)reader.take_cut();
    FeedEntry entry;
    std::optional<std::string> guid;
    const xmlNode* guid_element = nullptr;
    std::optional<Instant> pub_date;
    std::optional<Instant> dc_date;
    for (const xmlNode* child = item->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (is_rss_element(child, "title")) {
            if (!entry.title) {
                entry.title = std::string(trim(reader.text(child)));
            }
        } else if (is_rss_element(child, "link")) {
            std::string href(trim(reader.text(child)));
            if (!href.empty()) {
                entry.links.push_back(FeedLink{links.resolve(child, std::move(href)), std::nullopt});
            } else if (auto attribute_href = attribute(child, "href")) {
                // Some feeds write the link Atom-style inside RSS.
                entry.links.push_back(
                    FeedLink{links.resolve(child, std::string(trim(*attribute_href))), attribute(child, "rel")});
            }
        } else if (is_element(child, NS_ATOM, "link", "atom")) {
            if (auto href = attribute(child, "href")) {
                entry.links.push_back(
                    FeedLink{links.resolve(child, std::string(trim(*href))), attribute(child, "rel")});
            }
        } else if (is_rss_element(child, "guid")) {
            if (!guid) {
                guid = std::string(trim(reader.text(child)));
                guid_element = child;
            }
        } else if (is_rss_element(child, "description")) {
            if (!entry.summary) {
                entry.summary = reader.markup(child);
            }
        } else if (is_element(child, NS_CONTENT, "encoded", "content")) {
            if (!entry.content) {
                entry.content = reader.markup(child);
            }
        } else if (is_rss_element(child, "author") || is_element(child, NS_DC, "creator", "dc")) {
            std::string name(trim(reader.text(child)));
            if (!name.empty()) {
                entry.authors.push_back(FeedPerson{std::move(name)});
            }
        } else if (is_rss_element(child, "pubDate")) {
            set_date(pub_date, reader.text(child));
        } else if (is_element(child, NS_DC, "date", "dc") || is_element(child, NS_DCTERMS, "issued", "dcterms") ||
                   is_element(child, NS_DCTERMS, "created", "dcterms") ||
                   is_element(child, NS_ATOM, "published", "atom")) {
            set_date(dc_date, reader.text(child));
        } else if (is_element(child, NS_DCTERMS, "modified", "dcterms") ||
                   is_element(child, NS_ATOM, "updated", "atom")) {
            set_date(entry.updated, reader.text(child));
        }
    }
    entry.published = pub_date ? pub_date : dc_date;
    entry.text_cut = reader.take_cut();
    if (guid && !guid->empty()) {
        // A guid is a permanent link unless it says otherwise.
        entry.id = guid_is_no_link(guid_element) ? std::move(*guid) : links.resolve(guid_element, std::move(*guid));
    } else if (auto about = attribute(item, "about", reinterpret_cast<const xmlChar*>(NS_RDF.data()))) {
        entry.id = links.resolve(item, std::string(trim(*about)));
    }
    return entry;
}

ParsedFeed read_rss(const xmlNode* root, TextReader& reader, const LinkResolver& links)
{
    ParsedFeed feed;
    const auto read_items_under = [&](const xmlNode* parent) {
        for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
            if (is_rss_element(child, "item")) {
                feed.entries.push_back(read_rss_item(child, reader, links));
            }
        }
    };
    // RSS 0.9x and 2.0 keep items inside the channel, RSS 1.0 beside it; take both.
    for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (!is_rss_element(child, "channel")) {
            continue;
        }
        for (const xmlNode* part = child->children; part != nullptr; part = part->next) {
            if (!feed.title && is_rss_element(part, "title")) {
                feed.title = std::string(trim(reader.text(part)));
            }
        }
        read_items_under(child);
    }
    read_items_under(root);
    return feed;
}

// ---- Atom -----------------------------------------------------------------------------------

/// An Atom text construct: text and html as their text, xhtml serialised.
std::string atom_text(const xmlNode* element, TextReader& reader)
{
    const std::string type = text::ascii_lower(attribute(element, "type").value_or("text"));
    const std::string mode = text::ascii_lower(attribute(element, "mode").value_or(""));
    const bool xhtml = type == "xhtml" || type == "application/xhtml+xml" || mode == "xml";
    if (!xhtml) {
        return reader.markup(element);
    }
    // The content sits inside one wrapping div, which is not part of it.
    const xmlNode* only = nullptr;
    int elements = 0;
    bool has_text = false;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            only = child;
            ++elements;
        } else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
                   !trim(as_view(child->content)).empty()) {
            has_text = true;
        }
    }
    if (elements == 1 && !has_text && local_name(only) == "div") {
        return std::string(trim(reader.serialize_children(only)));
    }
    return std::string(trim(reader.serialize_children(element)));
}

std::vector<FeedPerson> atom_people(const xmlNode* parent, TextReader& reader)
{
    std::vector<FeedPerson> people;
    for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (!is_atom_element(child, "author")) {
            continue;
        }
        for (const xmlNode* part = child->children; part != nullptr; part = part->next) {
            if (is_atom_element(part, "name")) {
                std::string name(trim(reader.text(part)));
                if (!name.empty()) {
                    people.push_back(FeedPerson{std::move(name)});
                }
                break;
            }
        }
    }
    return people;
}

FeedEntry read_atom_entry(const xmlNode* element, TextReader& reader, const LinkResolver& links)
{
    (void)reader.take_cut();
    FeedEntry entry;
    bool has_id = false;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (is_atom_element(child, "id")) {
            if (!has_id) {
                entry.id = links.resolve(child, std::string(trim(reader.text(child))));
                has_id = true;
            }
        } else if (is_atom_element(child, "title")) {
            if (!entry.title) {
                entry.title = std::string(trim(atom_text(child, reader)));
            }
        } else if (is_atom_element(child, "link")) {
            entry.links.push_back(
                FeedLink{links.resolve(child, std::string(trim(attribute(child, "href").value_or("")))),
                         attribute(child, "rel")});
        } else if (is_atom_element(child, "published") || is_atom_element(child, "issued") ||
                   is_atom_element(child, "created")) {
            set_date(entry.published, reader.text(child));
        } else if (is_atom_element(child, "updated") || is_atom_element(child, "modified")) {
            set_date(entry.updated, reader.text(child));
        } else if (is_atom_element(child, "summary")) {
            if (!entry.summary) {
                entry.summary = atom_text(child, reader);
            }
        } else if (is_atom_element(child, "content")) {
            // Content given by reference ("src") carries no body.
            if (!entry.content && !attribute(child, "src")) {
                entry.content = atom_text(child, reader);
            }
        }
    }
    entry.authors = atom_people(element, reader);
    entry.text_cut = reader.take_cut();
    return entry;
}

ParsedFeed read_atom(const xmlNode* root, TextReader& reader, const LinkResolver& links)
{
    ParsedFeed feed;
    const std::vector<FeedPerson> feed_authors = atom_people(root, reader);
    for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (!feed.title && is_atom_element(child, "title")) {
            feed.title = std::string(trim(atom_text(child, reader)));
        } else if (is_atom_element(child, "entry")) {
            FeedEntry entry = read_atom_entry(child, reader, links);
            // Entries without authors of their own have the feed's.
            if (entry.authors.empty()) {
                entry.authors = feed_authors;
            }
            feed.entries.push_back(std::move(entry));
        }
    }
    return feed;
}

// ---- XML documents ----------------------------------------------------------------------------

enum class XmlKind { rss, atom, other };

XmlKind kind_of(const xmlNode* root)
{
    if (root == nullptr) {
        return XmlKind::other;
    }
    const std::string_view name = local_name(root);
    const std::string_view ns = namespace_of(root);
    if (name == "rss" || name == "rdf:RDF" || (name == "RDF" && ns == NS_RDF)) {
        return XmlKind::rss;
    }
    if (name == "feed" && (ns.empty() || ns == NS_ATOM || ns == NS_ATOM_03)) {
        return XmlKind::atom;
    }
    return XmlKind::other;
}

} // namespace

Result<ParsedFeed> parse_xml_feed(std::string_view bytes, std::string_view document_url)
{
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return fail("document is too large");
    }
    init_libxml();
    // Errors without a parser context (encoding conversion) would go to standard error; the
    // handler is per thread, so each parsing thread sets it.
    xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
    XmlAttempt attempt = read_xml(bytes, STRICT_OPTIONS);
    const std::string first_error = attempt.first_error;
    if (!attempt.doc) {
        // Real feeds often break the rules in small ways; mend the common faults, and let a
        // last tolerant reading keep what precedes a fault it cannot mend. A document of
        // another kind (an HTML page) still fails below by its root element.
        std::string repaired = ascii_compatible(bytes) ? repair_xml(bytes) : std::string(bytes);
        if (repaired.size() <= static_cast<std::size_t>(INT_MAX)) {
            attempt = read_xml(repaired, STRICT_OPTIONS);
            // The XML reader stops the whole document at an entity that expands too far, which
            // would lose every entry from there on. Such entities are left out instead: first
            // those beyond the reader's own budget, then, if the reader still refuses, all.
            for (const std::size_t limit : {MAX_ENTITY_BYTES, std::size_t{0}}) {
                if (attempt.doc || attempt.first_code != XML_ERR_ENTITY_LOOP || !ascii_compatible(repaired)) {
                    break;
                }
                auto defused = defuse_entities(repaired, limit);
                if (!defused || defused->size() > static_cast<std::size_t>(INT_MAX)) {
                    break;
                }
                repaired = std::move(*defused);
                attempt = read_xml(repaired, STRICT_OPTIONS);
            }
            if (!attempt.doc) {
                attempt = read_xml(repaired, RECOVER_OPTIONS);
                if (attempt.doc && kind_of(xmlDocGetRootElement(attempt.doc.get())) == XmlKind::other) {
                    return fail(first_error);
                }
            }
        }
        if (!attempt.doc) {
            return fail(first_error);
        }
    }
    const xmlNode* root = xmlDocGetRootElement(attempt.doc.get());
    if (root == nullptr) {
        return fail(first_error.empty() ? std::string("document has no root element") : first_error);
    }
    TextReader reader(attempt.doc.get());
    const LinkResolver links(document_url);
    ParsedFeed feed;
    switch (kind_of(root)) {
    case XmlKind::rss:
        feed = read_rss(root, reader, links);
        break;
    case XmlKind::atom:
        feed = read_atom(root, reader, links);
        break;
    case XmlKind::other:
        return fail(fmt::format("document is not a feed (root element <{}>)", local_name(root)));
    }
    return feed;
}

} // namespace vorna
