/*
 * Checks how rule files get their names, how rule folders are imported into the store, and how
 * indicators are mined from rule text. Naming and scanning are tested as pure functions, comparing
 * results case by case. The RuleImport fixture pairs a temporary store with a temporary rules
 * folder. It runs the import functions with standard output and error captured, then reads the
 * artifacts table back. The last test inserts artifact rows directly and checks that
 * extract_iocs_from_rules writes each indicator only once across repeated runs.
 */
#include "indicators/rules.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "indicators/item_rows.h"
#include "support/temp_store.h"

namespace vorna::indicators {
namespace {

using vorna::testing::insert_item;
using vorna::testing::TempDir;
using vorna::testing::TempStore;
using Pairs = std::vector<std::pair<IocType, std::string>>;

// The second argument is the fallback name. Every case expecting file.yml is a title the function
// refuses: a non-string scalar, an empty value, a list, a key that is only nested, a parse
// failure, two documents, a repeated key, a top-level sequence or excessive nesting. Tags are
// handled differently: !!str turns 42 into text, and a custom tag is dropped so the text after it
// remains.
TEST(RuleNames, SigmaTitle)
{
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"text title", "title: Suspicious Login\nlevel: high\n", "Suspicious Login"},
        {"quoted number", "title: '42'\n", "42"},
        {"tagged text", "title: !!str 42\n", "42"},
        {"custom tag removed", "title: !rule Odd Name\n", "Odd Name"},
        {"numeric title", "title: 42\n", "file.yml"},
        {"boolean title", "title: true\n", "file.yml"},
        {"empty title", "title:\n", "file.yml"},
        {"list title", "title: [a, b]\n", "file.yml"},
        {"no title", "name: x\n", "file.yml"},
        {"nested title only", "detection:\n  title: inner\n", "file.yml"},
        {"broken yaml", "title: [unclosed\n", "file.yml"},
        {"two documents", "title: a\n---\ntitle: b\n", "file.yml"},
        {"repeated key", "title: a\ntitle: b\n", "file.yml"},
        {"sequence at top", "- title: a\n", "file.yml"},
        {"deep nesting", nullptr, "file.yml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null text stands for the deep-nesting case. It is a valid top-level title followed by
        // 5000 unclosed '[' characters, and the result must still be the fallback name.
        const std::string text = c.text != nullptr ? c.text : "title: x\nx: " + std::string(5000, '[');
        EXPECT_EQ(sigma_rule_name(text, "file.yml"), c.expected);
    }
}

// Only the first rule counts, and leading blanks or a brace on the next line do not stop it. A
// private rule, a rule header with tags and text with no rule all fall back to the file name.
TEST(RuleNames, YaraFirstRule)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"rule First {\n condition: true\n}\nrule Second { condition: true }", "First"},
        {"   rule X\n{\n condition: true\n}", "X"},
        {"private rule Hidden { condition: true }", "file.yar"},
        {"rule Tagged : apt { condition: true }", "file.yar"},
        {"// no rules", "file.yar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(yara_rule_name(c.text, "file.yar"), c.expected);
    }
}

class RuleImport : public ::testing::Test {
protected:
    TempStore store;
    TempDir rules;

    // Returns the stored artifact names of one kind, sorted by name, so tests can compare against
    // a fixed order whatever order the import used.
    std::vector<std::string> artifacts(const std::string& kind)
    {
        std::vector<std::string> out;
        SQLite::Statement query(store.connection().db(), "SELECT name FROM artifacts WHERE kind=?1 ORDER BY name");
        query.bind(1, kind);
        while (query.executeStep()) {
            out.push_back(query.getColumn(0).getString());
        }
        return out;
    }
};

// Eight candidates are planted. Only a.yml and deep/er/b.yaml should count. The copy with the same
// title, the invalid UTF-8 file, the upper-case and .bak suffixes, the linked file and the linked
// folder must all be passed over.
TEST_F(RuleImport, SigmaWalksNestedFoldersSkippingBadFilesAndLinks)
{
    rules.write("a.yml", "title: Suspicious Login\n");
    rules.write("deep/er/b.yaml", "title: 7\n");
    rules.write("deep/copy.yml", "title: Suspicious Login\n");
    rules.write("deep/latin1.yml", "title: caf\xe9\n");
    rules.write("rule.YML", "title: upper suffix\n");
    rules.write("x.yml.bak", "title: backup\n");
    const auto outside = store.dir().write("outside/linked.yml", "title: Linked File\n");
    store.dir().write("outside/sub/in_linked_folder.yml", "title: Linked Folder\n");
    std::filesystem::create_symlink(outside, rules / "link.yml");
    std::filesystem::create_directory_symlink(outside.parent_path() / "sub", rules / "linked_dir");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto first = import_sigma_rules(store.connection(), rules.path().string());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, 2u);
    EXPECT_EQ(out, "[+] Ingested 2 SIGMA rules from " + rules.path().string() + "\n");
    // Standard error must hold exactly this one line, so the duplicate, the wrong suffixes and
    // both links are passed over without any message.
    EXPECT_EQ(err, "[!] Skipped rule file " + (rules / "deep/latin1.yml").string() +
                       ": stream did not contain valid UTF-8\n");
    EXPECT_EQ(artifacts("sigma").size(), 2u);
    // The numeric title 7 makes the second artifact take its file name. SQLite orders text by byte
    // value, so the capital S of Suspicious Login sorts before the lower-case b, which leaves
    // b.yaml at index 1.
    EXPECT_EQ(artifacts("sigma")[1], "b.yaml");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Re-importing the same folder adds no rows and returns 0, yet the summary line is still
    // printed.
    EXPECT_EQ(import_sigma_rules(store.connection(), rules.path().string()).value(), 0u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[+] Ingested 0 SIGMA rules from " + rules.path().string() + "\n");
}

TEST_F(RuleImport, UnreadableFileIsSkipped)
{
    // Permission bits do not stop the superuser from reading, so the locked file would be read and
    // the expected count of 1 would not hold.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not bind the superuser";
    }
    rules.write("ok.yar", "rule Ok { condition: true }");
    const auto locked = rules.write("locked.yar", "rule Locked { condition: true }");
    // With every permission bit cleared the read fails. The import must report that file on
    // standard error and still count the readable one.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto count = import_yara_rules(store.connection(), rules.path().string());
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[!] Skipped rule file " + locked.string()), std::string::npos);
    EXPECT_EQ(count.value(), 1u);
}

// YARA import matches the suffixes .yar and .yara exactly, so x.Yara is left out. A private rule
// takes its file name, as in YaraFirstRule.
TEST_F(RuleImport, YaraAndOtherKinds)
{
    rules.write("one.yar", "rule One { condition: true }");
    rules.write("two.yara", "private rule Two { condition: true }");
    rules.write("x.Yara", "rule Ignored { condition: true }");
    rules.write("notes.txt", "alert tcp any any -> any any");
    rules.write("sub/a.rules", "alert a");
    rules.write("sub/b.rules", "alert b");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(import_yara_rules(store.connection(), rules.path().string()).value(), 2u);
    // Any other kind takes every file in the folder whatever its suffix, which makes six here,
    // counting the YARA files and notes.txt. Both spellings of the kind report six.
    EXPECT_EQ(import_rules_of_kind(store.connection(), rules.path().string(), "snort").value(), 6u);
    EXPECT_EQ(import_rules_of_kind(store.connection(), rules.path().string(), "Snort").value(), 6u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[+] Ingested 6 snort rules from " + rules.path().string() + "\n"), std::string::npos);
    EXPECT_EQ(artifacts("yara"), (std::vector<std::string>{"One", "two.yara"}));
    EXPECT_EQ(artifacts("snort").size(), 6u);
    // Rows from every import hang off one placeholder item, whose URL and title are checked next.
    EXPECT_EQ(store.scalar("SELECT COUNT(DISTINCT item_id) FROM artifacts"), 1);
    EXPECT_EQ(store.text("SELECT title FROM items WHERE item_url='local://rules'"), "Local Rule Imports");
}

// A missing folder and a path to a plain file both fail. Neither prints a summary or creates the
// placeholder item, so the folder is read before any item is made.
TEST_F(RuleImport, FolderThatCannotBeReadIsAnError)
{
    const auto missing = (rules / "missing").string();
    ::testing::internal::CaptureStdout();
    auto absent = import_sigma_rules(store.connection(), missing);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "failed to read rule folder '" + missing + "'");
    const auto file = rules.write("plain.txt", "x").string();
    EXPECT_FALSE(import_rules_of_kind(store.connection(), file, "other"));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), 0);

    // An empty folder is no failure, and the placeholder item is made all the same.
    const auto empty = rules / "empty";
    std::filesystem::create_directory(empty);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(import_sigma_rules(store.connection(), empty.string()).value(), 0u);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items WHERE item_url='local://rules'"), 1);
    // Two calls return the same id, so the placeholder is found again rather than inserted twice.
    EXPECT_EQ(ensure_rules_item(store.connection()).value(), ensure_rules_item(store.connection()).value());
}

TEST(RuleMining, ScanOrderAndValues)
{
    const std::string hash64(64, 'a');
    struct Case {
        const char* name;
        std::string text;
        Pairs expected;
    };
    const Case cases[] = {
        {"url with its domains",
         "GET http://host.tld/gate.php done",
         {{IocType::Domain, "gate.php"}, {IocType::Domain, "host.tld"}, {IocType::Url, "http://host.tld/gate.php"}}},
        {"cve three digits, upper-cased",
         "CVE-2021-123 and cve-2021-44228",
         {{IocType::Cve, "CVE-2021-123"}, {IocType::Cve, "CVE-2021-44228"}}},
        {"octets bounded", "999.999.999.999 256.1.1.1 10.0.0.1", {{IocType::Ip, "10.0.0.1"}}},
        {"case variants both kept in text order",
         "Example.COM example.com",
         {{IocType::Domain, "Example.COM"}, {IocType::Domain, "example.com"}}},
        {"repeated value once", "Example.COM Example.COM", {{IocType::Domain, "Example.COM"}}},
        {"one sha256 only", hash64, {{IocType::Sha256, hash64}}},
        {"email and its domain",
         "mail bad@evil.example now",
         {{IocType::Domain, "evil.example"}, {IocType::Email, "bad@evil.example"}}},
        {"url stops at quote",
         "x = 'https://a.example/p?q=1' ;",
         {{IocType::Domain, "a.example"}, {IocType::Url, "https://a.example/p?q=1"}}},
        {"long domain dropped",
         std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "." + std::string(60, 'd') +
             "." + std::string(10, 'e') + ".com",
         {}},
        {"nothing", "condition: all of them", {}},
        // Scripts written without blanks part words, as a blank does.
        {"domain between Han letters", "访问evil.example.com下载", {{IocType::Domain, "evil.example.com"}}},
        {"url ends at the first Han letter",
         "链接http://evil.example/a下载",
         {{IocType::Domain, "evil.example"}, {IocType::Url, "http://evil.example/a"}}},
        {"url ends at full-width punctuation",
         "见https://evil.example/p?q=1。「http://x.example/」",
         {{IocType::Domain, "evil.example"},
          {IocType::Domain, "x.example"},
          {IocType::Url, "http://x.example/"},
          {IocType::Url, "https://evil.example/p?q=1"}}},
        {"url whose host is written in Han runs on as before",
         "访问http://例子.测试/a下",
         {{IocType::Url, "http://例子.测试/a下"}}},
        {"email and ip between kana",
         "メールbad@evil.exampleへ、203.0.113.9から",
         {{IocType::Domain, "evil.example"}, {IocType::Ip, "203.0.113.9"}, {IocType::Email, "bad@evil.example"}}},
        {"hash and cve between Hangul",
         "해시44d88612fea8a8f36de82e1278abb02a와CVE-2024-3400을",
         {{IocType::Md5, "44d88612fea8a8f36de82e1278abb02a"}, {IocType::Cve, "CVE-2024-3400"}}},
        {"ip between Thai letters", "จาก203.0.113.16แล้ว", {{IocType::Ip, "203.0.113.16"}}},
        {"Latin letters still bind", "abc203.0.113.15def é203.0.113.20 жCVE-2024-3400", {}},
    };
    // The last cases show what counts as a word boundary. Han, kana, Hangul and Thai letters and
    // full-width punctuation part a match from its neighbours. Latin letters, accented ones
    // included, and Cyrillic letters join onto it, so nothing is found. A URL whose host is in Han
    // keeps running through the Han letter after it and yields no domain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan_rule_text_for_iocs(c.text), c.expected);
    }
}

TEST(RuleMining, HostileInputEndsQuickly)
{
    // The input is 20000 repeated "a." labels, then a 200000-digit run, an @ and 100000 letters.
    // The test passes only if the scan returns, and the size bound keeps these runs from producing
    // many matches.
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "a.";
    }
    text += std::string(200000, '1') + "@" + std::string(100000, 'x');
    const auto found = scan_rule_text_for_iocs(text);
    EXPECT_LE(found.size(), 10u);
}

TEST(RuleMining, StoresRowsOfTheArtifactsItem)
{
    TempStore store;
    const auto article = insert_item(store.connection(), {.url = "https://a.test/1"});
    const auto add_artifact = [&](std::int64_t item_id, const std::string& kind, const std::string& content) {
        SQLite::Statement insert(store.connection().db(),
                                 "INSERT INTO artifacts(item_id, kind, name, content) VALUES (?1, ?2, 'n', ?3)");
        insert.bind(1, item_id);
        insert.bind(2, kind);
        insert.bind(3, content);
        insert.exec();
    };
    const std::string md5(32, 'f');
    add_artifact(article, "sigma", "hash: " + md5 + " ip: 10.1.1.1");
    add_artifact(article, "yara", "$h = \"" + md5 + "\"");
    add_artifact(article, "Snort", "10.9.9.9");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(extract_iocs_from_rules(store.connection()).value(), 2u);
    // The second run finds only indicators already stored, so it returns 0 while still printing
    // its line.
    EXPECT_EQ(extract_iocs_from_rules(store.connection()).value(), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[+] Extracted 2 IOCs from rules\n[+] Extracted 0 IOCs from rules\n");
    // IOC rows are attached to the item that owns the artifacts, not to the placeholder rules
    // item.
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM iocs WHERE item_id=" + std::to_string(article)), 2);
    // The LIKE pattern checks the shape of first_seen_at: a date and a time to the second, joined
    // by a space. It also checks that ingested_at stays NULL for mined rows.
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM iocs WHERE ingested_at IS NULL AND first_seen_at LIKE '____-__-__ __:__:__'"), 2);
}

} // namespace
} // namespace vorna::indicators
