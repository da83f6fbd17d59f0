/*
 * Builds the window's start-up state and runs the launcher window until it closes. run_window
 * hands run_gui a factory that sets the worker starter and builds the app from make_startup_state.
 * make_startup_state makes a command channel and an event channel and gives the worker and the
 * window one end of each.
 */
#include "launcher/window/run_window.hpp"

#include <cstdio>

#include "launcher/output_lines.hpp"
#include "launcher/window/app.hpp"
#include "launcher/window/assets.hpp"
#include "launcher/window/gui_host.hpp"
#include "launcher/worker.hpp"

namespace mb {

std::optional<std::string> custom_feed_of(const std::string& feed) {
    if (feed == default_feed_url()) return std::nullopt;
    return feed;
}

StartupState make_startup_state(const CommandLineOptions& options, JobContext context) {
    auto [command_tx, command_rx] = make_channel<WorkerCommand>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();
    // The copy is taken here because the braced list below moves context into the state before it
    // reaches the control field.
    std::shared_ptr<TransferControl> control = context.control;
    return StartupState{
        std::move(command_rx),
        std::move(event_tx),
        std::move(command_tx),
        std::move(event_rx),
        std::move(context),
        options.install,
        options.install / "PlayMarivolt.exe",
        custom_feed_of(options.feed),
        std::move(control),
        options.first_install,
    };
}

std::uint8_t run_window(const CommandLineOptions& options, JobContext context) {
    WindowOptions window;
    // The crest becomes the window icon only when it decodes; otherwise the window opens with the
    // default icon.
    if (auto icon = decode_image(assets::crest())) window.icon = std::move(*icon);
    auto run = run_gui(window, [&](ImGuiContext& gui, AppServices services) {
        services.start_worker = start_worker;
        return create_app(make_startup_state(options, std::move(context)), gui, services);
    });
    if (!run) {
        write_output_line(stderr, run.error());
        return 1;
    }
    return 0;
}

}  // namespace mb
