// The verdict on a TAXII request's head: HTTP's grammar and the bounds on its bytes and field
// lines. The bytes reach it in the pieces the server's reads happen to give, so the verdict,
// the byte it falls on and whether the head ended must not depend on them: the input is read
// whole and again in pieces whose sizes come from its own first byte, and the two must agree.
// A head judged sound must also hold to the grammar as a plain reading of its lines finds it,
// and one judged otherwise must be sound up to the byte before its verdict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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

bool is_content_length(std::string_view name)
{
    constexpr std::string_view CONTENT_LENGTH = "content-length";
    return name.size() == CONTENT_LENGTH.size() &&
           std::equal(name.begin(), name.end(), CONTENT_LENGTH.begin(),
                      [](char byte, char lower) { return (byte >= 'A' && byte <= 'Z' ? byte + 32 : byte) == lower; });
}

/// Whether a whole head, cut into lines at each CR LF, holds to the grammar and the bounds.
bool holds_to_grammar(std::string_view head)
{
    if (head.size() > MAX_HEAD_BYTES) {
        return false;
    }
    std::size_t fields = 0;
    bool request_line = true;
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
            return at == head.size();
        }
        const auto colon = line.find(':');
        if (++fields > MAX_HEAD_FIELDS || colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return false;
        }
        auto value = line.substr(colon + 1);
        if (std::any_of(value.begin(), value.end(), [](char byte) { return byte != '\t' && is_control(byte); })) {
            return false;
        }
        if (is_content_length(line.substr(0, colon))) {
            value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
            value.remove_suffix(value.size() - std::min(value.find_last_not_of(" \t") + 1, value.size()));
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
                return false;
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
