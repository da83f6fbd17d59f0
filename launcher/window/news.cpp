/*
 * Holds the built-in sample news, release notes and community card, and paints them. The card
 * functions lay out each card from news_card_geometry, crop its picture with cover_uv and animate
 * a highlight from hover or keyboard focus. The article window and the release-notes panel instead
 * let ImGui's own text flow place their content. A click on a card writes its index to the app's
 * open_article, and a click on the community card hands the invite address to the Gui. The order
 * of the articles matters: article_picture pairs index 0 with the item texture and any other index
 * with the guild-war texture.
 */
#include "launcher/window/news.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "launcher/window/gui.hpp"

namespace mb {

namespace {

// Two articles, a count fixed by the span news_articles returns; card indices and open_article
// index into this table.
constexpr std::array<NewsArticle, 2> articles{{
    {
        "LOOT",
        "20 NOV",
        "Rare drops now glow",
        "Every rare drop now lands in a pool of moonlight, so a prized item never goes unseen in the thick of a "
        "battle.",
        "Every rare drop now lands in a pool of pale moonlight that stays until the item is picked up, so a prized "
        "find never goes unseen in the thick of a battle. Drop rates were rebalanced with it: bosses of the alpha "
        "realm give rare items more often, while common monsters share less of the loot than before.",
        rgb(93, 190, 245),
    },
    {
        "QUESTS",
        "18 NOV",
        "Quests, reworked",
        "Quest chains have been rewritten with clearer steps, fewer detours and rewards that match the effort asked.",
        "Quest chains have been rewritten from the first step to the last: each step now says where to go and what "
        "to bring, detours are gone, and rewards match the effort asked. Tell us what still feels unclear or unfair "
        "in the alpha channels.",
        rgb(218, 185, 111),
    },
}};

// The patches panel lists all five of these, while the what's-new card shows only the first three.
constexpr std::array<ReleaseHighlight, 5> highlights{{
    {"Quests, reworked", "Clearer steps and fairer rewards in every chain."},
    {"One VIP for everyone", "A single VIP tier with every perk included."},
    {"New drop rates", "Moon blades and star rings drop at the alpha rate."},
    {"Loot-o-meter", "A running tally of every drop and pickup."},
    {"Moonlight pools", "Rare drops rest in a pool of light where they fall."},
}};

constexpr std::array<std::string_view, 2> fixes{
    "Quest markers stay in sync after reconnecting to the realm.",
    "A warehouse tooltip no longer stays visible after closing the window.",
};

// A faint, almost transparent line painted just under a card's top edge as a highlight.
constexpr Colour highlight_line{16, 18, 20, 20};

// Pushes font, colour and a wrap position of 0, which ImGui takes as the right edge of the current
// window, then pops them in reverse order so the style stacks end as they were.
void wrapped_text(FontFamily family, float size, Colour colour, std::string_view text) {
    ImGui::PushFont(find_font(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// Mixes each channel on its own and rounds: from 39 to 116 at t 0.5 gives 39 + 77 × 0.5 = 77.5,
// rounded to 78. The clamp keeps a t outside 0 to 1 inside the byte range.
Colour lerp_colour(Colour a, Colour b, float t) {
    auto mix = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::clamp(std::round(x + (y - x) * t), 0.0f, 255.0f));
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// Paints in two layers. First come the shade, the top highlight and the plain border. Then the
// picture, the fade, the pills and the texts follow. Last comes a second border whose colour
// follows the highlight, so it lies over the picture.
void paint_news_card(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& area, std::size_t index) {
    const NewsArticle& article = articles[index];
    const NewsCardGeometry geometry = news_card_geometry(area, index);
    const Rect& card = geometry.card;
    // The page is part of the ID, so the same card on the Home and the News page keeps its own
    // interaction and animation state.
    const std::string id = fmt::format("news-card-{}-{}", static_cast<int>(app.page), index);
    const Interaction it = interact(card, id.c_str());
    // t comes from animate_bool and is used below as a 0-to-1 blend for the zoom, brightness,
    // label colour and border.
    const float t = animate_bool(gui, (id + "-highlight").c_str(), it.hovered || it.keyboard_focus, 0.18f);

    painter.fill_rect(card, 6, palette::CARD_SHADE);
    painter.line(ImVec2(card.x0 + 7, card.y0 + 1.5f), ImVec2(card.x1 - 7, card.y0 + 1.5f), 1.0f, highlight_line);
    painter.stroke_rect_inside(card, 6, 1.0f, palette::LINE);

    const float h = geometry.picture_height;
    const float base = geometry.base;
    const Rect picture{card.x0, card.y0, card.x1, base};
    const Texture& texture = article_picture(app, index);
    // The picture is skipped when the card leaves no height for it or the texture has no size.
    if (h > 0 && texture.width > 0 && texture.height > 0) {
        // The zoom grows from 1 to 1.05 with t, so a highlighted picture shows a crop about 5%
        // smaller and seems to move closer.
        const UvRect uv = cover_uv(static_cast<float>(texture.width), static_cast<float>(texture.height),
                                   picture.width(), h, 1.0f + 0.05f * t);
        // The tint runs from grey 212 at t 0 to 255 at t 1, brightening the picture as the card is
        // highlighted.
        const auto grey = static_cast<std::uint8_t>(212 + std::floor(43 * t));
        painter.image(texture, picture, uv.uv0, uv.uv1, rgb(grey, grey, grey));
    }
    // Fades the lowest 40% of the picture into the card's shade, so the picture blends into the
    // plain area where the pills and title sit.
    paint_gradient_rect(painter, {card.x0, base - 0.4f * h, card.x1, base}, palette::TRANSPARENT,
                        palette::CARD_SHADE, false);

    const Rect tag = paint_tag_pill(painter, card.x0 + 16, base + 22, article.tag, article.accent, true);
    paint_tag_pill(painter, tag.x1 + 8, base + 22, article.date, palette::STEEL, false);

    // The label switches to blue once the highlight is past halfway. It sits 16 points from the
    // right edge and is centred on the pill line at base + 22.
    const TextLayout read = layout_text(FontFamily::Proportional, 12, t > 0.5f ? palette::BLUE : palette::TEXT_MUTED,
                                        "Read  \u203a");
    read.paint(painter, ImVec2(card.x1 - 16 - read.extent.x, base + 22 - read.extent.y * 0.5f));

    layout_text(FontFamily::Bold, 16, palette::TEXT, std::string(article.title))
        .paint(painter, ImVec2(card.x0 + 16, base + 44));

    ImFont* excerpt_font = find_font(FontFamily::Proportional, 12);
    // Wraps the excerpt to the card width less 16 points on each side, keeping at most
    // geometry.excerpt_rows rows. The rows are then joined with newlines into one layout.
    const auto rows = wrap_rows(excerpt_font, 12, article.excerpt, card.width() - 32, geometry.excerpt_rows);
    if (!rows.empty()) {
        std::string text;
        for (const auto& row : rows) text += (text.empty() ? "" : "\n") + row;
        layout_text(FontFamily::Proportional, 12, palette::TEXT_MUTED, std::move(text))
            .paint(painter, ImVec2(card.x0 + 16, base + 70));
    }

    painter.stroke_rect_inside(card, 6, 1.0f, lerp_colour({39, 65, 88, 255}, {116, 135, 150, 204}, t));
    if (it.keyboard_focus) paint_focus_ring(painter, card, 4);
    // A click only records the index in app.open_article.
    if (it.clicked) app.open_article = index;
}

}  // namespace

std::span<const NewsArticle, 2> news_articles() { return articles; }

// Any index other than 0 gets the guild-war texture.
const Texture& article_picture(const LauncherApp& app, std::size_t index) {
    return index == 0 ? app.item_texture : app.guild_war_texture;
}

std::span<const ReleaseHighlight, 5> release_highlights() { return highlights; }
std::span<const std::string_view, 2> release_fixes() { return fixes; }

// For example, text_height 150 gives trunc(78 / 18) = 4, clamped to 3, and 100 gives 1. Anything
// below 90, negative heights included, also ends at 1 through the clamp.
std::size_t excerpt_row_limit(float text_height) {
    const float rows = std::trunc((text_height - 72) / 18);
    return static_cast<std::size_t>(std::clamp(rows, 1.0f, 3.0f));
}

// Splits the area into two columns with a 16-point gap: width 656 gives w 320, and card 1 starts
// 336 points in. The picture is 16:9 of the width, 180 here, unless that would leave under 100
// points below it. The excerpt rows come from what remains under base.
NewsCardGeometry news_card_geometry(const Rect& area, std::size_t index) {
    const float w = (area.width() - 16) / 2;
    const float left = area.x0 + static_cast<float>(index) * (w + 16);
    NewsCardGeometry geometry;
    geometry.card = {left, area.y0, left + w, area.y1};
    geometry.picture_height = std::min(w * 9 / 16, area.height() - 100);
    geometry.base = area.y0 + geometry.picture_height;
    geometry.excerpt_rows = excerpt_row_limit(area.y1 - geometry.base);
    return geometry;
}

// Cuts the side that is relatively longer in the texture. A 1000×1000 texture over 320×180 (aspect
// 1.78) keeps u 1 and v 1 / 1.78 ≈ 0.5625, so v runs 0.219 to 0.781. If any size is zero, the full
// texture is kept. zoom then shrinks both spans around the centre, and a zoom of 0 or less is
// ignored.
UvRect cover_uv(float texture_width, float texture_height, float width, float height, float zoom) {
    float u = 1, v = 1;
    if (width > 0 && height > 0 && texture_width > 0 && texture_height > 0) {
        const float texture_aspect = texture_width / texture_height;
        const float aspect = width / height;
        if (texture_aspect > aspect)
            u = aspect / texture_aspect;
        else
            v = texture_aspect / aspect;
    }
    if (zoom > 0) {
        u /= zoom;
        v /= zoom;
    }
    return {ImVec2(0.5f - u / 2, 0.5f - v / 2), ImVec2(0.5f + u / 2, 0.5f + v / 2)};
}

void news_cards(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& area) {
    for (std::size_t i = 0; i < articles.size(); ++i) paint_news_card(app, gui, painter, area, i);
}

// Pictures are shown at most 496 points wide: a 992-pixel-wide picture is halved, while a
// 400-pixel one keeps its size.
void article_window(const NewsArticle& article, const LauncherApp& app, std::size_t index) {
    coloured_text(FontFamily::Proportional, 12, article.accent, fmt::format("{}  /  {}", article.tag, article.date));
    const Texture& picture = article_picture(app, index);
    // ImGui::Image is only called when the texture has an id as well as a size.
    if (picture.id && picture.width > 0 && picture.height > 0) {
        const float scale = std::min(1.0f, 496.0f / static_cast<float>(picture.width));  // never enlarged
        ImGui::Image(picture.id, ImVec2(static_cast<float>(picture.width) * scale,
                                        static_cast<float>(picture.height) * scale));
    }
    ImGui::Dummy(ImVec2(0, 4));
    wrapped_text(FontFamily::Proportional, 14, palette::TEXT, article.body);
    ImGui::Dummy(ImVec2(0, 8));
    coloured_text(FontFamily::Proportional, 12, palette::TEXT_MUTED,
                  "Sample announcement until the real news is written.");
}

// Bullet, bold title and text share one line through SameLine. Only the text wraps, at the
// window's right edge.
void highlight_row(std::string_view title, std::string_view text) {
    coloured_text(FontFamily::Proportional, default_font_size, palette::BLUE, "\u2022");
    ImGui::SameLine();
    coloured_text(FontFamily::Bold, 14, palette::TEXT, title);
    ImGui::SameLine();
    wrapped_text(FontFamily::Proportional, 14, palette::TEXT_MUTED, text);
}

void bullet_row(std::string_view text) {
    coloured_text(FontFamily::Proportional, default_font_size, palette::BLUE, "\u2022");
    ImGui::SameLine();
    wrapped_text(FontFamily::Proportional, 14, palette::TEXT, text);
}

// The sections are spaced with Dummy items, which move the layout cursor without drawing anything.
void release_notes_panel() {
    coloured_text(FontFamily::Proportional, 18, palette::GOLD, "Highlights");
    ImGui::Dummy(ImVec2(0, 4));
    for (const ReleaseHighlight& highlight : highlights) highlight_row(highlight.title, highlight.text);
    ImGui::Dummy(ImVec2(0, 16));
    coloured_text(FontFamily::Proportional, 18, palette::GOLD, "Fixes");
    ImGui::Dummy(ImVec2(0, 4));
    for (std::string_view fix : fixes) bullet_row(fix);
    ImGui::Dummy(ImVec2(0, 16));
    coloured_text(FontFamily::Proportional, 12, palette::TEXT_MUTED,
                  "Sample release notes until the real ones are written.");
}

// Unlike the news cards, this highlight switches at once instead of animating. While hovered or
// focused, the card gets a slightly brighter fill and an extra blue border.
void community_card(Gui& gui, const Painter& painter, const Rect& r) {
    const Interaction it = interact(r, "community-card");
    const bool highlight = it.hovered || it.keyboard_focus;
    painter.fill_rect(r, 6, highlight ? Colour{9, 24, 39, 240} : Colour{9, 23, 37, 232});
    painter.line(ImVec2(r.x0 + 7, r.y0 + 1.5f), ImVec2(r.x1 - 7, r.y0 + 1.5f), 1.0f, highlight_line);
    painter.stroke_rect_inside(r, 6, 1.0f, palette::LINE);
    if (highlight) painter.stroke_rect_inside(r, 6, 1.0f, {56, 114, 147, 153});
    if (it.keyboard_focus) paint_focus_ring(painter, r, 4);

    layout_text(FontFamily::Proportional, 14, palette::TEXT, "Join our Discord")
        .paint(painter, ImVec2(r.x0 + 16, r.y0 + 14));
    // The three lines meet at a point 16 points in from the top-right corner, drawing an arrow
    // that points up and to the right.
    const ImVec2 corner(r.x1 - 16, r.y0 + 16);
    painter.line(ImVec2(corner.x - 9, corner.y + 9), corner, 1.5f, palette::BLUE);
    painter.line(ImVec2(corner.x - 7, corner.y), corner, 1.5f, palette::BLUE);
    painter.line(ImVec2(corner.x, corner.y + 7), corner, 1.5f, palette::BLUE);
    layout_text(FontFamily::Proportional, 12, palette::TEXT_MUTED, "Guild recruitment \u00b7 updates \u00b7 support")
        .paint(painter, ImVec2(r.x0 + 16, r.y0 + 40));

    if (it.clicked) gui.open_url(std::string(community_invite_url));
}

}  // namespace mb
