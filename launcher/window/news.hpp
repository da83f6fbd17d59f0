#pragma once
// Sample content built into the program: two news articles shown as cards and
// in the article window, the release notes, and the community card.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "launcher/window/app.hpp"
#include "launcher/window/painting.hpp"

namespace mb {

class Gui;

struct NewsArticle {
    std::string_view tag;    // short upper-case category
    std::string_view date;   // "20 NOV"
    std::string_view title;  // also the article window's title
    std::string_view excerpt;
    std::string_view body;
    Colour accent;  // the tag pill and the window's tag line
};

std::span<const NewsArticle, 2> news_articles();
// Article 0 shows the item picture, article 1 "guild-war".
const Texture& article_picture(const LauncherApp& app, std::size_t index);

struct ReleaseHighlight {
    std::string_view title;
    std::string_view text;
};
std::span<const ReleaseHighlight, 5> release_highlights();
std::span<const std::string_view, 2> release_fixes();

// Where the community card sends the user.
inline constexpr std::string_view community_invite_url = "https://discord.gg/marivoltbrondal";

// Where card `index` (0 or 1) of a cards area stands and how much of it the
// picture and the excerpt take.
struct NewsCardGeometry {
    Rect card;
    float picture_height = 0;
    float base = 0;  // bottom of the picture
    std::size_t excerpt_rows = 1;
};
NewsCardGeometry news_card_geometry(const Rect& area, std::size_t index);
// The excerpt's row limit: one row per 18 points below the first 72, 1 to 3.
std::size_t excerpt_row_limit(float text_height);

// The texture's sub-rectangle that covers a rectangle of that size without
// distortion (centred, the longer side cut equally), zoomed in by `zoom`.
struct UvRect {
    ImVec2 uv0, uv1;
};
UvRect cover_uv(float texture_width, float texture_height, float width, float height, float zoom = 1.0f);

// The two cards side by side in `area`; a click opens the article window.
void news_cards(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& area);

// The article window's content.
void article_window(const NewsArticle& article, const LauncherApp& app, std::size_t index);

// The Patches page's scroll area content, and its rows.
void release_notes_panel();
void highlight_row(std::string_view title, std::string_view text);
void bullet_row(std::string_view text);

// The card that opens the community invite in the browser.
void community_card(Gui& gui, const Painter& painter, const Rect& r);

}  // namespace mb
