#include "summarizer/bylines.h"

#include "platform/regex.h"

namespace vorna::summarizer {

namespace {

constexpr std::size_t MAX_NAME_CHARACTERS = 80;

// The lazy run is the shortest one the rest of the line accepts, so a bounded run fits
// exactly when the shortest one does.
const Regex& plain_byline()
{
    static const Regex pattern(R"((?i)^\s*by\s+[A-Za-z]([\w\-\.' ]*?)\s*$)");
    return pattern;
}

const Regex& capital_byline()
{
    static const Regex pattern(R"((?i)^\s*by\s+[A-Z]([\w\.\-’' ]+?)\s*$)");
    return pattern;
}

// The greedy run is cut at the bound, where the bounded pattern would stop; the tail is then
// matched from there.
const Regex& lead_byline_run()
{
    static const Regex pattern(R"((?is)^\s*(?:written\s+by|by)\s+[A-Z]([\w .,'’\-]{2,}))");
    return pattern;
}

const Regex& lead_byline_tail()
{
    static const Regex pattern(R"((?s)^\s*(?:[-–—|]\s*)?)");
    return pattern;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

/// Characters in matched text: every byte but UTF-8 continuation bytes starts one.
std::size_t character_count(std::string_view matched)
{
    std::size_t count = 0;
    for (const char c : matched) {
        count += is_continuation_byte(c) ? 0 : 1;
    }
    return count;
}

/// The byte length of the first `characters` characters of matched text.
std::size_t prefix_bytes(std::string_view matched, std::size_t characters)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < matched.size(); ++i) {
        if (!is_continuation_byte(matched[i])) {
            if (seen == characters) {
                return i;
            }
            ++seen;
        }
    }
    return matched.size();
}

bool run_fits(const Regex& pattern, std::string_view line)
{
    const auto groups = pattern.captures(line);
    return !groups.empty() && character_count(groups[1]) <= MAX_NAME_CHARACTERS;
}

} // namespace

bool is_byline_line(std::string_view line)
{
    return run_fits(plain_byline(), line) || run_fits(capital_byline(), line);
}

std::optional<std::size_t> lead_byline_length(std::string_view text)
{
    const auto groups = lead_byline_run().captures(text);
    if (groups.empty()) {
        return std::nullopt;
    }
    const std::string_view run = groups[1];
    const std::size_t run_start = static_cast<std::size_t>(run.data() - text.data());
    const std::size_t run_end = run_start + prefix_bytes(run, MAX_NAME_CHARACTERS);
    const auto tail = lead_byline_tail().find(text.substr(run_end));
    return run_end + (tail ? tail->size() : 0);
}

} // namespace vorna::summarizer
