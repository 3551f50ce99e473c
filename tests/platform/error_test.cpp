/*
 * Tests format_error_report and with_context. The report starts with "Error: " and the top
 * message, then lists the causes under "Caused by:", unnumbered when there is one and numbered
 * from 0 when there are more. with_context moves the older message to the front of the causes.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(ErrorReport, FormatsTheCauseChain)
{
    struct Case {
        const char* name;
        Error error;
        const char* expected;
    };
    // Continuation lines of a cause sit under its text: four spaces in when unnumbered, seven
    // after "0: ". Control bytes are written out as escapes, while a newline inside a cause still
    // starts a new line.
    const Case cases[] = {
        {"no cause", Error("No such file or directory (os error 2)"), "Error: No such file or directory (os error 2)"},
        {"one cause", Error("No such file").with_context("failed to read attack map yaml at 'attack_map.yaml'"),
         "Error: failed to read attack map yaml at 'attack_map.yaml'\n\nCaused by:\n    No such file"},
        {"one multi-line cause", Error("ctx", {"line one\nline two"}),
         "Error: ctx\n\nCaused by:\n    line one\n    line two"},
        {"two causes numbered", Error("low", {"lower"}).with_context("top"),
         "Error: top\n\nCaused by:\n    0: low\n    1: lower"},
        {"numbered multi-line", Error("top", {"a\nb", "c"}),
         "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c"},
        // Server text in an error cannot drive the terminal; the report's own breaks stay.
        {"controls written out", Error("HTTP 500: \x1b[2J\r", {"body\x07\nBody: \x1b]0;x\x07"}),
         "Error: HTTP 500: \\x1b[2J\\r\n\nCaused by:\n    body\\x07\n    Body: \\x1b]0;x\\x07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_error_report(c.error), c.expected);
    }
}

TEST(ErrorReport, ContextKeepsTheChainInOrder)
{
    const Error error = Error("root").with_context("middle").with_context("top");
    EXPECT_EQ(error.message, "top");
    EXPECT_EQ(error.causes, (std::vector<std::string>{"middle", "root"}));
}

} // namespace
} // namespace vorna
