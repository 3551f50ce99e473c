/*
 * Checks the helpers that pull technique lines out of program output: one line yields its first
 * acceptable ID with the text after it, a whole output yields every matching line in order, and a
 * technique line joins an ID to a name.
 */
#include "core/mitretech.h"

#include <gtest/gtest.h>

namespace vorna::ui {
namespace {

TEST(TechniqueOutput, FindsTheFirstTechniqueOfALine)
{
    struct Case {
        std::string line;
        std::optional<std::string> expected;
    };
    // The cases fix the ID rules: T12345 and T1566_x are rejected rather than cut short, T12 is
    // passed over for the later T3456, Arabic-Indic digits count as the four digits, and a suffix
    // that isn't exactly a dot and three digits is split off after one space, so T1234.5678 gives
    // T1234 .5678.
    const std::vector<Case> cases = {
        {"T1059 Command and Scripting", "T1059 Command and Scripting"},
        {"T1566", "T1566"},
        {"T1566\tPhishing  ", "T1566 Phishing"},
        {"xT1105 Ingress", "T1105 Ingress"},
        {"see T1059 then T1566", "T1059 then T1566"},
        {"T1566.001 Spearphishing", "T1566.001 Spearphishing"},
        {"T1234.5678", "T1234 .5678"},
        {"T1566.001x", "T1566 .001x"},
        {"T1566-x", "T1566 -x"},
        {"T12345 five digits", std::nullopt},
        {"T1566_x", std::nullopt},
        {"T1566\u00E9", std::nullopt},
        {"t1566 lower case", std::nullopt},
        {"T\u0661\u0665\u0666\u0666 Arabic-Indic digits", "T\u0661\u0665\u0666\u0666 Arabic-Indic digits"},
        {"T12 T3456 second", "T3456 second"},
        {"Inserted 0 techniques", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(technique_from_output_line(c.line), c.expected);
    }
}

TEST(TechniqueOutput, ReadsEveryLineWhateverItsEnding)
{
    // Both \r\n and \n end a line; blank, whitespace-only and ID-less lines are dropped, while the
    // repeated T1059 is kept.
    EXPECT_EQ(techniques_from_output("T1059 One\r\n\r\n   \nnothing\nT1059 Again\nT1027"),
              (std::vector<std::string>{"T1059 One", "T1059 Again", "T1027"}));
}

TEST(TechniqueOutput, ATechniqueLineLeavesOutABlankName)
{
    EXPECT_EQ(technique_line("T1566", "Phishing"), "T1566 Phishing");
    EXPECT_EQ(technique_line("T1566", " \t"), "T1566");
    // A non-blank name is kept exactly as given, its own leading and trailing blanks included,
    // after one separating space.
    EXPECT_EQ(technique_line("T1566", " Phishing "), "T1566  Phishing ");
}

} // namespace
} // namespace vorna::ui
