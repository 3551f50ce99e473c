#include "web/mail_date.h"

#include <array>
#include <string>

#include "platform/unicode_text.h"

namespace vorna {

namespace {

struct NamedZone {
    std::string_view name;
    int offset_hours;
};

constexpr std::array<NamedZone, 12> NAMED_ZONES = {{
    {"GMT", 0}, {"UT", 0}, {"UTC", 0}, {"Z", 0},
    {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
    {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
}};

constexpr std::array<std::string_view, 12> MONTHS = {"january", "february", "march",     "april",   "may",      "june",
                                                     "july",    "august",   "september", "october", "november", "december"};

constexpr std::array<std::string_view, 7> WEEKDAYS = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

constexpr std::size_t SHORT_NAME = 3;

/// A small cursor over the text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    [[nodiscard]] bool done() const { return m_pos >= m_text.size(); }
    [[nodiscard]] char peek() const { return done() ? '\0' : m_text[m_pos]; }
    void advance() { ++m_pos; }

    /// Skips blanks; true when at least one was skipped.
    bool skip_blanks()
    {
        const std::size_t start = m_pos;
        while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) {
            ++m_pos;
        }
        return m_pos > start;
    }

    bool accept(char c)
    {
        if (peek() == c && !done()) {
            ++m_pos;
            return true;
        }
        return false;
    }

    /// A run of ASCII letters, lower-cased.
    std::string word()
    {
        std::string out;
        while (!done() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'))) {
            char c = peek();
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            out += c;
            ++m_pos;
        }
        return out;
    }

    /// A run of at most `max_digits` digits; nothing when there is none.
    std::optional<int> number(std::size_t min_digits, std::size_t max_digits, std::size_t* count = nullptr)
    {
        std::size_t digits = 0;
        int value = 0;
        while (!done() && peek() >= '0' && peek() <= '9') {
            if (digits == max_digits) {
                return std::nullopt;
            }
            value = value * 10 + (peek() - '0');
            ++digits;
            ++m_pos;
        }
        if (digits < min_digits) {
            return std::nullopt;
        }
        if (count != nullptr) {
            *count = digits;
        }
        return value;
    }

    [[nodiscard]] bool at_letter() const { return (peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'); }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

/// A day or month name: its three-letter form or its full form.
template <std::size_t N>
std::optional<unsigned> name_index(const std::array<std::string_view, N>& names, std::string_view word)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (word == names[i] || word == names[i].substr(0, SHORT_NAME)) {
            return static_cast<unsigned>(i);
        }
    }
    return std::nullopt;
}

/// The zone's offset east of UTC in minutes.
std::optional<int> parse_zone(Cursor& cursor)
{
    if (cursor.peek() == '+' || cursor.peek() == '-') {
        const int sign = cursor.peek() == '-' ? -1 : 1;
        cursor.advance();
        std::size_t digits = 0;
        auto value = cursor.number(2, 4, &digits);
        if (!value) {
            return std::nullopt;
        }
        int hours = 0;
        int minutes = 0;
        if (digits == 4) {
            hours = *value / 100;
            minutes = *value % 100;
        } else if (digits == 2 && cursor.accept(':')) {
            const auto mins = cursor.number(2, 2);
            if (!mins) {
                return std::nullopt;
            }
            hours = *value;
            minutes = *mins;
        } else {
            return std::nullopt;
        }
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        return sign * (hours * 60 + minutes);
    }
    const std::string name = text::ascii_upper(cursor.word());
    for (const auto& zone : NAMED_ZONES) {
        if (name == zone.name) {
            return zone.offset_hours * 60;
        }
    }
    // Military zones: RFC 2822 reads them as an unknown offset, so as UTC.
    if (name.size() == 1 && name[0] != 'J') {
        return 0;
    }
    return std::nullopt;
}

} // namespace

std::optional<Instant> parse_rfc2822(std::string_view text)
{
    Cursor cursor(text);
    cursor.skip_blanks();
    if (cursor.at_letter()) {
        if (!name_index(WEEKDAYS, cursor.word())) {
            return std::nullopt;
        }
        cursor.skip_blanks();
        cursor.accept(',');
        cursor.skip_blanks();
    }
    const auto day = cursor.number(1, 2);
    if (!day || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    const auto month = name_index(MONTHS, cursor.word());
    if (!month || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    std::size_t year_digits = 0;
    auto year = cursor.number(2, 4, &year_digits);
    if (!year || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    if (year_digits == 2) {
        *year += *year < 50 ? 2000 : 1900;
    } else if (year_digits == 3) {
        *year += 1900;
    }
    const auto hour = cursor.number(1, 2);
    if (!hour || !cursor.accept(':')) {
        return std::nullopt;
    }
    const auto minute = cursor.number(2, 2);
    if (!minute) {
        return std::nullopt;
    }
    int second = 0;
    long long fraction_nanos = 0;
    if (cursor.accept(':')) {
        const auto sec = cursor.number(2, 2);
        if (!sec) {
            return std::nullopt;
        }
        second = *sec;
        if (cursor.accept('.')) {
            std::size_t digits = 0;
            const auto fraction = cursor.number(1, 9, &digits);
            if (!fraction) {
                return std::nullopt;
            }
            fraction_nanos = *fraction;
            for (std::size_t i = digits; i < 9; ++i) {
                fraction_nanos *= 10;
            }
        }
    }
    cursor.skip_blanks();
    const auto offset = parse_zone(cursor);
    if (!offset) {
        return std::nullopt;
    }
    cursor.skip_blanks();
    if (cursor.accept('(')) {
        while (!cursor.done() && cursor.peek() != ')') {
            cursor.advance();
        }
        if (!cursor.accept(')')) {
            return std::nullopt;
        }
        cursor.skip_blanks();
    }
    if (!cursor.done()) {
        return std::nullopt;
    }

    // A leap second (":60") is accepted and folds into the next minute.
    if (*hour > 23 || *minute > 59 || second > 60) {
        return std::nullopt;
    }
    CivilTime civil;
    civil.year = *year;
    civil.month = *month + 1;
    civil.day = static_cast<unsigned>(*day);
    civil.hour = *hour;
    civil.minute = *minute;
    civil.second = second;
    civil.nanos = fraction_nanos;
    civil.offset_minutes = *offset;
    return instant_from_civil(civil);
}

} // namespace vorna
