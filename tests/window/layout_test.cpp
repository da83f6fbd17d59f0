// Where the parts of the window stand: regions, the Home page, the news cards,
// picture crops.

#include <gtest/gtest.h>

#include "launcher/window/frame.hpp"
#include "launcher/window/news.hpp"
#include "launcher/window/pages.hpp"

namespace mb {
namespace {

TEST(LayoutTest, RegionsOfTheDefaultWindow) {
    const FrameLayout layout = frame_layout({0, 0, 1120, 740});
    EXPECT_EQ(layout.title_bar, (Rect{0, 0, 1120, 64}));
    EXPECT_EQ(layout.rail, (Rect{0, 64, 88, 740}));
    EXPECT_EQ(layout.play_panel, (Rect{88, 612, 1120, 740}));
    EXPECT_EQ(layout.content, (Rect{112, 88, 1096, 588}));
    // Regions follow the root region wherever it stands.
    EXPECT_EQ(frame_layout({10, 20, 1130, 760}).content, (Rect{122, 108, 1106, 608}));
}

TEST(LayoutTest, HomePageOfTheDefaultWindow) {
    const HomeLayout home = home_layout({112, 88, 1096, 588});
    EXPECT_EQ(home.left_right - 112, 696);
    EXPECT_FLOAT_EQ(home.news_area.y0, 296.75f);
    EXPECT_EQ(home.news_area, (Rect{112, 296.75f, 808, 588}));
    EXPECT_EQ(home.hero_button, (Rect{112, 244.75f, 296, 280.75f}));
    EXPECT_EQ(home.subtitle_wrap, 440);
    EXPECT_EQ(home.whats_new, (Rect{824, 88, 1096, 500}));
    EXPECT_EQ(home.community, (Rect{824, 516, 1096, 588}));
    // The cards area holds two 16:9 pictures over 100 points of text exactly.
    const NewsCardGeometry card = news_card_geometry(home.news_area, 1);
    EXPECT_FLOAT_EQ(card.picture_height, 340.0f * 9 / 16);
    EXPECT_FLOAT_EQ(card.base + 100, 588);
}

TEST(NewsCardTest, TwoCardsWithASixteenPointGap) {
    const Rect area{100, 200, 916, 700};
    const NewsCardGeometry first = news_card_geometry(area, 0);
    const NewsCardGeometry second = news_card_geometry(area, 1);
    EXPECT_EQ(first.card, (Rect{100, 200, 500, 700}));
    EXPECT_EQ(second.card, (Rect{516, 200, 916, 700}));
    // Tall enough: 16:9. Shorter: the picture gives way to 100 points of text.
    EXPECT_FLOAT_EQ(first.picture_height, 225);
    EXPECT_FLOAT_EQ(news_card_geometry({100, 200, 916, 500}, 0).picture_height, 200);
}

TEST(NewsCardTest, ExcerptRowsFollowTheHeightBelowThePicture) {
    const std::pair<float, std::size_t> cases[] = {
        {40, 1}, {71.9f, 1}, {100, 1}, {107.9f, 1}, {108, 2}, {125.9f, 2}, {126, 3}, {500, 3}};
    for (const auto& [height, rows] : cases) EXPECT_EQ(excerpt_row_limit(height), rows) << height;
    // On the Home page of the default window one row fits, on the News page two.
    EXPECT_EQ(news_card_geometry({112, 296.75f, 808, 588}, 0).excerpt_rows, 1u);
    EXPECT_EQ(news_card_geometry({112, 192, 1096, 588}, 0).excerpt_rows, 2u);
}

TEST(CropTest, CoverCropsTheLongerSideEquallyAndZooms) {
    const UvRect wide = cover_uv(1600, 900, 400, 400);  // square out of a wide picture
    EXPECT_FLOAT_EQ(wide.uv0.x, 0.5f - 0.28125f);
    EXPECT_FLOAT_EQ(wide.uv1.x, 0.5f + 0.28125f);
    EXPECT_FLOAT_EQ(wide.uv0.y, 0);
    EXPECT_FLOAT_EQ(wide.uv1.y, 1);
    const UvRect zoomed = cover_uv(1600, 900, 1600, 900, 1.05f);
    EXPECT_FLOAT_EQ(zoomed.uv1.x - zoomed.uv0.x, 1 / 1.05f);
    EXPECT_FLOAT_EQ(zoomed.uv0.y + zoomed.uv1.y, 1);
}

TEST(CropTest, BackgroundKeepsTheMiddleBandOrCutsMostlyOnTheLeft) {
    // Wider window than picture: full width, the middle of the height.
    const UvRect band = background_crop(1000, 1000, 2000, 1000);
    EXPECT_FLOAT_EQ(band.uv0.x, 0);
    EXPECT_FLOAT_EQ(band.uv1.x, 1);
    EXPECT_FLOAT_EQ(band.uv0.y, 0.25f);
    EXPECT_FLOAT_EQ(band.uv1.y, 0.75f);
    // Narrower: full height; of the 50 % that does not fit, 85 % goes on the left.
    const UvRect cut = background_crop(2000, 1000, 1000, 1000);
    EXPECT_FLOAT_EQ(cut.uv0.y, 0);
    EXPECT_FLOAT_EQ(cut.uv1.y, 1);
    EXPECT_FLOAT_EQ(cut.uv0.x, 0.425f);
    EXPECT_FLOAT_EQ(cut.uv1.x, 0.925f);
}

}  // namespace
}  // namespace mb
