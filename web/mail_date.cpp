/*
 * Parses mail- and web-style date texts into Instants: full RFC 2822 date-times, RFC 2822 dates
 * alone, asctime texts, and "date time offset" texts passed on to the RFC 3339 reader. A single
 * Cursor walks each text once, and the small readers (day-month-year, time of day, zone) each
 * consume their own part from that shared cursor in text order, returning nothing at the first
 * mismatch. Every public parser requires the whole text to be used up, allowing only trailing
 * blanks (and, for RFC 2822, one parenthesised comment), then builds the instant through
 * instant_from_civil.
 */
#include "web/mail_date.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "platform/unicode_text.h"

namespace vorna {

namespace {

struct NamedZone {
    std::string_view name;
    int offset_hours;
};

// Zone names are compared after upper-casing, so "est" matches too; "EDT" gives -4 * 60 = -240
// minutes.
constexpr std::array<NamedZone, 12> NAMED_ZONES = {{
    {"GMT", 0}, {"UT", 0}, {"UTC", 0}, {"Z", 0},
    {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
    {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
}};

// Lower-case because Cursor::word lower-cases; the index is zero-based, so callers add 1 to get
// the month.
constexpr std::array<std::string_view, 12> MONTHS = {"january", "february", "march",     "april",   "may",      "june",
                                                     "july",    "august",   "september", "october", "november", "december"};

// A weekday is only checked for being a name; it is never compared with the date it precedes.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Both the three-letter and the full form match, so "jun" and "june" both give index 5.
constexpr std::size_t SHORT_NAME = 3;

/// A small cursor over the text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    [[nodiscard]] bool done() const { return m_pos >= m_text.size(); }
    // Returns '\0' past the end, so callers may compare without checking done() first.
    [[nodiscard]] char peek() const { return done() ? '\0' : m_text[m_pos]; }
    void advance() { ++m_pos; }

    /// Skips blanks; true when at least one was skipped.
    bool skip_blanks()
    {
        // The result tells callers whether a separator was present, which several of them require.
        const std::size_t start = m_pos;
        while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) {
            ++m_pos;
        }
        return m_pos > start;
    }

    bool accept(char c)
    {
        // The done() check keeps accept('\0') from stepping past the end, since peek() returns
        // '\0' there.
        if (peek() == c && !done()) {
            ++m_pos;
            return true;
        }
        return false;
    }

    /// A run of ASCII letters, lower-cased.
    std::string word()
    {
        // An empty result (no letter at the cursor) matches no name, as every name and its short
        // form are non-empty.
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
        // A run longer than max_digits fails outright rather than stopping early: number(2, 4) on
        // "0530" gives 530 with count 4, but fails on "05301". At most nine digits are ever
        // allowed, which fits in an int. On failure the cursor is left partway, and callers then
        // abandon the whole parse.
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
    // Returns the first name whose full or three-letter form equals the word.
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
    // Numeric offsets: "+0530" has four digits and gives 5 * 60 + 30 = 330; "+05:30" also gives
    // 330; "-0800" gives -480. A three-digit offset such as "+530" falls to the failing branch,
    // and "+5" fails the two-digit minimum.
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
    // An empty word (no zone at all) matches neither the table nor the single-letter rule, so it
    // fails.
    const std::string name = text::ascii_upper(cursor.word());
    for (const auto& zone : NAMED_ZONES) {
        if (name == zone.name) {
            return zone.offset_hours * 60;
        }
    }
    // Military zones: RFC 2822 reads them as an unknown offset, so as UTC.
    if (name.size() == 1 && name[0] != 'J') {
        // Any single letter but "J" counts as UTC here; "Z" has already matched the table.
        return 0;
    }
    return std::nullopt;
}

/// A calendar day as a date text names it.
struct DayOfYear {
    int year = 0;
    unsigned month = 1;
    unsigned day = 1;
};

/// The time of day of a date text, its ranges checked.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The fraction scaled to nanoseconds.
    long long nanos = 0;
};

/// RFC 2822's date: an optional weekday and comma, day, month name and year (two- and
/// three-digit years as RFC 2822 reads them). Blanks after the year are left to the caller.
std::optional<DayOfYear> read_day_month_year(Cursor& cursor)
{
    // The weekday is optional, but a leading letter must start one; the comma and the blanks
    // around it are optional, so "Tue, 3 Jun 2025" and "3 Jun 2025" both pass.
    if (cursor.at_letter()) {
        if (!name_index(WEEKDAYS, cursor.word())) {
            return std::nullopt;
        }
        cursor.skip_blanks();
        cursor.accept(',');
        cursor.skip_blanks();
    }
    const auto day = cursor.number(1, 2);
    // At least one blank must follow the day, so "3Jun" fails.
    if (!day || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    const auto month = name_index(MONTHS, cursor.word());
    if (!month || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    std::size_t year_digits = 0;
    auto year = cursor.number(2, 4, &year_digits);
    if (!year) {
        return std::nullopt;
    }
    // "99" becomes 1999, "25" becomes 2025, "125" becomes 2025; four-digit years stay as read.
    if (year_digits == 2) {
        *year += *year < 50 ? 2000 : 1900;
    } else if (year_digits == 3) {
        *year += 1900;
    }
    return DayOfYear{*year, *month + 1, static_cast<unsigned>(*day)};
}

/// "H:MM", "HH:MM:SS" or "HH:MM:SS.fraction".
std::optional<TimeOfDay> read_time_of_day(Cursor& cursor)
{
    // The hour may have one digit ("9:05"); minutes and seconds need exactly two.
    const auto hour = cursor.number(1, 2);
    if (!hour || !cursor.accept(':')) {
        return std::nullopt;
    }
    const auto minute = cursor.number(2, 2);
    if (!minute) {
        return std::nullopt;
    }
    TimeOfDay time{*hour, *minute, 0, 0};
    if (cursor.accept(':')) {
        const auto second = cursor.number(2, 2);
        if (!second) {
            return std::nullopt;
        }
        time.second = *second;
        if (cursor.accept('.')) {
            std::size_t digits = 0;
            const auto fraction = cursor.number(1, 9, &digits);
            if (!fraction) {
                return std::nullopt;
            }
            time.nanos = *fraction;
            // Pads the fraction to nine digits: ".5" gives 5 * 10^8 = 500000000 ns, and
            // ".123456789" stays as read.
            for (std::size_t i = digits; i < 9; ++i) {
                time.nanos *= 10;
            }
        }
    }
    // A leap second (":60") is accepted and folds into the next minute.
    if (time.hour > 23 || time.minute > 59 || time.second > 60) {
        return std::nullopt;
    }
    return time;
}

// Returns nothing whenever instant_from_civil does.
std::optional<Instant> instant_at(const DayOfYear& date, const TimeOfDay& time, int offset_minutes)
{
    CivilTime civil;
    civil.year = date.year;
    civil.month = date.month;
    civil.day = date.day;
    civil.hour = time.hour;
    civil.minute = time.minute;
    civil.second = time.second;
    civil.nanos = time.nanos;
    civil.offset_minutes = offset_minutes;
    return instant_from_civil(civil);
}

} // namespace

// The order is date, a required blank, time, zone, then an optional comment skipped up to the
// first ')', as in "Tue, 3 Jun 2025 14:05:00 +0200 (comment)".
std::optional<Instant> parse_rfc2822(std::string_view text)
{
    Cursor cursor(text);
    cursor.skip_blanks();
    const auto date = read_day_month_year(cursor);
    if (!date || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    const auto time = read_time_of_day(cursor);
    if (!time) {
        return std::nullopt;
    }
    // Blanks before the zone are optional, so "14:05:00+0200" and "14:05:00GMT" are read too.
    cursor.skip_blanks();
    const auto offset = parse_zone(cursor);
    if (!offset) {
        return std::nullopt;
    }
    cursor.skip_blanks();
    // An opened comment without a closing ')' makes the whole text fail.
    if (cursor.accept('(')) {
        while (!cursor.done() && cursor.peek() != ')') {
            cursor.advance();
        }
        if (!cursor.accept(')')) {
            return std::nullopt;
        }
        cursor.skip_blanks();
    }
    // Any text left over, such as a second zone, fails the parse.
    if (!cursor.done()) {
        return std::nullopt;
    }
    return instant_at(*date, *time, *offset);
}

// Reads a date with nothing after it and gives midnight UTC of that day.
std::optional<Instant> parse_rfc2822_day(std::string_view text)
{
    Cursor cursor(text);
    cursor.skip_blanks();
    const auto date = read_day_month_year(cursor);
    cursor.skip_blanks();
    if (!date || !cursor.done()) {
        return std::nullopt;
    }
    return instant_at(*date, TimeOfDay{}, 0);
}

// The asctime form is "Tue Jun  3 14:05:00 2025": the weekday is required, there is no zone, and
// the time is read as UTC.
std::optional<Instant> parse_asctime(std::string_view text)
{
    Cursor cursor(text);
    cursor.skip_blanks();
    if (!name_index(WEEKDAYS, cursor.word()) || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    const auto month = name_index(MONTHS, cursor.word());
    if (!month || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    // The day is padded with a blank, not a zero: "Jun  3".
    const auto day = cursor.number(1, 2);
    if (!day || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    const auto time = read_time_of_day(cursor);
    if (!time || !cursor.skip_blanks()) {
        return std::nullopt;
    }
    // The year must have exactly four digits; there is no two-digit widening here.
    constexpr std::size_t YEAR_DIGITS = 4;
    const auto year = cursor.number(YEAR_DIGITS, YEAR_DIGITS);
    cursor.skip_blanks();
    if (!year || !cursor.done()) {
        return std::nullopt;
    }
    return instant_at(DayOfYear{*year, *month + 1, static_cast<unsigned>(*day)}, *time, 0);
}

// Expects nineteen characters such as "2025-06-03 14:05:00", a blank at index 10 and at index 19,
// then the offset.
std::optional<Instant> parse_spaced_date_time(std::string_view text)
{
    constexpr std::size_t DATE_TIME = 19;
    if (text.size() < DATE_TIME + 2 || text[DATE_TIME] != ' ' || text[10] != ' ') {
        return std::nullopt;
    }
    const std::string_view offset = text.substr(DATE_TIME + 1);
    std::string normalised(text.substr(0, DATE_TIME));
    // "+0200" is rewritten as "+02:00" and "+02:00" is kept; any other offset length, such as "Z",
    // "UTC" or "+02", fails.
    if (offset.size() == 5) {
        normalised += fmt::format("{}:{}", offset.substr(0, 3), offset.substr(3));
    } else if (offset.size() == 6 && offset[3] == ':') {
        normalised += offset;
    } else {
        return std::nullopt;
    }
    // The RFC 3339 reader checks every digit, the ranges and the sign.
    return parse_rfc3339(normalised);
}

} // namespace vorna
