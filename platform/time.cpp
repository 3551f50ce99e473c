/*
 * Converts between `Instant` and civil time, RFC 3339 text and SQLite text, and routes reading the
 * clock and sleeping through hooks that tests can replace. `parse_rfc3339` checks the fixed
 * layout, fills a `CivilTime` and hands it to `instant_from_civil`, which validates the date and
 * keeps the result inside `Instant`'s range. The clock and sleeper hooks live in one shared
 * `Seams` guarded by its mutex.
 */
#include "platform/time.h"

#include <mutex>
#include <sstream>
#include <thread>

#include <date/date.h>
#include <fmt/format.h>

#include "platform/unicode_text.h"

namespace vorna {

namespace {

struct Seams {
    std::mutex mutex;
    std::function<Instant()> clock;
    std::function<void(std::chrono::nanoseconds)> sleeper;
};

Seams& seams()
{
    static Seams instance;
    return instance;
}

} // namespace

std::optional<Instant> instant_from_civil(const CivilTime& civil)
{
    using namespace std::chrono;
    // Only the date and the fraction are checked here; hour, minute and second are added as
    // durations, so a second of 60 rolls into the next minute.
    const date::year_month_day ymd{date::year{civil.year}, date::month{civil.month}, date::day{civil.day}};
    if (!ymd.ok() || civil.nanos < 0 || civil.nanos > 999'999'999) {
        return std::nullopt;
    }
    // Whole seconds first: 64-bit seconds hold every four-digit year, nanoseconds do not.
    const sys_seconds whole = date::sys_days{ymd} + hours{civil.hour} + minutes{civil.minute} + seconds{civil.second} -
                              minutes{civil.offset_minutes};
    // The outermost whole seconds whose every fraction still fits, so that formatting the
    // instant (which takes its whole seconds apart again) cannot overflow either.
    constexpr auto earliest = ceil<seconds>(Instant::min().time_since_epoch());
    constexpr auto latest = floor<seconds>(Instant::max().time_since_epoch());
    const auto since_epoch = whole.time_since_epoch();
    if (since_epoch < earliest || since_epoch > latest) {
        return std::nullopt;
    }
    const nanoseconds fraction{civil.nanos};
    // At the last whole second the fraction may only fill what is left up to `Instant::max()`.
    if (since_epoch == latest && fraction > Instant::max().time_since_epoch() - duration_cast<nanoseconds>(latest)) {
        return std::nullopt;
    }
    return Instant{duration_cast<nanoseconds>(since_epoch) + fraction};
}

std::string format_rfc3339(Instant instant)
{
    using namespace std::chrono;
    // Flooring keeps the fraction non-negative before the epoch: half a second before it gives
    // whole second -1 and 500'000'000 nanoseconds.
    const auto seconds_part = floor<seconds>(instant);
    const auto nanos = duration_cast<nanoseconds>(instant - seconds_part).count();
    std::string out = date::format("%Y-%m-%dT%H:%M:%S", seconds_part);
    if (nanos != 0) {
        // The shortest of 3, 6 or 9 digits that is exact: 250'000'000 ns gives ".250" and
        // 1'500'000 ns gives ".001500".
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    // The output is always in UTC, so the offset is fixed rather than "Z".
    out += "+00:00";
    return out;
}

std::optional<Instant> parse_rfc3339(std::string_view text)
{
    // Date and time: "YYYY-MM-DD" 'T' "HH:MM:SS" [fraction] ("Z" | ("+"|"-") "HH:MM").
    std::string s = text::ascii_upper(text);
    // 20 characters is the shortest valid form, 19 plus "Z"; a space in place of 'T' is accepted
    // and normalised.
    if (s.size() < 20 || (s[10] != 'T' && s[10] != ' ')) {
        return std::nullopt;
    }
    s[10] = 'T';
    const auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!digit(i)) {
            return std::nullopt;
        }
    }
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    std::size_t pos = 19;
    long long fraction_nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        long long value = 0;
        while (digit(pos)) {
            // Digits past the ninth are still counted, so that the check below rejects them; ".5"
            // is scaled up to 500'000'000.
            if (digits < 9) {
                value = value * 10 + (s[pos] - '0');
            }
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 9) {
            return std::nullopt;
        }
        for (std::size_t i = digits; i < 9; ++i) {
            value *= 10;
        }
        fraction_nanos = value;
    }
    int offset_minutes = 0;
    // "Z" is accepted only as the last character.
    if (pos < s.size() && s[pos] == 'Z' && pos + 1 == s.size()) {
        offset_minutes = 0;
    } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && digit(pos + 1) && digit(pos + 2) &&
               s[pos + 3] == ':' && digit(pos + 4) && digit(pos + 5)) {
        const int hours = (s[pos + 1] - '0') * 10 + (s[pos + 2] - '0');
        const int minutes = (s[pos + 4] - '0') * 10 + (s[pos + 5] - '0');
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        // For example, 12:00 at "+02:00" gives +120 minutes, which `instant_from_civil` subtracts
        // to reach 10:00 UTC.
        offset_minutes = (hours * 60 + minutes) * (s[pos] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = 0; i < len; ++i) {
            v = v * 10 + (s[at + i] - '0');
        }
        return v;
    };
    CivilTime civil;
    civil.year = num(0, 4);
    civil.month = static_cast<unsigned>(num(5, 2));
    civil.day = static_cast<unsigned>(num(8, 2));
    civil.hour = num(11, 2);
    civil.minute = num(14, 2);
    civil.second = num(17, 2);
    civil.nanos = fraction_nanos;
    civil.offset_minutes = offset_minutes;
    // A leap second (":60") is accepted and folds into the next minute.
    if (civil.hour > 23 || civil.minute > 59 || civil.second > 60) {
        return std::nullopt;
    }
    return instant_from_civil(civil);
}

std::int64_t days_since_year_zero(Instant instant)
{
    constexpr date::sys_days YEAR_ZERO{date::year{0} / date::January / 1};
    // Flooring to days puts an instant before midnight on the earlier day; 0000-01-02 gives 1.
    return (date::floor<date::days>(instant) - YEAR_ZERO).count();
}

std::string format_sqlite_time(Instant instant)
{
    // The fraction is dropped and no offset is written.
    return date::format("%Y-%m-%d %H:%M:%S", std::chrono::floor<std::chrono::seconds>(instant));
}

Instant now_utc()
{
    {
        std::lock_guard lock(seams().mutex);
        // The hook runs while the mutex is held, so it must not call `now_utc` or the test
        // setters.
        if (seams().clock) {
            return seams().clock();
        }
    }
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void sleep_for(std::chrono::nanoseconds duration)
{
    std::function<void(std::chrono::nanoseconds)> sleeper;
    {
        std::lock_guard lock(seams().mutex);
        // The sleeper is copied out so that the lock is not held while it sleeps.
        sleeper = seams().sleeper;
    }
    if (sleeper) {
        sleeper(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

void set_clock_for_tests(std::function<Instant()> clock)
{
    std::lock_guard lock(seams().mutex);
    // An empty function brings back the system clock.
    seams().clock = std::move(clock);
}

void set_sleeper_for_tests(std::function<void(std::chrono::nanoseconds)> sleeper)
{
    std::lock_guard lock(seams().mutex);
    seams().sleeper = std::move(sleeper);
}

} // namespace vorna
