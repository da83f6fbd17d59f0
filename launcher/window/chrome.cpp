/*
 * Paints the launcher's frame around the pages: the navigation rail on the left, the title bar
 * with crest, wordmark, status pill and the help, minimize and close buttons, and a shared section
 * heading. Layout is fixed pixel offsets from the given rectangles. Each painter first registers
 * an interactive item with interact(), reads clicks, hover and keyboard focus from it, and then
 * draws with the Painter. Clicks only change LauncherApp fields (page, settings_open, toast) or
 * call the Gui (start_move, minimize, close).
 */
#include "launcher/window/chrome.hpp"

#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/build_settings.hpp"
#include "launcher/window/gui.hpp"

namespace mb {

namespace {

constexpr Colour rail_fill{4, 10, 18, 178};
constexpr Colour hover_fill{8, 20, 30, 120};
constexpr Colour highlight_line{16, 18, 20, 20};

struct ChromeButtonTexts {
    std::string_view id;
    std::string_view tooltip;
};
// Indexed by the button's value.
constexpr ChromeButtonTexts chrome_button_texts[] = {
    {"chrome-help", "About this launcher"},
    {"chrome-minimize", "Minimize"},
    {"chrome-close", "Close"},
};

}  // namespace

// The table is indexed by the enum's value, so its rows must stay in the order Help, Minimize,
// Close.
std::string_view chrome_button_id(ChromeButton button) {
    return chrome_button_texts[static_cast<std::size_t>(button)].id;
}

std::string_view chrome_button_tooltip(ChromeButton button) {
    return chrome_button_texts[static_cast<std::size_t>(button)].tooltip;
}

void paint_nav_rail(LauncherApp& app, const Painter& painter, const Rect& rail) {
    const float x0 = rail.x0;
    // The rail starts 64 pixels below the root's top, below the title bar; the divider drawn next
    // therefore begins at the rail's own top.
    const float y0 = rail.y0 - 64;  // the root region's top
    const float y1 = rail.y1;
    painter.fill_rect(rail, 0, rail_fill);
    painter.line(ImVec2(x0 + 88, y0 + 64), ImVec2(x0 + 88, y1), 1.0f, palette::LINE);

    // Clicks first, so that a newly chosen entry and the page after the rail
    // both show the choice in this frame.
    Interaction entries[std::size(nav_entries)];
    // Entries are 64 tall on a 72 pitch, so there are 8 pixels between them; entry 1, for example,
    // spans y0 + 152 to y0 + 216.
    auto entry_rect = [&](std::size_t i) {
        const float t = y0 + 80 + 72 * static_cast<float>(i);
        return Rect{x0 + 8, t, x0 + 80, t + 64};
    };
    for (std::size_t i = 0; i < std::size(nav_entries); ++i) {
        // The index makes each entry's item id distinct.
        const std::string id = fmt::format("nav-entry-{}", i);
        entries[i] = interact(entry_rect(i), id.c_str());
        if (entries[i].clicked) app.page = nav_entries[i].page;
    }
    for (std::size_t i = 0; i < std::size(nav_entries); ++i) {
        const NavEntry& entry = nav_entries[i];
        const Interaction& it = entries[i];
        const Rect r = entry_rect(i);
        const float t = r.y0;
        const bool selected = app.page == entry.page;
        if (selected) {
            painter.fill_rect(r, 6, palette::SHADE_PANEL);
            painter.line(ImVec2(x0 + 15, t + 1.5f), ImVec2(x0 + 73, t + 1.5f), 1.0f, highlight_line);
            painter.stroke_rect_inside(r, 6, 1.0f, palette::LINE);
            // A 2-pixel gold bar on the rail's edge covers the middle 32 of the entry's 64 pixels.
            painter.fill_rect({x0, t + 16, x0 + 2, t + 48}, 0, palette::GOLD);
        } else if (it.hovered) {
            painter.fill_rect(r, 6, hover_fill);
        }
        if (it.keyboard_focus) paint_focus_ring(painter, r, 4);
        paint_icon(painter, x0 + 44, t + 24, entry.icon, selected ? palette::BLUE : palette::TEXT_MUTED);
        paint_centred(painter,
                      layout_text(FontFamily::Proportional, 12, selected ? palette::TEXT : palette::TEXT_MUTED,
                                  std::string(entry.label)),
                      ImVec2(x0 + 44, t + 48));
    }

    // The settings entry sits 48 pixels above the rail's bottom, which leaves room for the version
    // line centred at y1 - 24.
    const Rect settings{x0 + 8, y1 - 112, x0 + 80, y1 - 48};
    const Interaction it = interact(settings, "nav-settings");
    if (it.hovered) painter.fill_rect(settings, 6, hover_fill);
    if (it.keyboard_focus) paint_focus_ring(painter, settings, 4);
    paint_icon(painter, x0 + 44, y1 - 88, IconKind::Gear, palette::TEXT_MUTED);
    paint_centred(painter, layout_text(FontFamily::Proportional, 12, palette::TEXT_MUTED, "Settings"),
                  ImVec2(x0 + 44, y1 - 64));
    // Unlike the nav entries, this click is read after painting, and it opens the settings rather
    // than changing the page.
    if (it.clicked) app.settings_open = true;

    paint_centred(painter,
                  layout_text(FontFamily::Proportional, 10, {101, 114, 127, 179},
                              fmt::format("Launcher {}", build::launcher_version)),
                  ImVec2(x0 + 44, y1 - 24));
}

void paint_title_bar(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& bar, double now) {
    const float x0 = bar.x0, y0 = bar.y0, x1 = bar.x1;
    // The vertical centre of the 64-pixel bar, shared by the crest, wordmark, pill and buttons.
    const float cy = y0 + 32;

    // The whole strip moves the window; the chrome buttons drawn later over it
    // take the presses inside their own rectangles.
    interact(bar, "title-bar-drag", true, false, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    // A move starts only while the strip is the active item and the left button drags, so a plain
    // click on it moves nothing.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) gui.start_move();

    painter.fill_rect(bar, 0, {4, 11, 19, 190});
    painter.line(ImVec2(x0, y0 + 64), ImVec2(x1, y0 + 64), 1.0f, palette::LINE);

    const ImVec2 crest_centre(x0 + 44, cy);
    painter.circle_filled(crest_centre, 30, at_alpha(palette::BLUE, 10));
    painter.circle_filled(crest_centre, 24, at_alpha(palette::BLUE, 18));
    painter.image(app.crest_texture, {x0 + 20, cy - 24, x0 + 68, cy + 24}, ImVec2(0, 0), ImVec2(1, 1),
                  rgb(255, 255, 255));

    TextLayout wordmark = layout_text(FontFamily::Display, 24, palette::GOLD, "MARIVOLTBRONDAL");
    const float top = cy - wordmark.extent.y * 0.5f;
    // The wordmark is painted three times, 2, 1 and 0 pixels lower, so a dark shadow and a brown
    // edge show beneath the gold.
    for (const auto& [offset, colour] : {std::pair{2.0f, Colour{0, 0, 0, 170}}, std::pair{1.0f, rgb(120, 88, 36)},
                                         std::pair{0.0f, palette::GOLD}}) {
        wordmark.colour = colour;
        wordmark.paint(painter, ImVec2(x0 + 80, top + offset));
    }
    paint_tag_pill(painter, x0 + 80 + wordmark.extent.x + 12, cy, "ALPHA", palette::GOLD, true);

    // Close is inset 12 from the right edge; minimize sits 4 to its left; help leaves a 16-pixel
    // gap, in which the separator at x1 - 88 is drawn.
    const Rect close{x1 - 44, cy - 16, x1 - 12, cy + 16};
    const Rect minimize{x1 - 80, cy - 16, x1 - 48, cy + 16};
    const Rect help{x1 - 128, cy - 16, x1 - 96, cy + 16};

    // The pill's right edge is 16 pixels left of the help button, and its width follows its text.
    paint_status_pill(app, painter, x1 - 144, cy);
    if (chrome_button(painter, help, ChromeButton::Help).clicked)
        app.show_toast(std::string(help_toast_text), now, 4.0);
    painter.line(ImVec2(x1 - 88, cy - 8), ImVec2(x1 - 88, cy + 8), 1.0f, palette::LINE);
    if (chrome_button(painter, minimize, ChromeButton::Minimize).clicked) gui.minimize();
    if (chrome_button(painter, close, ChromeButton::Close).clicked) gui.close();
}

StatusPillLook status_pill_look(const LauncherApp& app) {
    // A known status shows the latest version; without one, only an interrupted phase counts as
    // the server being unreachable, and any other phase is still connecting.
    if (app.status) return {fmt::format("Live  \u00b7  Version {}", app.status->latest.value), palette::SUCCESS};
    if (app.phase != Phase::Interrupted) return {"Connecting\u2026", palette::TEXT_MUTED};
    return {"Update server unreachable", palette::DANGER};
}

Rect paint_status_pill(const LauncherApp& app, const Painter& painter, float right, float centre_y) {
    const StatusPillLook look = status_pill_look(app);
    const TextLayout text = layout_text(FontFamily::Proportional, 12, palette::TEXT, look.text);
    // Width is the text plus 40: the dot's centre is 16 in, the text starts at 28, and 12 pixels
    // follow it.
    const float left = right - text.extent.x - 40;
    const Rect box{left, centre_y - 14, right, centre_y + 14};
    painter.fill_rect(box, 14, palette::SHADE_PANEL);
    painter.stroke_rect_inside(box, 14, 1.0f, palette::LINE);
    // Scales a channel to a quarter, rounded: 200 becomes 50.
    auto quarter = [](std::uint8_t c) { return static_cast<std::uint8_t>(c * 0.25f + 0.5f); };
    const ImVec2 dot(left + 16, centre_y);
    // A faint halo of radius 6 behind the solid dot of radius 3, both in the look's colour.
    painter.circle_filled(dot, 6, {quarter(look.dot.r), quarter(look.dot.g), quarter(look.dot.b), 64});
    painter.circle_filled(dot, 3, look.dot);
    text.paint(painter, ImVec2(left + 28, centre_y - text.extent.y * 0.5f));
    return box;
}

Interaction chrome_button(const Painter& painter, const Rect& r, ChromeButton button) {
    const std::string id(chrome_button_id(button));
    const Interaction it = interact(r, id.c_str(), true, false);
    const bool close = button == ChromeButton::Close;
    // Being held takes precedence over hover and focus; the close button uses red tones for both
    // states.
    if (it.held)
        painter.fill_rect(r, 4, close ? rgb(170, 60, 62) : palette::SURFACE_ACTIVE);
    else if (it.hovered || it.keyboard_focus)
        painter.fill_rect(r, 4, close ? palette::DANGER : palette::SURFACE);
    if (it.keyboard_focus) paint_focus_ring(painter, r, 4);

    const Colour glyph = it.hovered || it.keyboard_focus ? palette::TEXT : palette::STEEL;
    const ImVec2 c = r.centre();
    switch (button) {
        case ChromeButton::Help: {
            painter.circle_stroke(c, 8, 1.0f, glyph);
            const TextLayout mark = layout_text(FontFamily::Bold, 12, glyph, "?");
            mark.paint(painter, ImVec2(c.x - mark.extent.x * 0.5f, c.y - mark.extent.y * 0.5f));
            break;
        }
        case ChromeButton::Minimize: painter.line(ImVec2(c.x - 5, c.y), ImVec2(c.x + 5, c.y), 1.5f, glyph); break;
        case ChromeButton::Close:
            painter.line(ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 5, c.y + 5), 1.5f, glyph);
            painter.line(ImVec2(c.x - 5, c.y + 5), ImVec2(c.x + 5, c.y - 5), 1.5f, glyph);
            break;
    }
    // The tooltip follows mouse hover only, not keyboard focus.
    if (it.hovered) ImGui::SetTooltip("%s", std::string(chrome_button_tooltip(button)).c_str());
    return it;
}

float paint_section_heading(const Painter& painter, float x, float y, std::string_view kicker,
                            std::string_view title, std::string_view subtitle) {
    bold_label(std::string(kicker), palette::GOLD).paint(painter, ImVec2(x, y));
    layout_text(FontFamily::Display, 32, palette::TEXT, std::string(title)).paint(painter, ImVec2(x, y + 20));
    layout_text(FontFamily::Proportional, 14, palette::TEXT_SECONDARY, std::string(subtitle))
        .paint(painter, ImVec2(x, y + 68));
    // Kicker at y, a 32-pixel title at y + 20 and the subtitle at y + 68; the caller's content
    // starts at the returned y + 104.
    return y + 104;
}

}  // namespace mb
