// What a frame repaints: the drawing of two frames compared, in the headless
// harness; the picture a repaint of only that area leaves, against the whole
// frame painted afresh, under a virtual display; and which renderers get no
// multisampling.

#include <gtest/gtest.h>

#include <memory>

#include "launcher/window/app.hpp"
#include "launcher/window/frame.hpp"
#include "launcher/window/frame_damage.hpp"
#include "launcher/window/gui_host.hpp"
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

TEST(FrameDamage, NewShapesOrAnotherPageRepaintEverything) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    settle_in_ready(gui, t);
    DrawRecord record;
    (void)damage_of_next_frame(gui, *t.app, record, 0.05f);
    t.app->page = Page::News;
    EXPECT_EQ(damage_of_next_frame(gui, *t.app, record, 0.05f).kind, Damage::Kind::Everything);
    // A window that opens lays itself out unseen in its first frame, and appears in the next.
    t.app->settings_open = true;
    (void)damage_of_next_frame(gui, *t.app, record, 0.05f);
    EXPECT_EQ(damage_of_next_frame(gui, *t.app, record, 0.05f).kind, Damage::Kind::Everything);
}

TEST(FrameDamage, ClippingToAnAreaIsUndoneWithTheScope) {
    HeadlessGui gui;
    auto t = test::make_test_app();
    settle_in_ready(gui, t);
    ContextScope scope(gui.context());
    ImDrawData& data = *ImGui::GetDrawData();
    std::vector<ImVec4> before;
    for (int n = 0; n < data.CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) before.push_back(cmd.ClipRect);
    std::vector<ImVec4> saved;
    {
        const ClipToArea clip(data, Rect{10, 20, 30, 40}, saved);
        for (int n = 0; n < data.CmdListsCount; ++n)
            for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
                EXPECT_GE(cmd.ClipRect.x, 10);
                EXPECT_GE(cmd.ClipRect.y, 20);
                EXPECT_LE(cmd.ClipRect.z, 30);
                EXPECT_LE(cmd.ClipRect.w, 40);
            }
    }
    std::size_t i = 0;
    for (int n = 0; n < data.CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
            const ImVec4& was = before[i++];
            EXPECT_TRUE(cmd.ClipRect.x == was.x && cmd.ClipRect.y == was.y && cmd.ClipRect.z == was.z &&
                        cmd.ClipRect.w == was.w);
        }
}

// The picture after repainting only what changed is the picture of the whole
// frame painted afresh, pixel for pixel: the pulse, a hover, a moving bar.
TEST(FrameDamage, RepaintingTheChangedAreaGivesTheWholeFramesPicture) {
    test::OffscreenScene scene;
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_NE(scene.app, nullptr) << scene.failed;
    OffscreenWindow& window = *scene.window;
    LauncherApp& a = *scene.app;
    (void)scene.worker.events->send(event::CheckResult{up_to_date()});
    for (int i = 0; i < 20; ++i) window.paint(a, 0.05f);

    auto same_as_whole = [&](const char* what) {
        const auto partial = window.pixels();
        window.repaint_whole();
        EXPECT_TRUE(partial == window.pixels()) << what;
    };
    window.paint(a, 0.3f);
    EXPECT_EQ(window.last_damage().kind, Damage::Kind::Area) << "the pulse";
    same_as_whole("the pulse");

    window.paint(a, 0.05f, OffscreenWindow::Pointer{1000, 660});  // onto PLAY
    window.paint(a, 0.05f, OffscreenWindow::Pointer{1000, 660});
    same_as_whole("PLAY hovered");

    InstallStatus pending = up_to_date();
    pending.latest = ContentVersion{1022};
    pending.patch_count = 1;
    (void)scene.worker.events->send(event::CheckResult{pending});
    (void)scene.worker.events->send(event::StageStarted{Stage::Download});
    (void)scene.worker.events->send(event::Progress{1, 4});
    for (int i = 0; i < 10; ++i) window.paint(a, 0.05f);
    (void)scene.worker.events->send(event::Progress{1, 2});
    window.paint(a, 0.02f);
    EXPECT_NE(window.last_damage().kind, Damage::Kind::Nothing) << "the bar moved";
    same_as_whole("a moving bar");
}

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
