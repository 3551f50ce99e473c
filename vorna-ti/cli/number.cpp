#include "cli/number.h"

#include <fmt/format.h>

namespace vorna::cli {

namespace {

enum class Digits { Ok, NotDecimal, TooLarge };

// Reads a run of decimal digits into `value`; anything but digits (an empty run included)
// is refused, and so is a magnitude beyond 64 bits.
Digits read_magnitude(std::string_view digits, std::uint64_t& value)
{
    if (digits.empty()) {
        return Digits::NotDecimal;
    }
    constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint64_t>::max();
    value = 0;
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return Digits::NotDecimal;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (LIMIT - digit) / 10) {
            too_large = true;
        } else {
            value = value * 10 + digit;
        }
    }
    return too_large ? Digits::TooLarge : Digits::Ok;
}

tl::unexpected<Error> not_decimal(std::string_view text)
{
    return fail(fmt::format("'{}' is not a decimal integer", text));
}

template <typename T>
tl::unexpected<Error> out_of_range(std::string_view text, T min, T max)
{
    return fail(fmt::format("'{}' is not in the range {} to {}", text, min, max));
}

/// The magnitude of `digits`, or the error for `text` when they are no decimal run or too
/// large for 64 bits.
template <typename T>
Result<std::uint64_t> magnitude_of(std::string_view text, std::string_view digits, T min, T max)
{
    std::uint64_t magnitude = 0;
    switch (read_magnitude(digits, magnitude)) {
    case Digits::NotDecimal:
        return not_decimal(text);
    case Digits::TooLarge:
        return out_of_range(text, min, max);
    case Digits::Ok:
        break;
    }
    return magnitude;
}

} // namespace

Result<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t min, std::uint64_t max)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') {
        // A negative number is refused as lying below the range, which says more than
        // "not a decimal integer".
        if (auto magnitude = magnitude_of(text, digits.substr(1), min, max); !magnitude) {
            return fail(magnitude.error());
        }
        return out_of_range(text, min, max);
    }
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    auto magnitude = magnitude_of(text, digits, min, max);
    if (!magnitude) {
        return fail(magnitude.error());
    }
    if (*magnitude < min || *magnitude > max) {
        return out_of_range(text, min, max);
    }
    return *magnitude;
}

Result<std::int64_t> read_signed(std::string_view text, std::int64_t min, std::int64_t max)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    auto read = magnitude_of(text, digits, min, max);
    if (!read) {
        return fail(read.error());
    }
    const std::uint64_t magnitude = *read;
    // The magnitude of the most negative value is one more than the largest positive value.
    constexpr auto MAX_POSITIVE = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t bound = negative ? MAX_POSITIVE + 1 : MAX_POSITIVE;
    if (magnitude > bound) {
        return out_of_range(text, min, max);
    }
    std::int64_t value = 0;
    if (negative) {
        value = magnitude == MAX_POSITIVE + 1 ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
    } else {
        value = static_cast<std::int64_t>(magnitude);
    }
    if (value < min || value > max) {
        return out_of_range(text, min, max);
    }
    return value;
}

} // namespace vorna::cli
