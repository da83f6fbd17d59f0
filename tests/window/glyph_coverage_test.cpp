// Every character the window draws has a glyph in the font it is drawn with:
// the real frame runs in every scene a person meets, and each character it
// draws is read back from the font atlas. Texts from outside (folder paths,
// the system's error texts) are written in Latin, Greek and Cyrillic.

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mb
