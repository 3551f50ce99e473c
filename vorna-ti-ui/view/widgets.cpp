/*
 * Draws small Dear ImGui widgets: a spinner, a clickable link, coloured labels and a centring
 * helper. The spinner is the only one tied to `UiContext`. It requests an animation frame each
 * time it is drawn, so the frame pacer keeps the window redrawing while a spinner is visible.
 */
#include "view/widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "view/frame.h"

namespace vorna::ui {

namespace {

constexpr float SPINNER_SPEED = 6.0F;   // radians per second
constexpr float SPINNER_ARC = 4.7F;     // radians of the drawn arc
constexpr int SPINNER_SEGMENTS = 24;
constexpr float SPINNER_STROKE = 0.12F; // of the size
const ImVec4 LINK_COLOUR(0.35F, 0.66F, 1.0F, 1.0F);

} // namespace

void spinner(UiContext& ui, float size)
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The Dummy reserves the square in the layout, while the arc is drawn at the saved origin.
    ImGui::Dummy(ImVec2(size, size));
    const float stroke = std::max(2.0F, size * SPINNER_STROKE);
    const ImVec2 centre(origin.x + size * 0.5F, origin.y + size * 0.5F);
    // Subtracting the stroke keeps the line inside the square: size 20 gives stroke max(2, 2.4) =
    // 2.4 and radius 7.6.
    const float radius = size * 0.5F - stroke;
    // The start angle grows with time, so the arc turns about once a second at 6 radians per
    // second.
    const auto start = static_cast<float>(ImGui::GetTime()) * SPINNER_SPEED;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PathArcTo(centre, radius, start, start + SPINNER_ARC, SPINNER_SEGMENTS);
    list->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, stroke);
    ui.request_animation_frame();
}

bool hyperlink(std::string_view text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, LINK_COLOUR);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    // The underline, the hand cursor and a click only count while the text is hovered.
    if (!ImGui::IsItemHovered()) {
        return false;
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(LINK_COLOUR));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

void colored_label(std::string_view text, int red, int green, int blue)
{
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(red, green, blue, 255));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void colored_wrapped_label(std::string_view text, int red, int green, int blue)
{
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(red, green, blue, 255));
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void center_next(float width, float available)
{
    // An item wider than the space is left where it is, not shifted left; width 100 in 300 moves
    // the cursor 100.
    if (available > width) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - width) * 0.5F);
    }
}

} // namespace vorna::ui
