// The real window as the display shows it, under Xvfb with the renderer the
// machine has: a frame that presents only what it repainted leaves the
// picture of the whole frame on the display at every display scale; and a
// window minimised during a job draws nothing, takes the job's events all the
// same, and shows the current state whole once restored.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/window/app.hpp"
#include "launcher/window/gui_host.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/virtual_display.hpp"
#include "tests/support/window_manager.hpp"
#include "tests/window/offscreen_app.hpp"

namespace mb {
namespace {

InstallStatus one_patch_pending() {
    InstallStatus status;
    status.installed = ContentVersion{1021};
    status.latest = ContentVersion{1022};
    status.patch_count = 1;
    status.download_bytes = 734'003'200;
    return status;
}

// A display big enough for the window at 200 %, at `dpi`, and the launcher's
// window on it with a scripted worker.
struct ShownScene {
    explicit ShownScene(int dpi, const WindowOptions& options = {}) : display(2600, 1700) {
        if (!display.available()) {
            skipped = "no display could be started: " + display.why_not();
            return;
        }
        if (dpi != 96) failed = test::set_display_dpi(dpi);
        if (!failed.empty()) return;
        auto opened = ShownWindow::open(options, [this](ImGuiContext& gui, AppServices services) {
            return test::create_scripted_app(gui, std::move(services), worker);
        });
        if (!opened) {
            skipped = "no OpenGL window on the virtual display: " + opened.error();
            return;
        }
        window = std::move(*opened);
    }

    // What the worker does after each event: sends it and asks for a repaint.
    void send(WorkerEvent event) {
        ASSERT_FALSE(worker.events->send(std::move(event))) << "the app has gone";
        window->repaint_request()();
    }

    test::VirtualDisplay display;
    test::WorkerEnds worker;
    std::unique_ptr<ShownWindow> window;
    std::string skipped;
    std::string failed;
};

// What the display shows against the same frame painted whole.
long differing_from_whole(ShownWindow& window) {
    const std::vector<unsigned char> shown = window.shown_pixels();
    if (shown.empty()) return -1;
    return test::differing_pixels(shown, window.whole_pixels());
}

// The display's Xft.dpi, and whether frames may present only their box.
class ShownAtScale : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ShownAtScale, PresentingWhatARepaintChangedShowsTheWholeFramesPicture) {
    const auto [dpi, partial] = GetParam();
    WindowOptions options;
    options.partial_present = partial;
    ShownScene scene(dpi, options);
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_TRUE(scene.failed.empty()) << scene.failed;
    ShownWindow& window = *scene.window;
    EXPECT_EQ(window.size(), std::make_pair(1120 * dpi / 96, 740 * dpi / 96));
    if (!partial) {
        EXPECT_FALSE(window.presents_partially());
    }
    std::printf("presents partially: %s\n", window.presents_partially() ? "yes" : "no (whole pictures are swapped)");

    for (int i = 0; i < 4; ++i) window.turn();  // the first frames, checking
    InstallStatus ready;
    ready.installed = ready.latest = ContentVersion{1021};
    scene.send(event::CheckResult{ready});
    for (int i = 0; i < 12; ++i) window.turn();
    EXPECT_EQ(window.app().phase, Phase::Ready);
    for (int i = 0; i < 4; ++i) {
        window.turn();
        EXPECT_EQ(differing_from_whole(window), 0) << "the pulse, frame " << i;
    }

    scene.send(event::CheckResult{one_patch_pending()});
    window.turn();  // the update starts by itself
    scene.send(event::StageStarted{Stage::Download});
    constexpr std::uint64_t total = 734'003'200;
    for (const std::uint64_t done : {total / 12, total / 10, total / 9, total / 3, total / 2}) {
        scene.send(event::Progress{done, total});
        window.turn();
        EXPECT_EQ(differing_from_whole(window), 0) << "a download's figures at " << done;
        window.turn();
        EXPECT_EQ(differing_from_whole(window), 0) << "a download's bar easing at " << done;
    }
    EXPECT_EQ(window.app().phase, Phase::Download);
}

// 100 %, 125 %, 150 %, 175 % and 200 %; and at 150 % where every frame swaps
// the whole picture, as where the display has no partial present.
INSTANTIATE_TEST_SUITE_P(ShownWindow, ShownAtScale,
                         testing::Values(std::make_tuple(96, true), std::make_tuple(120, true),
                                         std::make_tuple(144, true), std::make_tuple(168, true),
                                         std::make_tuple(192, true), std::make_tuple(144, false)));

// Turns the window's loop, the worker asking for a repaint each time, until
// `done` holds or 200 turns have passed.
template <class Done>
bool turn_until(ShownScene& scene, Done&& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        scene.window->repaint_request()();
        scene.window->turn();
    }
    return done();
}

class MinimisedDuringAJob : public testing::TestWithParam<int> {};  // the display's Xft.dpi

TEST_P(MinimisedDuringAJob, DrawsNothingTakesTheEventsAndShowsTheCurrentStateWholeWhenRestored) {
    ShownScene scene(GetParam());
    if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
    ASSERT_TRUE(scene.failed.empty()) << scene.failed;
    test::WindowManager manager;
    if (!manager.available()) GTEST_SKIP() << "no window manager: " << manager.why_not();
    ShownWindow& window = *scene.window;
    const std::string id = std::to_string(window.x11_window());
    auto xdotool = [&](const char* command) {
        const auto run = test::run_process({"/usr/bin/xdotool", command, "--sync", id});
        return run.exit_code == 0 ? std::string() : "xdotool " + std::string(command) + ": " + run.err;
    };

    for (int i = 0; i < 4; ++i) window.turn();
    scene.send(event::CheckResult{one_patch_pending()});
    for (int i = 0; i < 4; ++i) window.turn();
    ASSERT_TRUE(window.app().busy) << "the update started by itself";
    scene.send(event::StageStarted{Stage::Download});
    constexpr std::uint64_t total = 734'003'200;
    scene.send(event::Progress{total / 10, total});
    for (int i = 0; i < 4; ++i) window.turn();

    if (const std::string failed = xdotool("windowminimize"); !failed.empty()) GTEST_SKIP() << failed;
    ASSERT_TRUE(turn_until(scene, [&] { return window.iconified(); })) << "the window manager minimised it";
    const std::uint64_t shown_before = window.frames_shown();

    // The job goes on: a download that ends and an apply that begins.
    for (const std::uint64_t done : {total / 4, total / 2, total}) {
        scene.send(event::Progress{done, total});
        window.turn();
    }
    scene.send(event::StageStarted{Stage::Apply});
    window.turn();
    for (std::uint64_t done = 1; done <= 7; ++done) {
        scene.send(event::Progress{done, 12});
        window.turn();
    }
    EXPECT_EQ(window.frames_shown(), shown_before) << "frames drawn while minimised";
    EXPECT_EQ(window.app().phase, Phase::Apply) << "the events were taken while minimised";
    EXPECT_EQ(window.app().done, 7u);

    ASSERT_EQ(xdotool("windowactivate"), "");
    ASSERT_TRUE(turn_until(scene, [&] { return !window.iconified() && window.frames_shown() > shown_before; }))
        << "a frame after the restore";
    EXPECT_EQ(window.app().phase, Phase::Apply);
    EXPECT_EQ(differing_from_whole(window), 0) << "the first frame after the restore";
    for (int i = 0; i < 3; ++i) {
        window.turn();
        EXPECT_EQ(differing_from_whole(window), 0) << "frame " << i + 2 << " after the restore";
    }
}

INSTANTIATE_TEST_SUITE_P(ShownWindow, MinimisedDuringAJob, testing::Values(96, 144));

}  // namespace
}  // namespace mb
