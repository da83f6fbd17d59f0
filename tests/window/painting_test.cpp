// The palette's conversions and the painting helpers, drawn headless.

#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/window/painting.hpp"
#include "tests/window/headless.hpp"

namespace mb {
namespace {

using test::HeadlessGui;

bool has_vertex(const std::vector<ImDrawVert>& vertices, float x, float y) {
    return std::any_of(vertices.begin(), vertices.end(), [&](const ImDrawVert& v) {
        return std::abs(v.pos.x - x) < 0.01f && std::abs(v.pos.y - y) < 0.01f;
    });
}

TEST(ColourTest, AtAlphaAndScaleColour) {
    EXPECT_EQ(at_alpha(rgb(232, 190, 104), 46), (Colour{42, 34, 19, 46}));
    EXPECT_EQ(at_alpha(rgb(93, 190, 245), 0), palette::TRANSPARENT);
    EXPECT_EQ(at_alpha(rgb(93, 190, 245), 255), rgb(93, 190, 245));
    EXPECT_EQ(at_alpha(rgb(145, 169, 188), 153), (Colour{87, 101, 113, 153}));
    EXPECT_EQ(scale_colour(palette::GOLD, 0.16f), (Colour{35, 30, 18, 41}));
    EXPECT_EQ(scale_colour(palette::GOLD, 0.7f).a, 179);
    EXPECT_EQ(scale_colour({200, 200, 200, 200}, 2.0f), (Colour{255, 255, 255, 255}));
}

TEST(ColourTest, PremultipliedColoursEnterImGuiStraight) {
    EXPECT_EQ(to_imgui(palette::TRANSPARENT), 0u);
    EXPECT_EQ(to_imgui(palette::BLUE), IM_COL32(93, 190, 245, 255));
    // (8,21,34,210) is (10,26,41) at 210.
    EXPECT_EQ(to_imgui(palette::SHADE_PANEL), IM_COL32(10, 26, 41, 210));
    EXPECT_EQ(to_imgui(palette::BLUE, 0.5f), IM_COL32(93, 190, 245, 128));
}

TEST(SoftEdgeTest, GradientOnlyBetweenTheRoundedEnds) {
    EXPECT_EQ(soft_edge_inner({0, 0, 10, 20}, 6, true), std::nullopt);
    EXPECT_EQ(soft_edge_inner({0, 0, 100, 20}, 6, true), (Rect{6, 0, 94, 20}));
    EXPECT_EQ(soft_edge_inner({0, 0, 20, 100}, 6, false), (Rect{0, 6, 20, 94}));
    EXPECT_EQ(soft_edge_corner_radius(300), 255);
    EXPECT_EQ(soft_edge_corner_radius(5.9f), 5);
    EXPECT_EQ(soft_edge_inner({0, 0, 100, 20}, 300, true), std::nullopt);
}

TEST(SoftEdgeTest, PaintsTwoSolidHalvesAndTheBlendBetween) {
    HeadlessGui gui;
    const Colour left = rgb(26, 84, 136), right = palette::BLUE;
    gui.paint([&](const Painter& p) { paint_soft_edge(p, {0, 0, 100, 20}, 6, left, right, true); });
    // The blend's mesh starts one radius in from each end.
    EXPECT_TRUE(has_vertex(gui.vertices(left), 6, 0));
    EXPECT_TRUE(has_vertex(gui.vertices(right), 94, 20));
    EXPECT_EQ(gui.bounds(left)->x0, 0);
    EXPECT_EQ(gui.bounds(right)->x1, 100);

    // Too short for a blend: the halves meet at the middle.
    gui.paint([&](const Painter& p) { paint_soft_edge(p, {0, 0, 10, 20}, 6, left, right, true); });
    EXPECT_LE(gui.bounds(left)->x1, 5.0f);
    EXPECT_GE(gui.bounds(right)->x0, 5.0f);
}

TEST(TagPillTest, CapsuleAroundTheLabel) {
    HeadlessGui gui;
    Rect empty, unfilled;
    gui.paint([&](const Painter& p) { empty = paint_tag_pill(p, 40, 100, "", palette::GOLD, true); });
    EXPECT_EQ(empty, (Rect{40, 90, 56, 110}));
    EXPECT_TRUE(gui.bounds(scale_colour(palette::GOLD, 0.16f)).has_value());

    gui.paint([&](const Painter& p) { unfilled = paint_tag_pill(p, 40, 100, "21 NOV", palette::STEEL, false); });
    EXPECT_EQ(unfilled.height(), 20);
    EXPECT_GT(unfilled.width(), 16);
    EXPECT_TRUE(gui.bounds(palette::SHADE_SOFT).has_value());
    EXPECT_FALSE(gui.bounds(scale_colour(palette::STEEL, 0.16f)).has_value());
    EXPECT_TRUE(gui.bounds(scale_colour(palette::STEEL, 0.55f)).has_value());
}

TEST(IconTest, GearSpokesRunFromSevenToTen) {
    HeadlessGui gui;
    const Colour colour = rgb(1, 2, 3);
    gui.paint([&](const Painter& p) { paint_icon(p, 100, 100, IconKind::Gear, colour); });
    const auto vertices = gui.vertices(colour);
    // A 1.5 wide stroke from (107, 100) to (110, 100).
    EXPECT_TRUE(has_vertex(vertices, 107, 99.25f));
    EXPECT_TRUE(has_vertex(vertices, 110, 100.75f));
    // The spoke pointing down ends at (100, 110); nothing reaches past radius 10.
    EXPECT_TRUE(has_vertex(vertices, 99.25f, 110));
    const Rect box = *gui.bounds(colour);
    EXPECT_NEAR(box.x1, 110, 0.01f);
    EXPECT_NEAR(box.y0, 90, 0.01f);
}

TEST(IconTest, EveryKindStaysInsideItsBox) {
    HeadlessGui gui;
    const Colour colour = rgb(4, 5, 6);
    for (IconKind kind : {IconKind::House, IconKind::Newspaper, IconKind::Document, IconKind::Gear}) {
        gui.paint([&](const Painter& p) { paint_icon(p, 50, 60, kind, colour); });
        const auto box = gui.bounds(colour);
        ASSERT_TRUE(box.has_value());
        EXPECT_GE(box->x0, 39);
        EXPECT_LE(box->x1, 61);
        EXPECT_GE(box->y0, 49);
        EXPECT_LE(box->y1, 71);
    }
    // The house's floor line runs from (-7, 8) to (7, 8).
    gui.paint([&](const Painter& p) { paint_icon(p, 50, 60, IconKind::House, colour); });
    EXPECT_TRUE(has_vertex(gui.vertices(colour), 43, 68.75f));
}

TEST(WrapRowsTest, CutsToTheRowLimitWithAnEllipsis) {
    HeadlessGui gui;
    ImGui::SetCurrentContext(gui.context());
    ImFont* font = find_font(FontFamily::Proportional, 12);
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    const auto all = wrap_rows(font, 12, text, 80, 10);
    ASSERT_GT(all.size(), 2u);
    const auto two = wrap_rows(font, 12, text, 80, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], all[0]);
    EXPECT_TRUE(two[1].ends_with("\u2026"));
    EXPECT_LE(font->CalcTextSizeA(12, FLT_MAX, 0, two[1].c_str()).x, 80);
    // Text that fits is left alone.
    EXPECT_EQ(wrap_rows(font, 12, "short", 80, 3), std::vector<std::string>{"short"});
    EXPECT_TRUE(wrap_rows(font, 12, "", 80, 3).empty());
    ImGui::SetCurrentContext(nullptr);
}

}  // namespace
}  // namespace mb
