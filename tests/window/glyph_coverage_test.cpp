// Every character the window draws has a glyph in the font it is drawn with:
// the real frame runs in every scene a person meets, and each character it
// draws is read back from the font atlas. Texts from outside (folder paths,
// the system's error texts) are written in Latin, Greek and Cyrillic. The
// arrow reads as an arrow beside the digits, judged from the atlas's pixels.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "launcher/window/arrow_glyph.hpp"
#include "launcher/window/fonts.hpp"
#include "tests/window/headless.hpp"
#include "tests/window/scenes.hpp"

namespace mb {
namespace {

using test::DrawnGlyph;
using test::HeadlessGui;

std::string font_name(const ImFont* font) { return font && font->ConfigData ? font->ConfigData->Name : "?"; }

// The scene after a few frames, so that windows have laid themselves out.
std::vector<DrawnGlyph> glyphs_of(HeadlessGui& gui, LauncherApp& app, const test::Scene& scene) {
    test::clear_scene(app);
    scene.set(app);
    for (int i = 0; i < 4; ++i) gui.frame(app, 0.05f, scene.pointer);
    return gui.drawn_glyphs();
}

TEST(GlyphCoverage, EveryCharacterOfEverySceneIsInItsFont) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    std::set<unsigned> drawn;
    for (const test::Scene& scene : test::window_scenes()) {
        const auto glyphs = glyphs_of(gui, *t.app, scene);
        EXPECT_GT(glyphs.size(), 100u) << scene.name << ": the scene's text was read";
        for (const DrawnGlyph& glyph : glyphs) {
            drawn.insert(glyph.codepoint);
            EXPECT_FALSE(glyph.stand_in) << scene.name << ": a character missing from " << font_name(glyph.font)
                                         << " in window " << glyph.window;
        }
    }
    // The reading sees what it is meant to see: the update's arrow, the
    // punctuation, and the outside texts' letters.
    for (unsigned c : {0x2192u, 0x00B7u, 0x2026u, 0x03A3u, 0x0418u, 0x0141u})
        EXPECT_TRUE(drawn.contains(c)) << fmt::format("U+{:04X} was not drawn", c);
}

TEST(GlyphCoverage, ThePendingUpdateDrawsItsArrowFromTheDetailFont) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    const test::Scene update{"update", [](LauncherApp& a) { a.phase = Phase::Download; }};
    const auto glyphs = glyphs_of(gui, *t.app, update);
    const auto arrow = std::find_if(glyphs.begin(), glyphs.end(), [](const DrawnGlyph& g) { return g.codepoint == 0x2192; });
    ASSERT_NE(arrow, glyphs.end());
    EXPECT_FALSE(arrow->stand_in);
    ContextScope scope(gui.context());
    EXPECT_EQ(arrow->font, find_font(FontFamily::Proportional, 12));
}

// The toolkit's own texts (window titles, checkbox labels, the drop-down,
// tooltips) are drawn in the default font at 14, as the app's set-up chose it;
// nothing there is smaller than the notes at 12.
TEST(GlyphCoverage, TheToolkitsOwnTextsUseTheDefaultFontAtFourteen) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    ContextScope scope(gui.context());
    const ImFont* fourteen = find_font(FontFamily::Proportional, default_font_size);
    ASSERT_FLOAT_EQ(fourteen->FontSize, 14);
    struct Case {
        test::Scene scene;
        std::string window;
    };
    const Case cases[] = {
        {{"settings", [](LauncherApp& a) { a.settings_open = true; }}, "Launcher settings"},
        {{"tooltip", [](LauncherApp&) {}, test::help_button_centre}, "##Tooltip_00"},
    };
    for (const Case& c : cases) {
        int in_fourteen = 0;
        for (const DrawnGlyph& glyph : glyphs_of(gui, *t.app, c.scene))
            if (glyph.window == c.window) {
                EXPECT_GE(glyph.font->FontSize, 12) << c.scene.name << ": " << font_name(glyph.font);
                in_fourteen += glyph.font == fourteen;
            }
        EXPECT_GT(in_fourteen, 10) << c.scene.name;
    }
}

// Whatever a path or an error text holds in these scripts has a glyph in the
// font it is drawn with, and in the toolkit's own.
TEST(GlyphCoverage, OutsideTextsInLatinGreekAndCyrillic) {
    HeadlessGui gui;
    ContextScope scope(gui.context());
    struct Block {
        const char* name;
        unsigned first, last;
    };
    const Block letters[] = {
        {"Basic Latin", 0x0041, 0x007A},       {"Latin-1 letters", 0x00C0, 0x00FF},
        {"Latin Extended-A", 0x0100, 0x017F},  {"Latin Extended-B", 0x0180, 0x024F},
        {"Greek capitals", 0x0391, 0x03A1},    {"Greek capitals", 0x03A3, 0x03A9},
        {"Greek small letters", 0x03AC, 0x03CE}, {"Cyrillic", 0x0400, 0x04FF},
        {"Latin Extended Additional", 0x1E00, 0x1EFF},
    };
    for (float size : {outside_text_size, default_font_size}) {
        const ImFont* font = find_font(FontFamily::Proportional, size);
        for (const Block& block : letters)
            for (unsigned c = block.first; c <= block.last; ++c)
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << fmt::format("{} U+{:04X} at size {}", block.name, c, size);
    }
}

// The inked pixels of a glyph as the atlas holds them, in the pixels of the
// line it is drawn on (the font's glyphs are rasterised wider and drawn
// narrower; ours are drawn as they are).
struct Ink {
    bool any = false;
    float left = 0, right = 0, top = 0, bottom = 0;  // the box around every inked pixel
    float tallest = 0;        // the most inked rows one column spans, first to last
    float tallest_middle = 0;  // the middle of that span
};

Ink ink_of(const ImFontAtlas& atlas, const ImFontGlyph& glyph) {
    constexpr unsigned char inked = 128;
    const int u0 = static_cast<int>(std::lround(glyph.U0 * static_cast<float>(atlas.TexWidth)));
    const int u1 = static_cast<int>(std::lround(glyph.U1 * static_cast<float>(atlas.TexWidth)));
    const int v0 = static_cast<int>(std::lround(glyph.V0 * static_cast<float>(atlas.TexHeight)));
    const int v1 = static_cast<int>(std::lround(glyph.V1 * static_cast<float>(atlas.TexHeight)));
    const float x_per_texel = (glyph.X1 - glyph.X0) / static_cast<float>(std::max(u1 - u0, 1));
    const float y_per_texel = (glyph.Y1 - glyph.Y0) / static_cast<float>(std::max(v1 - v0, 1));
    Ink ink;
    for (int u = u0; u < u1; ++u) {
        int first = -1, last = -1;
        for (int v = v0; v < v1; ++v) {
            if (atlas.TexPixelsAlpha8[v * atlas.TexWidth + u] < inked) continue;
            if (first < 0) first = v;
            last = v;
        }
        if (first < 0) continue;
        const float left = glyph.X0 + static_cast<float>(u - u0) * x_per_texel;
        const float top = glyph.Y0 + static_cast<float>(first - v0) * y_per_texel;
        const float bottom = glyph.Y0 + static_cast<float>(last + 1 - v0) * y_per_texel;
        ink.left = ink.any ? std::min(ink.left, left) : left;
        ink.right = std::max(ink.right, left + x_per_texel);
        ink.top = ink.any ? std::min(ink.top, top) : top;
        ink.bottom = std::max(ink.bottom, bottom);
        if (bottom - top > ink.tallest) {
            ink.tallest = bottom - top;
            ink.tallest_middle = (top + bottom) * 0.5f;
        }
        ink.any = true;
    }
    return ink;
}

// At every family and size: the arrow's ink is at least as wide as a digit's,
// its head at least half as tall as the digits, and centred on their middle.
void expect_arrows_read_as_arrows(const ImFontAtlas& atlas, float raster_scale) {
    ASSERT_NE(atlas.TexPixelsAlpha8, nullptr);
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Display, FontFamily::Bold})
        for (float size : font_sizes) {
            const ImFont* font = launcher_font(atlas, family, size);
            ASSERT_NE(font, nullptr);
            const std::string where = fmt::format("{} at {} (scale {})", font_name(font), size, raster_scale);
            float digit_width = 0, top = 1e9f, bottom = -1e9f;
            for (ImWchar digit = '0'; digit <= '9'; ++digit) {
                const ImFontGlyph* glyph = font->FindGlyphNoFallback(digit);
                ASSERT_NE(glyph, nullptr) << where;
                const Ink ink = ink_of(atlas, *glyph);
                ASSERT_TRUE(ink.any) << where;
                digit_width = std::max(digit_width, ink.right - ink.left);
                top = std::min(top, ink.top);
                bottom = std::max(bottom, ink.bottom);
            }
            const ImFontGlyph* arrow = font->FindGlyphNoFallback(arrow_codepoint);
            ASSERT_NE(arrow, nullptr) << where;
            const Ink ink = ink_of(atlas, *arrow);
            ASSERT_TRUE(ink.any) << where;
            EXPECT_GE(ink.right - ink.left, digit_width) << where << ": the arrow is narrower than a digit";
            EXPECT_GE(ink.tallest, (bottom - top) / 2) << where << ": the arrow's head is under half a digit tall";
            EXPECT_NEAR(ink.tallest_middle, (top + bottom) / 2, 1.0f) << where << ": the arrow stands off the digits' middle";
            EXPECT_GE(arrow->AdvanceX, ink.right - ink.left) << where;
        }
}

TEST(GlyphCoverage, TheArrowIsAsWideAsADigitWithAHeadHalfADigitTall) {
    HeadlessGui gui;
    ContextScope scope(gui.context());
    expect_arrows_read_as_arrows(*ImGui::GetIO().Fonts, 1.0f);
}

// On a scaled display the glyphs are rasterised larger; the arrow keeps its
// proportions there too.
TEST(GlyphCoverage, TheArrowKeepsItsProportionsOnAScaledDisplay) {
    HeadlessGui gui(true);
    ContextScope scope(gui.context());
    install_fonts(ImGui::GetIO(), 1.5f);
    gui.build_fonts();
    expect_arrows_read_as_arrows(*ImGui::GetIO().Fonts, 1.5f);
}

}  // namespace
}  // namespace mb
