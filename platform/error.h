#pragma once

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace vorna {

/// What an error means at the program entry: a failure is reported as its chain and ends the
/// run with status 1; a usage error (a refused command line or argument) has its message
/// written as it stands, with a final line feed, on standard error and ends the run with 2;
/// an internal fault (the program broke one of its own rules, such as an index out of range,
/// caught where an operation turns exceptions into errors) is reported as its chain and ends
/// the run with 101.
enum class ErrorKind { Failure, Usage, Internal };

/// An error value: a message and an ordered chain of causes. Wrapping with context moves
/// the message to the front of the causes and keeps the kind; only the program entry
/// formats the chain.
struct Error {
    std::string message;
    std::vector<std::string> causes;
    ErrorKind kind = ErrorKind::Failure;
    /// The code that the failing library gave (for the store's errors, SQLite's extended result
    /// code), so that callers tell failures apart without reading texts; 0 when there is none.
    int code = 0;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, std::vector<std::string> cause_list) : message(std::move(msg)), causes(std::move(cause_list)) {}

    bool operator==(const Error&) const = default;

    /// Returns a new error whose message is `context` and whose causes are this message and causes.
    [[nodiscard]] Error with_context(std::string context) const
    {
        Error wrapped(std::move(context));
        wrapped.kind = kind;
        wrapped.code = code;
        wrapped.causes.reserve(causes.size() + 1);
        wrapped.causes.push_back(message);
        wrapped.causes.insert(wrapped.causes.end(), causes.begin(), causes.end());
        return wrapped;
    }
};

template <typename T>
using Result = tl::expected<T, Error>;

/// Success without a value.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error(std::move(message))); }
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

/// A usage error: the arguments were refused; `message` is the text the program entry writes.
inline Error usage_error(std::string message)
{
    Error error(std::move(message));
    error.kind = ErrorKind::Usage;
    return error;
}

/// An internal fault: the program broke one of its own rules; `message` says which.
inline Error internal_fault(std::string message)
{
    Error error(std::move(message));
    error.kind = ErrorKind::Internal;
    return error;
}

/// The exit status of a run that an internal fault ends.
inline constexpr int INTERNAL_FAULT_STATUS = 101;

/// Adds a context line to a failed result; a success passes through.
template <typename T>
Result<T> with_context(Result<T> result, std::string context)
{
    if (!result) {
        return tl::unexpected<Error>(result.error().with_context(std::move(context)));
    }
    return result;
}

/// Formats an error as the program entry reports it: "Error: " and the message, then the
/// "Caused by:" block (one cause indented by four blanks; several numbered from 0 in a
/// right-aligned field of five characters). No final line feed.
std::string format_error_report(const Error& error);

} // namespace vorna
