/*
 * Lays out and paints the launcher's pages over a shared background. paint_page picks the page
 * from app.page. The home page places its parts through home_layout, and the news and patches
 * pages put their content under a section heading. Pages change app state only on clicks:
 * open_article for the hero button and the news cards, and page for the what's-new card's button.
 * Most painting goes straight through the Painter, while the release notes sit in an ImGui child
 * window so they can scroll.
 */
#include "launcher/window/pages.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "launcher/window/chrome.hpp"
#include "launcher/window/gui.hpp"

namespace mb {

namespace {

constexpr Colour highlight_line{16, 18, 20, 20};

// The shared look of the patches panel and the what's-new card: a rounded fill, a faint top
// highlight and a border inside the edge.
void paint_raised_panel(const Painter& painter, const Rect& r, Colour fill) {
    painter.fill_rect(r, 6, fill);
    painter.line(ImVec2(r.x0 + 7, r.y0 + 1.5f), ImVec2(r.x1 - 7, r.y0 + 1.5f), 1.0f, highlight_line);
    painter.stroke_rect_inside(r, 6, 1.0f, palette::LINE);
}

}  // namespace

// Crops the background so it fills the window without distortion. A wider window keeps the full
// width and cuts top and bottom equally: a 1920×1080 image (1.78) in a 2.0 window keeps s = 0.889,
// so v runs 0.056 to 0.944. A narrower window cuts the sides unevenly, taking 85% of the cut from
// the left: at 1.5, s = 0.844 and k = 0.85 × 0.156 ≈ 0.133, so u runs 0.133 to 0.977. A zero size
// shows the whole image.
UvRect background_crop(float image_width, float image_height, float window_width, float window_height) {
    if (!(image_width > 0 && image_height > 0 && window_width > 0 && window_height > 0))
        return {ImVec2(0, 0), ImVec2(1, 1)};
    const float image_aspect = image_width / image_height;
    const float window_aspect = window_width / window_height;
    if (window_aspect > image_aspect) {
        const float s = image_aspect / window_aspect;
        return {ImVec2(0, 0.5f - s / 2), ImVec2(1, 0.5f + s / 2)};
    }
    const float s = window_aspect / image_aspect;
    const float k = 0.85f * (1 - s);
    return {ImVec2(k, 0), ImVec2(k + s, 1)};
}

void paint_background(const LauncherApp& app, const Painter& painter, const Rect& root) {
    const Texture& picture = app.background_texture;
    const UvRect crop = background_crop(static_cast<float>(picture.width), static_cast<float>(picture.height),
                                       root.width(), root.height());
    painter.image(picture, root, crop.uv0, crop.uv1, rgb(255, 255, 255));
    // Over the picture come a faint dark veil and a fade from the left across two thirds of the
    // width. Then a fade darkens the lower 58%, and a softer fade comes down from the top over 160
    // points.
    painter.fill_rect(root, 0, {1, 3, 6, 56});
    const float w = root.width(), h = root.height();
    paint_gradient_rect(painter, {root.x0, root.y0, root.x0 + 0.66f * w, root.y1}, palette::SHADE_DEEP,
                        palette::TRANSPARENT, true);
    paint_gradient_rect(painter, {root.x0, root.y0 + 0.42f * h, root.x1, root.y1}, palette::TRANSPARENT,
                        palette::SHADE_DEEP, false);
    paint_gradient_rect(painter, {root.x0, root.y0, root.x1, root.y0 + 160}, palette::SHADE_SOFT,
                        palette::TRANSPARENT, false);
}

// Reserves a 272-point right column with a 16-point gutter. The news area is 100 points plus one
// card's 16:9 picture height, so news_card_geometry gets the full picture and 100 points under it.
// For example, content 1200 wide gives w 912, cards 448 wide, pictures 252 tall and a news area
// 352 tall. The hero button sits 16 points above that area and is 36 points tall.
HomeLayout home_layout(const Rect& content) {
    const auto [cl, ct, cr, cb] = content;
    HomeLayout layout;
    layout.right_column = {cr - 272, ct, cr, cb};
    layout.left_right = cr - 288;
    const float w = layout.left_right - cl;
    const float nt = cb - 100 - ((w - 16) / 2) * 9 / 16;
    layout.news_area = {cl, nt, layout.left_right, cb};
    layout.hero_button = {cl, nt - 52, cl + 184, nt - 16};
    layout.subtitle_wrap = std::min(0.66f * w, 440.0f);
    // The right column splits into the what's-new card and a 72-point community card, 16 points
    // apart.
    layout.whats_new = {cr - 272, ct, cr, cb - 88};
    layout.community = {cr - 272, cb - 72, cr, cb};
    return layout;
}

void paint_page(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& content) {
    // Any page other than Patches and News paints the home page.
    switch (app.page) {
        case Page::Patches: paint_patches_page(app, gui, painter, content); break;
        case Page::News: paint_news_page(app, gui, painter, content); break;
        default: paint_home_page(app, gui, painter, content); break;
    }
}

void paint_home_page(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& content) {
    const float cl = content.x0, ct = content.y0;
    const HomeLayout layout = home_layout(content);

    bold_label("ALPHA PREVIEW  \u00b7  A CLASSIC WORLD, A NEW CHAPTER", palette::GOLD).paint(painter, ImVec2(cl, ct + 4));

    // The headline is laid out once per colour. Their joined text is also laid out in translucent
    // black and painted 2 points lower first, as a shadow under both parts. The gold part starts
    // where the first part's width ends.
    TextLayout lead = layout_text(FontFamily::Display, 40, palette::TEXT, "The legends ");
    TextLayout accent = layout_text(FontFamily::Display, 40, palette::GOLD, "return.");
    layout_text(FontFamily::Display, 40, {0, 0, 0, 150}, lead.text + accent.text).paint(painter, ImVec2(cl, ct + 26));
    lead.paint(painter, ImVec2(cl, ct + 24));
    accent.paint(painter, ImVec2(cl + lead.extent.x, ct + 24));

    paint_wrapped_text(painter, cl, ct + 84,
                       "Rediscover the world you remember in MarivoltBrondal and forge the story that comes next. "
                       "The alpha realm is open.",
                       14, palette::TEXT_SECONDARY, layout.subtitle_wrap);

    const ButtonLook hero{FontFamily::Proportional, 12, palette::TEXT, palette::SHADE_PANEL, {87, 101, 113, 153}, 4};
    // A click opens article 0.
    if (placed_button(layout.hero_button, "Explore the Sanctum  \u203a##hero", hero)) app.open_article = 0;

    news_cards(app, gui, painter, layout.news_area);
    paint_whats_new_card(app, painter, layout.whats_new);
    community_card(gui, painter, layout.community);
}

void paint_news_page(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& content) {
    const float hy = paint_section_heading(painter, content.x0, content.y0, "FROM THE REALM", "Latest news",
                                           "Alpha updates, loot, quests, and everything between.");
    // hy is where the heading ends, and the cards take the rest of the content.
    news_cards(app, gui, painter, {content.x0, hy, content.x1, content.y1});
}

void paint_patches_page(LauncherApp&, Gui&, const Painter& painter, const Rect& content) {
    const float hy = paint_section_heading(painter, content.x0, content.y0, "DEVELOPMENT JOURNAL", "Patch notes",
                                           "Version 1021   /   21 November   /   Alpha content update");
    const Rect panel{content.x0, hy, content.x1, content.y1};
    paint_raised_panel(painter, panel, {9, 22, 36, 225});
    const Rect inner = panel.shrink(24);
    // Stops when the padding leaves no room, since ImGui reads a zero child size as filling the
    // remaining space.
    if (inner.width() <= 0 || inner.height() <= 0) return;
    ImGui::SetCursorScreenPos(inner.min());
    if (ImGui::BeginChild("release-notes", inner.size(), false)) release_notes_panel();
    // EndChild is called whatever BeginChild returned, as ImGui requires.
    ImGui::EndChild();
}

void paint_whats_new_card(LauncherApp& app, const Painter& painter, const Rect& card) {
    const float x = card.x0, y = card.y0, cr = card.x1, b = card.y1;
    paint_raised_panel(painter, card, {9, 23, 37, 232});
    bold_label("WHAT'S NEW", palette::TEXT_MUTED).paint(painter, ImVec2(x + 16, y + 16));
    layout_text(FontFamily::Display, 24, palette::TEXT, "Patch 1021").paint(painter, ImVec2(x + 16, y + 34));
    const Rect date = paint_tag_pill(painter, x + 16, y + 84, "21 NOV", palette::STEEL, false);
    paint_tag_pill(painter, date.x1 + 8, y + 84, "CONTENT UPDATE", palette::GOLD, true);
    painter.line(ImVec2(x + 16, y + 108), ImVec2(cr - 16, y + 108), 1.0f, palette::LINE);

    const auto highlights = release_highlights();
    // Only the first three of the five highlights are shown, in rows 68 points apart starting 124
    // below the top: at y+124, y+192 and y+260.
    for (std::size_t j = 0; j < 3; ++j) {
        const float ry = y + 124 + 68 * static_cast<float>(j);
        // A diamond 8 points across, centred at (x + 20, ry + 10), marks each row.
        const ImVec2 diamond[] = {{x + 20, ry + 6}, {x + 24, ry + 10}, {x + 20, ry + 14}, {x + 16, ry + 10}};
        painter.list->AddConvexPolyFilled(diamond, 4, painter.colour(palette::BLUE));
        layout_text(FontFamily::Proportional, 14, palette::TEXT, std::string(highlights[j].title))
            .paint(painter, ImVec2(x + 32, ry));
        paint_wrapped_text(painter, x + 32, ry + 24, highlights[j].text, 12, palette::TEXT_MUTED, card.width() - 48);
    }

    const ButtonLook look{FontFamily::Proportional, 12, palette::BLUE, {15, 37, 55, 220}, palette::LINE, 4};
    if (placed_button({x + 16, b - 48, cr - 16, b - 16}, "Read full patch notes  \u203a##whats-new", look))
        app.page = Page::Patches;  // drawn from the next frame on
}

void paint_window_outline(const Painter& painter, const Rect& root) {
    painter.stroke_rect_inside(root, 0, 1.0f, palette::LINE);
}

}  // namespace mb
