// End-to-end runs of `summarize-batch` and `summarize-one` through the built program.

#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "store/connection.h"
#include "support/cli_runner.h"

namespace vorna::testing {
namespace {

// Six sentences of prose, long enough to be summarized, unlike the tiny and empty texts seeded
// beside it.
const std::string ARTICLE =
    "Researchers observed a new phishing campaign that targets finance teams across Europe this week. "
    "The attackers send invoices that carry a malicious macro and a link to a credential harvesting page. "
    "Once opened, the document downloads a loader that installs a remote access tool on the host. "
    "The operators then move laterally with stolen credentials and deploy ransomware within two days. "
    "Defenders should block the listed domains, reset exposed passwords and review macro policies. "
    "The campaign reuses infrastructure seen in earlier operations by the same financially motivated group.";

// Each helper opens a fresh connection to ti.db in the sandbox's working folder, so it sees what
// the subcommand wrote in its own process.
class SummaryRun : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    // A failure to open throws, so helpers that must return a value abort the test instead of
    // returning something empty.
    store::StoreConnection connect()
    {
        auto connection = store::open_store_with_schema((sandbox.work_dir() / "ti.db").string());
        if (!connection) {
            throw std::runtime_error(connection.error().message);
        }
        return std::move(*connection);
    }

    // Values are bound as parameters, so any text, including quotes and non-Latin scripts, is
    // stored as given; the new row id is returned.
    std::int64_t seed(const std::string& url, const std::string& title, const std::string& content)
    {
        auto connection = connect();
        SQLite::Statement insert(connection.db(), "INSERT INTO items(source, source_url, item_url, title, content) "
                                                  "VALUES ('Example', 'https://example.org/feed', ?1, ?2, ?3)");
        insert.bind(1, url);
        insert.bind(2, title);
        insert.bind(3, content);
        insert.exec();
        return connection.last_insert_rowid();
    }

    // NULL is read back as "<null>", so a missing summary differs from an empty one.
    std::string summary_of(std::int64_t id)
    {
        auto connection = connect();
        SQLite::Statement query(connection.db(), "SELECT IFNULL(summary, '<null>') FROM items WHERE id = ?1");
        query.bind(1, id);
        query.executeStep();
        return query.getColumn(0).getString();
    }

    CliSandbox sandbox;
};

TEST_F(SummaryRun, BatchCountsTheItemsItUpdatedAndStoresOnlyUsableSummaries)
{
    const auto first = seed("https://example.org/a", "Phishing campaign", ARTICLE);
    const auto second = seed("https://example.org/b", "Another report", ARTICLE + " A second item of the run.");
    // Too short to summarize: it must stay NULL and not count as updated.
    const auto too_short = seed("https://example.org/c", "Short", "Tiny text.");
    const auto empty = seed("https://example.org/d", "Empty", "");

    auto run = sandbox.run({"summarize-batch"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The count of 2 is only the first and second items; the short and empty ones are skipped.
    EXPECT_EQ(run.out, "[summaries] updated 2 items\n");
    EXPECT_GE(summary_of(first).size(), 40u);
    EXPECT_GE(summary_of(second).size(), 40u);
    EXPECT_EQ(summary_of(too_short), "<null>");
    EXPECT_EQ(summary_of(empty), "<null>");

    // Items that already have a summary are not picked again.
    run = sandbox.run({"summarize-batch"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[summaries] updated 0 items\n");
}

TEST_F(SummaryRun, OneItemByIdAndAnAbsentId)
{
    const auto id = seed("https://example.org/a", "Phishing campaign", ARTICLE);

    auto run = sandbox.run({"summarize-one", std::to_string(id)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[summaries] item " + std::to_string(id) + " summarized.\n");
    EXPECT_NE(summary_of(id), "<null>");

    // An absent id exits with 1, prints nothing to stdout and one error line to stderr, and the
    // count below shows no other item gained a summary.
    run = sandbox.run({"summarize-one", "999"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: no item with id 999\n");
    auto connection = connect();
    SQLite::Statement count(connection.db(), "SELECT COUNT(*) FROM items WHERE summary IS NOT NULL");
    count.executeStep();
    EXPECT_EQ(count.getColumn(0).getInt64(), 1);
}

// For a post on the securelist.com host the summary is exactly the prose after the date, whether
// the date shares its line, has its own line or its own paragraph; neither the intro nor the
// longer later paragraph is used.
TEST_F(SummaryRun, LabPostSummaryIsItsDatelineProse)
{
    const std::string prose = "Attackers used a new loader against banks in several countries.";
    const std::string intro = "Research notes from the lab team.\n\n";
    const std::string later =
        "\n\nA later paragraph carries many more letters than the dateline paragraph of this post "
        "does, so that it would be the richest one.";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"one-line", intro + "Sep 12, 2023 " + prose + later},
        {"own-line", intro + "Sep 12, 2023\n" + prose + later},
        {"own-paragraph", intro + "Sep 12, 2023\n\n" + prose + later},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own URL on the same host, so every seed inserts a separate item.
        const auto id = seed(std::string("https://securelist.com/loader/") + c.name + "/", "Loader hits banks", c.text);
        const auto run = sandbox.run({"summarize-one", std::to_string(id)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(summary_of(id), prose);
    }
}

/// The sentences of an article: cut after a closing mark of any of the scripts and at
/// paragraph breaks (Thai has no marks).
std::vector<std::string> article_sentences(std::string_view text)
{
    // Sentence ends: ASCII marks followed by a space, the ideographic full stop, the fullwidth
    // exclamation and question marks, the Devanagari danda and double danda, the Arabic question
    // mark, and a paragraph break.
    static const std::vector<std::string_view> ENDS = {". ",     "! ",     "? ",     "\u3002", "\uFF01",
                                                       "\uFF1F", "\u0964", "\u0965", "\u061F", "\n\n"};
    std::vector<std::string> sentences;
    while (!text.empty()) {
        // The cut is the earliest end of any mark, mark included; with no mark left the rest is
        // one sentence, so "A. B! C" gives "A. ", then "B! ", then "C".
        std::size_t cut = text.size();
        for (const auto end : ENDS) {
            const std::size_t at = text.find(end);
            if (at != std::string_view::npos) {
                cut = std::min(cut, at + end.size());
            }
        }
        const auto sentence = text.substr(0, cut);
        // Spaces and newlines are trimmed at both ends, so "A.\n\nB" yields "A." and then "B"; a
        // piece of whitespace alone is dropped.
        const auto first = sentence.find_first_not_of(" \n");
        if (first != std::string_view::npos) {
            sentences.emplace_back(sentence.substr(first, sentence.find_last_not_of(" \n") + 1 - first));
        }
        text.remove_prefix(cut);
    }
    return sentences;
}

std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    // Matches are counted without overlap, since the search resumes after each one: "aa" occurs 2
    // times in "aaaa".
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST_F(SummaryRun, OneItemSummaryHoldsEachSentenceOnceInEveryScript)
{
    struct Case {
        const char* name;
        std::string text;
        const char* expected; ///< the whole summary, where the case fixes it
    };
    // The English case's expected summary is not in article order: its third, fifth, first and
    // second sentences.
    const Case cases[] = {
        {"Chinese",
         "研究人员发现一个新的钓鱼活动，目标是欧洲的财务团队。攻击者发送带有恶意宏的发票。\n\n"
         "文档打开后会下载加载程序并安装远程访问工具。随后操作者利用窃取的凭据横向移动。\n\n"
         "防御者应封锁列出的域名并重置泄露的密码。该活动重用了同一团伙的基础设施。",
         nullptr},
        {"Japanese",
         "研究者は、欧州の財務チームを狙う新たなフィッシング攻撃を確認した。"
         "攻撃者は悪意のあるマクロを含む請求書を送る。\n\n"
         "文書を開くとローダーがダウンロードされ、遠隔操作ツールが入る。その後、盗んだ認証情報で横展開する。\n\n"
         "防御側は記載のドメインを遮断し、パスワードをリセットすべきだ。この攻撃は同じ集団の基盤を再利用している！",
         nullptr},
        {"Thai",
         "นักวิจัยพบแคมเปญฟิชชิ่งใหม่ที่มุ่งเป้าไปที่ทีมการเงินในยุโรป ผู้โจมตีส่งใบแจ้งหนี้ที่มีมาโครอันตราย\n\n"
         "เมื่อเปิดเอกสาร ตัวโหลดจะติดตั้งเครื่องมือควบคุมระยะไกล จากนั้นผู้โจมตีใช้รหัสผ่านที่ขโมยมาเพื่อเคลื่อนที่ในเครือข่าย\n\n"
         "ผู้ดูแลระบบควรบล็อกโดเมนที่ระบุและเปลี่ยนรหัสผ่านที่รั่วไหล",
         nullptr},
        {"Hindi",
         "शोधकर्ताओं ने यूरोप की वित्त टीमों को निशाना बनाने वाला एक नया फ़िशिंग अभियान देखा। हमलावर दुर्भावनापूर्ण मैक्रो वाले चालान "
         "भेजते हैं।\n\n"
         "दस्तावेज़ खुलने पर एक लोडर डाउनलोड होता है। इसके बाद हमलावर चुराए गए क्रेडेंशियल से नेटवर्क में फैलते हैं।\n\n"
         "रक्षकों को सूचीबद्ध डोमेन ब्लॉक करने चाहिए और पासवर्ड बदलने चाहिए॥",
         nullptr},
        {"English",
         "Researchers observed a new phishing campaign that targets finance teams across Europe. The attackers send "
         "invoices that carry a malicious macro.\n\n"
         "Once opened, the document downloads a loader that installs a remote access tool. The operators then move "
         "laterally with stolen credentials.\n\n"
         "Defenders should block the listed domains and reset exposed passwords. The campaign reuses infrastructure "
         "seen in earlier operations.",
         // The summary this article has always had.
         "Once opened, the document downloads a loader that installs a remote access tool. "
         "Defenders should block the listed domains and reset exposed passwords. "
         "Researchers observed a new phishing campaign that targets finance teams across Europe. "
         "The attackers send invoices that carry a malicious macro."},
        // Paragraphs without a closing mark: each shows once, in no more than the text's bytes.
        {"English without marks", "Patch roundup for gateways\n\nVendor ships fixes for the gateway flaw this week",
         "Vendor ships fixes for the gateway flaw this week Patch roundup for gateways"},
        {"English heading written twice",
         "Critical flaw in VPN gateways exploited by ransomware gang\n\n"
         "Critical flaw in VPN gateways exploited by ransomware gang",
         "Critical flaw in VPN gateways exploited by ransomware gang"},
        // One paragraph: its first four sentences, as a paragraph of English sentences gives.
        {"Korean",
         "국내 보안업체가 금융권을 노린 새로운 피싱 공격을 발견했다. 공격자는 세금 환급 안내 문자를 보냈다. "
         "링크를 누르면 가짜 은행 사이트로 연결된다. 입력한 정보는 곧바로 공격자 서버로 전송된다. "
         "금융당국은 관련 도메인을 차단했다. 전문가들은 문자 속 링크를 열지 말라고 당부했다.",
         "국내 보안업체가 금융권을 노린 새로운 피싱 공격을 발견했다. 공격자는 세금 환급 안내 문자를 보냈다. "
         "링크를 누르면 가짜 은행 사이트로 연결된다. 입력한 정보는 곧바로 공격자 서버로 전송된다."},
        {"Arabic",
         "اكتشف باحثون حملة تصيد جديدة تستهدف البنوك. فمن يقف وراء هذه الحملة؟ يرجح الباحثون أن مجموعة معروفة تنفذها. "
         "أصدرت السلطات تحذيرا عاجلا للعملاء. وحجبت عشرات النطاقات المرتبطة بالحملة. ينصح الخبراء بعدم فتح الروابط.",
         "اكتشف باحثون حملة تصيد جديدة تستهدف البنوك. فمن يقف وراء هذه الحملة؟ يرجح الباحثون أن مجموعة معروفة تنفذها. "
         "أصدرت السلطات تحذيرا عاجلا للعملاء."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = seed(std::string("https://example.org/") + c.name, "Phishing campaign", c.text);
        const auto run = sandbox.run({"summarize-one", std::to_string(id)});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string summary = summary_of(id);
        EXPECT_FALSE(summary.empty());
        // The summary may never be longer than the article, which rules out padding or a repeated
        // paragraph.
        EXPECT_LE(summary.size(), c.text.size());
        for (const auto& sentence : article_sentences(c.text)) {
            // This sentence split can differ from the summarizer's own; it only checks that no
            // article sentence shows up twice.
            EXPECT_LE(occurrences(summary, sentence), 1U) << sentence;
        }
        // Cases with a null expected text are held only to the general checks above.
        if (c.expected != nullptr) {
            EXPECT_EQ(summary, c.expected);
        }
    }
}

} // namespace
} // namespace vorna::testing
