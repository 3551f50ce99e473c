#include "collect/page_parts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "collect/page_words.h"
#include "ioc_scan/article_scan.h"
#include "platform/unicode_text.h"

namespace vorna::collect {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

/// One element of the page as the walk saw it, in document order.
struct Record {
    const html::Node* node;
    std::uint32_t parent; ///< index of the parent element, or NONE for the root
    std::uint32_t end;    ///< one past the last element inside it
    std::uint32_t traits; ///< `Trait` bits
    /// Of a block: the letters and sentence marks of the text that stands in it as its own
    /// line of text (its text nodes and those of the inline elements inside it), and the
    /// letters of that text inside links that show no value.
    std::uint32_t block_letters;
    std::uint32_t block_marks;
    std::uint32_t block_ends;
    std::uint32_t block_link_letters;
    std::uint32_t block_offsite_letters; ///< of a block: its letters inside links off the site
    std::uint32_t letters;               ///< letters of all its text
    std::uint32_t link_letters;          ///< letters inside links that show no value
    std::uint32_t post_link_letters;     ///< letters inside links to other posts of the site
    std::uint32_t post_links;            ///< such links inside it
    std::uint32_t heading_links;         ///< of a heading: its letters inside links that show no value
    std::uint32_t heading_home;          ///< of a heading: its letters inside links to the site's front page
    std::uint32_t heading_text;          ///< of a heading: the index of its text in `PageText::headings`, or NONE
    std::uint32_t value_links;           ///< links to other pages of the site whose text opens with a value
    std::uint32_t offsite_letters;       ///< letters inside links off the site
    std::uint32_t offsite_links;         ///< links off the site whose text and target name no value
    std::uint32_t offsite_repeats;       ///< such links to the host of the off-site link before them
    std::uint32_t value_entries;         ///< blocks inside it, itself among them, whose text opens with a value
    std::uint32_t block_values;          ///< of a block: the values of its own line that no titled link holds
    std::uint32_t value_lines;           ///< blocks inside it, itself among them, whose line holds a value
    std::uint32_t value_paragraphs;      ///< of those, the blocks that are no entry of a list
    std::uint32_t titled_links;          ///< links inside it whose text reads as a title, not a value
    std::uint32_t heading_letters;       ///< letters inside headings
    std::uint32_t loose_ends;            ///< sentence ends outside links
    std::uint32_t whole_letters;         ///< letters inside tables, code blocks, figures and quotes
    bool in_code_block;
    bool in_section;
    bool in_comments;             ///< it stands inside a block named for comments
    bool titled;                  ///< of a link: its text reads as a title
    bool shows_value;             ///< of a link or a block: its text opens with a value
    bool tagged;                  ///< of a block: its line holds a link to a tag of the site
    bool read;                    ///< of a link or a block: its first words were read
    bool pictured;                ///< of a link: it holds an image (a thumbnail)
    std::uint32_t pictured_links; ///< links to other pages of the site that hold an image, inside it
    std::uint32_t site_links;     ///< links to other pages of the site and images, inside it
};

/// What one text holds: its letters in every script, and its commas and the marks that end
/// its sentences (a dot only before a blank or the end: the dots of an address are none).
struct TextCount {
    std::uint32_t letters = 0;
    std::uint32_t marks = 0;
    std::uint32_t ends = 0;   ///< of the marks, those that end a sentence
    std::uint32_t values = 0; ///< the addresses and hashes it shows
};

/// The commas and sentence ends of the scripts whose prose does not use the ASCII ones:
/// Chinese and Japanese, Devanagari and Arabic.
enum class Mark : std::uint8_t { NO_MARK, COMMA, END };

Mark mark_of(char32_t code_point)
{
    switch (code_point) {
    case U'\u3001': // ideographic comma
    case U'\uFF0C': // fullwidth comma
    case U'\uFF1B': // fullwidth semicolon
    case U'\u060C': // Arabic comma
    case U'\u061B': // Arabic semicolon
        return Mark::COMMA;
    case U'\u3002': // ideographic full stop
    case U'\uFF01': // fullwidth exclamation mark
    case U'\uFF1F': // fullwidth question mark
    case U'\u0964': // danda
    case U'\u0965': // double danda
    case U'\u061F': // Arabic question mark
    case U'\u06D4': // Arabic full stop
        return Mark::END;
    default:
        return Mark::NO_MARK;
    }
}

/// Chinese, Japanese and Korean write a word in one or two characters: each counts as two
/// letters, so that a paragraph weighs alike in every script.
bool writes_words_in_few_letters(char32_t code_point)
{
    return (code_point >= 0x2E80 && code_point <= 0x9FFF) || (code_point >= 0xAC00 && code_point <= 0xD7AF) ||
           (code_point >= 0xF900 && code_point <= 0xFAFF) || code_point >= 0x20000;
}

/// What an ASCII byte is to the count of a text, as bits.
enum AsciiClass : std::uint8_t {
    ASCII_LETTER = 1U << 0,
    ASCII_HEX = 1U << 1,
    ASCII_COMMA = 1U << 2,
    ASCII_END = 1U << 3, ///< "!" and "?"
    ASCII_DOT = 1U << 4,
    ASCII_BLANK = 1U << 5, ///< a blank between words
    ASCII_DIGIT = 1U << 6,
};

constexpr std::array<std::uint8_t, 128> ascii_classes()
{
    std::array<std::uint8_t, 128> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        table[c] = static_cast<std::uint8_t>(
            (letter ? ASCII_LETTER : 0) | (hex ? ASCII_HEX : 0) | (c == ',' || c == ';' ? ASCII_COMMA : 0) |
            (c == '!' || c == '?' ? ASCII_END : 0) | (c == '.' ? ASCII_DOT : 0) |
            (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' ? ASCII_BLANK : 0) |
            (c >= '0' && c <= '9' ? ASCII_DIGIT : 0));
    }
    return table;
}
constexpr auto ASCII_CLASSES = ascii_classes();

/// The class of a byte: that of an ASCII byte, none of a byte of a longer character.
std::uint8_t ascii_class(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 ? ASCII_CLASSES[byte] : 0;
}

/// A run of hexadecimal digits as long as the shortest hash: a value, whose letters count
/// neither as prose nor as a link's text.
constexpr std::size_t SHORTEST_HASH = 32;
constexpr std::size_t SHA1 = 40;
constexpr std::size_t SHA256 = 64;

/// The hashes of a text: the letters of its runs of hexadecimal digits as long as a hash, and
/// how many of those runs stand alone as a word of a hash's length.
struct HashRuns {
    std::uint32_t letters = 0;
    std::uint32_t values = 0;
};

/// Whether a word may begin after `c`: it is no letter, digit, dot, hyphen or underscore.
bool starts_word_after(char c)
{
    return (ascii_class(c) & (ASCII_LETTER | ASCII_HEX | ASCII_DOT)) == 0 && c != '-' && c != '_';
}

/// The hashes of `text`. Each run that long holds every byte a hash's length apart, so only
/// those bytes are looked at until one is a digit of a run.
HashRuns hash_runs(std::string_view text)
{
    HashRuns out;
    std::size_t probe = SHORTEST_HASH - 1;
    while (probe < text.size()) {
        if ((ascii_class(text[probe]) & ASCII_HEX) == 0) {
            probe += SHORTEST_HASH;
            continue;
        }
        std::size_t start = probe;
        while (start > 0 && (ascii_class(text[start - 1]) & ASCII_HEX) != 0) {
            --start;
        }
        std::size_t end = probe;
        std::uint32_t run_letters = 0;
        for (std::size_t at = start; at < text.size() && (ascii_class(text[at]) & ASCII_HEX) != 0; ++at) {
            run_letters += ascii_class(text[at]) & ASCII_LETTER;
            end = at + 1;
        }
        if (end - start >= SHORTEST_HASH) {
            out.letters += run_letters;
            const auto length = end - start;
            const bool alone = (start == 0 || starts_word_after(text[start - 1])) &&
                               (end == text.size() || (ascii_class(text[end]) & ASCII_LETTER) == 0);
            out.values += alone && (length == SHORTEST_HASH || length == SHA1 || length == SHA256) ? 1 : 0;
        }
        probe = end + SHORTEST_HASH;
    }
    return out;
}

/// Whether an ASCII byte is a blank between words.
bool is_ascii_blank(char c) { return (ascii_class(c) & ASCII_BLANK) != 0; }

/// Whether no letter or digit of ASCII goes on at `end` of `word`: a value stands alone.
bool ends_word(std::string_view word, std::size_t end)
{
    return end == word.size() || (ascii_class(word[end]) & (ASCII_LETTER | ASCII_HEX)) == 0;
}

/// The length of the IPv4 address that `word` opens with, or 0.
std::size_t address_length(std::string_view word)
{
    const auto digit = [&](std::size_t at) { return at < word.size() && word[at] >= '0' && word[at] <= '9'; };
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t digits = 0;
        unsigned number = 0;
        while (digits < 3 && digit(at)) {
            number = number * 10 + static_cast<unsigned>(word[at] - '0');
            ++at;
            ++digits;
        }
        constexpr unsigned MOST = 255;
        if (digits == 0 || number > MOST || digit(at)) {
            at = 0;
            break;
        }
        if (part < 3) {
            if (at >= word.size() || word[at] != '.') {
                at = 0;
                break;
            }
            ++at;
        }
    }
    return at > 0 && ends_word(word, at) ? at : 0;
}

/// The length of the IPv4 address or the hash (32, 40 or 64 hexadecimal digits) that `word`
/// opens with, or 0. A layout's judgement needs only the value's shape, not the scan's.
std::size_t value_at_start(std::string_view word)
{
    if (const auto address = address_length(word); address > 0) {
        return address;
    }
    std::size_t run = 0;
    while (run < word.size() && (ascii_class(word[run]) & ASCII_HEX) != 0) {
        ++run;
    }
    return ends_word(word, run) && (run == SHORTEST_HASH || run == SHA1 || run == SHA256) ? run : 0;
}

/// Whether the first word of `text`, which opens with no blank, is a value.
bool opens_with_value(std::string_view text)
{
    std::size_t length = 0;
    while (length < text.size() && !is_ascii_blank(text[length])) {
        ++length;
    }
    return value_at_start(text.substr(0, length)) > 0;
}

TextCount count_text(std::string_view text)
{
    TextCount out;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            const auto kind = ASCII_CLASSES[byte];
            out.letters += kind & ASCII_LETTER;
            if ((kind & (ASCII_DIGIT | ASCII_COMMA | ASCII_END | ASCII_DOT)) == 0) {
                ++at;
                continue;
            }
            // An address opens a word: one that follows no letter, digit, dot or joiner. The
            // hashes are counted with their runs below.
            if ((kind & ASCII_DIGIT) != 0 && (at == 0 || starts_word_after(text[at - 1])) &&
                address_length(text.substr(at)) > 0) {
                ++out.values;
            }
            if ((kind & (ASCII_COMMA | ASCII_END | ASCII_DOT)) != 0) {
                // A dot ends a sentence only before a blank or the end: an address's dots do not.
                const bool end =
                    (kind & ASCII_END) != 0 ||
                    ((kind & ASCII_DOT) != 0 && (at + 1 == text.size() || text[at + 1] == ' ' || text[at + 1] == '\n'));
                out.marks += (kind & ASCII_COMMA) != 0 || end ? 1 : 0;
                out.ends += end ? 1 : 0;
            }
            ++at;
            continue;
        }
        const auto decoded = text::decode_at(text, at);
        if (text::is_alphabetic(decoded.code_point)) {
            out.letters += writes_words_in_few_letters(decoded.code_point) ? 2 : 1;
        } else if (const auto mark = mark_of(decoded.code_point); mark != Mark::NO_MARK) {
            ++out.marks;
            out.ends += mark == Mark::END ? 1 : 0;
        }
        at += std::max<std::size_t>(decoded.length, 1);
    }
    const auto hashes = hash_runs(text);
    out.letters -= hashes.letters;
    out.values += hashes.values;
    return out;
}

/// The words of the page's title (its `title` element) and of its first headings, each cut at
/// a bound: the post's title is the heading the page's title repeats.
struct PageText {
    static constexpr std::size_t MOST_HEADINGS = 256;
    static constexpr std::size_t MOST_BYTES = 512;
    std::string title;
    std::vector<std::string> headings;
};

/// Appends `text` to `out` as words set apart by one blank, up to `PageText::MOST_BYTES`.
void append_bounded(std::string& out, std::string_view text)
{
    for (std::size_t at = 0; at < text.size() && out.size() < PageText::MOST_BYTES; ++at) {
        const char c = text[at];
        if (is_ascii_blank(c)) {
            if (!out.empty() && out.back() != ' ') {
                out.push_back(' ');
            }
            continue;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
}

/// One walk of the whole page records every element (code elements and what they hold
/// aside) with what its tag, role and names say and how much text, prose and links it holds.
class PageWalk final : public html::TreeVisitor {
public:
    PageWalk(const html::Element& root, const std::optional<html::Element>& scope, PageAddress page)
        : m_scope(scope ? scope->node() : nullptr), m_page(page)
    {
        // A page of news holds some hundreds of elements and a few dozen levels.
        constexpr std::size_t ELEMENTS = 1024;
        constexpr std::size_t DEPTH = 64;
        m_records.reserve(ELEMENTS);
        m_open.reserve(DEPTH);
        m_blocks.reserve(DEPTH);
        m_records.push_back(blank_record(root.node(), NONE, element_traits(root, m_page, m_names)));
        m_open.push_back(0);
        m_blocks.push_back(0);
        // A page the parser built no root for has a root of no node, which no choice is.
        if (m_scope != nullptr && root.node() == m_scope) {
            m_scope_index = 0;
        }
    }

    bool enter(const html::Element& element) override
    {
        if (element.is_code()) {
            return false;
        }
        const std::uint32_t parent = m_open.back();
        const Record& up = m_records[parent];
        std::string_view host;
        std::uint32_t traits = element_traits(element, m_page, m_names, &host);
        if (has(traits, HEAD_LINK)) {
            read_canonical(element);
        }
        const auto index = static_cast<std::uint32_t>(m_records.size());
        if (element.node() == m_scope) {
            m_scope_index = index;
            if (!has(traits, ROOT_OR_BODY)) {
                traits |= TEXT_SCOPE;
            }
        }
        Record record = blank_record(element.node(), parent, traits);
        record.in_code_block = up.in_code_block || has(up.traits, CODE_BLOCK);
        record.in_section = up.in_section || has(up.traits, SECTION | TEXT_SCOPE);
        record.in_comments = up.in_comments || has(up.traits, COMMENT_NAME);
        if (has(traits, ARTICLE) && !m_seen_article && element.parsed_tag_name() == "article") {
            m_seen_article = true;
            m_comment_first = record.in_comments || has(traits, COMMENT_NAME);
        }
        if (has(traits, LINK) && m_link == NONE) {
            m_link = index;
        }
        if (element.parsed_tag_name() == "img") {
            record.site_links = 1;
            if (m_link != NONE) {
                m_records[m_link].pictured = true;
            }
        }
        if (has(traits, OFFSITE_LINK)) {
            // A bar of share or follow links leads each link to a site of its own.
            record.offsite_repeats = !host.empty() && host == m_last_host ? 1 : 0;
            m_last_host = host;
        }
        if (has(traits, HEADING) && m_heading == NONE) {
            m_heading = index;
            if (m_text.headings.size() < PageText::MOST_HEADINGS) {
                record.heading_text = static_cast<std::uint32_t>(m_text.headings.size());
                m_text.headings.emplace_back();
            }
        }
        if (!m_seen_title && element.parsed_tag_name() == "title") {
            m_seen_title = true;
            m_in_title = index;
        }
        m_records.push_back(record);
        m_open.push_back(index);
        if (!has(traits, INLINE)) {
            // A block's text opens it only when it comes before the blocks inside it.
            m_records[m_blocks.back()].read = true;
            m_blocks.push_back(index);
        }
        return true;
    }

    void leave(const html::Element&) override
    {
        const std::uint32_t index = m_open.back();
        m_open.pop_back();
        m_records[index].end = static_cast<std::uint32_t>(m_records.size());
        if (m_blocks.back() == index) {
            m_blocks.pop_back();
        }
        if (index == m_link) {
            m_link = NONE;
        }
        if (index == m_heading) {
            m_heading = NONE;
        }
        if (index == m_in_title) {
            m_in_title = NONE;
        }
    }

    void text(std::string_view text) override
    {
        // Markup is full of blanks between its tags, which hold nothing: they are passed over
        // first. Letters, not words, are counted: Chinese, Japanese and Thai prose sets no
        // blanks between words.
        if (m_in_title != NONE) {
            append_bounded(m_text.title, text);
        }
        if (m_heading != NONE && m_records[m_heading].heading_text != NONE) {
            append_bounded(m_text.headings[m_records[m_heading].heading_text], text);
        }
        std::size_t at = 0;
        while (at < text.size() && is_ascii_blank(text[at])) {
            ++at;
        }
        if (at == text.size()) {
            return;
        }
        text.remove_prefix(at);
        const auto count = count_text(text);
        Record& block = m_records[m_blocks.back()];
        if (!block.read) {
            block.read = true;
            block.shows_value = opens_with_value(text);
        }
        block.block_letters += count.letters;
        block.block_marks += count.marks;
        block.block_ends += count.ends;
        Record& own = m_records[m_open.back()];
        own.letters += count.letters;
        if (m_heading != NONE) {
            m_records[m_heading].heading_letters += count.letters;
        }
        if (m_link == NONE) {
            own.loose_ends += count.ends;
            block.block_values += count.values;
            return;
        }
        Record& link = m_records[m_link];
        block.tagged = block.tagged || has(link.traits, TAG_LINK);
        if (!link.read) {
            link.read = true;
            link.shows_value = opens_with_value(text);
        }
        link.titled = link.titled || reads_as_title(text);
        // A value in the title of a link to another page is that page's.
        if (link.shows_value || !link.titled) {
            block.block_values += count.values;
        }
        if (!link.shows_value) {
            block.block_link_letters += count.letters;
            if (has(link.traits, OFFSITE_LINK)) {
                block.block_offsite_letters += count.letters;
            }
            link.link_letters += count.letters;
            if (m_heading != NONE) {
                m_records[m_heading].heading_links += count.letters;
                m_records[m_heading].heading_home += has(link.traits, HOME_LINK) ? count.letters : 0;
            }
        }
        if (has(link.traits, OFFSITE_LINK)) {
            link.offsite_letters += count.letters;
        } else if (has(link.traits, SITE_LINK)) {
            link.post_link_letters += count.letters;
        }
    }

    /// The index of the element the text steps chose, or NONE.
    [[nodiscard]] std::uint32_t scope_index() const { return m_scope_index; }

    /// Whether the page's first article element is a reader's comment.
    [[nodiscard]] bool comment_first() const { return m_comment_first; }

    /// The texts of the page's title and headings; the walk is over.
    PageText take_text() { return std::move(m_text); }

    /// The records, the root's first; the walk is over.
    std::vector<Record> finish()
    {
        m_records.front().end = static_cast<std::uint32_t>(m_records.size());
        return std::move(m_records);
    }

private:
    static Record blank_record(const html::Node* node, std::uint32_t parent, std::uint32_t traits)
    {
        Record record{};
        record.heading_text = NONE;
        record.node = node;
        record.parent = parent;
        record.traits = traits;
        return record;
    }

    /// The address the page names as its own, where the links that share it lead.
    void read_canonical(const html::Element& link)
    {
        const auto rel = link.attr("rel");
        const auto href = link.attr("href");
        if (!m_page.canonical_host.empty() || !rel || !href ||
            !text::equals_ignore_ascii_case(text::trim(*rel), "canonical")) {
            return;
        }
        const auto canonical = absolute_address(*href);
        m_page.canonical_host = canonical.host;
        m_page.canonical_path = canonical.path;
    }

    const html::Node* m_scope;
    PageAddress m_page;
    NameTraits m_names;
    std::vector<Record> m_records;
    std::vector<std::uint32_t> m_open;
    /// The blocks open, the innermost last: text belongs to the innermost.
    std::vector<std::uint32_t> m_blocks;
    std::uint32_t m_link = NONE;    ///< the link to a page of the site or off it being walked, if any
    std::string_view m_last_host;   ///< the host of the last link off the site
    std::uint32_t m_heading = NONE; ///< the heading being walked, if any
    std::uint32_t m_scope_index = NONE;
    std::uint32_t m_in_title = NONE; ///< the page's title element being walked, if any
    PageText m_text;
    bool m_seen_title = false;
    bool m_seen_article = false;
    bool m_comment_first = false;
};

/// The weights and thresholds of the scoring below, in one place. Each says what it weighs;
/// raising one keeps more of what it names in the article, lowering it keeps less.
struct Weights {
    // How a block's own line scores as prose.
    /// A block of prose scores one point for its first this many letters (a line that opens
    /// with a value scores the point whole).
    static constexpr std::uint32_t PARAGRAPH_LETTERS = 25;
    /// A block of prose scores one point more per this many letters, up to `MOST_LENGTH_POINTS`.
    static constexpr std::uint32_t LETTERS_PER_POINT = 100;
    static constexpr std::uint32_t MOST_LENGTH_POINTS = 3;
    /// How many elements above a paragraph share its score: whole, a half, then a sixth, a
    /// ninth and a twelfth.
    static constexpr std::uint32_t SCORED_ANCESTORS = 5;

    // How names and tags tip a standing; nothing else of a name counts.
    /// An article, an element named for the post, and what stands in the post's column.
    static constexpr double TIP_UP = 1.5;
    /// A part named or made for what stands around a post, and everything inside it.
    static constexpr double TIP_DOWN = 0.5;

    // How the best element moves.
    /// It moves up to the element that holds `SHARED` of the `BEST` - 1 best others that stand
    /// at least `NEARLY` as high as it.
    static constexpr std::size_t BEST = 5;
    static constexpr std::size_t SHARED = 3;
    static constexpr double NEARLY = 0.75;
    /// It moves up through elements that stand at least this share of it, to one that stands
    /// higher.
    static constexpr double CLIMB_FLOOR = 1.0 / 3;
    /// It moves down to the article or the title's column inside it that stands this high.
    static constexpr double DESCENT = 0.5;
    /// The best of the post's column is the best when it stands this share of the best beside
    /// the column.
    static constexpr double TITLED_SHARE = 0.25;
    /// Below a title of its own, the column of the first paragraph after it is the post's when
    /// the best beside it holds at most this many paragraphs (a box, not another post).
    static constexpr std::uint32_t BOX_PARAGRAPHS = 2;

    // What beside the best element continues the article.
    /// Prose of its own: a standing, or points of whole paragraphs, of at least this many and
    /// `SHARE_OF_THE_BEST` of the best's.
    static constexpr double LEAST_POINTS = 10;
    static constexpr double SHARE_OF_THE_BEST = 0.2;
    /// A paragraph of this many letters, or a sentence, with less than `PROSE_LINKS` of its
    /// letters in links.
    static constexpr double LONG_PARAGRAPH = 80;
    static constexpr double PROSE_LINKS = 0.25;
    /// A table, code, a figure or a quote with less than this share of its letters in links.
    static constexpr double WHOLE_BLOCK_LINKS = 0.5;
    /// A line of values next to what is kept in the post's column, with no link and at most
    /// this many letters beside its values (a dek, a callout).
    static constexpr std::uint32_t SHORT_LINE = 40;

    // What inside the article is none of it.
    /// A box around a form with at most this many points of prose (a sign-up).
    static constexpr double BOX_POINTS = 4;
    /// Cards of other posts hold this many times the letters of what stands beside them.
    static constexpr std::uint32_t CARDS_TO_OTHER_TEXT = 4;
    /// A link's text of at most this many letters is a name: a value after it is the entry's.
    static constexpr std::uint32_t NAME_LETTERS = 20;
    /// References to one other site name it in at most this many letters a link.
    static constexpr std::uint32_t REFERENCE_LETTERS = 15;
    /// A share bar names each site in at most this many letters a link.
    static constexpr std::uint32_t SHARE_LETTERS = 30;
};

/// The page's records and what is decided from them: which element holds the article and
/// which parts of it are left out (the weights are `Weights`').
///
/// The article is found from how the page's text is spread, as content-scoring extractors find
/// it, in every script:
/// - Each block scores for the line of text it holds: up to one point for its first 25 letters
///   (a line that opens with a value scores the point whole), one per comma or sentence mark,
///   and one per 100 letters up to three. The score goes whole to the element above, half to
///   the next and less to three more; a list passes it on whole to the block it stands in.
/// - An element's standing is its score less the share of its letters inside links (a value's
///   characters count neither way). Names and tags only tip it: up by half for an article or an
///   element named for the post, and for what stands in the post's column (the element around
///   the page's title h1 that holds the prose after it, or without a title the article or main
///   region that holds the most prose); down by half for a part named or
///   made for what stands around a post, and for everything inside such a part however deep.
///   Another element named for a post, beside the post that holds the title, is not tipped up.
/// - The post's column tells where the post is: the best of that column (or, below a title
///   that stands apart, of the element around the first line of body after the title's header,
///   up to where a side part stands beside it) goes first when it stands a quarter as high as the
///   best beside it, or whenever the best is the title's header itself, and what it climbs to
///   stays in that column. The title is the heading the page's title element repeats; a header
///   of a byline or of a dek above it climbs to the element that holds the body after it.
/// - Inside the post's part, from its first paragraph on, all is the post's but what shows by its
///   structure that it is another's; beside it only a block right beside it in the title's column
///   may continue it.
/// - The best standing element moves up to the element that holds it and others nearly as good,
///   or where the element above stands better; down to an article, or the child that holds the
///   title, inside a wrapper of columns when that one stands half as well (never by a name).
/// - It is widened to the article element around it, else the nearest element named for the
///   post; blocks beside that continue it join it: more prose, lists and cards of values,
///   tables, code, figures and quotes, and the headings before them; in the post's column, a
///   short line of values next to what is kept. The others are left out; a part named for what
///   stands around a post asks for twice the prose.
/// - Inside, what shows by what it holds that it is no article's is left out: navigation,
///   forms, comment threads, lists of links to other pages, cards of other posts and bars of
///   share links. A list whose entries hold values, wherever in them, is the post's. Never the
///   best element or what holds it.
/// Navigation, the page's banner and footer, and comment threads score nothing.
class PageParts {
public:
    /// `scope`: the index of the element the text steps chose, or NONE.
    PageParts(std::vector<Record> records, PageText text, std::uint32_t scope)
        : m_records(std::move(records)), m_text(std::move(text)), m_scope(scope), m_body(find_body())
    {
        sum_up();
        mark_out_of_play();
        score();
        choose();
        leave_out();
    }

    /// The element whose part of the page is the article's.
    [[nodiscard]] std::optional<html::Element> article() const
    {
        return m_root == NONE ? std::nullopt : std::optional<html::Element>(html::Element(m_records[m_root].node));
    }

    /// The outermost parts of the article's element that are none of the article.
    [[nodiscard]] std::unordered_set<const html::Node*> left_out() const
    {
        std::unordered_set<const html::Node*> out;
        for (const auto index : m_left_out) {
            out.insert(m_records[index].node);
        }
        return out;
    }

private:
    static constexpr double TIP_UP = Weights::TIP_UP;
    static constexpr double TIP_DOWN = Weights::TIP_DOWN;
    /// The most letters of a box about a person: a name and a few sentences.
    static constexpr std::uint32_t PROFILE_LETTERS = 600;

    bool holds(std::uint32_t outer, std::uint32_t inner) const
    {
        return outer != NONE && inner != NONE && inner >= outer && inner < m_records[outer].end;
    }

    std::uint32_t find_body() const
    {
        for (std::uint32_t index = 1; index < m_records.size(); ++index) {
            if (has(m_records[index].traits, ROOT_OR_BODY)) {
                return index;
            }
        }
        return 0;
    }

    /// The share of an element's letters inside links that show no value.
    double link_density(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        return record.letters == 0 ? 0.0 : static_cast<double>(record.link_letters) / record.letters;
    }

    /// What each element's whole subtree holds, and how its children are made.
    void sum_up()
    {
        const auto count = m_records.size();
        // Whether each element holds a paragraph of prose.
        m_holds_paragraph.assign(count, 0);
        for (auto index = count; index-- > 0;) {
            m_holds_paragraph[index] |= is_paragraph(m_records[index]) ? 1 : 0;
            if (m_records[index].parent != NONE) {
                m_holds_paragraph[m_records[index].parent] |= m_holds_paragraph[index];
            }
        }
        m_before.assign(count, 0);
        // The element before each beside it, or NONE.
        m_previous.assign(count, NONE);
        {
            std::vector<std::uint32_t> last(count, NONE);
            for (std::uint32_t index = 1; index < count; ++index) {
                const auto parent = m_records[index].parent;
                if (parent != NONE) {
                    m_previous[index] = last[parent];
                    last[parent] = index;
                }
            }
        }
        for (std::uint32_t index = 0; index < count; ++index) {
            Record& record = m_records[index];
            const bool entry = entry_of_list(index);
            const bool value_link = has(record.traits, SITE_LINK | OFFSITE_LINK) && record.shows_value;
            if (has(record.traits, SITE_LINK) && record.titled) {
                record.post_links = 1;
                record.value_links = value_link ? 1 : 0;
            } else {
                record.post_link_letters = 0;
            }
            if (has(record.traits, OFFSITE_LINK) && !record.shows_value) {
                record.offsite_links = 1;
            } else {
                record.offsite_letters = 0;
                record.offsite_repeats = 0;
            }
            record.pictured_links = has(record.traits, SITE_LINK) && record.pictured ? 1 : 0;
            record.site_links += has(record.traits, SITE_LINK) ? 1 : 0;
            record.value_entries = !has(record.traits, INLINE) && record.shows_value ? 1 : 0;
            record.value_lines = is_value_line(index) ? 1 : 0;
            record.value_paragraphs = entry ? 0 : record.value_lines;
            // A link to a page of a value (a lookup, a sandbox) leads to no other post.
            record.titled_links =
                has(record.traits, SITE_LINK | OFFSITE_LINK) && record.titled && !record.shows_value ? 1 : 0;
        }
        m_comment_entries.assign(count, 0);
        m_holds_post.assign(count, 0);
        m_holds_form.assign(count, 0);
        m_linked_headings.assign(count, 0);
        m_card_children.assign(count, 0);
        m_other_letters.assign(count, 0);
        m_children.assign(count, 0);
        for (std::size_t index = count; index-- > 0;) {
            Record& record = m_records[index];
            // A card's title is one link to the post, whole: a heading that mixes a link with
            // other words titles no card, nor does one that shows a value.
            if (has(record.traits, HEADING) && record.letters > 0 && record.heading_links == record.letters &&
                record.titled_links <= 1) {
                ++m_linked_headings[index];
            }
            // A value beside the title of a card, after it, is the other post's.
            if (m_linked_headings[index] > 0 && !record.shows_value &&
                is_value_line(static_cast<std::uint32_t>(index))) {
                record.value_paragraphs -= entry_of_list(index) ? 0 : 1;
                --record.value_lines;
            }
            if (record.parent == NONE) {
                continue;
            }
            const auto up = record.parent;
            Record& parent = m_records[up];
            parent.letters += record.letters;
            parent.link_letters += record.link_letters;
            parent.post_link_letters += record.post_link_letters;
            parent.post_links += record.post_links;
            parent.value_links += record.value_links;
            parent.offsite_letters += record.offsite_letters;
            parent.offsite_links += record.offsite_links;
            parent.offsite_repeats += record.offsite_repeats;
            parent.value_entries += record.value_entries;
            parent.pictured_links += record.pictured_links;
            parent.site_links += record.site_links;
            parent.value_lines += record.value_lines;
            parent.value_paragraphs += record.value_paragraphs;
            parent.titled_links += record.titled_links;
            parent.heading_letters += record.heading_letters;
            parent.loose_ends += record.loose_ends;
            parent.whole_letters += has(record.traits, WHOLE_BLOCK) ? record.letters : record.whole_letters;
            m_linked_headings[up] += m_linked_headings[index];
            ++m_children[up];
            m_comment_entries[up] += m_comment_entries[index] + (has(record.traits, COMMENT_ENTRY) ? 1 : 0);
            m_holds_form[up] = m_holds_form[up] || m_holds_form[index] || has(record.traits, REPLY_FORM);
            m_holds_post[up] = m_holds_post[up] || m_holds_post[index] || is_post_element(record.traits);
            // A card holds a heading that links to another post and no value of its own.
            if (m_linked_headings[index] > 0 && record.value_entries == 0) {
                ++m_card_children[up];
            } else {
                m_other_letters[up] += record.letters;
            }
        }
    }

    /// Whether a block's own line holds a value of the post's: it opens with one, or holds one
    /// outside the title of a link to another page, beside a link whose text is a name or with
    /// words of its own ("Follow-up of 3 June: new C2 ..."), never beside a link to a tag of the
    /// site or off the site (a share bar). A heading is no value line.
    bool is_value_line(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        if (has(record.traits, INLINE | HEADING)) {
            return false;
        }
        if (record.shows_value) {
            return true;
        }
        if (record.block_values == 0 || record.tagged) {
            return false;
        }
        // A value after a link is the line's own, wherever the link leads ("Fake updates push a
        // stealer: 203.0.113.7"), but in a list under a heading of its own: a box of other posts.
        const bool named = record.block_offsite_letters == 0 && (record.block_link_letters <= Weights::NAME_LETTERS ||
                                                                 record.block_letters > record.block_link_letters);
        if (!entry_of_list(index)) {
            return true;
        }
        // In a list: what stands before the list tells. A list of names of the site's pages
        // (tags, topics) stands under a label of its own; the post's list, under a heading or
        // after the prose that opens it. Titles of other posts under a heading are a box of them.
        const auto before = before_list(record.parent);
        if (named) {
            return before != Before::OTHER;
        }
        return before != Before::HEADING && tip(record.parent) != TIP_DOWN;
    }

    /// What stands before a list: nothing, a heading, prose, or other words (a label).
    enum class Before : std::uint8_t { NOTHING, HEADING, PROSE, OTHER };

    /// What stands before `index`, or before the nearest element around it that has an element
    /// before it.
    Before before_list(std::uint32_t index) const
    {
        // The entries of one list ask the same: the answer is kept.
        auto& known = m_before[index];
        if (known == 0) {
            known = static_cast<std::uint8_t>(static_cast<std::uint8_t>(look_before(index)) + 1);
        }
        return static_cast<Before>(known - 1);
    }

    Before look_before(std::uint32_t index) const
    {
        constexpr int LEVELS = 4;
        for (int level = 0; level < LEVELS && index != NONE; ++level, index = m_records[index].parent) {
            const auto before = m_previous[index];
            if (before == NONE) {
                continue;
            }
            if (opens_with_heading(before)) {
                return Before::HEADING;
            }
            return m_holds_paragraph[before] != 0 ? Before::PROSE : Before::OTHER;
        }
        return Before::NOTHING;
    }

    /// Whether a block is an entry of a list.
    bool entry_of_list(std::size_t index) const
    {
        const auto parent = m_records[index].parent;
        return parent != NONE && has(m_records[parent].traits, LIST);
    }

    /// Whether navigation, a menu or a dialog by its tag or role wraps a post: it holds one, and
    /// its text is mostly not that of links to other posts, as a menu's is.
    bool wraps_post(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        return m_holds_post[index] && record.post_link_letters * 2 < record.letters;
    }

    /// What is never the article by what it is: navigation, menus and dialogs by their tag or
    /// role (but one that wraps a post), the page's own banner and footer, and a thread
    /// of reader comments: a block named for them that is a list of comments, holds the form to
    /// write one, or holds two comments or more.
    bool never_article(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        const auto traits = record.traits;
        if (has(traits, STRUCTURAL_TAG | STRUCTURAL_ROLE)) {
            return !wraps_post(index);
        }
        // A header or footer is the page's outside any section, and inside one when its name is
        // the site's too ("site-footer").
        if (has(traits, BANNER_TAG) && (!record.in_section || has(traits, SITE_PART_NAME)) && !has(traits, POST_NAME) &&
            !wraps_post(index)) {
            return true;
        }
        if (record.in_code_block || !has(traits, COMMENT_NAME)) {
            return false;
        }
        // By its structure: a list of comments, a form to write one, or entries one after
        // another.
        return (has(traits, LIST) && m_comment_entries[index] >= 1) || m_holds_form[index] != 0 ||
               m_comment_entries[index] >= 2;
    }

    void mark_out_of_play()
    {
        m_out.assign(m_records.size(), 0);
        for (std::uint32_t index = 0; index < m_records.size(); ++index) {
            const auto parent = m_records[index].parent;
            m_out[index] = (never_article(index) ? 1 : 0) | (parent != NONE ? m_out[parent] : 0);
        }
    }

    /// The score of a block's own line of text as prose; 0 for none.
    double paragraph_score(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        if (has(record.traits, INLINE) || m_out[index] != 0) {
            return 0;
        }
        // A line that opens with a value (an entry of a list of indicators) is a line of the
        // post's as much as a paragraph is.
        const double value = record.shows_value ? 1.0 : 0.0;
        if (record.block_letters == 0) {
            return value;
        }
        // An entry of a list without a comma or a sentence mark is a headline or a name, no prose.
        if (value == 0 && record.block_marks == 0 && entry_of_list(index)) {
            return 0;
        }
        return std::max(value, std::min(static_cast<double>(record.block_letters) / Weights::PARAGRAPH_LETTERS, 1.0)) +
               record.block_marks +
               static_cast<double>(
                   std::min(record.block_letters / Weights::LETTERS_PER_POINT, Weights::MOST_LENGTH_POINTS));
    }

    /// How an element's name or tag tips its standing: up for an article or an element named
    /// for the post, down for one named or made for a part around it.
    double tip(std::uint32_t index) const
    {
        const auto traits = m_records[index].traits;
        if (is_post(traits)) {
            return TIP_UP;
        }
        if (has(traits, SITE_PART_NAME | COMMENT_NAME | SITE_PART_TAG | SITE_PART_ROLE)) {
            return TIP_DOWN;
        }
        return 1.0;
    }

    /// How an element's name or tag tips its standing: as `part_tip`, but once the post's column
    /// is known to be a post's, another element named for a post beside it is none (a reader's
    /// post in a thread, a teaser).
    double standing_tip(std::uint32_t index) const
    {
        const double own = part_tip(index);
        if (own == TIP_UP && m_post_scope != NONE && !holds(m_post_scope, index) && !holds(index, m_post_scope)) {
            return 1.0;
        }
        return own;
    }

    /// An article element or role that is no reader's comment.
    static bool is_article(std::uint32_t traits) { return has(traits, ARTICLE) && !has(traits, COMMENT_NAME); }

    /// An article that is no reader's comment, or a block named for the post.
    static bool is_post(std::uint32_t traits) { return is_article(traits) || has(traits, POST_NAME); }

    /// Whether a heading in play may title the post: it is no link to another page alone (a
    /// card's title) and no name of the site that leads to its front page (the blog's name).
    bool may_title(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        return m_out[index] == 0 && record.letters > 0 && has(record.traits, HEADING) &&
               record.heading_home < record.letters && record.post_link_letters < record.letters;
    }

    /// The page's title: the longest heading in play that the page's title element repeats,
    /// else its first h1 (or heading of the first level by its role) in play, or NONE.
    std::uint32_t find_title() const
    {
        // A title as short as a word may be any heading's.
        constexpr std::uint32_t LEAST_LETTERS = 8;
        const auto trimmed = [](std::string_view words) {
            while (!words.empty() && words.front() == ' ') {
                words.remove_prefix(1);
            }
            while (!words.empty() && words.back() == ' ') {
                words.remove_suffix(1);
            }
            return words;
        };
        const auto page_title = trimmed(m_text.title);
        std::uint32_t best = NONE;
        std::size_t best_size = 0;
        for (std::uint32_t index = m_body; index < m_records[m_body].end && !page_title.empty(); ++index) {
            const Record& record = m_records[index];
            if (record.heading_text == NONE || record.letters < LEAST_LETTERS || !may_title(index)) {
                continue;
            }
            const auto words = trimmed(m_text.headings[record.heading_text]);
            if (words.size() > best_size && page_title.find(words) != std::string_view::npos) {
                best = index;
                best_size = words.size();
            }
        }
        if (best != NONE) {
            return best;
        }
        for (std::uint32_t index = m_body; index < m_records[m_body].end; ++index) {
            if (may_title(index) && is_title(index)) {
                return index;
            }
        }
        return NONE;
    }

    /// Which elements stand inside a part around the post, however deep: the nearest element
    /// whose name or tag tips it down, unless that element holds the post's title or a post
    /// (a wrapper of the page's columns, named for the sidebar it also holds), or stands in a
    /// post (a page builder's module of the post's own text).
    void mark_sides()
    {
        // Bit 1: inside a part around the post; bit 2: inside a post.
        constexpr std::uint8_t SIDE = 1;
        constexpr std::uint8_t IN_POST = 2;
        const auto count = m_records.size();
        m_side.assign(count, 0);
        for (std::uint32_t index = 0; index < count; ++index) {
            const auto parent = m_records[index].parent;
            const auto traits = m_records[index].traits;
            const std::uint8_t up = parent != NONE ? m_side[parent] : 0;
            const bool post = is_post(traits);
            const bool side =
                tip(index) == TIP_DOWN && (up & IN_POST) == 0 && !holds(index, m_title) && m_holds_post[index] == 0;
            m_side[index] = static_cast<std::uint8_t>(((side || ((up & SIDE) != 0 && !post)) ? SIDE : 0) |
                                                      ((up & IN_POST) != 0 || post ? IN_POST : 0));
        }
        for (auto& side : m_side) {
            side &= SIDE;
        }
        m_holds_side.assign(count, 0);
        for (auto index = count; index-- > 1;) {
            const auto parent = m_records[index].parent;
            if (parent != NONE) {
                m_holds_side[parent] |= m_holds_side[index] | m_side[index];
            }
        }
    }

    /// How an element is tipped: by its own name or tag, else by the part around the post it
    /// stands in, however deep.
    double part_tip(std::uint32_t index) const
    {
        const double own = tip(index);
        return own != 1.0 ? own : (m_side[index] != 0 ? TIP_DOWN : 1.0);
    }

    /// The post's column: the element around the title that holds the post's prose or values
    /// after it, however deep they sit; NONE without a title.
    std::uint32_t find_column()
    {
        if (m_title == NONE) {
            return NONE;
        }
        const auto first = m_records[m_title].parent;
        const auto stops = [this](std::uint32_t index) { return index == NONE || index == m_body || index == 0; };
        std::uint32_t column = NONE;
        for (auto up = first; !stops(up); up = m_records[up].parent) {
            const Record& record = m_records[up];
            if (holds_body(up) || record.letters >= record.heading_letters + Weights::PARAGRAPH_LETTERS) {
                column = up;
                break;
            }
        }
        if (column != NONE) {
            // The title's header with a byline or a dek in it: the post is the element that holds
            // the header and the body that follows it, unless that body is a box of its own or a
            // side part.
            while ((!holds_body(column) || holds_dek(column) || is_header(column)) &&
                   !stops(m_records[column].parent) && body_follows(column)) {
                column = m_records[column].parent;
            }
            // A header of a byline, or of a dek above its byline, with no body after them.
            m_title_apart = !holds_body(column) || holds_dek(column) || (is_header(column) && is_thin(column));
            return column;
        }
        // No paragraph of prose: the post is what stands with its title.
        for (auto up = first; !stops(up); up = m_records[up].parent) {
            if (m_records[up].value_lines > 0 || m_records[up].letters > m_records[up].heading_letters) {
                return up;
            }
        }
        return NONE;
    }

    /// Whether an element holds a paragraph of prose or a line of values.
    bool holds_body(std::uint32_t index) const { return m_points[index] > 0 || m_records[index].value_lines > 0; }

    /// Whether a block is a line of the post's body: a paragraph of prose or a line of values.
    bool is_body_line(std::uint32_t index) const
    {
        return m_out[index] == 0 && (is_paragraph(m_records[index]) || is_value_line(index));
    }

    /// Whether an element holds one line of a body at most besides its headings: a title with a
    /// dek or a byline.
    bool is_thin(std::uint32_t index) const
    {
        std::uint32_t lines = 0;
        for (auto at = index; at < m_records[index].end && lines < 2; ++at) {
            lines += is_body_line(at) ? 1 : 0;
        }
        return lines < 2;
    }

    /// Whether the first text an element holds is a heading's (with `linked`, one that is wholly a
    /// link): a box of its own.
    bool opens_with_heading(std::uint32_t index, bool linked = false) const
    {
        for (auto at = index; at < m_records[index].end; ++at) {
            const Record& record = m_records[at];
            if (has(record.traits, HEADING)) {
                return !linked || m_linked_headings[at] > 0;
            }
            if (!has(record.traits, INLINE) && (record.block_letters > 0 || record.block_values > 0)) {
                return false;
            }
        }
        return false;
    }

    /// Whether the element after `index` beside it holds the body that follows the title: it is
    /// in play, holds body, opens with no heading of its own and is no part around a post, nor
    /// is anything else beside it.
    bool body_follows(std::uint32_t index) const
    {
        const auto up = m_records[index].parent;
        bool body = false;
        for (auto child = up + 1; child < m_records[up].end; child = m_records[child].end) {
            if (m_out[child] != 0 && child > index) {
                continue;
            }
            if (tip(child) == TIP_DOWN || m_side[child] != 0) {
                return false;
            }
            if (child > index && !body && m_records[child].letters + m_records[child].value_lines > 0) {
                if (!holds_body(child) || opens_with_heading(child)) {
                    return false;
                }
                body = true;
            }
        }
        return body;
    }

    /// Whether an element is a header of its own, not the page's banner: a title's header.
    bool is_header(std::uint32_t index) const
    {
        return has(m_records[index].traits, BANNER_TAG) && html::Element(m_records[index].node).tag_name() == "header";
    }

    /// Whether an element holds one line of a body above a line of other words (a byline) and
    /// nothing after those: a dek, which no post's body stands above.
    bool holds_dek(std::uint32_t index) const
    {
        bool line = false;
        for (auto at = index; at < m_records[index].end; ++at) {
            const Record& record = m_records[at];
            if (is_body_line(at)) {
                if (line) {
                    return false;
                }
                line = true;
                at = record.end - 1;
            } else if (line && !has(record.traits, INLINE | HEADING) && record.block_letters > 0) {
                return is_thin(index);
            }
        }
        return false;
    }

    /// Without a title, the post's column is the article or main region that holds the most
    /// prose, the outermost of equals; NONE when none holds any. A name only tips.
    std::uint32_t richest_post() const
    {
        std::uint32_t richest = NONE;
        for (std::uint32_t index = m_body; index < m_records[m_body].end; ++index) {
            const auto traits = m_records[index].traits;
            if (m_out[index] == 0 && (is_article(traits) || has(traits, MAIN)) && m_points[index] > 0 &&
                (richest == NONE || m_points[index] > m_points[richest])) {
                richest = index;
            }
        }
        return richest;
    }

    /// Each element's score from the paragraphs inside it, and its standing.
    void score()
    {
        const auto count = m_records.size();
        m_title = find_title();
        mark_sides();
        m_score.assign(count, 0);
        m_points.assign(count, 0);
        for (std::uint32_t index = m_body; index < m_records[m_body].end; ++index) {
            // A paragraph of a part around the post counts for less.
            const double points = paragraph_score(index) * part_tip(index);
            if (points == 0) {
                continue;
            }
            if (is_paragraph(m_records[index])) {
                m_points[index] = points;
            }
            // A list is a piece of the text it stands in: its items score the block around it
            // as much as they score the list.
            auto up = m_records[index].parent;
            for (std::uint32_t level = 0; level < Weights::SCORED_ANCESTORS && up != NONE;) {
                const double share = level == 0 ? 1.0 : (level == 1 ? 2.0 : level * 3.0);
                m_score[up] += points / share;
                if (!has(m_records[up].traits, LIST)) {
                    ++level;
                }
                up = m_records[up].parent;
            }
        }
        for (std::uint32_t index = count; index-- > 1;) {
            if (m_records[index].parent != NONE) {
                m_points[m_records[index].parent] += m_points[index];
            }
        }
        // The post's title stands at the head of the post: what stands in the post's column is
        // tipped up.
        m_column = find_column();
        if (m_column == NONE) {
            m_column = richest_post();
        }
        m_post_scope = NONE;
        for (auto up = m_column; up != NONE && up != m_body; up = m_records[up].parent) {
            if (is_post(m_records[up].traits)) {
                m_post_scope = up;
            }
        }
        if (m_post_scope == NONE && m_column != NONE && m_holds_post[m_column] != 0) {
            m_post_scope = m_column;
        }
        m_standing.assign(count, 0);
        for (std::uint32_t index = 0; index < count; ++index) {
            if (m_score[index] > 0 && m_out[index] == 0 && !has(m_records[index].traits, INLINE)) {
                m_standing[index] = m_score[index] * (1.0 - link_density(index)) * standing_tip(index) *
                                    (holds(m_column, index) ? TIP_UP : 1.0);
            }
        }
    }

    /// The best standing element, moved up where the elements around it score as much; the
    /// article or post element around it; and the element whose part is the article's.
    void choose()
    {
        std::uint32_t top = NONE;
        for (std::uint32_t index = 0; index < m_records.size(); ++index) {
            if (m_standing[index] > 0 && (top == NONE || m_standing[index] > m_standing[top])) {
                top = index;
            }
        }
        if (top == NONE) {
            // No prose: the part the text steps chose, else the body, is read as it is.
            m_root = m_scope != NONE ? m_scope : (m_records.empty() || m_records[0].node == nullptr ? NONE : m_body);
            m_top = m_root;
            return;
        }
        // The post's title tells where the post is: a shorter post under it wins over a longer
        // paragraph beside its column, and what the post's part climbs to stays in that column.
        bool in_row = false;
        const auto post = post_column(top, in_row);
        const auto titled = best_within(post);
        // A header that stands apart from the body is no post, however well it stands.
        const bool header = m_title_apart && in_row && holds(top, m_title) && !holds(top, post);
        const bool held = (titled != NONE && !holds(post, top) && !holds(top, post) &&
                           m_standing[titled] >= m_standing[top] * Weights::TITLED_SHARE) ||
                          header;
        top = held ? (titled != NONE ? titled : post) : top;
        const bool inside = holds(post, top);
        top = descend(climb(top));
        // What climbs from inside the post's column stays in it: above it stand the parts around
        // the post (a side column whose list stands well beside the post).
        if ((held || (inside && m_holds_side[top] != 0)) && !holds(post, top)) {
            top = post;
        }
        m_top = top;
        m_post_part = post != NONE && (holds(post, top) || holds(top, post)) && is_post_alone(post) ? post : NONE;
        // What stands between the title and the first paragraph after it is the title's matter
        // (a byline, a category, a share bar) unless it continues the post by itself.
        m_last_line = NONE;
        if (m_post_part != NONE) {
            for (auto index = m_post_part; index < m_records[m_post_part].end; ++index) {
                m_last_line = m_out[index] == 0 && is_body_line(index) ? index : m_last_line;
            }
        }
        m_lead = NONE;
        for (auto index = m_title != NONE ? m_records[m_title].end : NONE; index < m_records.size(); ++index) {
            if (m_out[index] == 0 && m_side[index] == 0 && is_paragraph(m_records[index])) {
                m_lead = index;
                break;
            }
        }
        m_post_in_row = m_post_part != NONE && in_row;
        m_after_sides = first_past_sides();
        // The article element around it, else the nearest element named for the post.
        std::uint32_t wide = NONE;
        std::uint32_t named = NONE;
        for (auto index = top; index != NONE && index != m_body && index != 0; index = m_records[index].parent) {
            const auto traits = m_records[index].traits;
            if (m_out[index] != 0 || !is_post(traits)) {
                continue;
            }
            if (has(traits, ARTICLE)) {
                wide = index;
                break;
            }
            if (named == NONE) {
                named = index;
            }
        }
        if (wide == NONE) {
            wide = named;
        }
        m_wide = wide != NONE ? wide : top;
        // A lone wrapper of the article holds it alone: what continues it stands beside that.
        auto outer = m_wide;
        while (m_records[outer].parent != NONE && m_records[outer].parent != m_body && m_records[outer].parent != 0 &&
               m_children[m_records[outer].parent] == 1) {
            outer = m_records[outer].parent;
        }
        const auto parent = m_records[outer].parent;
        m_root = parent == NONE || parent == 0 || has(m_records[outer].traits, ROOT_OR_BODY) ? outer : parent;
        // The post's own part is the article's whole.
        if (m_post_part != NONE && holds(m_post_part, m_root) && m_post_part != m_root) {
            m_root = m_post_part;
        }
        // A dek in the header of a title that stands apart is the post's too.
        m_dek_column = m_post_in_row && m_title_apart && holds_body(m_column) ? m_column : NONE;
        while (m_dek_column != NONE && !holds(m_root, m_dek_column) && m_records[m_root].parent != NONE) {
            m_root = m_records[m_root].parent;
        }
    }

    /// Where the post stands beside `best`, the best element of the page: the post's column
    /// when it holds prose; else, when the title stands above a row of columns of its own, the
    /// column of that row that holds the first paragraph after the title; else NONE.
    std::uint32_t post_column(std::uint32_t best, bool& in_row) const
    {
        // A column of a title and a byline or a dek holds no post.
        if (m_column != NONE && holds_body(m_column) && !m_title_apart) {
            return m_column;
        }
        if (m_title == NONE) {
            return NONE;
        }
        if (m_title_apart) {
            if (const auto part = lead_part(); part != NONE) {
                in_row = true;
                return part;
            }
        }
        std::uint32_t lead = NONE;
        const auto after = m_title_apart ? m_records[m_column].end : m_records[m_title].end;
        for (auto index = after; index < m_records.size() && lead == NONE; ++index) {
            if (m_side[index] == 0 && is_body_line(index)) {
                lead = index;
            }
        }
        auto row = best;
        while (row != NONE && !holds(row, lead)) {
            row = m_records[row].parent;
        }
        // A line of body that holds the best element (a block of values around it) stands in no
        // row beside it.
        if (lead == NONE || row == NONE || row == best || row == lead || holds(row, m_title)) {
            return NONE;
        }
        // Beside the post's column stands a box of a paragraph or two, not another body of prose.
        auto beside = best;
        while (m_records[beside].parent != row) {
            beside = m_records[beside].parent;
        }
        std::uint32_t paragraphs = 0;
        for (auto index = beside; index < m_records[beside].end; ++index) {
            paragraphs += m_out[index] == 0 && is_paragraph(m_records[index]) ? 1 : 0;
        }
        if (paragraphs > Weights::BOX_PARAGRAPHS) {
            return NONE;
        }
        auto column = lead;
        while (m_records[column].parent != row) {
            column = m_records[column].parent;
        }
        in_row = true;
        return column;
    }

    /// Below a title that stands apart, the post's part: the element around the first line of
    /// the body after the title's header that holds all that continues it, up to the first
    /// element beside which a part around a post stands (a side column, navigation, the page's
    /// banner or main region); NONE without such a line.
    std::uint32_t lead_part() const
    {
        std::uint32_t lead = NONE;
        for (auto index = m_records[m_column].end; index < m_records.size() && lead == NONE; ++index) {
            if (m_side[index] == 0 && is_body_line(index)) {
                lead = index;
            }
        }
        if (lead == NONE) {
            return NONE;
        }
        auto part = lead;
        // The main region holds the post at most.
        for (auto up = m_records[part].parent;
             up != NONE && up != m_body && up != 0 && !holds(up, m_title) && !has(m_records[part].traits, MAIN);
             up = m_records[up].parent) {
            for (auto child = up + 1; child < m_records[up].end; child = m_records[child].end) {
                if (child == part ||
                    (m_out[child] != 0 && !has(m_records[child].traits, STRUCTURAL_TAG | STRUCTURAL_ROLE))) {
                    continue;
                }
                const auto traits = m_records[child].traits;
                if (tip(child) == TIP_DOWN || m_side[child] != 0 || m_holds_side[child] != 0 ||
                    has(traits, STRUCTURAL_TAG | STRUCTURAL_ROLE | MAIN)) {
                    return part;
                }
            }
            part = up;
        }
        return part;
    }

    /// A block of a paragraph's length with a sentence mark and few letters inside links.
    static bool is_paragraph(const Record& record)
    {
        return record.block_letters >= Weights::PARAGRAPH_LETTERS && record.block_ends > 0 &&
               record.block_link_letters * 4 < record.block_letters;
    }

    /// The best standing element in `within` (itself among them), or NONE.
    std::uint32_t best_within(std::uint32_t within) const
    {
        if (within == NONE) {
            return NONE;
        }
        // What shows by its structure that it is another's (cards of other posts, a thread) is
        // passed over whole.
        std::uint32_t best = NONE;
        for (auto index = within; index < m_records[within].end;) {
            if (index != within && is_off_article(index)) {
                index = m_records[index].end;
                continue;
            }
            if (m_standing[index] > 0 && (best == NONE || m_standing[index] > m_standing[best])) {
                best = index;
            }
            ++index;
        }
        return best;
    }

    /// Moves the best element up to the element that holds it and the others of the best
    /// that score nearly as much, and up while the element above scores more.
    std::uint32_t climb(std::uint32_t top) const
    {
        constexpr std::size_t BEST = Weights::BEST;
        constexpr std::size_t SHARED = Weights::SHARED;
        constexpr double NEARLY = Weights::NEARLY;
        // The best others, the best first: each element is set in its place among them.
        std::vector<std::uint32_t> best;
        best.reserve(BEST);
        for (std::uint32_t index = 0; index < m_records.size(); ++index) {
            if (m_standing[index] <= 0 || index == top ||
                (best.size() == BEST - 1 && m_standing[index] <= m_standing[best.back()])) {
                continue;
            }
            if (best.size() == BEST - 1) {
                best.pop_back();
            }
            auto place = best.end();
            while (place != best.begin() && m_standing[*(place - 1)] < m_standing[index]) {
                --place;
            }
            best.insert(place, index);
        }
        std::vector<std::uint32_t> near;
        for (const auto index : best) {
            if (m_standing[index] >= m_standing[top] * NEARLY && !holds(index, top)) {
                near.push_back(index);
            }
        }
        if (near.size() >= SHARED) {
            for (auto up = m_records[top].parent; up != NONE && up != m_body && up != 0; up = m_records[up].parent) {
                const auto shared =
                    std::count_if(near.begin(), near.end(), [&](std::uint32_t index) { return holds(up, index); });
                if (static_cast<std::size_t>(shared) >= SHARED) {
                    top = up;
                    break;
                }
            }
        }
        double last = m_standing[top];
        const double least = last * Weights::CLIMB_FLOOR;
        for (auto up = m_records[top].parent; up != NONE && up != m_body && up != 0; up = m_records[up].parent) {
            if (m_standing[up] <= 0) {
                continue;
            }
            if (m_standing[up] < least) {
                break;
            }
            if (m_standing[up] > last) {
                top = up;
                break;
            }
            last = m_standing[up];
        }
        return top;
    }

    /// A heading, or a block of headings alone (the post's title in its header); a block that
    /// holds values beside its heading is content.
    bool is_heading(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        return has(record.traits, HEADING) ||
               (record.letters > 0 && record.heading_letters == record.letters && record.value_lines == 0);
    }

    /// Whether a heading is a page's title: an h1.
    bool is_title(std::uint32_t index) const
    {
        return has(m_records[index].traits, TITLE_ROLE) || html::Element(m_records[index].node).tag_name() == "h1";
    }

    /// A wrapper of columns scores from each of them: when the best of its children is an
    /// article or holds the post's title, and stands half as well as the wrapper, that child is
    /// the best. A name alone leads nowhere: a side column may carry the post's word.
    std::uint32_t descend(std::uint32_t top) const
    {
        std::uint32_t best = NONE;
        for (std::uint32_t child = top + 1; child < m_records[top].end; child = m_records[child].end) {
            if (best == NONE || m_standing[child] > m_standing[best]) {
                best = child;
            }
        }
        const auto traits = best != NONE ? m_records[best].traits : 0;
        if (best != NONE && (is_article(traits) || holds(best, m_title)) &&
            m_standing[best] >= m_standing[top] * Weights::DESCENT) {
            return best;
        }
        return top;
    }

    /// Whether a block beside the article's best element continues the article: more prose,
    /// values in a list, a table or cards, a table, a code block, a figure or a quote.
    bool continues(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        // A part around the post by its tag or role (an aside) is never the post's, nor a column
        // of boxes beside it, each under a heading of its own.
        if (m_out[index] != 0 || is_off_article(index) || has(record.traits, SITE_PART_TAG | SITE_PART_ROLE) ||
            is_column_of_boxes(index)) {
            return false;
        }
        // A table, a code block, a figure or a quote, or a block that holds mostly those.
        if (has(record.traits, WHOLE_BLOCK) || (record.letters > 0 && record.whole_letters * 2 >= record.letters)) {
            return link_density(index) < Weights::WHOLE_BLOCK_LINKS;
        }
        if (record.value_entries > 0) {
            return true;
        }
        constexpr double LEAST_POINTS = Weights::LEAST_POINTS;
        constexpr double SHARE_OF_THE_BEST = Weights::SHARE_OF_THE_BEST;
        if (m_standing[index] >= std::max(LEAST_POINTS, m_standing[m_top] * SHARE_OF_THE_BEST)) {
            return true;
        }
        // More of the article's prose, split into blocks of its own; a name of a part around a
        // post asks for twice as much.
        const double weight = tip(index);
        if (m_points[index] * weight >= std::max(LEAST_POINTS, m_points[m_wide] * SHARE_OF_THE_BEST) &&
            link_density(index) < Weights::PROSE_LINKS) {
            return true;
        }
        // A paragraph of prose in the flow of the article: a long one, or a sentence.
        return record.block_letters > 0 && link_density(index) < Weights::PROSE_LINKS &&
               (record.block_letters * weight >= Weights::LONG_PARAGRAPH || (record.block_ends > 0 && weight >= 1.0));
    }

    /// Whether an element, or the element inside it that holds all its text, holds two or more
    /// short boxes side by side and nothing else, blocks that each open with a heading of their
    /// own, and not all of them lists of values: an About box, a list of the latest posts, the
    /// values of the week.
    bool is_column_of_boxes(std::uint32_t index) const
    {
        constexpr std::uint32_t BOX_LETTERS = 600;
        for (auto at = index; at != NONE;) {
            std::uint32_t boxes = 0;
            std::uint32_t parts = 0;
            auto inner = NONE;
            bool others = false;
            bool unvalued = false;
            for (auto child = at + 1; child < m_records[at].end; child = m_records[child].end) {
                const Record& record = m_records[child];
                if (record.letters == 0 && record.value_lines == 0) {
                    continue;
                }
                ++parts;
                inner = record.letters == m_records[at].letters ? child : NONE;
                if (!has(record.traits, HEADING) && record.letters <= BOX_LETTERS && opens_with_heading(child)) {
                    ++boxes;
                    unvalued = unvalued || record.value_entries == 0;
                } else {
                    others = true;
                }
            }
            // Boxes of values alone are an appendix of the post's indicators, grouped by kind.
            if (boxes >= 2 && !others) {
                return unvalued;
            }
            at = parts == 1 ? inner : NONE;
        }
        return false;
    }

    /// The blocks between the best element and the article's element that continue none of
    /// the article are left out; then what is no article's inside the rest.
    void leave_out()
    {
        m_last_body = NONE;
        for (auto index = m_root; m_root != NONE && index < m_records[m_root].end; ++index) {
            m_last_body = m_out[index] == 0 && m_side[index] == 0 && is_body_line(index) ? index : m_last_body;
        }
        if (m_top != NONE) {
            clean(m_top);
        }
        if (m_root == NONE || m_top == NONE || m_top == m_root) {
            return;
        }
        std::vector<std::uint32_t> children;
        std::vector<std::uint8_t> kept;
        std::uint32_t on_path = m_top;
        for (auto up = m_records[m_top].parent; up != NONE; up = m_records[up].parent) {
            children.clear();
            for (std::uint32_t child = up + 1; child < m_records[up].end; child = m_records[child].end) {
                children.push_back(child);
            }
            kept.assign(children.size(), 0);
            std::size_t path = 0;
            for (std::size_t at = 0; at < children.size(); ++at) {
                const auto child = children[at];
                if (child == on_path) {
                    path = at;
                    kept[at] = 1;
                } else if (!is_heading(child)) {
                    kept[at] =
                        in_post_part(child) || (may_continue(child) && continues(child)) || holds(child, m_dek_column)
                            ? 1
                            : 0;
                }
            }
            // Values next to what is kept, with only headings between, are the post's too: a
            // callout, a dek, an appendix of indicators.
            bool next = true;
            for (std::size_t at = path + 1; at < children.size(); ++at) {
                next = extend_by_values(children[at], next, kept[at]);
            }
            next = true;
            for (std::size_t at = path; at-- > 0;) {
                next = extend_by_values(children[at], next, kept[at]);
            }
            // A heading is the article's when something of the article follows it.
            bool followed = false;
            for (std::size_t at = children.size(); at-- > 0;) {
                const auto child = children[at];
                if (child == on_path) {
                    followed = true;
                    continue;
                }
                if (is_heading(child)) {
                    kept[at] = followed && m_out[child] == 0 ? 1 : 0;
                }
                if (kept[at] != 0 && holds(child, m_dek_column) && !in_post_part(child)) {
                    followed = true;
                    keep_only_dek(child);
                } else if (kept[at] != 0) {
                    followed = true;
                    clean(child);
                } else {
                    m_left_out.push_back(child);
                }
            }
            if (up == m_root) {
                break;
            }
            on_path = up;
        }
    }

    /// Whether an element holds a post alone: no navigation, banner, main region or part around
    /// a post stands in it, as they do in a column of the whole page.
    bool is_post_alone(std::uint32_t index) const
    {
        for (auto at = index + 1; at < m_records[index].end; ++at) {
            const auto traits = m_records[at].traits;
            // A thread of readers' comments under the post is left out of it, not beside it.
            if (m_out[at] != 0 && has(traits, COMMENT_NAME)) {
                at = m_records[at].end - 1;
                continue;
            }
            // Nor is the navigation after its title to the posts before and after it.
            if (has(traits, STRUCTURAL_TAG | STRUCTURAL_ROLE) && m_title != NONE && at > m_title &&
                holds(index, m_title) && m_holds_side[at] == 0) {
                at = m_records[at].end - 1;
                continue;
            }
            if (m_side[at] != 0 || has(traits, STRUCTURAL_TAG | STRUCTURAL_ROLE | MAIN) ||
                (has(traits, BANNER_TAG) && m_out[at] != 0)) {
                return false;
            }
        }
        return true;
    }

    /// Whether a block stands in the post's own part, where all is the post's but what shows by
    /// its structure that it is another's.
    bool in_post_part(std::uint32_t index) const
    {
        // A box titled by a link to another page of the site (more of a section, another post)
        // is that page's.
        return m_post_part != NONE && holds(m_post_part, index) &&
               (m_post_in_row || m_lead == NONE || m_records[index].end > m_lead) && m_out[index] == 0 &&
               !is_off_article(index) && !is_profile_box(index) && !opens_with_heading(index, true) &&
               !is_thread_of_one(index) && !is_column_of_boxes(index);
    }

    /// Whether a block after the post's body is a thread of one reader's comment: named for
    /// comments around an entry named for one.
    bool is_thread_of_one(std::uint32_t index) const
    {
        return has(m_records[index].traits, COMMENT_NAME) && m_comment_entries[index] >= 1;
    }

    /// Whether a block at the end of the post is a box of a person: a short line of a name, then
    /// one paragraph about them that is the last of the post's part, with a picture or a link to
    /// their page of the site (an author's box).
    bool is_profile_box(std::uint32_t index) const
    {
        const Record& box = m_records[index];
        return is_named_profile_box(index) ||
               (!has(box.traits, INLINE) && box.letters <= PROFILE_LETTERS && box.site_links > 0 &&
                holds(index, m_last_line) && names_then_tells(index));
    }

    /// Whether a block's first line names a person (a few words, no sentence) and one line of
    /// body follows it, and nothing else.
    bool names_then_tells(std::uint32_t index) const
    {
        std::uint32_t lines = 0;
        bool named = false;
        for (auto at = index; at < m_records[index].end; ++at) {
            const Record& record = m_records[at];
            if (has(record.traits, INLINE) || (record.block_letters == 0 && !record.shows_value)) {
                continue;
            }
            if (lines == 0 && !is_body_line(at)) {
                if (record.block_letters > Weights::SHORT_LINE || record.block_ends > 0) {
                    return false;
                }
                named = true;
            } else if (is_body_line(at)) {
                ++lines;
            }
            if (lines == 0 && !named) {
                return false;
            }
        }
        return named && lines == 1;
    }

    /// Whether a block is a box of a person's name and a line about them, at the end of the post's
    /// part or of the article, whose name tips it as a person's (an author's, a contact's) where no
    /// link or picture does, and whose values stand only in its sentences: no list, table or code
    /// of values is a biography's.
    bool is_named_profile_box(std::uint32_t index) const
    {
        const Record& box = m_records[index];
        return !has(box.traits, INLINE) && box.letters <= PROFILE_LETTERS && !holds(index, m_top) &&
               !holds(index, m_post_part) && (holds(index, m_last_line) || holds(index, m_last_body)) &&
               box.value_entries == 0 && box.whole_letters == 0 && named_for_profile(index) && names_then_tells(index);
    }

    /// Whether an element, or the element inside it that holds all its text, however deep, is
    /// named for a box about a person.
    bool named_for_profile(std::uint32_t index) const
    {
        for (auto at = index; at != NONE;) {
            if (has(m_records[at].traits, PROFILE_NAME)) {
                return true;
            }
            auto inner = NONE;
            for (auto child = at + 1; child < m_records[at].end && inner == NONE; child = m_records[child].end) {
                inner = m_records[child].letters == m_records[at].letters ? child : NONE;
            }
            at = inner;
        }
        return false;
    }

    /// Leaves out all of `within` but the dek of the title's header that stands in it.
    void keep_only_dek(std::uint32_t within)
    {
        auto line = NONE;
        for (auto index = m_dek_column; index < m_records[m_dek_column].end && line == NONE; ++index) {
            line = is_body_line(index) ? index : NONE;
        }
        for (auto node = line; node != NONE && node != within; node = m_records[node].parent) {
            const auto up = m_records[node].parent;
            for (auto child = up + 1; child < m_records[up].end; child = m_records[child].end) {
                if (child != node) {
                    m_left_out.push_back(child);
                }
            }
        }
    }

    /// Whether a block outside the post's own part may continue it: without such a part, or
    /// standing right beside the part in the title's column. What stands beside an element
    /// around the post's part, or beside the post's column in a row of columns, is another's.
    bool may_continue(std::uint32_t index) const
    {
        return m_post_part == NONE || (!m_post_in_row && m_records[index].parent == m_records[m_post_part].parent) ||
               (m_after_sides != NONE && holds(index, m_after_sides) && m_records[index].value_entries > 0);
    }

    /// Below the row of the post's part and what stands beside it (a side column), the first
    /// block, or NONE: a list of values there is the post's appendix. Not past a thread of
    /// comments or cards of other posts after the post.
    std::uint32_t first_past_sides() const
    {
        if (m_post_part == NONE) {
            return NONE;
        }
        const auto beside = first_block_from(m_records[m_post_part].end);
        if (beside == NONE || is_off_article(beside)) {
            return NONE;
        }
        auto row = m_records[beside].parent;
        while (row != NONE && !holds(row, m_post_part)) {
            row = m_records[row].parent;
        }
        return row == NONE || row == m_body ? NONE : first_block_from(m_records[row].end);
    }

    /// The first element from `from` on that holds more than headings, or NONE when it is out of
    /// play (navigation, a footer, comments).
    std::uint32_t first_block_from(std::uint32_t from) const
    {
        for (auto at = from; at < m_records.size(); at = m_records[at].end) {
            if (m_records[at].letters > 0 && !is_heading(at)) {
                return m_out[at] == 0 ? at : NONE;
            }
        }
        return NONE;
    }

    /// One step outward from the article's block: `child` joins it by its values when the
    /// block before it, headings aside, was kept. Returns whether the next one may.
    bool extend_by_values(std::uint32_t child, bool next, std::uint8_t& kept) const
    {
        if (kept != 0) {
            return true;
        }
        if (is_heading(child)) {
            return next;
        }
        if (next && joins_by_values(child)) {
            kept = 1;
            return true;
        }
        return false;
    }

    /// A block that holds values and is of the article by where it stands.
    bool joins_by_values(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        // Weak evidence, a short line: a part named for what stands around a post tips it out.
        return holds(m_column, index) && index != m_column && m_out[index] == 0 && m_side[index] == 0 &&
               record.value_paragraphs > 0 && record.link_letters == 0 && record.letters <= Weights::SHORT_LINE &&
               !is_off_article(index);
    }

    /// Leaves out what is no article's inside `within`, `within` itself never.
    void clean(std::uint32_t within)
    {
        for (std::uint32_t index = within + 1; index < m_records[within].end;) {
            if (is_off_article(index) || is_named_profile_box(index)) {
                m_left_out.push_back(index);
                index = m_records[index].end;
            } else {
                ++index;
            }
        }
    }

    /// What shows by what it holds that it is no article's: navigation, forms, comment threads
    /// and banners (as `never_article`), a list of links to other posts with little beside
    /// them, cards of other posts, and a bar of links to share the page or follow the site.
    /// Never the best element or what holds it, nor a block whose values are many.
    bool is_off_article(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        if (has(record.traits, INLINE) || holds(index, m_top)) {
            return false;
        }
        // A form, and a box around one with a line or two beside it (a newsletter's sign-up).
        constexpr double BOX_POINTS = Weights::BOX_POINTS;
        // A box of a form and the few lines it shows, whichever state it is in.
        constexpr std::uint32_t FORM_BOX_LETTERS = 400;
        if (never_article(index) || has(record.traits, FORM) ||
            (m_holds_form[index] != 0 &&
             (m_points[index] <= BOX_POINTS || (record.letters <= FORM_BOX_LETTERS && !holds(index, m_lead))))) {
            return true;
        }
        if (!has(record.traits, LINK_LIST_TAG) || has(record.traits, ARTICLE | MAIN | ROOT_OR_BODY) ||
            record.letters == 0) {
            return false;
        }
        const auto links = record.titled_links;
        // Values with links beside them (lookups, sandboxes): half the list's entries or more
        // open with a value, or its values outnumber its links.
        if (record.value_entries * 2 > std::max(links, 1U) ||
            (has(record.traits, LIST) && record.value_entries > 0 && record.value_entries * 2 >= m_children[index])) {
            return false;
        }
        if (is_link_bar(record)) {
            return true;
        }
        // A title over the cards is theirs; a post beside them is not. A list's card may stand
        // alone ("More:" and a list of one linked title).
        constexpr std::uint32_t CARDS_TO_OTHER_TEXT = Weights::CARDS_TO_OTHER_TEXT;
        const std::uint32_t fewest_cards = has(record.traits, LIST) ? 1 : 2;
        if (m_card_children[index] >= fewest_cards &&
            m_other_letters[index] * CARDS_TO_OTHER_TEXT <= record.letters - m_other_letters[index]) {
            return true;
        }
        // A list whose entries show a picture that links to another post each: cards of posts.
        if (has(record.traits, LIST) && record.value_entries == 0 && m_children[index] >= 2 &&
            record.pictured_links * 2 >= m_children[index]) {
            return true;
        }
        // Entries that hold values, wherever in them, beside a link to another page of the site
        // ("Follow-up of 3 June: new C2 ...") are the post's.
        if (record.value_lines * 2 > std::max(links, 1U)) {
            return false;
        }
        // A list of links to other pages, with little beside them and no sentence around them;
        // not a list of references to one other site under a short name.
        return links >= 2 && record.link_letters * 2 >= record.letters && record.loose_ends * 2 < links &&
               !is_references(record);
    }

    /// Links to one other site, again and again, each under a short name: references.
    static bool is_references(const Record& record)
    {
        constexpr std::uint32_t NAME_LETTERS = Weights::REFERENCE_LETTERS;
        const auto links = record.offsite_links;
        return links >= 2 && record.offsite_repeats * 2 >= links && record.offsite_letters <= NAME_LETTERS * links;
    }

    /// A list of links to share the page or follow the site elsewhere: its links lead off the
    /// site, each to a host of its own, under a short name and with little text beside them,
    /// and none names a value.
    static bool is_link_bar(const Record& record)
    {
        constexpr std::uint32_t NAME_LETTERS = Weights::SHARE_LETTERS;
        const auto links = record.offsite_links;
        return has(record.traits, LIST) && links >= 2 && record.offsite_repeats * 4 < links &&
               record.post_links * 2 <= links && record.value_links == 0 &&
               (record.value_lines == 0 || record.offsite_letters <= Weights::NAME_LETTERS * links) &&
               record.offsite_letters * 2 >= record.letters - record.post_link_letters &&
               record.offsite_letters <= NAME_LETTERS * links;
    }

    std::vector<Record> m_records;
    PageText m_text;
    std::uint32_t m_scope;
    /// The body element, or the root of a page without one.
    std::uint32_t m_body;
    /// The best element and the element whose part is the article's, or NONE.
    std::uint32_t m_top = NONE;
    std::uint32_t m_root = NONE;
    /// The article or post element around the best element, or the best element itself.
    std::uint32_t m_wide = NONE;
    /// The page's title and the post's column around it, or NONE.
    std::uint32_t m_title = NONE;
    std::uint32_t m_column = NONE;
    /// The outermost post around the post's column (the column itself when it holds one), or
    /// NONE.
    std::uint32_t m_post_scope = NONE;
    /// The post's column when it holds the best element: all inside it is the post's but what
    /// shows by its structure that it is another's; or NONE.
    std::uint32_t m_post_part = NONE;
    /// Whether the title stands apart from the post's body, with a dek or a byline at most.
    bool m_title_apart = false;
    /// Whether the post's part is a column of a row, found from the first line after the title.
    bool m_post_in_row = false;
    /// The first block after the post's part past the parts around it (`first_past_sides`).
    std::uint32_t m_after_sides = NONE;
    /// The first paragraph of prose after the title, or NONE.
    std::uint32_t m_lead = NONE;
    /// The header of a title that stands apart from the post when it holds a dek, or NONE.
    std::uint32_t m_dek_column = NONE;
    /// The last line of body in the post's part, or NONE.
    std::uint32_t m_last_line = NONE;
    /// The last line of body in the article's element, sides and what is out of play aside.
    std::uint32_t m_last_body = NONE;
    std::vector<std::uint32_t> m_left_out;
    /// Whether an element stands inside a part around the post.
    std::vector<std::uint8_t> m_side;
    /// Whether an element holds a part around the post.
    std::vector<std::uint8_t> m_holds_side;
    /// Whether an element is never the article's, or stands inside one that is never.
    std::vector<std::uint8_t> m_out;
    std::vector<double> m_score;
    /// The points of the paragraphs of prose inside an element, whole: of the blocks of a
    /// paragraph's length with a sentence mark and few letters inside links.
    std::vector<double> m_points;
    std::vector<double> m_standing;
    /// The comments an element holds; whether it holds a post element; a form.
    std::vector<std::uint32_t> m_comment_entries;
    std::vector<std::uint8_t> m_holds_post;
    std::vector<std::uint8_t> m_holds_form;
    /// Headings inside an element that links to other posts title.
    std::vector<std::uint32_t> m_linked_headings;
    /// Children of an element that are cards, and the letters of its other children.
    std::vector<std::uint32_t> m_card_children;
    std::vector<std::uint32_t> m_other_letters;
    std::vector<std::uint32_t> m_children;
    /// The element before each beside it, or NONE.
    std::vector<std::uint32_t> m_previous;
    std::vector<std::uint8_t> m_holds_paragraph;
    /// Of a list: what stands before it, plus one, once asked; 0 before.
    mutable std::vector<std::uint8_t> m_before;
};

} // namespace

PageLayout read_layout(const html::Element& root, const std::optional<html::Element>& scope, std::string_view site_host,
                       std::string_view page_path)
{
    PageWalk walk(root, scope, PageAddress{without_www(site_host), page_path, {}, {}});
    html::walk_tree(root, walk);
    const auto scope_index = walk.scope_index();
    auto text = walk.take_text();
    const PageParts parts(walk.finish(), std::move(text), scope_index);
    return PageLayout{parts.article(), parts.left_out(), walk.comment_first()};
}

} // namespace vorna::collect
