// The verdict on a request head: HTTP's grammar for field lines and line ends, a Content-Length
// of digits, one Host of a host and port, transfer codings that end in chunked, and the bounds
// on bytes and field lines, each falling on the byte that breaks it whatever pieces the bytes
// arrive in.

#include "exchange/head_framing.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vorna::exchange {
namespace {

using namespace std::string_literals;

// The request line that most cases start from. It is 23 bytes, and head_of_size and the over-long
// field line case subtract that length, so changing it shifts their byte counts.
const std::string REQUEST_LINE = "GET /taxii2/ HTTP/1.1\r\n";

/// A head of `fields` field lines "X-n: v".
std::string head_with_fields(std::size_t fields)
{
    // Each field line is "X-n: v\r\n" with its index in the name, so no name repeats. No blank
    // line is added: callers append "\r\n" to end the head, or another byte to pass
    // MAX_HEAD_FIELDS.
    std::string head = REQUEST_LINE;
    for (std::size_t i = 0; i < fields; ++i) {
        head += "X-" + std::to_string(i) + ": v\r\n";
    }
    return head;
}

/// A head of exactly `size` bytes, its one field line padded.
std::string head_of_size(std::size_t size)
{
    // The request line plus "X-Pad: " makes 30 bytes before the padding.
    const std::string start = REQUEST_LINE + "X-Pad: ";
    // The padding is size minus 30 minus the 4 bytes of CRLF and blank line, so size 100 gives 66
    // 'a's and 30 + 66 + 4 = 100 bytes. A size below 34 wraps the unsigned subtraction.
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

// Each case is fed twice, once in a single take and once a byte per take. Both must give the same
// verdict and must stop counting at the same byte.
TEST(HeadFraming, TheVerdictFallsOnTheByteThatBreaksTheHeadInWholeAndInSingleBytes)
{
    // judged and after are concatenated into one head. head_bytes() must equal judged.size(), so
    // judged ends exactly on the deciding byte. For a sound head that byte is the LF of the blank
    // line, and after holds later bytes, even control bytes, that must not be counted.
    struct Case {
        const char* name;
        std::string judged; ///< the head up to the byte that decides, that byte included
        std::string after;  ///< bytes the scan no longer looks at
        HeadVerdict verdict;
    };
    // It has no blank after the colon, so each length case supplies its own blanks and digits.
    const std::string length_line = "Content-Length:";
    // In the bound cases, head_of_size(MAX_HEAD_BYTES) is sound and one byte more is TooLarge on
    // its last byte. The over-long field line is 23 + 7 + (MAX_HEAD_BYTES + 1 - 30) =
    // MAX_HEAD_BYTES + 1 bytes, so the verdict falls mid-value and the 1000 'a's after it go
    // uncounted. In "a fault past the bound", the extra "X" already makes one field line too many,
    // so TooLarge is decided before the \x01 is reached.
    const Case cases[] = {
        // Heads clients send, and what the grammar allows beside them.
        {"a plain request", REQUEST_LINE + "Host: 127.0.0.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", HeadVerdict::Sound},
        {"blanks, tabs, colons and bytes above 0x7F in values, an empty value",
         REQUEST_LINE + "X-A: y z:\t \r\nUser-Agent: caf\xC3\xA9\xFF\r\nX-E:\r\n\r\n", "\x00\x01"s, HeadVerdict::Sound},
        {"a length of digits between blanks, its name in any case",
         REQUEST_LINE + "content-LENGTH: \t 12 \t\r\nContent-Length:0\r\n\r\n", "", HeadVerdict::Sound},
        {"names that are tokens are other fields",
         REQUEST_LINE + "Content_Length: x\r\nTransfer_Encoding: chunked\r\nContent-Lengthy: x\r\nContent-Lengt: "
                        "x\r\n!#$%&'*+-.^_`|~09azAZ: x\r\n\r\n",
         "", HeadVerdict::Sound},
        {"a request line alone, then bytes of no head", REQUEST_LINE + "\r\n", "\x01\r\n", HeadVerdict::Sound},
        {"the most field lines", head_with_fields(MAX_HEAD_FIELDS) + "\r\n", "", HeadVerdict::Sound},
        {"the most bytes", head_of_size(MAX_HEAD_BYTES), "", HeadVerdict::Sound},

        // Field names that are no tokens.
        {"a VT before the colon", REQUEST_LINE + "Content-Length\x0B", ": 5\r\n\r\n", HeadVerdict::Malformed},
        {"an FF before the colon", REQUEST_LINE + "Content-Length\x0C", ": 5\r\n\r\n", HeadVerdict::Malformed},
        {"a NUL before the colon", REQUEST_LINE + "Content-Length\x00"s, ": 5\r\n\r\n", HeadVerdict::Malformed},
        {"a blank before the colon", REQUEST_LINE + "Content-Length ", ": 5\r\n\r\n", HeadVerdict::Malformed},
        {"a blank in the name", REQUEST_LINE + "Content ", "Length: 5\r\n\r\n", HeadVerdict::Malformed},
        {"a byte above 0x7F in the name", REQUEST_LINE + "\xC4", "Content-Length: 5\r\n\r\n", HeadVerdict::Malformed},
        {"a DEL in the name", REQUEST_LINE + "X\x7F", "A: y\r\n\r\n", HeadVerdict::Malformed},
        {"a folded line", REQUEST_LINE + "X-A: y\r\n ", "Content-Length: 5\r\n\r\n", HeadVerdict::Malformed},
        {"an empty name", REQUEST_LINE + ":", " y\r\n\r\n", HeadVerdict::Malformed},
        {"a line without a colon", REQUEST_LINE + "Content-Length5\r\n", "\r\n", HeadVerdict::Malformed},

        // Line ends.
        {"a CR in the name", REQUEST_LINE + "Content-\rL", "ength: 5\r\n\r\n", HeadVerdict::Malformed},
        {"a bare CR between two field lines", REQUEST_LINE + "X-A: y\rC", "ontent-Length: 5\r\n\r\n",
         HeadVerdict::Malformed},
        {"a bare CR in the request line", "GET /taxii2/\r ", "HTTP/1.1\r\n\r\n", HeadVerdict::Malformed},
        {"a bare CR before the blank line", REQUEST_LINE + "\r\r", "\n", HeadVerdict::Malformed},
        {"a field line ending in a bare line feed", REQUEST_LINE + "Content-Length: 5\n", "\r\n",
         HeadVerdict::Malformed},
        {"a request line ending in a bare line feed", "GET /taxii2/ HTTP/1.1\n", "\n", HeadVerdict::Malformed},

        // Controls.
        {"a NUL in a value", REQUEST_LINE + "X-A: y\x00"s, "z\r\n\r\n", HeadVerdict::Malformed},
        {"a VT in a value", REQUEST_LINE + "X-A: y\x0B", "z\r\n\r\n", HeadVerdict::Malformed},
        {"a DEL in a value", REQUEST_LINE + "X-A: y\x7F", "z\r\n\r\n", HeadVerdict::Malformed},
        {"a tab in the request line", "GET\t", "/taxii2/ HTTP/1.1\r\n\r\n", HeadVerdict::Malformed},
        {"a control in the request line", "GET /taxii2/\x01", " HTTP/1.1\r\n\r\n", HeadVerdict::Malformed},
        {"a NUL in the request line", "GET /taxii2/ HTTP/1.1\x00"s, "\r\n\r\n", HeadVerdict::Malformed},

        // Lengths that are not digits alone.
        {"an empty length", REQUEST_LINE + length_line + "\r\n", "\r\n", HeadVerdict::Malformed},
        {"a length of blanks", REQUEST_LINE + length_line + " \t\r\n", "\r\n", HeadVerdict::Malformed},
        {"a signed length", REQUEST_LINE + length_line + " +", "5\r\n\r\n", HeadVerdict::Malformed},
        {"a list of lengths", REQUEST_LINE + length_line + " 5,", " 5\r\n\r\n", HeadVerdict::Malformed},
        {"two numbers", REQUEST_LINE + length_line + " 1 2", "\r\n\r\n", HeadVerdict::Malformed},
        {"a hex length", REQUEST_LINE + length_line + " 0x", "5\r\n\r\n", HeadVerdict::Malformed},
        {"a percent-encoded length", REQUEST_LINE + length_line + " %", "35\r\n\r\n", HeadVerdict::Malformed},

        // Transfer codings, read as one list across their lines: it must end in chunked.
        {"chunked, its name in any case, between blanks and empty elements",
         REQUEST_LINE + "transfer-ENCODING: \t, ChUnKeD ,\t\r\n\r\n", "5\r\nhello\r\n", HeadVerdict::Sound},
        {"codings before chunked, over several lines",
         REQUEST_LINE + "Transfer-Encoding: gzip,deflate\r\nX-A: y\r\nTransfer-Encoding: chunked\r\n"
                        "Transfer-Encoding:\r\n\r\n",
         "", HeadVerdict::Sound},
        {"an empty coding list", REQUEST_LINE + "Transfer-Encoding:\r\n\r\n", "GET / HTTP/1.1\r\n\r\n",
         HeadVerdict::Malformed},
        {"a blank coding list", REQUEST_LINE + "Transfer-Encoding: \t \r\n\r\n", "", HeadVerdict::Malformed},
        {"commas alone", REQUEST_LINE + "Transfer-Encoding: , ,\r\n\r\n", "", HeadVerdict::Malformed},
        {"another coding", REQUEST_LINE + "Transfer-Encoding: gzip\r\n\r\n", "", HeadVerdict::Malformed},
        {"a name that only begins like chunked", REQUEST_LINE + "Transfer-Encoding: chunkedx\r\n\r\n", "",
         HeadVerdict::Malformed},
        {"a name chunked begins with", REQUEST_LINE + "Transfer-Encoding: chunk\r\n\r\n", "", HeadVerdict::Malformed},
        {"a coding after chunked", REQUEST_LINE + "Transfer-Encoding: chunked, g", "zip\r\n\r\n",
         HeadVerdict::Malformed},
        {"chunked twice over two lines", REQUEST_LINE + "Transfer-Encoding: chunked\r\nTransfer-Encoding: c",
         "hunked\r\n\r\n", HeadVerdict::Malformed},
        {"an empty line after a list that does not end in chunked", REQUEST_LINE + "Transfer-Encoding: chunked, g",
         "zip\r\nTransfer-Encoding:\r\n\r\n", HeadVerdict::Malformed},
        {"a later list that does not end in chunked",
         REQUEST_LINE + "Transfer-Encoding: gzip\r\nTransfer-Encoding: gzip\r\n\r\n", "", HeadVerdict::Malformed},
        {"two names without a comma", REQUEST_LINE + "Transfer-Encoding: gzip c", "hunked\r\n\r\n",
         HeadVerdict::Malformed},
        {"a parameter", REQUEST_LINE + "Transfer-Encoding: chunked;", "q=1\r\n\r\n", HeadVerdict::Malformed},
        {"a quoted name", REQUEST_LINE + "Transfer-Encoding: \"", "chunked\"\r\n\r\n", HeadVerdict::Malformed},
        {"a percent escape the library decodes", REQUEST_LINE + "Transfer-Encoding: %63hunked\r\n\r\n", "",
         HeadVerdict::Malformed},
        {"a byte above 0x7F", REQUEST_LINE + "Transfer-Encoding: chunked\xC2", "\xA0\r\n\r\n", HeadVerdict::Malformed},

        // Host: one line at most, a host and an optional port.
        {"hosts clients send", REQUEST_LINE + "Host: ta-xii.example.COM:8443 \r\nX-A: y\r\n\r\n", "",
         HeadVerdict::Sound},
        {"an address", REQUEST_LINE + "host:127.0.0.1:\r\n\r\n", "", HeadVerdict::Sound},
        {"a bracketed address", REQUEST_LINE + "Host: [::ffff:127.0.0.1]:80\r\n\r\n", "", HeadVerdict::Sound},
        {"an address of the future", REQUEST_LINE + "Host: [v1.a!$&'()*+,;=-_~:]\r\n\r\n", "", HeadVerdict::Sound},
        {"an empty host", REQUEST_LINE + "Host:\r\n\r\n", "", HeadVerdict::Sound},
        {"a blank host", REQUEST_LINE + "Host: \t\r\n\r\n", "", HeadVerdict::Sound},
        {"a port alone", REQUEST_LINE + "Host: :80\r\n\r\n", "", HeadVerdict::Sound},
        {"percent escapes and the other bytes of a name", REQUEST_LINE + "Host: %41%5a!$&'()*+,;=~_\r\n\r\n", "",
         HeadVerdict::Sound},
        {"two Host lines", REQUEST_LINE + "Host: a\r\nhOST:", " a\r\n\r\n", HeadVerdict::Malformed},
        {"an empty Host line and another", REQUEST_LINE + "Host:\r\nHost:", " a\r\n\r\n", HeadVerdict::Malformed},
        {"user information", REQUEST_LINE + "Host: user@", "a\r\n\r\n", HeadVerdict::Malformed},
        {"a path", REQUEST_LINE + "Host: a/", "b\r\n\r\n", HeadVerdict::Malformed},
        {"a blank inside", REQUEST_LINE + "Host: a b", "\r\n\r\n", HeadVerdict::Malformed},
        {"a list of hosts", REQUEST_LINE + "Host: a:80,", "b\r\n\r\n", HeadVerdict::Malformed},
        {"a port that is not digits", REQUEST_LINE + "Host: a:8x", "\r\n\r\n", HeadVerdict::Malformed},
        {"two ports", REQUEST_LINE + "Host: a:80:", "81\r\n\r\n", HeadVerdict::Malformed},
        {"a percent escape cut short", REQUEST_LINE + "Host: a%4\r\n", "\r\n", HeadVerdict::Malformed},
        {"a percent escape of no hex", REQUEST_LINE + "Host: a%g", "g\r\n\r\n", HeadVerdict::Malformed},
        {"a bracket never closed", REQUEST_LINE + "Host: [::1\r\n", "\r\n", HeadVerdict::Malformed},
        {"empty brackets", REQUEST_LINE + "Host: []", "\r\n\r\n", HeadVerdict::Malformed},
        {"a name after brackets", REQUEST_LINE + "Host: [::1]a", "\r\n\r\n", HeadVerdict::Malformed},
        {"a byte above 0x7F", REQUEST_LINE + "Host: caf\xC3", "\xA9\r\n\r\n", HeadVerdict::Malformed},
        {"other names are other fields",
         REQUEST_LINE + "Hos: a b\r\nHosts: a b\r\nX-Host: a b\r\nTransfer-Encodin: x\r\n"
                        "Transfer-Encodings: x\r\nContent-Lengt: x\r\n\r\n",
         "", HeadVerdict::Sound},

        // Bounds.
        {"one field line too many", head_with_fields(MAX_HEAD_FIELDS) + "X", ": v\r\n\r\n", HeadVerdict::TooLarge},
        {"one byte too many, the last of the head", head_of_size(MAX_HEAD_BYTES + 1), "", HeadVerdict::TooLarge},
        {"a field line longer than the head may be",
         REQUEST_LINE + "X-Big: " + std::string(MAX_HEAD_BYTES + 1 - REQUEST_LINE.size() - 7, 'a'),
         std::string(1000, 'a') + "\r\n\r\n", HeadVerdict::TooLarge},
        {"a fault past the bound", head_with_fields(MAX_HEAD_FIELDS) + "X", "\x01: v\r\n\r\n", HeadVerdict::TooLarge},
    };
    for (const auto& c : cases) {
        // Names the case in any failure message, since one loop runs every case.
        SCOPED_TRACE(c.name);
        // Both parts are std::string built with the s suffix where a NUL appears, so an embedded
        // NUL survives the concatenation instead of ending a C string.
        const std::string head = c.judged + c.after;
        HeadFraming whole;
        // One take of the entire head, including the bytes after the deciding one.
        whole.take(head);
        HeadFraming bytes;
        for (const char byte : head) {
            // Each byte is passed as a one-byte view, so every state the scan keeps must carry
            // over between takes for the verdict to match the single take.
            bytes.take(std::string_view(&byte, 1));
        }
        for (const HeadFraming* framing : {&whole, &bytes}) {
            EXPECT_EQ(framing->verdict(), c.verdict);
            // Both Malformed and TooLarge count as refused.
            EXPECT_EQ(framing->refused(), c.verdict != HeadVerdict::Sound);
            // A refused head never reports whole, even when its blank line was also taken.
            EXPECT_EQ(framing->whole(), c.verdict == HeadVerdict::Sound);
            // Bytes taken after the verdict or after the blank line are not counted.
            EXPECT_EQ(framing->head_bytes(), c.judged.size());
        }
    }
}

TEST(HeadFraming, TellsWhetherTheHeadHasAHostAndTransferCodings)
{
    struct Case {
        std::string head;
        bool host;
        bool transfer_coded;
    };
    // An empty Host value still counts as a Host, X-Host does not, and a lower-case
    // Transfer-Encoding listing gzip then chunked counts as transfer-coded. The last head also
    // shows that an HTTP/1.0 request line is accepted.
    const Case cases[] = {
        {REQUEST_LINE + "\r\n", false, false},
        {REQUEST_LINE + "Host:\r\n\r\n", true, false},
        {REQUEST_LINE + "X-Host: a\r\nTransfer-Encoding: chunked\r\n\r\n", false, true},
        {"GET / HTTP/1.0\r\nHost: a\r\ntransfer-encoding: gzip, chunked\r\n\r\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        HeadFraming framing;
        framing.take(c.head);
        // has_host and transfer_coded are only read from a completed head, so a head that failed
        // to finish stops the case here.
        ASSERT_TRUE(framing.whole());
        EXPECT_EQ(framing.has_host(), c.host);
        EXPECT_EQ(framing.transfer_coded(), c.transfer_coded);
    }
}

TEST(HeadFraming, StartJudgesTheNextHeadAfresh)
{
    HeadFraming framing;
    // One field line past MAX_HEAD_FIELDS makes the head TooLarge.
    framing.take(head_with_fields(MAX_HEAD_FIELDS) + "X-Over: v\r\n\r\n");
    ASSERT_EQ(framing.verdict(), HeadVerdict::TooLarge);
    framing.start();
    // start clears the refusal before any byte of the next head is taken.
    EXPECT_EQ(framing.verdict(), HeadVerdict::Sound);
    // The same number of field lines that just overflowed is sound again, so the field count was
    // reset too.
    framing.take(head_with_fields(MAX_HEAD_FIELDS) + "\r\n");
    EXPECT_EQ(framing.verdict(), HeadVerdict::Sound);
    EXPECT_TRUE(framing.whole());
    // Nothing of one head's Host or codings is left for the next.
    framing.start();
    // A second Host line or a second chunked is Malformed within one head. This head is therefore
    // sound twice in a row only if start forgets the Host and the codings seen before.
    framing.take(REQUEST_LINE + "Host: a\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_TRUE(framing.whole());
    framing.start();
    framing.take(REQUEST_LINE + "Host: a\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(framing.whole());
    EXPECT_EQ(framing.verdict(), HeadVerdict::Sound);
}

} // namespace
} // namespace vorna::exchange
