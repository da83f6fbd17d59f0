#pragma once
// The background picture with its veils, and the Home, News and Patches pages
// inside the content area.

#include "launcher/window/app.hpp"
#include "launcher/window/news.hpp"
#include "launcher/window/painting.hpp"

namespace mb {

class Gui;

// The part of the background picture that covers the window without
// distortion: the middle band of its height when the window is wider, else its
// full height with 85 % of the surplus width cut on the left, 15 % on the right.
UvRect background_crop(float image_width, float image_height, float window_width, float window_height);

void paint_background(const LauncherApp& app, const Painter& painter, const Rect& root);

// The Home page's places, from the content area.
struct HomeLayout {
    Rect right_column;  // 272 wide at the right
    float left_right = 0;  // right edge of the left column, 16 left of the right column
    Rect news_area;     // two 16:9 cards over 100 points of text, at the bottom of the left column
    Rect hero_button;
    float subtitle_wrap = 0;
    Rect whats_new;
    Rect community;
};
HomeLayout home_layout(const Rect& content);

// The page `page` chooses: Patches, News, anything else Home.
void paint_page(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& content);
void paint_home_page(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& content);
void paint_news_page(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& content);
void paint_patches_page(LauncherApp& app, Gui& gui, const Painter& painter, const Rect& content);
void paint_whats_new_card(LauncherApp& app, const Painter& painter, const Rect& card);

// A one-point outline around the whole window, after the play panel.
void paint_window_outline(const Painter& painter, const Rect& root);

}  // namespace mb
