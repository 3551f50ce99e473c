#pragma once

#include <cstddef>
#include <string_view>

namespace vorna::exchange {

/// Follows the head of a request as the library reads it for framings that the library reads
/// past: a header line that begins with white space (a folded line), a name followed by white
/// space before its colon, a header line without a colon and one that ends in a bare line
/// feed. The library keeps either blank in the field's name, so the field is none it knows,
/// and drops the last two lines unread, while a reader in front of the server may take any of
/// them for the Content-Length it says: the bytes after the head are then a body to one and a
/// request to the other.
class HeadFraming {
public:
    /// A new request head begins.
    void start() { *this = HeadFraming(); }

    /// Takes the next bytes that the library reads; those after the head are not looked at.
    void take(std::string_view bytes)
    {
        for (const char byte : bytes) {
            if (m_done) {
                return;
            }
            take(byte);
        }
    }

    /// Whether the head so far holds such a framing.
    [[nodiscard]] bool misframed() const { return m_misframed; }

private:
    static bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

    void take(char byte)
    {
        if (byte == '\n') {
            // The library ends the head only at a line of CR LF.
            m_done = !m_request_line && m_line_bytes == 1 && m_previous == '\r';
            if (!m_done && !m_request_line && (m_previous != '\r' || m_in_name)) {
                m_misframed = true;
            }
            m_request_line = false;
            m_in_name = true;
            m_line_bytes = 0;
            return;
        }
        if (!m_request_line) {
            if (m_line_bytes == 0 && is_blank(byte)) {
                m_misframed = true;
            }
            if (m_in_name && byte == ':') {
                m_misframed = m_misframed || is_blank(m_previous);
                m_in_name = false;
            }
        }
        m_previous = byte;
        ++m_line_bytes;
    }

    bool m_request_line = true;
    bool m_in_name = true;
    bool m_done = false;
    bool m_misframed = false;
    char m_previous = '\0';
    std::size_t m_line_bytes = 0;
};

} // namespace vorna::exchange
