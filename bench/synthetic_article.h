#pragma once
// The article text the summary benchmarks share.

#include <random>
#include <string>

namespace bench {

/// An article of about 9 KB with the furniture real pages carry: byline, date, sharing
/// prompts, reading time and twenty paragraphs of four to six sentences.
inline std::string article_text(unsigned seed)
{
    static const char* const WORDS[] = {"attackers", "loader",  "campaign", "banks",   "credentials", "servers",
                                        "phishing",  "payload", "network",  "exploit", "vendor",      "patch",
                                        "operators", "malware", "domain",   "traffic", "researchers", "access"};
    std::mt19937 random(seed);
    std::string text = "Loader campaign hits regional banks\nBy Jane Doe\n12 March 2024\n3 minute read\nShare this\n\n";
    for (int paragraph = 0; paragraph < 20; ++paragraph) {
        const int sentences = 4 + static_cast<int>(random() % 3);
        for (int sentence = 0; sentence < sentences; ++sentence) {
            std::string line = "The";
            const int words = 10 + static_cast<int>(random() % 10);
            for (int word = 0; word < words; ++word) {
                line += ' ';
                line += WORDS[random() % (sizeof WORDS / sizeof WORDS[0])];
            }
            if (sentence == 1) {
                line += " rose 3.5 percent, Mr. Smith said";
            }
            text += line + ". ";
        }
        text += "\n\n";
    }
    text += "Twitter\nFacebook\nLinkedIn\n";
    return text;
}

} // namespace bench
