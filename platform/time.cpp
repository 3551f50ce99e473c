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

std::string format_rfc3339(Instant instant)
{
    using namespace std::chrono;
    const auto seconds_part = floor<seconds>(instant);
    const auto nanos = duration_cast<nanoseconds>(instant - seconds_part).count();
    std::string out = date::format("%Y-%m-%dT%H:%M:%S", seconds_part);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    out += "+00:00";
    return out;
}

std::optional<Instant> parse_rfc3339(std::string_view text)
{
    // Date and time: "YYYY-MM-DD" 'T' "HH:MM:SS" [fraction] ("Z" | ("+"|"-") "HH:MM").
    std::string s = text::ascii_upper(text);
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
    if (pos < s.size() && s[pos] == 'Z' && pos + 1 == s.size()) {
        offset_minutes = 0;
    } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && digit(pos + 1) && digit(pos + 2) &&
               s[pos + 3] == ':' && digit(pos + 4) && digit(pos + 5)) {
        const int hours = (s[pos + 1] - '0') * 10 + (s[pos + 2] - '0');
        const int minutes = (s[pos + 4] - '0') * 10 + (s[pos + 5] - '0');
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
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
    const date::year_month_day ymd{date::year{num(0, 4)}, date::month{static_cast<unsigned>(num(5, 2))},
                                   date::day{static_cast<unsigned>(num(8, 2))}};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const int hour = num(11, 2);
    const int minute = num(14, 2);
    const int second = num(17, 2);
    // A leap second (":60") is accepted and folds into the next minute.
    if (hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    using namespace std::chrono;
    Instant instant = date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} + nanoseconds{fraction_nanos};
    instant -= minutes{offset_minutes};
    return instant;
}

std::string format_sqlite_time(Instant instant)
{
    return date::format("%Y-%m-%d %H:%M:%S", std::chrono::floor<std::chrono::seconds>(instant));
}

Instant now_utc()
{
    {
        std::lock_guard lock(seams().mutex);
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
    seams().clock = std::move(clock);
}

void set_sleeper_for_tests(std::function<void(std::chrono::nanoseconds)> sleeper)
{
    std::lock_guard lock(seams().mutex);
    seams().sleeper = std::move(sleeper);
}

} // namespace vorna
