// The verdict on a request head: HTTP's grammar for field lines and line ends, a Content-Length
// of digits, and the bounds on bytes and field lines, each falling on the byte that breaks it
// whatever pieces the bytes arrive in.

#include "exchange/head_framing.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vorna::exchange {
namespace {

using namespace std::string_literals;

const std::string REQUEST_LINE = "GET /taxii2/ HTTP/1.1\r\n";

/// A head of `fields` field lines "X-n: v".
std::string head_with_fields(std::size_t fields)
{
    std::string head = REQUEST_LINE;
    for (std::size_t i = 0; i < fields; ++i) {
        head += "X-" + std::to_string(i) + ": v\r\n";
    }
    return head;
}

/// A head of exactly `size` bytes, its one field line padded.
std::string head_of_size(std::size_t size)
{
    const std::string start = REQUEST_LINE + "X-Pad: ";
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(HeadFraming, TheVerdictFallsOnTheByteThatBreaksTheHeadInWholeAndInSingleBytes)
{
    struct Case {
        const char* name;
        std::string judged; ///< the head up to the byte that decides, that byte included
        std::string after;  ///< bytes the scan no longer looks at
        HeadVerdict verdict;
    };
    const std::string length_line = "Content-Length:";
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

        // Bounds.
        {"one field line too many", head_with_fields(MAX_HEAD_FIELDS) + "X", ": v\r\n\r\n", HeadVerdict::TooLarge},
        {"one byte too many, the last of the head", head_of_size(MAX_HEAD_BYTES + 1), "", HeadVerdict::TooLarge},
        {"a field line longer than the head may be",
         REQUEST_LINE + "X-Big: " + std::string(MAX_HEAD_BYTES + 1 - REQUEST_LINE.size() - 7, 'a'),
         std::string(1000, 'a') + "\r\n\r\n", HeadVerdict::TooLarge},
        {"a fault past the bound", head_with_fields(MAX_HEAD_FIELDS) + "X", "\x01: v\r\n\r\n", HeadVerdict::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = c.judged + c.after;
        HeadFraming whole;
        whole.take(head);
        HeadFraming bytes;
        for (const char byte : head) {
            bytes.take(std::string_view(&byte, 1));
        }
        for (const HeadFraming* framing : {&whole, &bytes}) {
            EXPECT_EQ(framing->verdict(), c.verdict);
            EXPECT_EQ(framing->refused(), c.verdict != HeadVerdict::Sound);
            EXPECT_EQ(framing->whole(), c.verdict == HeadVerdict::Sound);
            EXPECT_EQ(framing->head_bytes(), c.judged.size());
        }
    }
}

TEST(HeadFraming, StartJudgesTheNextHeadAfresh)
{
    HeadFraming framing;
    framing.take(head_with_fields(MAX_HEAD_FIELDS) + "X-Over: v\r\n\r\n");
    ASSERT_EQ(framing.verdict(), HeadVerdict::TooLarge);
    framing.start();
    EXPECT_EQ(framing.verdict(), HeadVerdict::Sound);
    framing.take(head_with_fields(MAX_HEAD_FIELDS) + "\r\n");
    EXPECT_EQ(framing.verdict(), HeadVerdict::Sound);
    EXPECT_TRUE(framing.whole());
}

} // namespace
} // namespace vorna::exchange
