#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorna::exchange {

/// The most bytes a request head may hold, from the first byte of its request line to the end
/// of the blank line after its fields. Clients send a few hundred; the room left beside the
/// longest request line and field line that the HTTP library reads is for the other fields.
inline constexpr std::size_t MAX_HEAD_BYTES = 32 * 1024;

/// The most field lines a request head may hold; browsers send about twenty.
inline constexpr std::size_t MAX_HEAD_FIELDS = 100;

/// What the head of a request read so far is.
enum class HeadVerdict : std::uint8_t {
    Sound,     ///< nothing is wrong with it yet
    Malformed, ///< it breaks HTTP's grammar: answered 400
    TooLarge,  ///< it holds more bytes or field lines than the bounds above: answered 431
};

/// Judges the head of a request as the library reads it, byte by byte, before the library has
/// made anything of it. A head is malformed when a field name is not a token (a blank before
/// the colon, a folded line, a control, a byte above 0x7E or no colon at all), when a CR is not
/// followed by a line feed or a line feed follows no CR, when a field value holds a control
/// other than a tab, when the request line holds a control, or when a Content-Length is not
/// digits alone between optional blanks. A reader in front of the server that takes such a
/// head by a looser rule may find a body where the server finds the next request, and the
/// library itself drops some of these lines unread. The first fault found is the verdict, and
/// the bytes after it, as those after the head, are not looked at: the verdict and where it
/// falls never depend on the pieces in which the bytes arrive.
class HeadFraming {
public:
    /// A new request head begins.
    void start() { *this = HeadFraming(); }

    /// Takes the next bytes that the library reads.
    void take(std::string_view bytes)
    {
        for (const char byte : bytes) {
            if (m_whole || m_verdict != HeadVerdict::Sound) {
                return;
            }
            take(static_cast<unsigned char>(byte));
        }
    }

    /// The verdict on the head so far.
    [[nodiscard]] HeadVerdict verdict() const { return m_verdict; }

    /// Whether the head has a verdict other than sound: the bytes after it are not for the library.
    [[nodiscard]] bool refused() const { return m_verdict != HeadVerdict::Sound; }

    /// Whether the blank line that ends the head has been taken.
    [[nodiscard]] bool whole() const { return m_whole; }

    /// The bytes of the head taken, up to its end or up to the byte that gave the verdict.
    [[nodiscard]] std::size_t head_bytes() const { return m_bytes; }

private:
    /// Where in the head the next byte falls.
    enum class Place : std::uint8_t { RequestLine, LineStart, Name, Value };
    /// How far a Content-Length value has come.
    enum class Length : std::uint8_t { Leading, Digits, Trailing };

    static constexpr std::string_view CONTENT_LENGTH = "content-length";

    /// The bytes of a token (RFC 9110 tchar).
    static constexpr std::array<bool, 256> TOKEN_BYTES = [] {
        std::array<bool, 256> bytes{};
        for (unsigned byte = '0'; byte <= '9'; ++byte) {
            bytes.at(byte) = true;
        }
        for (unsigned byte = 'a'; byte <= 'z'; ++byte) {
            bytes.at(byte) = true;
            bytes.at(byte - 'a' + 'A') = true;
        }
        for (const char byte : std::string_view("!#$%&'*+-.^_`|~")) {
            bytes.at(static_cast<unsigned char>(byte)) = true;
        }
        return bytes;
    }();

    static bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
    static bool is_blank(unsigned char byte) { return byte == ' ' || byte == '\t'; }
    static bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
    static unsigned char lower(unsigned char byte)
    {
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
    }

    void judge(HeadVerdict verdict) { m_verdict = verdict; }

    void take(unsigned char byte)
    {
        if (++m_bytes > MAX_HEAD_BYTES) {
            return judge(HeadVerdict::TooLarge);
        }
        if (m_after_cr) {
            m_after_cr = false;
            return byte == '\n' ? end_line() : judge(HeadVerdict::Malformed);
        }
        if (byte == '\r') {
            m_after_cr = true;
            return;
        }
        if (byte == '\n') {
            return judge(HeadVerdict::Malformed);
        }
        switch (m_place) {
        case Place::RequestLine:
            if (is_control(byte)) {
                judge(HeadVerdict::Malformed);
            }
            return;
        case Place::LineStart:
            if (++m_fields > MAX_HEAD_FIELDS) {
                return judge(HeadVerdict::TooLarge);
            }
            m_place = Place::Name;
            m_name_bytes = 0;
            m_content_length = true;
            [[fallthrough]];
        case Place::Name:
            return take_name(byte);
        case Place::Value:
            return take_value(byte);
        }
    }

    void take_name(unsigned char byte)
    {
        if (byte == ':' && m_name_bytes > 0) {
            m_place = Place::Value;
            m_content_length = m_content_length && m_name_bytes == CONTENT_LENGTH.size();
            m_length = Length::Leading;
            return;
        }
        if (!TOKEN_BYTES.at(byte)) {
            return judge(HeadVerdict::Malformed);
        }
        m_content_length = m_content_length && m_name_bytes < CONTENT_LENGTH.size() &&
                           lower(byte) == static_cast<unsigned char>(CONTENT_LENGTH[m_name_bytes]);
        ++m_name_bytes;
    }

    void take_value(unsigned char byte)
    {
        if (is_control(byte) && byte != '\t') {
            return judge(HeadVerdict::Malformed);
        }
        if (!m_content_length) {
            return;
        }
        if (is_digit(byte) && m_length != Length::Trailing) {
            m_length = Length::Digits;
        } else if (is_blank(byte)) {
            m_length = m_length == Length::Leading ? Length::Leading : Length::Trailing;
        } else {
            judge(HeadVerdict::Malformed);
        }
    }

    /// A CR LF ends the line.
    void end_line()
    {
        switch (m_place) {
        case Place::RequestLine:
            m_place = Place::LineStart;
            return;
        case Place::LineStart:
            m_whole = true;
            return;
        case Place::Name:
            // A field line without a colon.
            return judge(HeadVerdict::Malformed);
        case Place::Value:
            if (m_content_length && m_length == Length::Leading) {
                // A Content-Length without a digit.
                return judge(HeadVerdict::Malformed);
            }
            m_place = Place::LineStart;
            return;
        }
    }

    Place m_place = Place::RequestLine;
    Length m_length = Length::Leading;
    HeadVerdict m_verdict = HeadVerdict::Sound;
    bool m_after_cr = false;
    bool m_whole = false;
    bool m_content_length = false;
    std::size_t m_name_bytes = 0;
    std::size_t m_fields = 0;
    std::size_t m_bytes = 0;
};

} // namespace vorna::exchange
