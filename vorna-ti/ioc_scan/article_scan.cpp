#include "ioc_scan/article_scan.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <memory>

#include "ioc_scan/indicator_pattern.h"

namespace vorna::ioc_scan {

namespace {

struct CompiledArticlePatterns {
    std::vector<std::unique_ptr<IndicatorPattern>> patterns;

    CompiledArticlePatterns()
    {
        for (const auto& entry : ARTICLE_IOC_PATTERNS) {
            patterns.push_back(std::make_unique<IndicatorPattern>(entry.pattern));
        }
    }
};

const CompiledArticlePatterns& compiled_article_patterns()
{
    static const CompiledArticlePatterns compiled;
    return compiled;
}

constexpr std::size_t PATTERNS = ARTICLE_IOC_PATTERNS.size();
constexpr std::uint32_t NO_LINE = std::numeric_limits<std::uint32_t>::max();

/// How many hexadecimal digits in a row a hash of each pattern has; none for an address.
constexpr std::array<std::size_t, PATTERNS> HEX_RUN = {0, 32, 40, 64};
constexpr std::size_t SHORTEST_HASH = HEX_RUN[1];
static_assert(ARTICLE_IOC_PATTERNS[0].type == IocType::Ip && ARTICLE_IOC_PATTERNS[1].type == IocType::Md5 &&
                  ARTICLE_IOC_PATTERNS[2].type == IocType::Sha1 && ARTICLE_IOC_PATTERNS[3].type == IocType::Sha256,
              "the lines searched for each pattern are told by its kind");

bool is_hex_digit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// Whether a byte may begin a decimal digit: an ASCII one, or the first byte of a character
/// past ASCII, which may be a digit of another script.
bool may_begin_digit(unsigned char c) { return (c >= '0' && c <= '9') || c >= 0x80; }

/// The values each pattern finds in `text`, as views of it. No value spans a line feed, which
/// bounds a value as an end of the text does, so only the lines that may hold a value of a
/// pattern are searched for it: for an address, a point followed by a digit (a byte past
/// ASCII may begin a digit of another script); for a hash, as many hexadecimal digits in a row
/// as it has. Neighbouring such lines are searched together.
std::array<std::vector<std::string_view>, PATTERNS> find_values(std::string_view text)
{
    std::array<std::vector<std::string_view>, PATTERNS> values;
    constexpr std::size_t CLOSED = std::string_view::npos;
    std::array<std::size_t, PATTERNS> run_start{CLOSED, CLOSED, CLOSED, CLOSED};
    const auto search = [&](std::size_t pattern, std::size_t end) {
        const auto found = compiled_article_patterns().patterns[pattern]->find_all(
            text.substr(run_start[pattern], end - run_start[pattern]));
        values[pattern].insert(values[pattern].end(), found.begin(), found.end());
        run_start[pattern] = CLOSED;
    };
    std::size_t line_start = 0;
    while (line_start <= text.size()) {
        const auto feed = text.find('\n', line_start);
        const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        bool address = false;
        std::size_t hex_run = 0;
        std::size_t longest_hex_run = 0;
        for (std::size_t at = line_start; at < line_end; ++at) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (is_hex_digit(c)) {
                longest_hex_run = std::max(longest_hex_run, ++hex_run);
                continue;
            }
            hex_run = 0;
            if (c == '.' && at + 1 < line_end) {
                address = address || may_begin_digit(static_cast<unsigned char>(text[at + 1]));
            }
        }
        for (std::size_t pattern = 0; pattern < PATTERNS; ++pattern) {
            const bool may_hold = pattern == 0 ? address : longest_hex_run >= HEX_RUN[pattern];
            if (may_hold && run_start[pattern] == CLOSED) {
                run_start[pattern] = line_start;
            } else if (!may_hold && run_start[pattern] != CLOSED) {
                search(pattern, line_start - 1);
            }
        }
        line_start = line_end + 1;
    }
    for (std::size_t pattern = 0; pattern < PATTERNS; ++pattern) {
        if (run_start[pattern] != CLOSED) {
            search(pattern, text.size());
        }
    }
    return values;
}

void append_hits(std::vector<ArticleHit>& hits, std::size_t pattern, const std::vector<std::string_view>& values)
{
    for (const auto value : values) {
        hits.push_back(ArticleHit{ARTICLE_IOC_PATTERNS[pattern].type, std::string(value)});
    }
}

std::size_t line_hash(std::string_view line) { return std::hash<std::string_view>{}(line); }

} // namespace

bool may_hold_article_ioc(std::string_view text)
{
    for (auto dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
        if (dot + 1 < text.size() && may_begin_digit(static_cast<unsigned char>(text[dot + 1]))) {
            return true;
        }
    }
    // A run of hexadecimal digits as long as a hash holds every byte a hash's length apart:
    // only those bytes are looked at, and the run back from each one that is a digit.
    std::size_t end = SHORTEST_HASH - 1;
    while (end < text.size()) {
        std::size_t run = 0;
        while (run < SHORTEST_HASH && is_hex_digit(static_cast<unsigned char>(text[end - run]))) {
            ++run;
        }
        if (run == SHORTEST_HASH) {
            return true;
        }
        end += SHORTEST_HASH - run;
    }
    return false;
}

std::vector<ArticleHit> scan_article_iocs(std::string_view text)
{
    const auto values = find_values(text);
    std::vector<ArticleHit> hits;
    for (std::size_t index = 0; index < PATTERNS; ++index) {
        append_hits(hits, index, values[index]);
    }
    return hits;
}

ScannedText::ScannedText(std::string text) : m_text(std::move(text))
{
    const std::string_view whole(m_text);
    const auto values = find_values(whole);
    m_line_starts.push_back(0);
    for (std::size_t at = whole.find('\n'); at != std::string_view::npos; at = whole.find('\n', at + 1)) {
        m_line_starts.push_back(static_cast<std::uint32_t>(at + 1));
    }
    const std::size_t lines = m_line_starts.size();
    m_line_starts.push_back(static_cast<std::uint32_t>(whole.size() + 1));
    // Each pattern's hits stand in text order, so one walk beside the lines tells which
    // line each stands on.
    m_first_hit.assign((lines + 1) * PATTERNS, 0);
    for (std::size_t pattern = 0; pattern < PATTERNS; ++pattern) {
        std::size_t hit = 0;
        const auto& found = values[pattern];
        for (std::size_t line = 0; line <= lines; ++line) {
            while (hit < found.size() &&
                   static_cast<std::size_t>(found[hit].data() - whole.data()) < m_line_starts[line]) {
                ++hit;
            }
            m_first_hit[line * PATTERNS + pattern] = static_cast<std::uint32_t>(m_hits.size() + hit);
        }
        append_hits(m_hits, pattern, found);
    }
    m_slots.assign(std::bit_ceil(2 * lines), NO_LINE);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t line = 0; line < lines; ++line) {
        const auto content = whole.substr(m_line_starts[line], m_line_starts[line + 1] - 1 - m_line_starts[line]);
        for (std::size_t slot = line_hash(content) & mask;; slot = (slot + 1) & mask) {
            if (m_slots[slot] == NO_LINE) {
                m_slots[slot] = static_cast<std::uint32_t>(line);
                break;
            }
            const auto held = m_slots[slot];
            if (whole.substr(m_line_starts[held], m_line_starts[held + 1] - 1 - m_line_starts[held]) == content) {
                break;
            }
        }
    }
}

std::string ScannedText::release_text()
{
    std::string text = std::move(m_text);
    *this = ScannedText();
    return text;
}

std::uint32_t ScannedText::find_line(std::string_view line) const
{
    const std::string_view whole(m_text);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = line_hash(line) & mask;; slot = (slot + 1) & mask) {
        const auto held = m_slots[slot];
        if (held == NO_LINE) {
            return NO_LINE;
        }
        if (whole.substr(m_line_starts[held], m_line_starts[held + 1] - 1 - m_line_starts[held]) == line) {
            return held;
        }
    }
}

std::vector<ArticleHit> ScannedText::scan(std::string_view other) const
{
    // The text in pieces: a line this text holds, or a run of lines it does not, scanned whole.
    struct Piece {
        std::uint32_t line; ///< NO_LINE for a run scanned here
        std::size_t run;    ///< the run's index in `runs`
    };
    std::vector<Piece> pieces;
    std::vector<std::array<std::vector<std::string_view>, PATTERNS>> runs;
    std::size_t run_start = std::string_view::npos;
    std::size_t start = 0;
    const auto close_run = [&](std::size_t end) {
        if (run_start != std::string_view::npos) {
            runs.push_back(find_values(other.substr(run_start, end - run_start)));
            pieces.push_back(Piece{NO_LINE, runs.size() - 1});
            run_start = std::string_view::npos;
        }
    };
    while (true) {
        const auto end = std::min(other.find('\n', start), other.size());
        const auto line = find_line(other.substr(start, end - start));
        if (line == NO_LINE) {
            if (run_start == std::string_view::npos) {
                run_start = start;
            }
        } else {
            close_run(start == 0 ? 0 : start - 1);
            pieces.push_back(Piece{line, 0});
        }
        if (end == other.size()) {
            close_run(end);
            break;
        }
        start = end + 1;
    }
    std::vector<ArticleHit> hits;
    for (std::size_t pattern = 0; pattern < PATTERNS; ++pattern) {
        for (const auto& piece : pieces) {
            if (piece.line == NO_LINE) {
                append_hits(hits, pattern, runs[piece.run][pattern]);
                continue;
            }
            const auto first = m_first_hit[piece.line * PATTERNS + pattern];
            const auto last = m_first_hit[(piece.line + 1) * PATTERNS + pattern];
            hits.insert(hits.end(), m_hits.begin() + first, m_hits.begin() + last);
        }
    }
    return hits;
}

} // namespace vorna::ioc_scan
