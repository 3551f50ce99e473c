#include "collect/page_parts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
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
    std::uint32_t parent;            ///< index of the parent element, or NONE for the root
    std::uint32_t end;               ///< one past the last element inside it
    std::uint32_t traits;            ///< `Trait` bits
    std::uint32_t own_letters;       ///< letters of the text nodes right inside it
    std::uint32_t letters;           ///< letters of all its text
    std::uint32_t post_link_letters; ///< letters inside links to other posts of the site
    std::uint32_t post_links;        ///< such links inside it
    std::uint32_t heading_links;     ///< of a heading: its letters inside links to other posts
    std::uint32_t value_links;       ///< links to other pages of the site whose text opens with a value
    std::uint32_t offsite_letters;   ///< letters inside links off the site
    std::uint32_t offsite_links;     ///< links off the site whose text and target name no value
    std::uint32_t offsite_repeats;   ///< such links to the host of the off-site link before them
    bool in_code_block;
    bool in_section;
    bool titled;         ///< of a link to the site: its text reads as a title
    bool shows_value;    ///< of a link: its text opens with what may be a value
    bool may_hold_value; ///< its own text outside such links may hold a value
};

/// Tables of the ASCII letters and blanks, for the walk's one pass over each text.
constexpr std::array<std::uint8_t, 128> ascii_table(bool letters)
{
    std::array<std::uint8_t, 128> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
        table[c] = (letters ? letter : blank) ? 1 : 0;
    }
    return table;
}
constexpr auto ASCII_LETTER = ascii_table(true);
constexpr auto ASCII_BLANK = ascii_table(false);

/// One walk of the whole page records every element (code elements and what they hold
/// aside) with what its tag, role and names say and how many letters it holds.
class PageWalk final : public html::TreeVisitor {
public:
    PageWalk(const html::Element& root, const std::optional<html::Element>& scope, PageAddress page)
        : m_scope(scope ? scope->node() : nullptr), m_page(page)
    {
        m_records.push_back(Record{root.node(), NONE, 0, element_traits(root, m_page, m_names), 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, false, false, false, false, false});
        m_open.push_back(0);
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
        if (element.node() == m_scope) {
            m_scope_index = static_cast<std::uint32_t>(m_records.size());
            if (!has(traits, ROOT_OR_BODY)) {
                traits |= TEXT_SCOPE;
            }
        }
        Record record{element.node(),
                      parent,
                      0,
                      traits,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      up.in_code_block || has(up.traits, CODE_BLOCK),
                      up.in_section || has(up.traits, SECTION | TEXT_SCOPE),
                      false,
                      false,
                      false};
        if (has(traits, SITE_LINK | OFFSITE_LINK) && m_link == NONE) {
            m_link = static_cast<std::uint32_t>(m_records.size());
            m_link_read = false;
        }
        if (has(traits, OFFSITE_LINK)) {
            // A bar of share or follow links leads each link to a site of its own.
            record.offsite_repeats = !host.empty() && host == m_last_host ? 1 : 0;
            m_last_host = host;
        }
        if (has(traits, HEADING) && m_heading == NONE) {
            m_heading = static_cast<std::uint32_t>(m_records.size());
        }
        m_records.push_back(record);
        m_open.push_back(static_cast<std::uint32_t>(m_records.size() - 1));
        return true;
    }

    void leave(const html::Element&) override
    {
        const std::uint32_t index = m_open.back();
        m_open.pop_back();
        m_records[index].end = static_cast<std::uint32_t>(m_records.size());
        if (index == m_link) {
            m_link = NONE;
        }
        if (index == m_heading) {
            m_heading = NONE;
        }
    }

    void text(std::string_view text) override
    {
        // Markup is full of blanks between its tags, which hold nothing: they are passed over
        // first. Letters, not words, are counted: Chinese, Japanese and Thai prose sets no
        // blanks between words. ASCII is counted by table, the rest is decoded.
        std::size_t at = 0;
        while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80 &&
               ASCII_BLANK[static_cast<unsigned char>(text[at])] != 0) {
            ++at;
        }
        if (at == text.size()) {
            return;
        }
        std::uint32_t letters = 0;
        for (; at < text.size(); ++at) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte >= 0x80) {
                letters += static_cast<std::uint32_t>(text::count_letters(text.substr(at)));
                break;
            }
            letters += ASCII_LETTER[byte];
        }
        Record& own = m_records[m_open.back()];
        own.own_letters += letters;
        if (m_link == NONE || has(m_records[m_link].traits, OFFSITE_LINK)) {
            own.may_hold_value = own.may_hold_value || ioc_scan::may_hold_article_ioc(text);
        }
        if (m_link == NONE) {
            return;
        }
        Record& link = m_records[m_link];
        if (has(link.traits, OFFSITE_LINK)) {
            link.offsite_letters += letters;
            read_link_start(link, text);
            return;
        }
        link.post_link_letters += letters;
        link.titled = link.titled || reads_as_title(text);
        read_link_start(link, text);
        if (m_heading != NONE) {
            m_records[m_heading].heading_links += letters;
        }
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

    /// A link that opens with a value names it ("203.0.113.4 (panel)"); a title may mention one
    /// further on.
    void read_link_start(Record& link, std::string_view text)
    {
        if (m_link_read) {
            return;
        }
        const auto words = text::trim(text);
        if (!words.empty()) {
            m_link_read = true;
            link.shows_value = ioc_scan::may_hold_article_ioc(words.substr(0, words.find_first_of(" \t\n\r\f")));
        }
    }

    /// The index of the element the text steps chose, or NONE.
    [[nodiscard]] std::uint32_t scope_index() const { return m_scope_index; }

    /// The records, the root's first; the walk is over.
    std::vector<Record> finish()
    {
        m_records.front().end = static_cast<std::uint32_t>(m_records.size());
        return std::move(m_records);
    }

private:
    const html::Node* m_scope;
    PageAddress m_page;
    NameTraits m_names;
    std::vector<Record> m_records;
    std::vector<std::uint32_t> m_open;
    std::uint32_t m_link = NONE;    ///< the link to a page of the site or off it being walked, if any
    bool m_link_read = false;       ///< whether that link's first words were read
    std::string_view m_last_host;   ///< the host of the last link off the site
    std::uint32_t m_heading = NONE; ///< the heading being walked, if any
    std::uint32_t m_scope_index = NONE;
};

/// Whether an element is one of the parts a site puts around its articles, as its tag, its
/// ARIA role or the words of its class and id names say. A header or footer inside a section
/// of the page is that section's own; an article is one only when named for comments; names
/// inside a code block mark syntax ("token comment"), not layout.
bool is_site_part(const Record& record)
{
    const auto traits = record.traits;
    if (has(traits, SITE_PART_TAG | SITE_PART_ROLE)) {
        return true;
    }
    if (has(traits, BANNER_TAG) && !record.in_section && !has(traits, POST_NAME)) {
        return true;
    }
    if (record.in_code_block || !has(traits, NAMED_TAG)) {
        return false;
    }
    if (has(traits, ARTICLE)) {
        return has(traits, COMMENT_NAME);
    }
    return has(traits, SITE_PART_NAME);
}

/// The page's records and what is decided from them: which element is the article's and
/// which parts are left out of it and around it.
class PageParts {
public:
    /// `scope`: the index of the element the text steps chose, or NONE.
    PageParts(std::vector<Record> records, std::uint32_t scope)
        : m_records(std::move(records)), m_scope(scope), m_body(find_body())
    {
        sum_up();
        m_thread.assign(m_records.size(), 0);
        m_in_thread.assign(m_records.size(), 0);
        for (std::uint32_t index = 0; index < m_records.size(); ++index) {
            const auto parent = m_records[index].parent;
            m_thread[index] = is_navigation_or_thread(index) ? 1 : 0;
            m_in_thread[index] =
                (m_thread[index] != 0 && !holds_scope(index)) || (parent != NONE && m_in_thread[parent]);
        }
        // The site's parts are judged twice: the prose outside them tells how long a paragraph
        // of the post is, and a part that holds one as long is the post's.
        judge_site_parts(NONE);
        const auto first = prose();
        const std::uint32_t half = first == NONE ? 0 : m_records[first].own_letters / 2;
        judge_site_parts(std::max(PARAGRAPH_LETTERS, half));
        m_prose = prose();
        keep_wrappers_of_the_prose();
        m_keep_scope = keeps_scope();
        m_structural_part.assign(m_records.size(), 0);
        m_in_structural_part.assign(m_records.size(), 0);
        for (std::uint32_t index = 0; index < m_records.size(); ++index) {
            const auto parent = m_records[index].parent;
            m_structural_part[index] = is_structural_part(index) ? 1 : 0;
            m_in_structural_part[index] =
                m_structural_part[index] | (parent != NONE ? m_in_structural_part[parent] : 0);
        }
        m_article = choose_article();
    }

    /// The element whose part of the page is the article's.
    [[nodiscard]] std::optional<html::Element> article() const
    {
        return m_article == NONE ? std::nullopt
                                 : std::optional<html::Element>(html::Element(m_records[m_article].node));
    }

    /// The outermost parts left out: inside the article's element, those that show by their
    /// structure that they are not the article; around it, those and the site's parts. Inside
    /// the page's main region, which is no post, the site's parts stay out as around it.
    [[nodiscard]] std::unordered_set<const html::Node*> left_out() const
    {
        std::unordered_set<const html::Node*> out;
        const bool article_mode = m_article != NONE && is_post(m_records[m_article].traits);
        const std::uint32_t article_end = m_article == NONE ? 0 : m_records[m_article].end;
        for (std::uint32_t index = 0; index < m_records.size();) {
            const Record& record = m_records[index];
            const bool inside = m_article != NONE && index > m_article && index < article_end;
            const bool holds_article = m_article != NONE && holds(index, m_article);
            const bool part = !holds_article && (m_structural_part[index] != 0 ||
                                                 (m_site_part[index] && (!(inside && article_mode) || is_rail(index))));
            if (part) {
                out.insert(record.node);
                index = record.end;
            } else {
                ++index;
            }
        }
        return out;
    }

private:
    /// A paragraph at least this long is prose a site's part of a layout does not hold.
    static constexpr std::uint32_t PARAGRAPH_LETTERS = 150;

    /// An article that is no reader's comment, or a block named for the post: the post itself,
    /// where the page's main region may hold more than the post.
    static bool is_post(std::uint32_t traits)
    {
        return (has(traits, ARTICLE) && !has(traits, COMMENT_NAME)) || has(traits, POST_NAME);
    }

    /// What each element's whole subtree holds: letters, links to other posts and their
    /// letters, headings titled by such a link, text that may hold a value outside them, and
    /// comments; and how many of its children hold such a heading and how many letters the
    /// others hold.
    void sum_up()
    {
        const auto count = m_records.size();
        for (auto& record : m_records) {
            record.letters = record.own_letters;
            if (has(record.traits, SITE_LINK) && record.titled) {
                record.post_links = 1;
                record.value_links = record.shows_value ? 1 : 0;
            } else {
                record.post_link_letters = 0;
            }
            if (has(record.traits, OFFSITE_LINK) && !record.shows_value) {
                record.offsite_links = 1;
            } else {
                record.offsite_letters = 0;
                record.offsite_repeats = 0;
            }
        }
        m_holds_comment.assign(count, 0);
        m_holds_post.assign(count, 0);
        m_widget_letters.assign(count, 0);
        m_holds_value.assign(count, 0);
        m_linked_headings.assign(count, 0);
        m_card_children.assign(count, 0);
        m_other_letters.assign(count, 0);
        for (std::size_t index = count; index-- > 0;) {
            const Record& record = m_records[index];
            // A card's title is one link to the post, whole: a heading that mixes a link with
            // other words (a method of a reference page) titles no card, nor does one that
            // shows a value (an indicator's card).
            if (has(record.traits, HEADING) && record.letters > 0 && record.heading_links == record.letters &&
                record.post_links <= 1 && record.value_links == 0) {
                ++m_linked_headings[index];
            }
            m_holds_value[index] = m_holds_value[index] || record.may_hold_value;
            if (record.parent == NONE) {
                continue;
            }
            const auto up = record.parent;
            Record& parent = m_records[up];
            parent.letters += record.letters;
            parent.post_link_letters += record.post_link_letters;
            parent.post_links += record.post_links;
            parent.value_links += record.value_links;
            parent.offsite_letters += record.offsite_letters;
            parent.offsite_links += record.offsite_links;
            parent.offsite_repeats += record.offsite_repeats;
            m_linked_headings[up] += m_linked_headings[index];
            m_holds_value[up] = m_holds_value[up] || m_holds_value[index];
            if (m_holds_comment[index] || has(record.traits, COMMENT_ENTRY | REPLY_FORM)) {
                m_holds_comment[up] = true;
            }
            m_holds_post[up] = m_holds_post[up] || m_holds_post[index] || is_post_element(record.traits);
            m_widget_letters[up] += has(record.traits, SIDE_NAME) ? record.letters : m_widget_letters[index];
            if (m_linked_headings[index] > 0) {
                ++m_card_children[up];
            } else {
                m_other_letters[up] += record.letters;
            }
        }
    }

    bool holds(std::uint32_t outer, std::uint32_t inner) const
    {
        return inner != NONE && inner >= outer && inner < m_records[outer].end;
    }

    /// Whether the element the text steps chose holds `index`'s element or is it: a part
    /// that holds the chosen text is none.
    bool holds_scope(std::uint32_t index) const
    {
        return m_scope != NONE && !has(m_records[m_scope].traits, ROOT_OR_BODY) && holds(index, m_scope);
    }

    /// The site's parts as the whole page is judged. The element the text steps chose and its
    /// ancestors are none. A part named for the site's layout that holds, outside the parts
    /// inside it, a post or a paragraph of `paragraph` letters or more in a block of its own
    /// beside another part is the layout's wrapper ("content-sidebar-wrap", "has-sidebar"),
    /// and a part named only as a report may name its sections ("recent-campaigns",
    /// "social-engineering-lures") that holds such a paragraph is the report's. With
    /// `paragraph` NONE, no paragraph makes a part the post's.
    void judge_site_parts(std::uint32_t paragraph)
    {
        // What the subtree of each element holds outside the parts inside it: a post, a part, a
        // paragraph (in the element or inside it) and a paragraph in a block inside it.
        enum Held : std::uint8_t { POST = 1U << 0, PART = 1U << 1, PARAGRAPH = 1U << 2, COLUMN = 1U << 3 };
        const auto count = m_records.size();
        m_site_part.assign(count, 0);
        m_wrapper.assign(count, 0);
        std::vector<std::uint8_t> held(count, 0);
        for (std::size_t index = count; index-- > 0;) {
            const Record& record = m_records[index];
            const auto at = static_cast<std::uint32_t>(index);
            const bool own_paragraph = paragraph != NONE && record.own_letters >= paragraph && !m_in_thread[index];
            std::uint8_t holds = held[index] | (own_paragraph ? PARAGRAPH : 0);
            bool part = is_site_part(record) && !holds_scope(at) && !wraps_post(at);
            const bool by_name = !has(record.traits, SITE_PART_TAG | SITE_PART_ROLE | BANNER_TAG);
            if (part && by_name && (holds & PART) != 0 && (holds & (POST | COLUMN)) != 0) {
                part = false;
                m_wrapper[index] = 1;
            }
            if (part && by_name && has(record.traits, TOPICAL_NAME) && !has(record.traits, COMMENT_NAME) &&
                (holds & (PARAGRAPH | COLUMN)) != 0) {
                part = false;
            }
            m_site_part[index] = part ? 1 : 0;
            if (record.parent == NONE) {
                continue;
            }
            auto& up = held[record.parent];
            if (part) {
                up |= PART;
                continue;
            }
            if (is_post_element(record.traits)) {
                holds |= POST;
            }
            if ((holds & PARAGRAPH) != 0 && !own_paragraph) {
                holds |= COLUMN;
            }
            up |= holds;
        }
        mark_inside_site_parts();
    }

    void mark_inside_site_parts()
    {
        m_in_site_part.assign(m_records.size(), 0);
        for (std::size_t index = 1; index < m_records.size(); ++index) {
            m_in_site_part[index] = m_site_part[index] | m_in_site_part[m_records[index].parent];
        }
    }

    /// A wrapper of the layout holds the post's prose: a part that holds a post or a column of
    /// text beside another part but not the prose is a rail of teasers, and the site's.
    void keep_wrappers_of_the_prose()
    {
        bool changed = false;
        for (std::uint32_t index = 0; index < m_records.size(); ++index) {
            if (m_wrapper[index] != 0 && !holds(index, m_prose)) {
                m_site_part[index] = 1;
                changed = true;
            }
        }
        if (changed) {
            mark_inside_site_parts();
        }
    }

    /// The post's block of prose: the element of the body with the most letters right inside
    /// it, outside the site's parts, navigation and comment threads; NONE for a page without text.
    std::uint32_t prose() const
    {
        return most_letters(m_body,
                            [this](std::uint32_t index) { return m_in_site_part[index] || m_in_thread[index]; });
    }

    /// The element of `within`'s subtree with the most letters right inside it, of those that
    /// `skipped` does not leave out; NONE when none has a letter.
    template <typename Skip>
    std::uint32_t most_letters(std::uint32_t within, const Skip& skipped) const
    {
        std::uint32_t found = NONE;
        std::uint32_t most = 0;
        for (std::uint32_t index = within; index < m_records[within].end; ++index) {
            if (!skipped(index) && m_records[index].own_letters > most) {
                most = m_records[index].own_letters;
                found = index;
            }
        }
        return found;
    }

    /// Whether the element the text steps chose is kept whole with what holds it: always, but
    /// when it is a card of a list of other posts, titled by a link with the post's prose
    /// elsewhere.
    bool keeps_scope() const
    {
        if (m_scope == NONE || has(m_records[m_scope].traits, ROOT_OR_BODY)) {
            return false;
        }
        return m_linked_headings[m_scope] == 0 || holds(m_scope, m_prose);
    }

    /// The article's element: the chosen element when it is an article or named for the post;
    /// else the article below it, outside the site's parts and not a reader's comment, that
    /// holds the post's largest block of prose, or the one with the most letters; else, of the
    /// elements that hold that block, the outermost named for the post, else the outermost main
    /// content, which themes fill with widgets below the post too; else the chosen element.
    std::uint32_t choose_article() const
    {
        if (m_scope == NONE) {
            return NONE;
        }
        // The text steps may have taken a card of a list of other posts for the article: the
        // article is then looked for in the whole body.
        const std::uint32_t scope = m_in_structural_part[m_scope] ? m_body : m_scope;
        return choose_article_in(scope);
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

    bool off_the_post(std::uint32_t index) const { return m_in_site_part[index] || m_in_structural_part[index]; }

    std::uint32_t choose_article_in(std::uint32_t scope) const
    {
        const auto scope_traits = m_records[scope].traits;
        if (!has(scope_traits, ROOT_OR_BODY) && is_post(scope_traits)) {
            return scope;
        }
        const std::uint32_t scope_end = m_records[scope].end;
        // The block of prose: the most letters right inside one element, outside the site's parts.
        const auto prose = most_letters(scope, [this](std::uint32_t index) { return off_the_post(index); });
        std::uint32_t article = NONE;
        for (std::uint32_t index = scope + 1; index < scope_end;) {
            const Record& record = m_records[index];
            if (off_the_post(index) || !has(record.traits, ARTICLE) || has(record.traits, COMMENT_NAME)) {
                ++index;
                continue;
            }
            if (prose != NONE && holds(index, prose)) {
                return index;
            }
            if (article == NONE || record.letters > m_records[article].letters) {
                article = index;
            }
            index = record.end;
        }
        if (article != NONE) {
            return article;
        }
        std::uint32_t named = NONE;
        std::uint32_t main = NONE;
        for (auto index = prose; index != NONE && index != scope; index = m_records[index].parent) {
            const auto traits = m_records[index].traits;
            if (has(traits, POST_NAME)) {
                named = index;
            } else if (has(traits, MAIN)) {
                main = index;
            }
        }
        if (named != NONE) {
            return named;
        }
        return main != NONE ? main : scope;
    }

    /// Whether a part named for a column of the layout, a sidebar or a rail, stands beside the
    /// post's prose: the prose is not in the flow of the block that holds them both, but in a
    /// column of its own. A box in the flow of the text is the text's, whatever its name.
    bool is_rail(std::uint32_t index) const
    {
        if (!has(m_records[index].traits, RAIL_NAME) || m_prose == NONE || holds(index, m_prose)) {
            return false;
        }
        auto common = m_records[index].parent;
        while (common != NONE && !holds(common, m_prose)) {
            common = m_records[common].parent;
        }
        return common != NONE && m_records[m_prose].parent != common;
    }

    /// Whether navigation, a menu or a dialog by its tag or role wraps a post: it holds one, and
    /// its text is mostly not that of links to other posts, as a menu's is.
    bool wraps_post(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        return has(record.traits, STRUCTURAL_TAG | STRUCTURAL_ROLE) && m_holds_post[index] &&
               record.post_link_letters * 2 < record.letters;
    }

    /// Navigation, menus and dialogs by their tag or role, but one that wraps a post; a thread
    /// of reader comments; and a column of the site's widgets (a sidebar or widget area without
    /// a post whose text is mostly that of the widgets it holds).
    bool is_navigation_or_thread(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        if (has(record.traits, STRUCTURAL_TAG | STRUCTURAL_ROLE)) {
            return !wraps_post(index);
        }
        if (record.in_code_block) {
            return false;
        }
        return (has(record.traits, COMMENT_NAME) && holds_thread(record)) ||
               (has(record.traits, SIDE_NAME) && !m_holds_post[index] && record.letters > 0 &&
                m_widget_letters[index] * 2 >= record.letters);
    }

    /// What shows by its structure that it is no article's: navigation, menus, dialogs, a
    /// thread of reader comments, a list of links to other posts of the site, either a block
    /// mostly of such links with nothing that may be a value beside them, or a block of cards
    /// each titled by a heading that links to another post, with little text beside them; and a
    /// bar of links to share the page or follow the site.
    /// A block that holds the chosen element is none of them, nor is a list that holds the
    /// post's prose, or one whose links mostly show values.
    bool is_structural_part(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        const auto traits = record.traits;
        if (m_keep_scope && holds(index, m_scope)) {
            return false;
        }
        if (m_thread[index] != 0) {
            return true;
        }
        if (!has(traits, LINK_LIST_TAG) || has(traits, ARTICLE | POST_NAME | MAIN | ROOT_OR_BODY) ||
            holds(index, m_prose)) {
            return false;
        }
        if (record.post_links >= 2 && record.value_links * 2 <= record.post_links && record.letters > 0 &&
            record.post_link_letters * 2 >= record.letters && !m_holds_value[index]) {
            return true;
        }
        if (is_link_bar(record)) {
            return true;
        }
        // A title over the cards is theirs; a post beside them is not.
        constexpr std::uint32_t CARDS_TO_OTHER_TEXT = 4;
        return m_card_children[index] >= 2 &&
               m_other_letters[index] * CARDS_TO_OTHER_TEXT <= record.letters - m_other_letters[index];
    }

    /// A list of links to share the page or follow the site elsewhere: its links lead off the
    /// site, each to a host of its own, under a short name and with little text beside them,
    /// and none names a value.
    static bool is_link_bar(const Record& record)
    {
        constexpr std::uint32_t NAME_LETTERS = 30;
        const auto links = record.offsite_links;
        return has(record.traits, LIST) && links >= 2 && record.offsite_repeats * 4 < links &&
               record.post_links * 2 <= links && record.value_links == 0 &&
               record.offsite_letters * 2 >= record.letters - record.post_link_letters &&
               record.offsite_letters <= NAME_LETTERS * links;
    }

    /// A list of comments, or a block that holds comments or the form to write one.
    bool holds_thread(const Record& record) const
    {
        return has(record.traits, LIST) || m_holds_comment[static_cast<std::size_t>(&record - m_records.data())];
    }

    std::vector<Record> m_records;
    std::uint32_t m_scope;
    /// The body element, or the root of a page without one.
    std::uint32_t m_body;
    std::uint32_t m_article = NONE;
    /// The post's block of prose, or NONE.
    std::uint32_t m_prose = NONE;
    /// Whether the chosen element and what holds it are kept from the structural parts.
    bool m_keep_scope = false;
    std::vector<std::uint8_t> m_site_part;
    std::vector<std::uint8_t> m_in_site_part;
    /// Parts of the site by name that were taken for the layout's wrapper.
    std::vector<std::uint8_t> m_wrapper;
    /// Whether an element holds a comment or the form to write one.
    std::vector<std::uint8_t> m_holds_comment;
    /// Whether an element holds a post element.
    std::vector<std::uint8_t> m_holds_post;
    /// Letters of an element inside the widgets and sidebars it holds.
    std::vector<std::uint32_t> m_widget_letters;
    /// Whether an element is navigation, a comment thread or a column of widgets; and whether
    /// it is or stands inside one that does not hold the chosen element.
    std::vector<std::uint8_t> m_thread;
    std::vector<std::uint8_t> m_in_thread;
    /// Whether an element is a part that shows by its structure that it is no article's; and
    /// whether it is or stands inside one.
    std::vector<std::uint8_t> m_structural_part;
    std::vector<std::uint8_t> m_in_structural_part;
    /// Whether an element holds text outside links to other posts that may hold a value.
    std::vector<std::uint8_t> m_holds_value;
    /// Headings inside an element that links to other posts title.
    std::vector<std::uint32_t> m_linked_headings;
    /// Children of an element that hold such a heading, and the letters of its other children.
    std::vector<std::uint32_t> m_card_children;
    std::vector<std::uint32_t> m_other_letters;
};

} // namespace

PageLayout read_layout(const html::Element& root, const std::optional<html::Element>& scope, std::string_view site_host,
                       std::string_view page_path)
{
    PageWalk walk(root, scope, PageAddress{without_www(site_host), page_path, {}, {}});
    html::walk_tree(root, walk);
    const auto scope_index = walk.scope_index();
    const PageParts parts(walk.finish(), scope_index);
    return PageLayout{parts.article(), parts.left_out()};
}

} // namespace vorna::collect
