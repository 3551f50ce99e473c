// Draws the viewer's window for a few frames over a small fixture store and writes a PNG of
// the last frame: `ui_smoke OUT.png SCENE`, SCENE one of "items", "windows", "busy".
// Exit status 0 when the picture was written and is not blank, 1 otherwise.
#include <SQLiteCpp/SQLiteCpp.h>
#include <stb_image.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/weekly_report.h"
#include "platform/time.h"
#include "support/temp_store.h"
#include "view/desktop_app.h"
#include "view/window.h"

namespace {

// Twelve frames are drawn and the picture is taken of the last one; since each scene's state is
// set only on frame 0, the later frames show that state after it has been laid out and drawn
// several times.
constexpr int FRAMES = 12;

// Inserts one item with a fixed source and feed; ?7 appears twice, so the published time is also
// used as the first-seen time.
void add_item(vorna::store::StoreConnection& connection, int id, const std::string& title, const std::string& url,
              const char* confidence, const std::string& published, const char* summary)
{
    SQLite::Statement insert(connection.db(),
                             "INSERT INTO items(id, source, source_url, item_url, title, confidence, published_at, "
                             "first_seen_at, summary) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8)");
    insert.bind(1, id);
    insert.bind(2, "news.example");
    insert.bind(3, "https://news.example/feed");
    insert.bind(4, url);
    insert.bind(5, title);
    // A null confidence leaves ?6 unbound, and SQLite stores an unbound parameter as NULL; the
    // same holds for a null summary and ?8.
    if (confidence != nullptr) {
        insert.bind(6, confidence);
    }
    insert.bind(7, published);
    if (summary != nullptr) {
        insert.bind(8, summary);
    }
    insert.exec();
}

// Three items at 2, 30 and 50 hours before now: one complete item, one with a non-ASCII title, a
// space in its URL and no summary, and one with an empty link and neither confidence nor summary.
void fill(vorna::store::StoreConnection& connection)
{
    const auto now = vorna::now_utc();
    // hours_ago(30) yields the current time minus 30 hours, formatted as RFC 3339.
    const auto hours_ago = [&](int hours) { return vorna::format_rfc3339(now - std::chrono::hours(hours)); };
    add_item(connection, 1, "Phishing wave delivers loader via fake invoices", "https://news.example/a", "High",
             hours_ago(2), "A phishing campaign.");
    add_item(connection, 2, "Новая кампания — отчёт: Café stealer returns", "https://news.example/b c", "Medium",
             hours_ago(30), nullptr);
    add_item(connection, 3, "Item without a link", "", nullptr, hours_ago(50), nullptr);
    // Indicators, techniques and the CVE are attached only to item 1, so the ids here must match
    // the ids given to add_item.
    connection.exec("INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES "
                    "(1, 'domain', 'bad.example', datetime('now')), (1, 'ip', '192.0.2.7', datetime('now'))");
    connection.exec("INSERT INTO item_techniques VALUES (1, 'T1566', 'Phishing'), (1, 'T1566.001', 'Spearphishing Attachment')");
    connection.exec("INSERT INTO item_cves VALUES (1, 'CVE-2024-1234')");
}

/// True when the picture holds more than one colour.
bool has_content(const std::string& file)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking stbi_load for 4 channels yields RGBA pixels whatever the file stores, and
    // stbi_image_free releases them on every return path.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(file.c_str(), &width, &height, &channels, 4),
                                                     stbi_image_free);
    // A file that cannot be read or decoded counts as blank.
    if (!pixels || width == 0 || height == 0) {
        return false;
    }
    const auto* data = pixels.get();
    // The product is taken in size_t so that a large width times height does not overflow int.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Every pixel is compared with pixel 0, so the loop starts at 1; a one-pixel picture is always
    // reported as blank.
    for (std::size_t i = 1; i < count; ++i) {
        if (std::memcmp(data, data + i * 4, 4) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Wrong usage exits with 2, which keeps it apart from the 1 used for a failed run or a blank
    // picture.
    if (argc != 3) {
        std::fprintf(stderr, "usage: ui_smoke OUT.png items|windows|busy\n");
        return 2;
    }
    const std::string out = argv[1];
    const std::string scene = argv[2];
    vorna::testing::TempStore fixture;
    fill(fixture.connection());

    // A missing window icon ends the run with status 1 before any window is opened.
    auto icon = vorna::ui::load_window_icon();
    if (!icon) {
        std::fprintf(stderr, "%s\n", icon.error().message.c_str());
        return 1;
    }
    const vorna::ui::WindowOptions options{"Vorna TI", 1460, 670, 1100, 650, *icon};
    // The app gets its own connection to the fixture store, separate from the one fill used; if
    // the recent items cannot be loaded, it starts with an empty list instead of failing.
    auto create_app = [&]() {
        auto connection = fixture.open_another();
        auto items = vorna::ui::load_recent_items(connection);
        return std::make_unique<vorna::ui::AppState>(fixture.path(), std::move(connection),
                                                     items ? std::move(*items) : std::vector<vorna::ui::ItemListRow>{},
                                                     vorna::ui::build_about_info());
    };
    vorna::ui::ScriptedRun script;
    script.frames = FRAMES;
    script.screenshot = out;
    // The folder opener is replaced with a no-op on every frame, and the scene is applied only on
    // frame 0; an unknown scene name changes nothing and draws the plain item list.
    script.before_frame = [&](vorna::ui::AppState& state, vorna::ui::UiContext& ui, int frame) {
        ui.folder_opener = [](const std::filesystem::path&) {};
        if (frame != 0) {
            return;
        }
        if (scene == "items") {
            state.status = "\u2714 STIX export completed to /tmp/store";
            state.status_success = true;
        } else if (scene == "windows") {
            // If the weekly report cannot be built, its error message becomes the window's text,
            // so the scene still draws.
            auto report = vorna::ui::build_weekly_report(fixture.path());
            state.weekly_text = report ? *report : report.error().message;
            state.weekly_open = true;
            state.techniques = {"T1566 Phishing", "T1566.001 Spearphishing Attachment"};
            state.techniques_item = 1;
            state.techniques_open = true;
            state.about_open = true;
        } else if (scene == "busy") {
            // The busy flags are set directly, with no job started, so the picture shows the busy
            // look of the controls.
            state.ingest_busy = true;
            state.stats_open = true;
            state.stats_busy = true;
        }
    };
    auto ran = vorna::ui::run_window(options, create_app, &script);
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().message.c_str());
        return 1;
    }
    // A picture that was written but holds a single colour also gives status 1.
    return has_content(out) ? 0 : 1;
}
