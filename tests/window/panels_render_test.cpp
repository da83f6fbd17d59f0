// The play panel, the small windows and the tooltips painted by the real
// renderer into PNG files, one per state, kept as test artefacts for a person
// to look at; and a Retry after a failed first check, with the real worker
// against a release server on 127.0.0.1.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/offscreen_window.hpp"
#include "launcher/window/startup_state.hpp"
#include "launcher/window/status_card.hpp"
#include "launcher/worker.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/virtual_display.hpp"
#include "tests/window/artefacts.hpp"
#include "tests/window/scenes.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window state as the launcher builds it, over `context`, with `start`
// as its worker.
std::unique_ptr<LauncherApp> make_app(OffscreenWindow& window, JobContext context, WorkerStart start) {
    auto [command_tx, command_rx] = make_channel<WorkerCommand>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();
    const fs::path install = context.install_folder;
    auto control = context.control;
    StartupState state{.command_rx = std::move(command_rx),
                       .event_tx = std::move(event_tx),
                       .command_tx = std::move(command_tx),
                       .event_rx = std::move(event_rx),
                       .job_context = std::move(context),
                       .install_folder = install,
                       .game_exe = install / "PlayMarivolt.exe",
                       .custom_feed = std::nullopt,
                       .control = control,
                       .first_install = false};
    const AppServices services{
        .start_worker = std::move(start),
        .request_repaint = [] {},
        .upload_texture = window.texture_upload(),
    };
    auto app = create_app(std::move(state), window.context(), services);
    if (!app) return nullptr;
    return std::move(*app);
}

// No worker: the states are set by hand.
std::unique_ptr<LauncherApp> make_app(OffscreenWindow& window) {
    JobContext context;
    context.install_folder = "/games/MarivoltBrondal";
    context.control = std::make_shared<TransferControl>();
    return make_app(window, std::move(context),
                    [](Receiver<WorkerCommand>, Sender<WorkerEvent>, JobContext,
                       RepaintRequest) -> std::expected<void, std::string> { return {}; });
}

class PanelsRender : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.available()) GTEST_SKIP() << "no display: " << display.why_not();
        auto opened = OffscreenWindow::open(1120, 740);
        if (!opened) GTEST_SKIP() << "no OpenGL window: " << opened.error();
        window = std::move(*opened);
        fs::create_directories(folder);
    }

    void capture(const std::string& name) {
        const fs::path png = folder / (name + ".png");
        auto written = window->write_png(png);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_GT(fs::file_size(png), 10'000u) << png;
    }

    test::VirtualDisplay display;
    std::unique_ptr<OffscreenWindow> window;
    const fs::path folder = test::window_artefact_folder();
};

TEST_F(PanelsRender, EveryScene) {
    auto app = make_app(*window);
    ASSERT_NE(app, nullptr);
    for (const test::Scene& scene : test::window_scenes()) {
        test::clear_scene(*app);
        scene.set(*app);
        std::optional<OffscreenWindow::Pointer> pointer;
        if (scene.pointer) pointer = OffscreenWindow::Pointer{scene.pointer->x, scene.pointer->y};
        // Enough frames for the fades and the eased bar to settle.
        for (int i = 0; i < 20; ++i) window->paint(*app, 0.05f, pointer);
        capture(scene.name);
        if (scene.name == "settings-window") {
            EXPECT_EQ(app->control->speed_limit.load(), 10485760u) << "the settings window sets the limit shown";
        }
    }
}

// Started on an empty folder while the release server fails: the first check
// is interrupted. Retry asks again, and the fresh install it finds then waits
// for INSTALL; nothing is installed into the launcher's folder unasked.
TEST_F(PanelsRender, RetryAfterAFailedFirstCheckWaitsForInstall) {
    test::ScratchFolder scratch;
    const test::TestSigner signer = test::TestSigner::numbered(7);
    test::ReleaseSpec spec;
    spec.base = test::BaseSpec{1000, {{"PlayMarivolt.exe", "game program"}, {"data/a.txt", "some data"}}};
    test::build_release(scratch.path() / "release", spec, signer);
    test::TestHttpServer server(scratch.path() / "release");
    server.fail_status("feed.json", 503, 3);  // every attempt of the first check

    const fs::path install = scratch.path() / "install";
    fs::create_directories(install);
    JobContext context;
    context.install_folder = install;
    context.release_source = test::web_source(server);
    context.control = std::make_shared<TransferControl>();
    context.release_key = signer.public_key();
    auto app = make_app(*window, std::move(context), start_worker);
    ASSERT_NE(app, nullptr);

    auto paint_until = [&](const std::function<bool()>& reached) {
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            window->paint(*app, 0.05f);
            if (reached()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };

    ASSERT_TRUE(paint_until([&] { return app->phase == Phase::Interrupted && !app->busy; }));
    EXPECT_FALSE(app->status.has_value());
    for (int i = 0; i < 10; ++i) window->paint(*app, 0.05f);
    capture("retry-first-check-failed");
    EXPECT_EQ(status_button_label(*app), "Retry");

    // The card's main button: (x1 - 88, y0 + 88)-(x1, y0 + 112) with the card
    // from x 112 to 832 and the play panel from y 612.
    for (bool down : {false, true, false}) window->paint(*app, 0.05f, OffscreenWindow::Pointer{788, 712, down});
    EXPECT_TRUE(app->busy) << "the click was taken";

    ASSERT_TRUE(paint_until([&] { return app->phase == Phase::Download && !app->busy; }));
    ASSERT_TRUE(app->status.has_value());
    EXPECT_TRUE(app->status->fresh_install);
    // Time enough for an unasked install to have started.
    for (int i = 0; i < 20; ++i) {
        window->paint(*app, 0.05f);
        std::this_thread::sleep_for(10ms);
    }
    capture("retry-install-waiting");
    EXPECT_EQ(app->phase, Phase::Download);
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(status_title(*app), "Ready to install");
    EXPECT_EQ(status_action(*app), StatusAction::ChooseFolder);
    EXPECT_TRUE(fs::is_empty(install)) << "nothing installed before INSTALL";
    for (const test::RecordedRequest& request : server.requests())
        EXPECT_EQ(request.name.find(".pack"), std::string::npos) << request.name << ": only the status was asked for";
    EXPECT_EQ(server.count("feed.json"), 4u) << "three failed attempts, then the Retry's check";
}

}  // namespace
}  // namespace mb
