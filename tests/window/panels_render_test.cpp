// The play panel and the settings window painted by the real renderer into
// PNG files, one per state, kept as test artefacts for a person to look at.

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/gui_host.hpp"
#include "launcher/window/startup_state.hpp"
#include "tests/support/virtual_display.hpp"
#include "tests/window/artefacts.hpp"

namespace mb {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<LauncherApp> make_app(OffscreenWindow& window) {
    auto [command_tx, command_rx] = make_channel<WorkerCommand>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();
    auto control = std::make_shared<TransferControl>();
    JobContext context;
    context.install_folder = "/games/MarivoltBrondal";
    context.control = control;
    StartupState state{.command_rx = std::move(command_rx),
                       .event_tx = std::move(event_tx),
                       .command_tx = std::move(command_tx),
                       .event_rx = std::move(event_rx),
                       .job_context = std::move(context),
                       .install_folder = "/games/MarivoltBrondal",
                       .game_exe = "/games/MarivoltBrondal/PlayMarivolt.exe",
                       .custom_feed = std::nullopt,
                       .control = control,
                       .first_install = false};
    // No worker: the states are set by hand.
    const AppServices services{
        .start_worker = [](Receiver<WorkerCommand>, Sender<WorkerEvent>, JobContext,
                           RepaintRequest) -> std::expected<void, std::string> { return {}; },
        .request_repaint = [] {},
        .upload_texture = window.texture_upload(),
    };
    auto app = create_app(std::move(state), window.context(), services);
    if (!app) return nullptr;
    return std::move(*app);
}

InstallStatus status(bool fresh) {
    InstallStatus s;
    s.patch_count = fresh ? 0 : 2;
    s.download_bytes = 734'003'200;
    s.installed = ContentVersion{fresh ? 1000u : 1019u};
    s.latest = ContentVersion{1021};
    s.fresh_install = fresh;
    return s;
}

struct Scene {
    const char* name;
    std::function<void(LauncherApp&)> set;
};

TEST(PanelsRender, PlayPanelStatesAndSettingsWindow) {
    test::VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "no display: " << display.why_not();
    auto window = OffscreenWindow::open(1120, 740);
    if (!window) GTEST_SKIP() << "no OpenGL window: " << window.error();
    auto app = make_app(**window);
    ASSERT_NE(app, nullptr);

    const Scene scenes[] = {
        {"play-ready",
         [](LauncherApp& a) {
             a.phase = Phase::Ready;
             a.busy = false;
             a.status = status(false);
             a.repaired_count = 3;
         }},
        {"play-install",
         [](LauncherApp& a) {
             a.phase = Phase::Download;
             a.busy = false;
             a.status = status(true);
             a.install_target = "/opt/MarivoltBrondal";
         }},
        {"play-download",
         [](LauncherApp& a) {
             a.phase = Phase::Download;
             a.busy = true;
             a.status = status(false);
             a.done = 308'281'344;
             a.total = 734'003'200;
             a.progress = 0.42f;
             a.speed = 12.5 * 1'048'576;
         }},
        {"play-download-paused",
         [](LauncherApp& a) {
             a.phase = Phase::Download;
             a.busy = true;
             a.paused = true;
             a.status = status(false);
             a.done = 308'281'344;
             a.total = 734'003'200;
             a.progress = 0.42f;
         }},
        {"play-interrupted",
         [](LauncherApp& a) {
             a.phase = Phase::Interrupted;
             a.busy = false;
             a.status = status(false);
             a.progress = 0.42f;
             a.message = "patches/1020/files.pack: connection reset by peer";
         }},
        {"play-interrupted-long-message",
         [](LauncherApp& a) {
             a.phase = Phase::Interrupted;
             a.busy = false;
             a.status = status(false);
             a.progress = 0.42f;
             a.message =
                 "https://updates.marivolt.example/releases/alpha/patches/1021/pack-0003.bin: Failure when receiving "
                 "data from the peer (the connection was reset while the body was being read)";
         }},
        {"play-install-long-folder",
         [](LauncherApp& a) {
             a.phase = Phase::Download;
             a.busy = false;
             a.status = status(true);
             a.progress = 0;
             a.install_target =
                 "/home/someone-with-a-long-name/Games/Installed by hand/Alpha builds/2026/MarivoltBrondal";
         }},
        {"play-verify-repair",
         [](LauncherApp& a) {
             a.phase = Phase::Verify;
             a.busy = true;
             a.repairing = true;
             a.status = status(false);
             a.done = 812;
             a.total = 2048;
             a.progress = 812.0f / 2048.0f;
         }},
        {"play-opening-with-toast",
         [](LauncherApp& a) {
             a.phase = Phase::OpeningGame;
             a.busy = false;
             a.status = status(false);
             a.show_toast("News and patch notes are sample text for now", 0, 1e9);
         }},
        {"article-window",
         [](LauncherApp& a) {
             a.phase = Phase::Ready;
             a.busy = false;
             a.status = status(false);
             a.open_article = 1;
         }},
        {"settings-window",
         [](LauncherApp& a) {
             a.phase = Phase::Ready;
             a.busy = false;
             a.status = status(false);
             a.settings_open = true;
             a.speed_limit_choice = 1;
         }},
    };

    const fs::path folder = test::window_artefact_folder();
    fs::create_directories(folder);
    for (const Scene& scene : scenes) {
        app->paused = false;
        app->settings_open = false;
        app->repaired_count.reset();
        app->message.clear();
        app->open_article.reset();
        app->toast.reset();
        scene.set(*app);
        // Enough frames for the fades and the eased bar to settle.
        for (int i = 0; i < 20; ++i) (*window)->paint(*app, 0.05f);
        const fs::path png = folder / (std::string(scene.name) + ".png");
        auto written = (*window)->write_png(png);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_GT(fs::file_size(png), 10'000u) << png;
    }
    EXPECT_EQ(app->control->speed_limit.load(), 10485760u) << "the settings window was shown";
}

}  // namespace
}  // namespace mb
