#pragma once
// The app as start-up builds it, in an offscreen window of the real renderer,
// with the worker's ends of the channels kept by the test.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "feed/transfer.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/gui_host.hpp"
#include "launcher/window/run_window.hpp"

namespace mb::test {

struct WorkerEnds {
    std::optional<Receiver<WorkerCommand>> commands;
    std::optional<Sender<WorkerEvent>> events;
};

// `worker` must outlive the app's creation; the install folder is "/games/MarivoltBrondal".
inline std::expected<std::unique_ptr<LauncherApp>, std::string> create_offscreen_app(OffscreenWindow& window,
                                                                                     WorkerEnds& worker) {
    CommandLineOptions options;
    options.feed = default_feed_url();
    options.install = "/games/MarivoltBrondal";
    JobContext context{options.install, ReleaseSource{location::Folder{options.install}},
                       std::make_shared<TransferControl>(), {}};
    AppServices services;
    services.start_worker = [&worker](Receiver<WorkerCommand> commands, Sender<WorkerEvent> events, JobContext,
                                      RepaintRequest) -> std::expected<void, std::string> {
        worker.commands.emplace(std::move(commands));
        worker.events.emplace(std::move(events));
        return {};
    };
    services.request_repaint = [] {};
    services.upload_texture = window.texture_upload();
    return create_app(make_startup_state(options, std::move(context)), window.context(), services);
}

}  // namespace mb::test
