#pragma once
// The app as start-up builds it, in an offscreen window of the real renderer,
// with the worker's ends of the channels kept by the test.

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/offscreen_window.hpp"
#include "launcher/window/run_window.hpp"
#include "tests/support/virtual_display.hpp"

namespace mb::test {

struct WorkerEnds {
    std::optional<Receiver<WorkerCommand>> commands;
    std::optional<Sender<WorkerEvent>> events;
};

// The app as start-up builds it, with the worker's ends kept in `worker`
// (which must outlive the app's creation) and the shell's `services`; the
// install folder is "/games/MarivoltBrondal".
inline std::expected<std::unique_ptr<LauncherApp>, std::string> create_scripted_app(ImGuiContext& gui,
                                                                                    AppServices services,
                                                                                    WorkerEnds& worker) {
    CommandLineOptions options;
    options.feed = default_feed_url();
    options.install = "/games/MarivoltBrondal";
    JobContext context{options.install, ReleaseSource{location::Folder{options.install}},
                       std::make_shared<TransferControl>(), {}};
    services.start_worker = [&worker](Receiver<WorkerCommand> commands, Sender<WorkerEvent> events, JobContext,
                                      RepaintRequest) -> std::expected<void, std::string> {
        worker.commands.emplace(std::move(commands));
        worker.events.emplace(std::move(events));
        return {};
    };
    return create_app(make_startup_state(options, std::move(context)), gui, services);
}

// The same in an offscreen window, whose repaint requests go nowhere.
inline std::expected<std::unique_ptr<LauncherApp>, std::string> create_offscreen_app(OffscreenWindow& window,
                                                                                     WorkerEnds& worker) {
    AppServices services;
    services.request_repaint = [] {};
    services.upload_texture = window.texture_upload();
    return create_scripted_app(window.context(), std::move(services), worker);
}

// How many pixels of two RGBA pictures differ; -1 when their sizes do.
inline long differing_pixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size()) return -1;
    long count = 0;
    for (std::size_t i = 0; i + 3 < a.size(); i += 4)
        count += !std::equal(a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(i) + 4,
                             b.begin() + static_cast<long>(i));
    return count;
}

// Sets the display's scale as a desktop does, by its resource `Xft.dpi` (96
// is 100 %), before the window's toolkit reads it; empty, or why not.
inline std::string set_display_dpi(int dpi) {
    const std::string command = "echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -merge";
    const int status = std::system(command.c_str());
    return status == 0 ? std::string() : "xrdb -merge failed (" + std::to_string(status) + "): is xrdb installed?";
}

// A virtual display of its own at `dpi` (96: 100 %), a 1120 × 740 offscreen
// window on it (scaled as the display asks) and the app in that window, ended
// in the reverse order. `skipped` says why there is no window (no display, no
// OpenGL); else `app` is set or `failed` says why not (a display scale that
// could not be set, too).
struct OffscreenScene {
    explicit OffscreenScene(int dpi = 96, OffscreenWindow::Sampling sampling = OffscreenWindow::Sampling::Picture) {
        if (!display.available()) {
            skipped = "no display could be started: " + display.why_not();
            return;
        }
        if (dpi != 96) failed = set_display_dpi(dpi);
        if (!failed.empty()) return;
        auto opened = OffscreenWindow::open(1120, 740, sampling);
        if (!opened) {
            skipped = "no OpenGL window on the virtual display: " + opened.error();
            return;
        }
        window = std::move(*opened);
        auto made = create_offscreen_app(*window, worker);
        if (made)
            app = std::move(*made);
        else
            failed = made.error();
    }

    VirtualDisplay display;
    std::unique_ptr<OffscreenWindow> window;
    WorkerEnds worker;
    std::unique_ptr<LauncherApp> app;
    std::string skipped;
    std::string failed;
};

}  // namespace mb::test
