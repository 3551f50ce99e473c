/*
 * Draws one frame of the viewer with Dear ImGui: a fixed top panel of action buttons, a central
 * panel with the status line and the item grid, busy boxes for the ingest and enrichment jobs, the
 * pop-up windows and a fading toast. update_frame is the only entry point. It reads and writes the
 * shared AppState and records the panels' draw lists in UiContext so that the busy overlay can dim
 * them. Grid clicks are gathered as requests and acted on after the panel ends. Each job's result
 * is polled just before its window is drawn, and ui.request_repaint keeps frames coming while
 * something changes.
 */
#include "view/frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cfloat>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/ingest.h"
#include "core/jobs.h"
#include "core/stix_export.h"
#include "core/text_wrap.h"
#include "platform/console.h"
#include "view/widgets.h"
#include "web/http_client.h"

namespace vorna::ui {

namespace {

// Top bar.
constexpr std::string_view HEADING = "Vorna Cyber Threat Intelligence (UTC)";
constexpr std::string_view ITEMS_VIEW = "Items";
constexpr std::string_view REFRESH_BUTTON = "\u21BB Refresh";
constexpr std::string_view INGEST_BUTTON = "\u2193 Ingest (yesterday)";
constexpr std::string_view ENRICH_BUTTON = "Enrich IOCs";
constexpr std::string_view EXPORT_STIX_BUTTON = "\u21E9 Export STIX";
// These two pictograms lie beyond the toolkit's 16-bit characters; `button` passes every label
// through `drawable`, which maps them to private-use glyphs of the regular face.
constexpr std::string_view STATS_BUTTON = "\U0001F4CA Show Stats";
constexpr std::string_view WEEKLY_BUTTON = "\U0001F4C5 Weekly Report";
constexpr std::string_view ABOUT_BUTTON = "?";
constexpr std::string_view ABOUT_TOOLTIP = "About";
constexpr float TOP_PANEL_MIN_HEIGHT = 20.0F;

// Item grid.
constexpr std::array<std::string_view, 8> GRID_HEADERS = {
    "ID", "Title", "URL", "Confidence", "Source", "Summary", "MITRE ATT&CK", "Published (UTC)",
};
// Only the Title column gets a fixed width; the others are given 0, which lets the fixed-fit table
// size them to their content.
constexpr float TITLE_COLUMN_WIDTH = 520.0F;
// Shown in the URL column in place of the Copy button when a row has no URL.
constexpr std::string_view NO_URL = "\u2014";
constexpr const char* STATUS_DETAIL_LABEL = "Details";
constexpr const char* TOP_PANEL_ID = "##top_panel";
constexpr const char* CENTRAL_PANEL_ID = "##central_panel";

// Busy overlays.
constexpr std::string_view INGEST_BUSY_LABEL = "Ingesting\u2026";
constexpr std::string_view ENRICH_BUSY_LABEL = "Enriching\u2026";
constexpr float BUSY_BOX_MIN_WIDTH = 240.0F;
constexpr float BUSY_BOX_MIN_HEIGHT = 120.0F;
const ImVec2 BUSY_BOX_PADDING(20.0F, 16.0F);
constexpr float BUSY_SPINNER_SIZE = 28.0F;
constexpr float BUSY_GAP = 8.0F;
constexpr float BUSY_BOX_MARGIN = 12.0F;
// Alpha of the black fill over the panels, out of 255: 160 leaves about 1 - 160/255 = 37% of their
// brightness.
constexpr int DIM_ALPHA = 160;
constexpr const char* INGEST_BOX_ID = "##ingest_busy_box";
constexpr const char* ENRICH_BOX_ID = "##enrich_busy_box";

// Pop-up windows.
constexpr const char* WEEKLY_TITLE = "Weekly Report";
constexpr const char* STATS_TITLE = "TI Stats";
constexpr const char* SUMMARY_TITLE = "Item Summary";
constexpr const char* TECHNIQUES_TITLE = "MITRE Techniques";
constexpr const char* ABOUT_TITLE = "About";
const ImVec2 WEEKLY_SIZE(820.0F, 520.0F);
const ImVec2 STATS_SIZE(600.0F, 360.0F);
const ImVec2 SUMMARY_SIZE(700.0F, 420.0F);
const ImVec2 TECHNIQUES_SIZE(600.0F, 360.0F);
constexpr int WEEKLY_ROWS = 22;
constexpr int STATS_ROWS = 16;
constexpr int SUMMARY_ROWS = 18;
// Floor for the text view's height in lines, kept even when the window is too small for the
// buttons below it.
constexpr int MIN_VIEW_ROWS = 3;
// Bounds of the Days field; with AlwaysClamp, a typed 0 becomes 1 and a typed 500 becomes 90.
constexpr std::uint32_t STATS_MIN_DAYS = 1;
constexpr std::uint32_t STATS_MAX_DAYS = 90;
constexpr float DAYS_FIELD_WIDTH = 70.0F;
constexpr float ABOUT_MARGIN_RIGHT = 12.0F;
constexpr float ABOUT_MARGIN_TOP = 44.0F;

// Toast.
constexpr const char* TOAST_ID = "export_toast_center";
const ImVec2 TOAST_PADDING(16.0F, 10.0F);
constexpr float ROUNDING = 10.0F;

// A colour in 0-255 channels, as colored_label takes it.
struct Rgb {
    int red;
    int green;
    int blue;
};
constexpr Rgb STATUS_SUCCESS{92, 200, 120};
constexpr Rgb STATUS_FAILURE{220, 66, 66};
constexpr Rgb WINDOW_ERROR{255, 0, 0};
constexpr Rgb TECHNIQUES_ERROR{220, 80, 80};

enum class BusyKind { Ingest, Enrich };

void label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

void label(std::string_view text, const Rgb& colour) { colored_label(text, colour.red, colour.green, colour.blue); }

void wrapped_label(std::string_view text, const Rgb& colour)
{
    colored_wrapped_label(text, colour.red, colour.green, colour.blue);
}

// The converted label is a temporary that lives until the end of the full expression, which covers
// the toolkit's use of its c_str.
bool button(std::string_view text) { return ImGui::Button(drawable(text).c_str()); }

// SameLine on both sides keeps the separator and the next item on the current row.
void vertical_separator()
{
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

void draw_about_button(bool& about_open)
{
    // The button's width is its text plus the frame padding on both sides, so right - width puts
    // its right edge on the content region's right edge.
    const float width = ImGui::CalcTextSize(ABOUT_BUTTON.data()).x + ImGui::GetStyle().FramePadding.x * 2.0F;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // When the region is narrower than that, the max keeps the button from being placed left of
    // the cursor's x.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - width));
    if (button(ABOUT_BUTTON)) {
        about_open = true;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", ABOUT_TOOLTIP.data());
    }
}

void draw_top_bar(AppState& state, UiContext& ui)
{
    ImGui::AlignTextToFramePadding();
    ImGui::PushFont(ui.fonts.heading);
    label(HEADING);
    ImGui::PopFont();
    vertical_separator();
    // The one view is always drawn as selected, sized to its text; its click result is ignored.
    ImGui::Selectable(ITEMS_VIEW.data(), true, 0, ImGui::CalcTextSize(ITEMS_VIEW.data()));
    vertical_separator();
    if (button(REFRESH_BUTTON)) {
        reload_items(state);
    }
    ImGui::SameLine();
    // Another frame is requested only when click_ingest gives true.
    if (button(INGEST_BUTTON) && click_ingest(state)) {
        ui.request_repaint();
    }
    ImGui::SameLine();
    if (button(ENRICH_BUTTON)) {
        click_enrich(state);
    }
    ImGui::SameLine();
    if (button(EXPORT_STIX_BUTTON)) {
        run_cli_export_stix(state, ui.folder_opener);
    }
    ImGui::SameLine();
    if (button(STATS_BUTTON)) {
        click_show_stats(state);
    }
    ImGui::SameLine();
    if (button(WEEKLY_BUTTON)) {
        click_weekly_report(state);
    }
    draw_about_button(state.about_open);
}

/// The fixed panel along the top of the window; gives its height.
float draw_top_panel(AppState& state, UiContext& ui)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The larger of the heading font size and a frame height, plus the window padding above and
    // below, and never under 20. For example, a frame height of 22 and a padding of 8 give 22 + 16
    // = 38.
    const float height = std::max(TOP_PANEL_MIN_HEIGHT,
                                  std::max(ui.fonts.heading->FontSize, ImGui::GetFrameHeight()) + style.WindowPadding.y * 2.0F);
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, height));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin(TOP_PANEL_ID, nullptr, flags)) {
        draw_top_bar(state, ui);
    }
    // Taken before End, while this window's list is the current one; it is kept even when Begin
    // returns false, so the overlay can dim the panel.
    ui.top_panel_list = ImGui::GetWindowDrawList();
    ImGui::End();
    return height;
}

void draw_url_cell(const ItemListRow& row)
{
    ImGui::BeginGroup();
    if (button("Copy")) {
        ImGui::SetClipboardText(row.url.c_str());
    }
    ImGui::EndGroup();
}

/// The grid of items; fills the requests when a row button is clicked.
void draw_item_grid(const std::vector<ItemListRow>& rows, std::optional<std::int64_t>& summary_request,
                    std::optional<std::int64_t>& techniques_request, UiContext& ui)
{
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    // The toolkit wants EndTable only after a BeginTable that returned true, hence the early
    // return.
    if (!ImGui::BeginTable("##items_grid", static_cast<int>(GRID_HEADERS.size()), flags)) {
        return;
    }
    for (const auto header : GRID_HEADERS) {
        // string_view comparison is by characters, so the Title column is found by its text.
        const bool is_title = header == GRID_HEADERS[1];
        ImGui::TableSetupColumn(header.data(), ImGuiTableColumnFlags_WidthFixed, is_title ? TITLE_COLUMN_WIDTH : 0.0F);
    }
    // The header row is an ordinary row drawn in the strong face rather than the toolkit's header
    // row.
    ImGui::TableNextRow();
    ImGui::PushFont(ui.fonts.strong);
    for (const auto header : GRID_HEADERS) {
        ImGui::TableNextColumn();
        label(header);
    }
    ImGui::PopFont();

    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        // The index scopes each row's IDs; without it, every row's Copy, View Summary and MITRE
        // Techniques buttons would share one ID, and their clicks would go to the wrong row.
        ImGui::PushID(static_cast<int>(index));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        label(std::to_string(row.id));
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        if (hyperlink(row.title)) {
            if (auto opened = open_item_url(row.url); !opened) {
                // A failed open only goes to the console, with the URL as display_url shows it.
                console::err_line(
                    fmt::format("Open failed: {} (url={})", opened.error().message, http::display_url(row.url)));
            }
        }
        ImGui::TableNextColumn();
        if (!row.url.empty()) {
            draw_url_cell(row);
        } else {
            ImGui::AlignTextToFramePadding();
            label(NO_URL);
        }
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        label(row.confidence.value_or(""));
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        label(row.source);
        ImGui::TableNextColumn();
        // The clicks are only recorded here; draw_central_panel acts on them after the panel and
        // the table have ended.
        if (button("View Summary")) {
            summary_request = row.id;
        }
        ImGui::TableNextColumn();
        if (button("MITRE Techniques")) {
            techniques_request = row.id;
        }
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        label(row.published);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

/// The status line: its one line, and what more its outcome has to tell folded under it.
void draw_status_line(const AppState& state)
{
    const Rgb& colour = state.status_success ? STATUS_SUCCESS : STATUS_FAILURE;
    label(*state.status, colour);
    if (!state.status_detail.empty()) {
        // A new outcome comes folded, whatever the last one was left as.
        ImGui::PushID(state.status->c_str());
        if (ImGui::TreeNode(STATUS_DETAIL_LABEL)) {
            wrapped_label(state.status_detail, colour);
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::Separator();
}

void draw_central_panel(AppState& state, UiContext& ui, float top)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top));
    // Clamped at 0 so that a top panel taller than the work area gives an empty panel rather than
    // a negative size.
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0F, viewport->WorkSize.y - top)));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    std::optional<std::int64_t> summary_request;
    std::optional<std::int64_t> techniques_request;
    if (ImGui::Begin(CENTRAL_PANEL_ID, nullptr, flags)) {
        // The scrolling child gets the whole panel, with a horizontal scroll bar for when the
        // fixed Title column and the others are wider than the window.
        if (ImGui::BeginChild("##central_scroll", ImVec2(0.0F, 0.0F), false, ImGuiWindowFlags_HorizontalScrollbar)) {
            if (state.status) {
                draw_status_line(state);
            }
            draw_item_grid(state.items, summary_request, techniques_request, ui);
        }
        // This is the scroll child's list, drawn over the panel's own list, so the dimming lands
        // on top of the grid rows.
        ui.central_panel_list = ImGui::GetWindowDrawList();
        // The toolkit wants EndChild whatever BeginChild returned, so it sits outside that if.
        ImGui::EndChild();
    }
    ImGui::End();

    if (summary_request) {
        click_view_summary(state, *summary_request);
    }
    if (techniques_request) {
        // Another frame is requested so that the techniques job is seen to start.
        start_techniques_job(state, *techniques_request);
        ui.request_repaint();
    }
}

/// `windows_open`: a pop-up window is open, and the box moves aside into the window's
/// bottom right corner, out of the way of the pop-up windows, which open in the middle.
/// `progress`, when given, shows under the box's text.
void draw_busy_overlay(UiContext& ui, BusyKind kind, bool windows_open,
                       const std::optional<std::string>& progress = std::nullopt)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The dimming is painted over the panels only; the box and the pop-up windows stay clear.
    // Each panel dims its own area, so that no pixel is blended twice: with software
    // rendering every full-window blend is a large part of a frame's cost.
    const std::pair<ImDrawList*, const char*> panels[] = {{ui.top_panel_list, TOP_PANEL_ID},
                                                          {ui.central_panel_list, CENTRAL_PANEL_ID}};
    for (const auto& [list, id] : panels) {
        const ImGuiWindow* window = ImGui::FindWindowByName(id);
        if (list != nullptr && window != nullptr) {
            const ImVec2 area_min = window->Pos;
            const ImVec2 area_max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
            // With intersect false, this clip rect replaces the current one instead of narrowing
            // it, so the dimming also covers the panel's padding and scroll bar.
            list->PushClipRect(area_min, area_max, false);
            list->AddRectFilled(area_min, area_max, IM_COL32(0, 0, 0, DIM_ALPHA));
            list->PopClipRect();
        }
    }

    const ImGuiStyle& style = ImGui::GetStyle();
    if (windows_open) {
        const ImVec2 corner(viewport->Pos.x + viewport->Size.x - BUSY_BOX_MARGIN,
                            viewport->Pos.y + viewport->Size.y - BUSY_BOX_MARGIN);
        // The pivot (1, 1) puts the box's bottom-right corner 12 pixels in from the viewport's
        // corner.
        ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1.0F, 1.0F));
    } else {
        const ImVec2 centre(viewport->Pos.x + viewport->Size.x * 0.5F, viewport->Pos.y + viewport->Size.y * 0.5F);
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5F, 0.5F));
    }
    // The padding is added, so the box is at least 240 + 40 = 280 wide and 120 + 32 = 152 high.
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(BUSY_BOX_MIN_WIDTH + BUSY_BOX_PADDING.x * 2.0F, BUSY_BOX_MIN_HEIGHT + BUSY_BOX_PADDING.y * 2.0F),
        ImVec2(FLT_MAX, FLT_MAX));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(24, 24, 24, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, BUSY_BOX_PADDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ROUNDING);
    // The border is kept at 1 pixel or more even when the style has none.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, std::max(1.0F, style.WindowBorderSize));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    const bool is_ingest = kind == BusyKind::Ingest;
    // Each job has its own window ID, so when both jobs run there are two boxes, which
    // keep_busy_boxes_under_windows stacks.
    if (ImGui::Begin(is_ingest ? INGEST_BOX_ID : ENRICH_BOX_ID, nullptr, flags)) {
        // The box content is centred within at least 240 pixels, whatever room the window reports.
        const float width = std::max(BUSY_BOX_MIN_WIDTH, ImGui::GetContentRegionAvail().x);
        center_next(BUSY_SPINNER_SIZE, width);
        spinner(ui, BUSY_SPINNER_SIZE);
        ImGui::Dummy(ImVec2(0.0F, BUSY_GAP));
        const std::string_view text = is_ingest ? INGEST_BUSY_LABEL : ENRICH_BUSY_LABEL;
        center_next(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x, width);
        label(text);
        if (progress) {
            center_next(ImGui::CalcTextSize(progress->c_str()).x, width);
            label(*progress);
        }
    }
    ImGui::End();
    // These pops match the three style values and the one colour pushed above; they must change
    // together.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

/// Keeps the busy boxes just above the panels and under every pop-up window, the
/// enrichment box over the ingest box: a window opened while a job runs stays in view and
/// takes its clicks.
void keep_busy_boxes_under_windows()
{
    // Each window in turn is sent to the back, so the last one ends up rearmost: from the back,
    // top panel, central panel, ingest box, enrichment box, then every other window.
    for (const char* id : {ENRICH_BOX_ID, INGEST_BOX_ID, CENTRAL_PANEL_ID, TOP_PANEL_ID}) {
        if (ImGuiWindow* window = ImGui::FindWindowByName(id)) {
            ImGui::BringWindowToDisplayBack(window);
        }
    }
}

/// `colour` as it shows over the opaque `base`, made opaque itself.
ImVec4 opaque_over(const ImVec4& colour, const ImVec4& base)
{
    // Plain alpha blending over an opaque base. For example, a channel of 0.4 at alpha 0.25 over a
    // base of 0.1 gives 0.4 × 0.25 + 0.1 × 0.75 = 0.175.
    const float keep = 1.0F - colour.w;
    return ImVec4(colour.x * colour.w + base.x * keep, colour.y * colour.w + base.y * keep,
                  colour.z * colour.w + base.z * keep, 1.0F);
}

/// Shows a pop-up window while its open flag is set; `content` may set the close request.
/// The window and its text areas are opaque: nothing of the grid shows through their text.
template <typename Content>
void show_window(const char* title, bool& open_flag, ImVec2 default_size, Content content)
{
    if (!open_flag) {
        return;
    }
    // Begin clears local_open when the title bar's close button is clicked; a close request from
    // `content` wins over it.
    bool local_open = true;
    bool close_request = false;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // FirstUseEver only centres and sizes the window the first time it appears in a session; after
    // that, the user's moves and resizes are kept.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5F, viewport->Pos.y + viewport->Size.y * 0.5F),
                            ImGuiCond_FirstUseEver, ImVec2(0.5F, 0.5F));
    ImGui::SetNextWindowSize(default_size, ImGuiCond_FirstUseEver);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec4 background = style.Colors[ImGuiCol_WindowBg];
    // The window background is forced to full alpha; the frame colours below are blended onto it
    // so the text areas are opaque too.
    background.w = 1.0F;
    constexpr std::array<ImGuiCol, 3> FRAMES = {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive};
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    for (const ImGuiCol frame : FRAMES) {
        ImGui::PushStyleColor(frame, opaque_over(style.Colors[frame], background));
    }
    if (ImGui::Begin(title, &local_open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        content(close_request);
    }
    ImGui::End();
    // One pop per frame colour plus one for the window background.
    ImGui::PopStyleColor(static_cast<int>(FRAMES.size()) + 1);
    open_flag = close_request ? false : local_open;
}

/// The read-only multi-line view of a window's text, as wide as the window and `rows` high,
/// or less when the window is smaller, so that the buttons below it stay in view.
void text_view(const char* id, const std::string& text, int rows)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    // For example, 22 rows of 16-pixel lines with a frame padding of 3 give 352 + 6 = 358 pixels.
    const float wanted = ImGui::GetTextLineHeight() * static_cast<float>(rows) + style.FramePadding.y * 2.0F;
    const float footer = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y * 2.0F;
    const float smallest = ImGui::GetTextLineHeight() * static_cast<float>(MIN_VIEW_ROWS) + style.FramePadding.y * 2.0F;
    // The view takes the wanted height, or less to leave room for the footer's separator and
    // button, but never less than three lines.
    const float height = std::max(smallest, std::min(wanted, ImGui::GetContentRegionAvail().y - footer));
    // The toolkit's multi-line view does not wrap: the text is wrapped for the width inside
    // the frame and beside the scroll bar. Read-only: the buffer is never written.
    const float wrap_width = ImGui::GetContentRegionAvail().x - style.FramePadding.x * 2.0F - style.ScrollbarSize;
    std::string wrapped = wrap_text(text, wrap_width, [](std::string_view piece) {
        return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
    });
    // A fresh wrapped copy is built in every frame. The size counts the terminating null that
    // std::string keeps after its last character.
    ImGui::InputTextMultiline(id, wrapped.data(), wrapped.size() + 1, ImVec2(-FLT_MIN, height),
                              ImGuiInputTextFlags_ReadOnly);
}

/// The shared body of the weekly, statistics and summary windows, under their control row.
void text_window_body(UiContext& ui, bool busy, std::string_view busy_label, const std::optional<std::string>& error,
                      const char* view_id, const std::string& text, int rows, bool& close_request, ImFont* font = nullptr)
{
    ImGui::Separator();
    if (busy) {
        label(busy_label);
        spinner(ui, ImGui::GetTextLineHeight());
    }
    if (error) {
        wrapped_label(*error, WINDOW_ERROR);
    }
    // A null font leaves the view in whatever face is current.
    if (font != nullptr) {
        ImGui::PushFont(font);
    }
    text_view(view_id, text, rows);
    if (font != nullptr) {
        ImGui::PopFont();
    }
    ImGui::Separator();
    if (button("Close")) {
        close_request = true;
    }
}

void draw_weekly_window(AppState& state, UiContext& ui, bool& close_request)
{
    if (button("Regenerate")) {
        click_weekly_report(state);
    }
    ImGui::SameLine();
    if (button("Copy")) {
        ImGui::SetClipboardText(state.weekly_text.c_str());
    }
    ImGui::SameLine();
    if (button("Export .md")) {
        export_weekly_markdown(state);
    }
    text_window_body(ui, state.weekly_busy, "Calculating weekly report\u2026", state.weekly_error, "##weekly_text",
                     state.weekly_text, WEEKLY_ROWS, close_request);
}

void draw_stats_window(AppState& state, UiContext& ui, bool& close_request)
{
    ImGui::AlignTextToFramePadding();
    label("Days:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(DAYS_FIELD_WIDTH);
    // At a speed of 0.2 per pixel, dragging 5 pixels changes the value by one day.
    ImGui::DragScalar("##days", ImGuiDataType_U32, &state.stats_days, 0.2F, &STATS_MIN_DAYS, &STATS_MAX_DAYS, "%u",
                      ImGuiSliderFlags_AlwaysClamp);
    bool refresh = false;
    // Typing a number starts a run when the field is left; dragging it does not.
    if (ImGui::IsItemActive() && ImGui::GetIO().WantTextInput) {
        ui.stats_days_typing = true;
    }
    // IsItemDeactivated is true only in the frame the field is left; the flag is cleared there, so
    // the next drag starts clean.
    if (ImGui::IsItemDeactivated()) {
        refresh = ui.stats_days_typing;
        ui.stats_days_typing = false;
    }
    ImGui::SameLine();
    ImGui::Checkbox("Include junk", &state.stats_include_junk);
    ImGui::SameLine();
    if (button("Refresh")) {
        refresh = true;
    }
    ImGui::SameLine();
    if (button("Copy")) {
        ImGui::SetClipboardText(state.stats_text.c_str());
    }
    // Run after all the controls, so a typed value and a Refresh click in the same frame start
    // just one run.
    if (refresh) {
        click_show_stats(state);
    }
    text_window_body(ui, state.stats_busy, "Running stats\u2026", state.stats_error, "##stats_text", state.stats_text,
                     STATS_ROWS, close_request, ui.fonts.mono);
}

void draw_summary_window(AppState& state, UiContext& ui, bool& close_request)
{
    if (state.summary_item) {
        ImGui::AlignTextToFramePadding();
        label(fmt::format("Item ID: {}", *state.summary_item));
        ImGui::SameLine();
    }
    if (button("Regenerate")) {
        click_regenerate_summary(state);
    }
    ImGui::SameLine();
    if (button("Copy")) {
        ImGui::SetClipboardText(state.summary_text.c_str());
    }
    text_window_body(ui, state.summary_busy, "Generating summary\u2026", state.summary_error, "##summary_text",
                     state.summary_text, SUMMARY_ROWS, close_request);
}

void draw_techniques_window(AppState& state, UiContext& ui, bool& close_request)
{
    // The count comes from technique_count, not from the number of lines shown.
    label(fmt::format("Techniques: {}", technique_count(state.techniques)));
    ImGui::Separator();
    // While busy, neither an error nor the earlier list is shown.
    if (state.techniques_busy) {
        label("Fetching techniques\u2026");
        spinner(ui, ImGui::GetTextLineHeight());
    } else if (state.techniques_error) {
        wrapped_label(*state.techniques_error, TECHNIQUES_ERROR);
    } else if (!state.techniques.empty()) {
        const float footer = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y * 2.0F;
        // The negative height leaves room for the separator and the Close button below the list.
        if (ImGui::BeginChild("##techniques_list", ImVec2(0.0F, -footer))) {
            ImGui::PushFont(ui.fonts.mono);
            // A wrap position of 0 wraps the lines at the child's right edge.
            ImGui::PushTextWrapPos(0.0F);
            for (const auto& line : state.techniques) {
                label(line);
            }
            ImGui::PopTextWrapPos();
            ImGui::PopFont();
        }
        ImGui::EndChild();
    } else {
        label("No techniques found.");
    }
    ImGui::Separator();
    if (button("Close")) {
        close_request = true;
    }
}

void draw_about_window(const AboutInfo& about, bool& about_open, UiContext& ui)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // ImGuiCond_Always with the pivot (1, 0) pins the window's top-right corner 12 pixels in from
    // the work area's right edge and 44 below its top, in every frame, so the window cannot be
    // moved.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - ABOUT_MARGIN_RIGHT,
                                   viewport->WorkPos.y + ABOUT_MARGIN_TOP),
                            ImGuiCond_Always, ImVec2(1.0F, 0.0F));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(22, 22, 26, 255));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings;
    // With no open flag passed, there is no title-bar close button; only the Close button clears
    // about_open.
    if (ImGui::Begin(ABOUT_TITLE, nullptr, flags)) {
        ImGui::PushFont(ui.fonts.heading);
        label(about.company);
        ImGui::PopFont();
        ImGui::Separator();
        label(fmt::format("Version: {}", about.version));
        ImGui::Dummy(ImVec2(0.0F, 6.0F));
        label(fmt::format("Contact: {}", about.contact));
        ImGui::Dummy(ImVec2(0.0F, 4.0F));
        label(about.notice);
        ImGui::Dummy(ImVec2(0.0F, 8.0F));
        if (button("Close")) {
            about_open = false;
        }
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

void draw_toast(AppState& state, UiContext& ui)
{
    if (!state.toast_text) {
        return;
    }
    const auto alpha = toast_alpha(std::chrono::steady_clock::now() - state.toast_started);
    // When toast_alpha gives nothing, the toast is over and its text is dropped, which stops the
    // repaints below.
    if (!alpha) {
        state.toast_text.reset();
        return;
    }
    // The toast fades and goes by itself: frames keep coming while it shows.
    ui.request_repaint();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5F, viewport->Pos.y + viewport->Size.y * 0.5F),
                            ImGuiCond_Always, ImVec2(0.5F, 0.5F));
    // The fade is carried by the background's alpha.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(20, 20, 20, *alpha));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, TOAST_PADDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ROUNDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                       ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin(TOAST_ID, nullptr, flags)) {
        ImGui::PushFont(ui.fonts.strong);
        label(*state.toast_text, Rgb{255, 255, 255});
        ImGui::PopFont();
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

} // namespace

void update_frame(AppState& state, UiContext& ui)
{
    // Cleared each frame, so the overlay never draws into a list from an earlier frame.
    ui.top_panel_list = nullptr;
    ui.central_panel_list = nullptr;

    const float top = draw_top_panel(state, ui);
    // The top panel's height places the central panel directly below it.
    draw_central_panel(state, ui, top);

    // The panels are already drawn for this frame, so a result handled now needs another frame to
    // show.
    const bool ingest_handled = poll_ingest_result(state);
    const bool enrich_changed = poll_enrich_result(state);
    if (ingest_handled || enrich_changed) {
        ui.request_repaint();
    }
    // Any open pop-up moves the busy boxes into the corner.
    const bool windows_open =
        state.weekly_open || state.stats_open || state.summary_open || state.techniques_open || state.about_open;
    if (state.ingest_busy) {
        draw_busy_overlay(ui, BusyKind::Ingest, windows_open);
    }
    if (state.enrich_busy) {
        // The progress source may be absent, and its value may be empty.
        const auto progress = state.enrich_progress ? state.enrich_progress->get() : std::nullopt;
        draw_busy_overlay(ui, BusyKind::Enrich, windows_open,
                          progress ? std::optional<std::string>(progress_text(*progress)) : std::nullopt);
        // The progress is read in every frame; the spinner's pace is enough to follow it.
        ui.request_animation_frame();
    }
    // Called after the busy boxes have been begun in this frame, so FindWindowByName finds them.
    keep_busy_boxes_under_windows();

    // Each result is polled just before its window is drawn, so a result that arrives now shows in
    // this same frame.
    poll_weekly_result(state);
    show_window(WEEKLY_TITLE, state.weekly_open, WEEKLY_SIZE,
                [&](bool& close_request) { draw_weekly_window(state, ui, close_request); });

    poll_stats_result(state);
    if (poll_techniques_result(state)) {
        ui.request_repaint();
    }
    show_window(STATS_TITLE, state.stats_open, STATS_SIZE,
                [&](bool& close_request) { draw_stats_window(state, ui, close_request); });

    poll_summary_result(state);
    if (state.about_open) {
        draw_about_window(state.about, state.about_open, ui);
    }
    draw_toast(state, ui);
    show_window(SUMMARY_TITLE, state.summary_open, SUMMARY_SIZE,
                [&](bool& close_request) { draw_summary_window(state, ui, close_request); });
    show_window(TECHNIQUES_TITLE, state.techniques_open, TECHNIQUES_SIZE,
                [&](bool& close_request) { draw_techniques_window(state, ui, close_request); });
}

} // namespace vorna::ui
