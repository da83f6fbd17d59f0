// What a frame repaints: the drawing of two frames compared, in the headless
// harness; the picture a repaint of only that area leaves, against the whole
// frame painted afresh, under a virtual display at 100 % and at fractional
// display scales; and which renderers get no multisampling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/window/app.hpp"
#include "launcher/window/frame.hpp"
#include "launcher/window/frame_damage.hpp"
#include "launcher/window/gui_host.hpp"
#include "launcher/window/offscreen_window.hpp"
#include "launcher/window/news.hpp"
#include "launcher/window/pages.hpp"
#include "tests/window/headless.hpp"
#include "tests/window/offscreen_app.hpp"

namespace mb {
namespace {

using test::HeadlessGui;

InstallStatus up_to_date() {
    InstallStatus status;
    status.installed = status.latest = ContentVersion{1021};
    return status;
}

// The app once Ready and settled, so that only the pulse moves.
void settle_in_ready(HeadlessGui& gui, test::TestApp& t) {
    t.events.send(event::CheckResult{up_to_date()});
    for (int i = 0; i < 30; ++i) gui.frame(*t.app, 0.05f);
}

Damage damage_of_next_frame(HeadlessGui& gui, LauncherApp& app, DrawRecord& record, float dt,
                            std::optional<ImVec2> pointer = std::nullopt) {
    gui.frame(app, dt, pointer);
    ContextScope scope(gui.context());
    const Damage damage = record.compare(*ImGui::GetDrawData());
    record.keep(*ImGui::GetDrawData());
    return damage;
}

TEST(FrameDamage, ThePulseRepaintsThePlayButtonAloneAndAStillFrameNothing) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    settle_in_ready(gui, t);
    DrawRecord record;
    EXPECT_EQ(damage_of_next_frame(gui, *t.app, record, 0.05f).kind, Damage::Kind::Everything)
        << "nothing kept yet";

    const Damage pulse = damage_of_next_frame(gui, *t.app, record, 0.1f);
    ASSERT_EQ(pulse.kind, Damage::Kind::Area);
    // The PLAY button and its glow, in the play panel's right end (1120 x 740).
    EXPECT_GT(pulse.area.x0, 800);
    EXPECT_GT(pulse.area.y0, 580);
    EXPECT_LT(pulse.area.width() * pulse.area.height(), 0.05f * 1120 * 740);

    // Motion reduced: the glow holds still, and so does everything else.
    t.app->reduce_motion = true;
    (void)damage_of_next_frame(gui, *t.app, record, 0.1f);
    EXPECT_EQ(damage_of_next_frame(gui, *t.app, record, 0.1f).kind, Damage::Kind::Nothing);

    record.forget();
    EXPECT_EQ(damage_of_next_frame(gui, *t.app, record, 0.1f).kind, Damage::Kind::Everything);
}

// Draw data of hand-made lists, for the comparison alone.
struct Drawing {
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> pointers;
    ImDrawData data;

    explicit Drawing(int count) {
        for (int i = 0; i < count; ++i) {
            lists.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
            lists.back()->_ResetForNewFrame();
            lists.back()->PushClipRect({0, 0}, {1120, 740});
            lists.back()->PushTextureID(ImGui::GetIO().Fonts->TexID);
            pointers.push_back(lists.back().get());
        }
        data.Valid = true;
        data.CmdLists = pointers.data();
        data.CmdListsCount = count;
        data.DisplayPos = {0, 0};
        data.DisplaySize = {1120, 740};
        data.FramebufferScale = {1, 1};
    }
    ImDrawList& operator[](int i) { return *lists[static_cast<std::size_t>(i)]; }
};

struct Shape {
    ImVec2 min, max;
    ImU32 colour;
    bool operator==(const Shape& o) const {
        return min.x == o.min.x && min.y == o.min.y && max.x == o.max.x && max.y == o.max.y && colour == o.colour;
    }
};

void draw(ImDrawList& list, const std::vector<Shape>& shapes) {
    for (const Shape& s : shapes) list.AddRectFilled(s.min, s.max, s.colour);
}

bool covers(const Rect& area, const ImVec2& min, const ImVec2& max) {
    return area.x0 <= min.x && area.y0 <= min.y && area.x1 >= max.x && area.y1 >= max.y;
}

// Another page redraws most of the content area; a window that opens adds a
// draw list, which repaints everything.
TEST(FrameDamage, AnotherPageRepaintsItsAreaAndANewWindowEverything) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    settle_in_ready(gui, t);
    DrawRecord record;
    t.app->reduce_motion = true;
    (void)damage_of_next_frame(gui, *t.app, record, 0.05f);
    (void)damage_of_next_frame(gui, *t.app, record, 0.05f);
    t.app->page = Page::News;
    const Damage page = damage_of_next_frame(gui, *t.app, record, 0.05f);
    ASSERT_EQ(page.kind, Damage::Kind::Area);
    const Rect content = frame_layout(Rect{0, 0, 1120, 740}).content;
    EXPECT_TRUE(covers(page.area, content.min(), ImVec2(content.x1 - 288, content.y1)))
        << "the home page's left column";
    // A window that opens lays itself out unseen in its first frame, and appears in the next.
    t.app->settings_open = true;
    (void)damage_of_next_frame(gui, *t.app, record, 0.05f);
    EXPECT_EQ(damage_of_next_frame(gui, *t.app, record, 0.05f).kind, Damage::Kind::Everything);
}

Damage compare_drawings(Drawing& before, Drawing& after) {
    DrawRecord record;
    record.keep(before.data);
    return record.compare(after.data);
}

// A figure whose text gains or loses letters changes the number of shapes
// after it: the area is the text, old and new, not the whole frame.
TEST(FrameDamage, ATextOfAnotherLengthRepaintsItsOwnArea) {
    HeadlessGui gui;
    ContextScope scope(gui.context());
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"a figure gains a digit", "9%", "10%"},
        {"a figure loses a digit", "10%", "9%"},
        {"a text appears", "", "12 sec left"},
        {"a text goes", "12 sec left", ""},
        {"other letters, as many", "41%", "42%"},
        {"a longer line", "9.0 MB / 734.0 MB", "10.0 MB / 734.0 MB  \u00b7  1.3 MB/s"},
    };
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const ImVec2 at{600, 650};
    for (const Case& c : cases) {
        Drawing before(2), after(2);
        for (Drawing* d : {&before, &after}) {
            draw((*d)[0], {{{0, 0}, {1120, 740}, 0xff203040}});  // the background, in a list of its own
            draw((*d)[1], {{{100, 600}, {1100, 720}, 0xff405060}, {{120, 700}, {400, 708}, 0xff0080ff}});
        }
        before[1].AddText(font, 14, at, 0xffffffff, c.before);
        after[1].AddText(font, 14, at, 0xffffffff, c.after);
        for (Drawing* d : {&before, &after}) draw((*d)[1], {{{90, 590}, {1110, 592}, 0xff808080}});  // a border

        const Damage damage = compare_drawings(before, after);
        ASSERT_EQ(damage.kind, Damage::Kind::Area) << c.name;
        const ImVec2 old_end = font->CalcTextSizeA(14, FLT_MAX, 0, c.before);
        const ImVec2 new_end = font->CalcTextSizeA(14, FLT_MAX, 0, c.after);
        const float width = std::max(old_end.x, new_end.x);
        // Only where the texts are: a few points around them at most.
        EXPECT_GE(damage.area.x0, at.x - 3) << c.name;
        EXPECT_LE(damage.area.x1, at.x + width + 3) << c.name;
        EXPECT_GE(damage.area.y0, at.y - 3) << c.name;
        EXPECT_LE(damage.area.y1, at.y + 14 + 3) << c.name;
    }
}

// A download's frames: the figures gain digits and the bar moves, and only the
// status card in the play panel is repainted.
TEST(FrameDamage, ADownloadRepaintsTheStatusCardAlone) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    InstallStatus pending = up_to_date();
    pending.latest = ContentVersion{1022};
    pending.patch_count = 1;
    t.events.send(event::CheckResult{pending});
    t.events.send(event::StageStarted{Stage::Download});
    t.events.send(event::Progress{9, 100});
    for (int i = 0; i < 30; ++i) gui.frame(*t.app, 0.05f);
    DrawRecord record;
    (void)damage_of_next_frame(gui, *t.app, record, 0.05f);
    const Rect panel = frame_layout(Rect{0, 0, 1120, 740}).play_panel;
    for (const std::uint64_t done : {10u, 11u, 100u}) {  // 9 % to 10 %, to 11 %, to 100 %
        t.events.send(event::Progress{done, 100});
        const Damage damage = damage_of_next_frame(gui, *t.app, record, 0.02f);
        ASSERT_EQ(damage.kind, Damage::Kind::Area) << done;
        EXPECT_TRUE(covers(panel.expand(2), damage.area.min(), damage.area.max())) << done;
    }
}

// Random shapes, then a run of them replaced by others (fewer, as many or
// more), in one of several lists: the area covers every shape taken out and
// every shape put in; the same drawing again changes nothing.
TEST(FrameDamage, ReplacedShapesAreAlwaysInTheArea) {
    HeadlessGui gui;
    ContextScope scope(gui.context());
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto shape = [&] {
        const float x = static_cast<float>(number(0, 1100)), y = static_cast<float>(number(0, 720));
        return Shape{{x, y},
                     {x + static_cast<float>(number(1, 60)), y + static_cast<float>(number(1, 60))},
                     static_cast<ImU32>(number(0, 3)) * 0x40404040u | 0xff000000u};
    };
    for (int round = 0; round < 300; ++round) {
        const int list_count = number(1, 3), changed_list = number(0, list_count - 1);
        std::vector<std::vector<Shape>> shapes(static_cast<std::size_t>(list_count));
        for (auto& list : shapes)
            for (int i = number(0, 30); i > 0; --i) list.push_back(shape());
        std::vector<Shape>& edited = shapes[static_cast<std::size_t>(changed_list)];
        const int from = number(0, static_cast<int>(edited.size()));
        const int to = number(from, static_cast<int>(edited.size()));
        std::vector<Shape> put_in;
        for (int i = number(0, 4); i > 0; --i) put_in.push_back(shape());
        const std::vector<Shape> taken_out(edited.begin() + from, edited.begin() + to);

        Drawing before(list_count), after(list_count);
        for (int n = 0; n < list_count; ++n) draw(before[n], shapes[static_cast<std::size_t>(n)]);
        EXPECT_EQ(compare_drawings(before, before).kind, Damage::Kind::Nothing) << "seed " << seed;
        edited.erase(edited.begin() + from, edited.begin() + to);
        edited.insert(edited.begin() + from, put_in.begin(), put_in.end());
        for (int n = 0; n < list_count; ++n) draw(after[n], shapes[static_cast<std::size_t>(n)]);

        const Damage damage = compare_drawings(before, after);
        if (taken_out == put_in) {
            EXPECT_EQ(damage.kind, Damage::Kind::Nothing) << "seed " << seed << ", round " << round;
            continue;
        }
        ASSERT_EQ(damage.kind, Damage::Kind::Area) << "seed " << seed << ", round " << round;
        for (const std::vector<Shape>* changed : std::initializer_list<const std::vector<Shape>*>{&taken_out, &put_in})
            for (const Shape& s : *changed)
                EXPECT_TRUE(covers(damage.area, s.min, s.max)) << "seed " << seed << ", round " << round;
    }
}

// At any scale, a command narrowed to a box draws exactly the pixels of the
// box that its own scissor draws in a whole repaint, and gets its own
// clipping back afterwards.
TEST(FrameDamage, ClippingToABoxKeepsEachCommandsOwnPixelsInIt) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    settle_in_ready(gui, t);
    ContextScope scope(gui.context());
    ImDrawData& data = *ImGui::GetDrawData();
    const ImVec2 size = data.DisplaySize;
    std::vector<ImVec4> before;
    for (int n = 0; n < data.CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) before.push_back(cmd.ClipRect);

    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    std::vector<ImVec4> saved;
    for (const float scale : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 1.1f, 2.25f}) {
        data.FramebufferScale = {scale, scale};
        const int width = static_cast<int>(size.x * scale), height = backend_framebuffer_height(data);
        for (int round = 0; round < 50; ++round) {
            auto at = [&](int limit) { return std::uniform_int_distribution<int>(0, limit)(random); };
            const int x0 = at(width), y0 = at(height);
            const PixelBox box{x0, y0, at(width - x0) + x0, at(height - y0) + y0};
            std::vector<PixelBox> wanted;
            for (int n = 0; n < data.CmdListsCount; ++n)
                for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
                    const PixelBox own = backend_scissor(data, cmd.ClipRect);
                    const PixelBox part{std::max(own.x0, box.x0), std::max(own.y0, box.y0),
                                        std::min(own.x1, box.x1), std::min(own.y1, box.y1)};
                    wanted.push_back(part.empty() ? PixelBox{} : part);
                }
            const ClipToBox clip(data, box, saved);
            std::size_t i = 0;
            for (int n = 0; n < data.CmdListsCount; ++n)
                for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
                    const PixelBox got = backend_scissor(data, cmd.ClipRect);
                    EXPECT_EQ(got.empty() ? PixelBox{} : got, wanted[i++])
                        << "seed " << seed << ", scale " << scale << ", box " << box.x0 << "," << box.y0 << "-"
                        << box.x1 << "," << box.y1;
                }
        }
    }
    data.FramebufferScale = {1, 1};
    std::size_t i = 0;
    for (int n = 0; n < data.CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
            const ImVec4& was = before[i++];
            EXPECT_TRUE(cmd.ClipRect.x == was.x && cmd.ClipRect.y == was.y && cmd.ClipRect.z == was.z &&
                        cmd.ClipRect.w == was.w);
        }
}

TEST(FrameDamage, TheBoxIsTheAreaInWholeFramebufferPixels) {
    ImDrawData data;
    data.DisplayPos = {0, 0};
    data.DisplaySize = {1120, 740};
    struct Case {
        float scale;
        Rect area;
        PixelBox box;
    };
    const Case cases[] = {
        {1.0f, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {1.25f, {10, 20, 31, 41}, {12, 25, 39, 52}},    // 12.5 .. 38.75, 25 .. 51.25
        {1.5f, {-5, 733, 1121, 741}, {0, 1099, 1680, 1110}},  // within the framebuffer
        {1.75f, {3, 3, 5, 5}, {5, 5, 9, 9}},            // 5.25 .. 8.75
    };
    for (const Case& c : cases) {
        data.FramebufferScale = {c.scale, c.scale};
        EXPECT_EQ(pixel_box(data, c.area), c.box) << c.scale;
    }
}

// The pixels in which two pictures differ.
// The picture after repainting only what changed is the picture of the whole
// frame painted afresh, pixel for pixel, at 100 % and at the fractional
// display scales where the box cleared and the box redrawn used to differ by
// a row or a column: the pulse, hovers that come and go, a window opening
// while a card eases back, the settings window under the pointer, and a
// download whose bar moves and whose figures gain digits. The frames have the
// samples the window takes on this renderer: Mesa's software renderer, which
// the window asks for none, lets a multisampled draw under a scissor reach
// samples of the row and column beside the box, at any scale.
class RepaintAtScale : public testing::TestWithParam<int> {};  // the display's Xft.dpi

TEST_P(RepaintAtScale, RepaintingTheChangedAreaGivesTheWholeFramesPicture) {
    const int dpi = GetParam();
    test::OffscreenScene scene(dpi, OffscreenWindow::Sampling::AsTheWindow);
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_NE(scene.app, nullptr) << scene.failed;
    OffscreenWindow& window = *scene.window;
    EXPECT_EQ(window.width(), static_cast<int>(1120 * dpi / 96));
    EXPECT_EQ(window.height(), static_cast<int>(740 * dpi / 96));
    LauncherApp& a = *scene.app;
    (void)scene.worker.events->send(event::CheckResult{up_to_date()});
    for (int i = 0; i < 20; ++i) window.paint(a, 0.05f);

    int partial = 0;
    auto same_as_whole = [&](const std::string& what) {
        partial += window.last_damage().kind == Damage::Kind::Area;
        const auto pixels = window.pixels();
        window.repaint_whole();
        EXPECT_EQ(test::differing_pixels(pixels, window.pixels()), 0) << what;
    };
    using Pointer = OffscreenWindow::Pointer;
    auto paint = [&](const std::string& what, float dt, std::optional<Pointer> pointer = std::nullopt) {
        window.paint(a, dt, pointer);
        same_as_whole(what);
    };
    paint("the pulse", 0.3f);
    EXPECT_EQ(window.last_damage().kind, Damage::Kind::Area) << "the pulse";
    paint("PLAY hovered", 0.05f, Pointer{1000, 660});
    paint("PLAY hovered", 0.05f, Pointer{1000, 660});

    const HomeLayout home = home_layout(frame_layout(Rect{0, 0, 1120, 740}).content);
    const ImVec2 card = news_card_geometry(home.news_area, 0).card.centre();
    for (int i = 0; i < 4; ++i) paint("a news card hovered", 0.04f, Pointer{card.x, card.y});
    for (int i = 0; i < 4; ++i) paint("the pointer gone from the card", 0.04f);
    for (int i = 0; i < 2; ++i) paint("a news card hovered", 0.04f, Pointer{card.x, card.y});
    a.open_article = 0;
    for (int i = 0; i < 5; ++i) paint("the article window over a card easing back", 0.04f);
    a.open_article.reset();
    a.settings_open = true;
    for (int i = 0; i < 3; ++i) paint("the settings window", 0.03f);
    for (float y = 250; y < 500; y += 20) paint("the pointer over the settings window", 0.03f, Pointer{560, y});
    a.settings_open = false;

    InstallStatus pending = up_to_date();
    pending.latest = ContentVersion{1022};
    pending.patch_count = 1;
    (void)scene.worker.events->send(event::CheckResult{pending});
    (void)scene.worker.events->send(event::StageStarted{Stage::Download});
    for (int i = 0; i < 10; ++i) window.paint(a, 0.05f);
    constexpr std::uint64_t total = 734'003'200;
    for (const std::uint64_t done : {total / 12, total / 10, total / 9, total / 3}) {
        (void)scene.worker.events->send(event::Progress{done, total});
        paint("a download's figures", 0.02f);
        EXPECT_NE(window.last_damage().kind, Damage::Kind::Nothing) << "the bar moved";
        paint("a download's bar easing", 0.02f);
    }
    EXPECT_GT(partial, 15) << "frames repainted in part";
}

// 100 %, 125 %, 150 %, 175 % and 200 %.
INSTANTIATE_TEST_SUITE_P(FrameDamage, RepaintAtScale, testing::Values(96, 120, 144, 168, 192));

TEST(SoftwareRenderer, IsToldByTheRenderersName) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 swrast", true},
        {"Software Rasterizer", true},
        {"GDI Generic", true},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
        EXPECT_EQ(window_samples(4, c.renderer), c.software ? 0 : 4) << c.renderer;
    }
}

}  // namespace
}  // namespace mb
