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

namespace head_bytes {

/// ASCII letters and digits, and the bytes of `others`.
constexpr std::array<bool, 256> alphanumerics_and(std::string_view others)
{
    std::array<bool, 256> bytes{};
    for (unsigned byte = '0'; byte <= '9'; ++byte) {
        bytes.at(byte) = true;
    }
    for (unsigned byte = 'a'; byte <= 'z'; ++byte) {
        bytes.at(byte) = true;
        bytes.at(byte - 'a' + 'A') = true;
    }
    for (const char byte : others) {
        bytes.at(static_cast<unsigned char>(byte)) = true;
    }
    return bytes;
}

} // namespace head_bytes

/// What the head of a request read so far is.
enum class HeadVerdict : std::uint8_t {
    Sound,     ///< nothing is wrong with it yet
    Malformed, ///< it breaks HTTP's grammar or frames its body in a way the server cannot read: answered 400
    TooLarge,  ///< it holds more bytes or field lines than the bounds above: answered 431
};

/// Judges the head of a request as the library reads it, byte by byte, before the library has
/// made anything of it. A head is malformed when a field name is not a token (a blank before
/// the colon, a folded line, a control, a byte above 0x7E or no colon at all), when a CR is not
/// followed by a line feed or a line feed follows no CR, when a field value holds a control
/// other than a tab, when the request line holds a control, or when a Content-Length is not
/// digits alone between optional blanks. It is malformed too when it has more than one Host
/// field line, or one whose value is not a host and optional port (a name of the bytes a URI
/// allows there, with percent escapes, or a bracketed address; empty is a host), and when its
/// Transfer-Encoding lines, taken in order as one list of codings, do not end in chunked, hold
/// chunked anywhere else, or hold anything but comma-separated names: an empty or blank value
/// included, which the library drops unread. A reader in front of the server that takes such
/// a head by a looser rule may find a body where the server finds the next request, and the
/// library itself drops some of these lines unread. The first fault found is the verdict, and
/// the bytes after it, as those after the head, are not looked at: the verdict and where it
/// falls never depend on the pieces in which the bytes arrive. Codings that do not end in
/// chunked are known only once the head is whole: that verdict falls on its last byte.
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

    /// Whether the head taken holds a Host field line, empty or not.
    [[nodiscard]] bool has_host() const { return m_host_lines > 0; }

    /// Whether the head taken holds a Transfer-Encoding field line, empty or not.
    [[nodiscard]] bool transfer_coded() const { return m_transfer_coded; }

private:
    /// Where in the head the next byte falls.
    enum class Place : std::uint8_t { RequestLine, LineStart, Name, Value };
    /// The fields whose values are judged.
    enum class Field : std::uint8_t { ContentLength, TransferEncoding, Host, Other };
    /// How far a Content-Length value has come.
    enum class Length : std::uint8_t { Leading, Digits, Trailing };
    /// Where in a Transfer-Encoding list the next byte falls: before a coding (after a comma or
    /// at the start), in its name, or after it.
    enum class Coding : std::uint8_t { Before, Name, After };
    /// Where in a Host value the next byte falls.
    enum class HostPart : std::uint8_t {
        Leading,
        Name,
        EscapeFirst,
        EscapeSecond,
        Literal,
        LiteralEnd,
        Port,
        Trailing
    };

    /// The names of the judged fields in lower case, in the order of `Field`.
    static constexpr std::array<std::string_view, 3> FIELD_NAMES{"content-length", "transfer-encoding", "host"};
    static constexpr std::uint8_t ALL_FIELDS = (1U << FIELD_NAMES.size()) - 1;
    static constexpr std::string_view CHUNKED = "chunked";

    /// The bytes of a token (RFC 9110 tchar).
    static constexpr std::array<bool, 256> TOKEN_BYTES = head_bytes::alphanumerics_and("!#$%&'*+-.^_`|~");

    /// The bytes of a host name besides percent escapes (RFC 3986 unreserved and sub-delims),
    /// which are also those of a bracketed address besides its colons.
    static constexpr std::array<bool, 256> HOST_BYTES = head_bytes::alphanumerics_and("-._~!$&'()*+,;=");

    static bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
    static bool is_blank(unsigned char byte) { return byte == ' ' || byte == '\t'; }
    static bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
    static bool is_hex(unsigned char byte) { return is_digit(byte) || (lower(byte) >= 'a' && lower(byte) <= 'f'); }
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
            m_names = ALL_FIELDS;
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
            return start_value();
        }
        if (!TOKEN_BYTES.at(byte)) {
            return judge(HeadVerdict::Malformed);
        }
        for (std::size_t field = 0; field < FIELD_NAMES.size(); ++field) {
            const auto name = FIELD_NAMES.at(field);
            if (m_name_bytes >= name.size() || lower(byte) != static_cast<unsigned char>(name[m_name_bytes])) {
                m_names = static_cast<std::uint8_t>(m_names & ~(1U << field));
            }
        }
        ++m_name_bytes;
    }

    /// The colon after a field name.
    void start_value()
    {
        m_place = Place::Value;
        m_field = Field::Other;
        for (std::size_t field = 0; field < FIELD_NAMES.size(); ++field) {
            if ((m_names & (1U << field)) != 0 && FIELD_NAMES.at(field).size() == m_name_bytes) {
                m_field = static_cast<Field>(field);
            }
        }
        switch (m_field) {
        case Field::ContentLength:
            m_length = Length::Leading;
            return;
        case Field::TransferEncoding:
            m_transfer_coded = true;
            m_coding = Coding::Before;
            return;
        case Field::Host:
            m_host_part = HostPart::Leading;
            if (++m_host_lines > 1) {
                judge(HeadVerdict::Malformed);
            }
            return;
        case Field::Other:
            return;
        }
    }

    void take_value(unsigned char byte)
    {
        if (is_control(byte) && byte != '\t') {
            return judge(HeadVerdict::Malformed);
        }
        switch (m_field) {
        case Field::ContentLength:
            return take_length(byte);
        case Field::TransferEncoding:
            return take_coding(byte);
        case Field::Host:
            return take_host(byte);
        case Field::Other:
            return;
        }
    }

    void take_length(unsigned char byte)
    {
        if (is_digit(byte) && m_length != Length::Trailing) {
            m_length = Length::Digits;
        } else if (is_blank(byte)) {
            m_length = m_length == Length::Leading ? Length::Leading : Length::Trailing;
        } else {
            judge(HeadVerdict::Malformed);
        }
    }

    /// A byte of a Transfer-Encoding list: names between commas and blanks. Chunked frames the
    /// body last of all, so a coding after it, a second chunked among them, is a fault as soon
    /// as it begins.
    void take_coding(unsigned char byte)
    {
        switch (m_coding) {
        case Coding::Before:
            if (is_blank(byte) || byte == ',') {
                return;
            }
            if (!TOKEN_BYTES.at(byte) || m_chunked_last) {
                return judge(HeadVerdict::Malformed);
            }
            m_coding = Coding::Name;
            m_coding_bytes = 0;
            m_chunked = true;
            return take_coding_name(byte);
        case Coding::Name:
            if (TOKEN_BYTES.at(byte)) {
                return take_coding_name(byte);
            }
            if (!is_blank(byte) && byte != ',') {
                // Parameters, or a quote: no coding this server reads.
                return judge(HeadVerdict::Malformed);
            }
            end_coding();
            m_coding = byte == ',' ? Coding::Before : Coding::After;
            return;
        case Coding::After:
            if (byte == ',') {
                m_coding = Coding::Before;
            } else if (!is_blank(byte)) {
                judge(HeadVerdict::Malformed);
            }
            return;
        }
    }

    void take_coding_name(unsigned char byte)
    {
        m_chunked = m_chunked && m_coding_bytes < CHUNKED.size() &&
                    lower(byte) == static_cast<unsigned char>(CHUNKED[m_coding_bytes]);
        ++m_coding_bytes;
    }

    void end_coding() { m_chunked_last = m_chunked && m_coding_bytes == CHUNKED.size(); }

    /// A byte of a Host value: blanks, then a host (a name or a bracketed address), then an
    /// optional colon and port digits, then blanks.
    void take_host(unsigned char byte)
    {
        switch (m_host_part) {
        case HostPart::Leading:
            if (is_blank(byte)) {
                return;
            }
            if (byte == '[') {
                m_host_part = HostPart::Literal;
                m_literal_bytes = 0;
                return;
            }
            [[fallthrough]];
        case HostPart::Name:
            if (byte == '%') {
                m_host_part = HostPart::EscapeFirst;
            } else if (byte == ':') {
                m_host_part = HostPart::Port;
            } else if (is_blank(byte)) {
                m_host_part = HostPart::Trailing;
            } else if (HOST_BYTES.at(byte)) {
                m_host_part = HostPart::Name;
            } else {
                judge(HeadVerdict::Malformed);
            }
            return;
        case HostPart::EscapeFirst:
        case HostPart::EscapeSecond:
            if (!is_hex(byte)) {
                return judge(HeadVerdict::Malformed);
            }
            m_host_part = m_host_part == HostPart::EscapeFirst ? HostPart::EscapeSecond : HostPart::Name;
            return;
        case HostPart::Literal:
            if (byte == ']' && m_literal_bytes > 0) {
                m_host_part = HostPart::LiteralEnd;
            } else if (HOST_BYTES.at(byte) || byte == ':') {
                ++m_literal_bytes;
            } else {
                judge(HeadVerdict::Malformed);
            }
            return;
        case HostPart::LiteralEnd:
            if (byte == ':') {
                m_host_part = HostPart::Port;
            } else if (is_blank(byte)) {
                m_host_part = HostPart::Trailing;
            } else {
                judge(HeadVerdict::Malformed);
            }
            return;
        case HostPart::Port:
            if (is_blank(byte)) {
                m_host_part = HostPart::Trailing;
            } else if (!is_digit(byte)) {
                judge(HeadVerdict::Malformed);
            }
            return;
        case HostPart::Trailing:
            if (!is_blank(byte)) {
                judge(HeadVerdict::Malformed);
            }
            return;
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
            if (m_transfer_coded && !m_chunked_last) {
                // Codings that do not end in chunked, or none at all: where the body ends is
                // unknown.
                return judge(HeadVerdict::Malformed);
            }
            m_whole = true;
            return;
        case Place::Name:
            // A field line without a colon.
            return judge(HeadVerdict::Malformed);
        case Place::Value:
            return end_value();
        }
    }

    void end_value()
    {
        m_place = Place::LineStart;
        switch (m_field) {
        case Field::ContentLength:
            if (m_length == Length::Leading) {
                // A Content-Length without a digit.
                judge(HeadVerdict::Malformed);
            }
            return;
        case Field::TransferEncoding:
            if (m_coding == Coding::Name) {
                end_coding();
            }
            return;
        case Field::Host:
            if (m_host_part == HostPart::EscapeFirst || m_host_part == HostPart::EscapeSecond ||
                m_host_part == HostPart::Literal) {
                // A percent escape cut short, or a bracket never closed.
                judge(HeadVerdict::Malformed);
            }
            return;
        case Field::Other:
            return;
        }
    }

    Place m_place = Place::RequestLine;
    Field m_field = Field::Other;
    Length m_length = Length::Leading;
    Coding m_coding = Coding::Before;
    HostPart m_host_part = HostPart::Leading;
    HeadVerdict m_verdict = HeadVerdict::Sound;
    bool m_after_cr = false;
    bool m_whole = false;
    /// The judged fields whose names the current field name still matches, one bit each.
    std::uint8_t m_names = 0;
    bool m_transfer_coded = false;
    /// Whether the current coding's name is chunked so far, and whether the last whole one was.
    bool m_chunked = false;
    bool m_chunked_last = false;
    std::size_t m_coding_bytes = 0;
    std::size_t m_literal_bytes = 0;
    std::size_t m_host_lines = 0;
    std::size_t m_name_bytes = 0;
    std::size_t m_fields = 0;
    std::size_t m_bytes = 0;
};

} // namespace vorna::exchange
