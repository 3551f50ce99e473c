// The verdict on a TAXII request's head: HTTP's grammar, its Host and transfer codings, and the
// bounds on its bytes and field lines. The bytes reach it in the pieces the server's reads happen to give, so the
// verdict, the byte it falls on and whether the head ended must not depend on them: the input is read whole and again
// in pieces whose sizes come from its own first byte, and the two must agree. A head judged sound must also hold to the
// grammar as a plain reading of its lines finds it, and one judged otherwise must be sound up to the byte before its
// verdict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/head_framing.h"
#include "fuzz/fuzz_input.h"

namespace {

using vorna::exchange::HeadFraming;
using vorna::exchange::HeadVerdict;
using vorna::exchange::MAX_HEAD_BYTES;
using vorna::exchange::MAX_HEAD_FIELDS;

bool is_control(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F;
}

bool is_token(std::string_view name)
{
    constexpr std::string_view PUNCTUATION = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char byte) {
        return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
               PUNCTUATION.find(byte) != std::string_view::npos;
    });
}

/// Whether `text` is `lower` in any case.
bool is_named(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char byte, char low) {
               return (byte >= 'A' && byte <= 'Z' ? byte + 32 : byte) == low;
           });
}

std::string_view trimmed(std::string_view value)
{
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    value.remove_suffix(value.size() - std::min(value.find_last_not_of(" \t") + 1, value.size()));
    return value;
}

bool all_of(std::string_view text, std::string_view allowed)
{
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view DIGITS = "0123456789";
constexpr std::string_view HEX = "0123456789abcdefABCDEF";
constexpr std::string_view HOST_BYTES = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=";

/// Whether a Host value, blanks trimmed, is a host (a name of unreserved and sub-delim bytes
/// and percent escapes, or a bracketed address) and an optional colon and port.
bool is_host_value(std::string_view value)
{
    value = trimmed(value);
    std::string_view host = value;
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos || close == 1 ||
            !all_of(value.substr(1, close - 1), std::string(HOST_BYTES) + ":")) {
            return false;
        }
        const auto rest = value.substr(close + 1);
        return rest.empty() || (rest.front() == ':' && all_of(rest.substr(1), DIGITS));
    }
    const auto colon = value.find(':');
    if (colon != std::string_view::npos) {
        host = value.substr(0, colon);
        if (!all_of(value.substr(colon + 1), DIGITS)) {
            return false;
        }
    }
    for (std::size_t at = 0; at < host.size(); ++at) {
        if (host[at] == '%') {
            const auto escape = host.substr(at + 1, 2);
            if (escape.size() != 2 || !all_of(escape, HEX)) {
                return false;
            }
            at += 2;
        } else if (HOST_BYTES.find(host[at]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

/// Whether a whole head, cut into lines at each CR LF, holds to the grammar and the bounds.
bool holds_to_grammar(std::string_view head)
{
    if (head.size() > MAX_HEAD_BYTES) {
        return false;
    }
    std::size_t fields = 0;
    std::size_t hosts = 0;
    bool request_line = true;
    bool transfer_coded = false;
    std::vector<std::string_view> codings;
    for (std::size_t at = 0; at < head.size();) {
        const auto end = head.find("\r\n", at);
        if (end == std::string_view::npos) {
            return false;
        }
        const auto line = head.substr(at, end - at);
        at = end + 2;
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            return false;
        }
        if (request_line) {
            request_line = false;
            if (std::any_of(line.begin(), line.end(), is_control)) {
                return false;
            }
            continue;
        }
        if (line.empty()) {
            // Codings hold only names, and chunked only last of all.
            const auto chunked = std::find_if(codings.begin(), codings.end(),
                                              [](std::string_view coding) { return is_named(coding, "chunked"); });
            return at == head.size() && (!transfer_coded || (!codings.empty() && chunked == codings.end() - 1));
        }
        const auto colon = line.find(':');
        if (++fields > MAX_HEAD_FIELDS || colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return false;
        }
        auto value = line.substr(colon + 1);
        if (std::any_of(value.begin(), value.end(), [](char byte) { return byte != '\t' && is_control(byte); })) {
            return false;
        }
        const auto name = line.substr(0, colon);
        if (is_named(name, "content-length")) {
            value = trimmed(value);
            if (value.empty() || value.find_first_not_of(DIGITS) != std::string_view::npos) {
                return false;
            }
        }
        if (is_named(name, "host") && (++hosts > 1 || !is_host_value(value))) {
            return false;
        }
        if (is_named(name, "transfer-encoding")) {
            transfer_coded = true;
            for (std::size_t start = 0; start <= value.size();) {
                const auto comma = std::min(value.find(',', start), value.size());
                const auto coding = trimmed(value.substr(start, comma - start));
                if (!coding.empty()) {
                    if (!is_token(coding)) {
                        return false;
                    }
                    codings.push_back(coding);
                }
                start = comma + 1;
            }
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view head = fuzz_text(data + 1, size - 1);

    HeadFraming whole;
    whole.take(head);

    HeadFraming pieces;
    for (std::size_t at = 0; at < head.size(); at += piece) {
        pieces.take(head.substr(at, std::min(piece, head.size() - at)));
    }
    if (whole.verdict() != pieces.verdict() || whole.whole() != pieces.whole() ||
        whole.head_bytes() != pieces.head_bytes()) {
        std::abort();
    }

    const auto judged = head.substr(0, whole.head_bytes());
    // A head neither ended nor refused has been taken to its last byte.
    if (!whole.whole() && !whole.refused() && judged.size() != head.size()) {
        std::abort();
    }
    if (whole.whole() && !holds_to_grammar(judged)) {
        std::abort();
    }
    if (whole.refused()) {
        HeadFraming before;
        before.take(judged.substr(0, judged.size() - 1));
        if (before.refused()) {
            std::abort();
        }
    }
    return 0;
}
