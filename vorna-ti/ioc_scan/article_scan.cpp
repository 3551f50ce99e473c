#include "ioc_scan/article_scan.h"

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

/// The values each pattern finds in `text`, as views of it.
std::array<std::vector<std::string_view>, PATTERNS> find_values(std::string_view text)
{
    std::array<std::vector<std::string_view>, PATTERNS> values;
    for (std::size_t index = 0; index < PATTERNS; ++index) {
        values[index] = compiled_article_patterns().patterns[index]->find_all(text);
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
