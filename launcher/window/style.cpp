/*
 * Sets the toolkit's style to the launcher's look. It starts from a fresh default made dark, then
 * gives text, borders, frames, buttons, headers, selection, windows, popups and scroll troughs
 * palette colours, and sets border sizes, corner radii, spacing and padding.
 */
#include "launcher/window/style.hpp"

#include <imgui.h>

#include "launcher/window/painting.hpp"

namespace mb {

namespace {
// Palette colours are turned into the toolkit's packed 32-bit form first, then into the four
// floats the style table holds.
ImVec4 vec(Colour c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }
}  // namespace

void apply_launcher_style(ImGuiStyle& style) {
    // Resetting first keeps nothing from an earlier style; the dark colours then fill every slot
    // not set below.
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    ImVec4* colours = style.Colors;

    colours[ImGuiCol_Text] = vec(palette::TEXT);
    // Borders of windows, frames and idle widgets.
    colours[ImGuiCol_Border] = vec(palette::LINE);
    colours[ImGuiCol_Separator] = vec(palette::LINE);
    // Idle, hovered and pressed widgets.
    colours[ImGuiCol_FrameBg] = colours[ImGuiCol_Button] = vec(palette::SURFACE);
    colours[ImGuiCol_FrameBgHovered] = colours[ImGuiCol_ButtonHovered] = vec(palette::SURFACE_HOVER);
    colours[ImGuiCol_FrameBgActive] = colours[ImGuiCol_ButtonActive] = vec(palette::SURFACE_ACTIVE);
    colours[ImGuiCol_HeaderHovered] = vec(palette::SURFACE_HOVER);
    colours[ImGuiCol_HeaderActive] = vec(palette::SURFACE_ACTIVE);
    // Selection.
    colours[ImGuiCol_Header] = vec({28, 74, 104, 255});
    colours[ImGuiCol_TextSelectedBg] = vec({28, 74, 104, 255});
    colours[ImGuiCol_CheckMark] = vec(palette::BLUE);
    colours[ImGuiCol_NavHighlight] = vec(palette::BLUE);
    // Small windows and their title bars.
    colours[ImGuiCol_WindowBg] = vec(palette::SURFACE_DEEP);
    colours[ImGuiCol_PopupBg] = vec(palette::SURFACE_DEEP);
    colours[ImGuiCol_TitleBg] = colours[ImGuiCol_TitleBgActive] = colours[ImGuiCol_TitleBgCollapsed] =
        vec(palette::SURFACE_DEEP);
    // A transparent child background lets the parent window's fill show through.
    colours[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    // Scroll troughs.
    colours[ImGuiCol_ScrollbarBg] = vec(palette::BACKGROUND);

    style.FrameBorderSize = 1.0f;
    style.FrameRounding = 2.0f;
    style.GrabRounding = 2.0f;
    style.WindowRounding = 4.0f;
    style.WindowBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(8, 8);
    style.FramePadding = ImVec2(12, 6);
    style.WindowPadding = ImVec2(16, 16);
}

}  // namespace mb
